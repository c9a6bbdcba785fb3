// The quick-start movie window offscreen: the movie we ship plays in it, a
// file that cannot be played shows why in its place, a missing one is told
// in an alert rather than by an empty window; at most one window, and a new
// one after it closes.
#include "shell/OGQuickStartMovie.h"
#include "shell/movie/OGQuickStartMovieWindowController.h"

#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QFile>
#include <QMediaPlayer>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cstdlib>

namespace quickstartwindow {

// The path is put together at compile time from the source tree, so these tests play the file as
// it is in the repository. The installed copy is looked at only by tableNamesTheInstalledMovie.
const QString Movie = QStringLiteral(VARNOTH_SOURCE_DIR "/resources/quickstart/varnoth-quick-start.webm");

// The movie of the test, and no window left when the scope ends.
struct MovieScope
{
    // A failed QVERIFY returns from the test function, and the cleanup asked for here still runs
    // then, because it hangs on the lifetime of the services member.
    explicit MovieScope(const QUrl& url)
    {
        services
            .install(&OGQuickStartMovie::setQuickStartMovieURL, url)
            // The player the program loads as a plug-in is linked here.
            .install(&OGQuickStartMovie::setWindowOpener, &OGQuickStartMovieWindowController::showQuickStartMovieWindow)
            .atEnd(&OGQuickStartMovie::destroySharedController);
    }
    TestServices services;
};

} // namespace quickstartwindow

using namespace quickstartwindow;

class tst_QuickStartMovieWindow : public QObject
{
    Q_OBJECT

private slots:
    void playsTheMovieWeShip();
    // Qt Test pairs this with the function of the same name without _data and runs that one once
    // for each row.
    void unplayableMovieShowsWhyInTheWindow_data();
    void unplayableMovieShowsWhyInTheWindow();
    void missingMovieIsToldInAnAlert();
    void oneWindowAtATime();
    void tableNamesTheInstalledMovie();
};

void tst_QuickStartMovieWindow::playsTheMovieWeShip()
{
    // Checked first, so that an absent file fails here and not later as a player that never
    // starts.
    QVERIFY(QFileInfo(Movie).isFile());
    // A screencast, small enough to ship.
    QVERIFY(QFileInfo(Movie).size() < 5 * 1024 * 1024);
    // Declared before the dialog script and the spies, so it is destroyed after them: nothing
    // still watches the controller when the scope lets it go.
    const MovieScope scope(QUrl::fromLocalFile(Movie));
    QVERIFY(OGQuickStartMovie::quickStartMovieIsReachable());
    DialogScript dialogs;
    OGQuickStartMovie::orderFrontQuickStartMovieWindow();
    auto* controller = OGQuickStartMovieWindowController::sharedController();
    QVERIFY(controller);
    QVERIFY(controller->window()->isVisible());
    QSignalSpy fallback(controller, &OGQuickStartMovieWindowController::fallbackShown);
    // Playback may have begun before this spy exists, so the loop below reads the position before
    // each wait. The 30 seconds limit each wait for a signal, not the whole loop.
    QSignalSpy moved(controller->movie(), &QMediaPlayer::positionChanged);
    // Playing: the position moves on, and nothing went wrong.
    while (controller->movie()->position() <= 0 && !controller->showsFallback())
        QVERIFY2(moved.wait(30000), "the movie did not start playing");
    // The loop also ends when the fallback appears; its text then becomes the failure message.
    QVERIFY2(!controller->showsFallback(), qPrintable(controller->fallbackText()));
    QCOMPARE(controller->movie()->error(), QMediaPlayer::NoError);
    QVERIFY(controller->movie()->hasVideo());
    // The movie's size, or smaller in proportion on a screen without the
    // room for it: the window lies whole on the screen.
    const QSize movie(OGQuickStartMovieWindowController::MovieWidth, OGQuickStartMovieWindowController::MovieHeight);
    const QSize shown = controller->window()->size();
    const QRect available = controller->window()->screen()->availableGeometry();
    // Unlike size(), frameGeometry() counts the title bar and borders, which must fit on the
    // screen too.
    const QRect frame = controller->window()->frameGeometry();
    QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("frame %1,%2 %3x%4 in %5x%6")
                                                       .arg(frame.x())
                                                       .arg(frame.y())
                                                       .arg(frame.width())
                                                       .arg(frame.height())
                                                       .arg(available.width())
                                                       .arg(available.height())));
    // The full size is demanded only where more than 40 pixels of width and 80 of height are left
    // over for the window's frame.
    if (available.width() > movie.width() + 40 && available.height() > movie.height() + 80)
        QCOMPARE(shown, movie);
    QVERIFY(shown.width() <= movie.width() && shown.height() <= movie.height());
    // Compares the proportions without division, allowing the height to be one pixel off. For a
    // movie of, say, 1280 by 720 shown 1000 wide, the exact height is 562.5: 562 gives a
    // difference of 640 and passes, 561 gives 1920 and fails.
    QVERIFY(std::abs(shown.width() * movie.height() - shown.height() * movie.width()) <= movie.width());
    Screenshot::write(controller->window(), QStringLiteral("quick-start-movie"));
    QVERIFY(dialogs.records().isEmpty());
}

void tst_QuickStartMovieWindow::unplayableMovieShowsWhyInTheWindow_data()
{
    QTest::addColumn<QByteArray>("contents");
    // 33 bytes 64 times over, 2112 bytes of plain text under a movie's file name.
    QTest::newRow("not a movie") << QByteArray("This is no WebM file, only text.\n").repeated(64);
    QTest::newRow("empty") << QByteArray();
    QByteArray cut;
    // The first 300 bytes of the real movie: the file starts as a genuine one and then breaks off.
    if (QFile movie(Movie); movie.open(QIODevice::ReadOnly))
        cut = movie.read(300);
    QTest::newRow("cut after its header") << cut;
}

void tst_QuickStartMovieWindow::unplayableMovieShowsWhyInTheWindow()
{
    QFETCH(QByteArray, contents);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("varnoth-quick-start.webm"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    // Closing writes out what QFile still buffers, so the player finds the whole contents on disk.
    file.close();
    // Declared after the folder, so the window goes before the temporary file is removed.
    const MovieScope scope(QUrl::fromLocalFile(path));
    DialogScript dialogs;
    OGQuickStartMovie::orderFrontQuickStartMovieWindow();
    auto* controller = OGQuickStartMovieWindowController::sharedController();
    QVERIFY(controller);
    QSignalSpy fallback(controller, &OGQuickStartMovieWindowController::fallbackShown);
    // The fallback may already be up before the spy is connected, and waiting for a second signal
    // would then time out. So the state is asked first.
    if (!controller->showsFallback())
        QVERIFY2(fallback.wait(30000), "the window kept an empty frame for a file that cannot be played");
    QVERIFY(controller->window()->isVisible());
    QVERIFY(controller->fallbackText().startsWith(QStringLiteral("Varnoth can’t play the Quick Start video.")));
    QVERIFY(controller->fallbackText().contains(path));
    Screenshot::write(controller->window(), QStringLiteral("quick-start-movie-fallback"));
    QVERIFY(dialogs.records().isEmpty());
}

void tst_QuickStartMovieWindow::missingMovieIsToldInAnAlert()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("gone.webm"));
    const MovieScope scope(QUrl::fromLocalFile(path));
    QVERIFY(!OGQuickStartMovie::quickStartMovieIsReachable());
    DialogScript dialogs;
    // The answer is set before the request, since the records are read as soon as the call
    // returns: the alert has to be shown and answered within it.
    dialogs.answer("OK");
    OGQuickStartMovie::orderFrontQuickStartMovieWindow();
    QCOMPARE(dialogs.records().size(), 1);
    QCOMPARE(dialogs.records().at(0).message, QStringLiteral("Varnoth can’t open the Quick Start video."));
    QVERIFY(dialogs.records().at(0).informativeText.contains(path));
    QVERIFY(!OGQuickStartMovie::quickStartMovieWindowExists());
}

void tst_QuickStartMovieWindow::oneWindowAtATime()
{
    const MovieScope scope(QUrl::fromLocalFile(Movie));
    OGQuickStartMovieWindowController::showQuickStartMovieWindow();
    auto* first = OGQuickStartMovieWindowController::sharedController();
    QVERIFY(first);
    // A QPointer turns null when its widget is deleted, which lets the test see below that the
    // window was destroyed and not merely hidden.
    QPointer<QWidget> window = first->window();
    // The first request went straight to the controller, this one takes the program's way through
    // the installed opener. Both must end at the same controller.
    OGQuickStartMovie::orderFrontQuickStartMovieWindow();
    QCOMPARE(OGQuickStartMovieWindowController::sharedController(), first);

    // Closing lets it go; the next request makes another.
    QSignalSpy gone(first, &QObject::destroyed);
    window->close();
    // The window counts as gone as soon as it is closed, but the controller is deleted later, from
    // the event loop. The wait below needs that order, as it only sees a signal sent after it
    // begins.
    QVERIFY(!OGQuickStartMovie::quickStartMovieWindowExists());
    QVERIFY(gone.wait(10000));
    QVERIFY(window.isNull());
    OGQuickStartMovieWindowController::showQuickStartMovieWindow();
    QVERIFY(OGQuickStartMovieWindowController::sharedController());
    QVERIFY(OGQuickStartMovieWindowController::sharedController()->window()->isVisible());
}

// No MovieScope here, because the address under test is the one used when no test movie is put in
// its place.
void tst_QuickStartMovieWindow::tableNamesTheInstalledMovie()
{
    // Beside bin/, in share/varnoth, where `cmake --install` puts it and the
    // build copies it.
    const QUrl url = OGQuickStartMovie::quickStartMovieURL();
    QVERIFY(url.isLocalFile());
    // cleanPath resolves the ".." in the text alone: with the program in /opt/app/bin, the
    // expected folder is /opt/app/share/varnoth. The URL must already be in this tidy form to
    // compare equal, and whether the file exists is not checked.
    QCOMPARE(url.toLocalFile(), QDir::cleanPath(QCoreApplication::applicationDirPath()
                                                + QStringLiteral("/../share/varnoth/"
                                                                 "varnoth-quick-start.webm")));
}

VARNOTH_TEST_MAIN(tst_QuickStartMovieWindow)
#include "tst_QuickStartMovieWindow.moc"
