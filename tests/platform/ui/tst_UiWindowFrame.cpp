/*
 * Checks how window frames are saved, restored and fitted to the screens, and how icon names are
 * resolved between a desktop theme and a folder of images. The frame tests go from the pure
 * geometry of fittedFrame to real widgets, with UserDefaults standing between a window that saves
 * and one that restores. Everything written to disk goes under one temporary folder, where each
 * test uses names of its own. The two icon tests change process-wide QIcon and QDir settings and
 * do not put them back, so the order in which the slots are declared matters to them.
 */
#include "platform/core/UserDefaults.h"
#include "platform/ui/Images.h"
#include "platform/ui/WindowFrameAutosave.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <memory>

using ui::WindowFrameAutosave;

class TestUiWindowFrame : public QObject
{
    Q_OBJECT

private slots:
    void fittedFrame_data();
    void fittedFrame();
    void aSavedFrameComesBackInsideTheScreens();
    void movesAndResizesAreSaved();
    void malformedFramesAreIgnored_data();
    void malformedFramesAreIgnored();
    void hicolorSessionsTakeWhatItLacksFromAdwaita();
    void themeIconsFirstThenOurs();

private:
    // Shared by all tests and removed with the test object. A new test needs its own file name
    // here, or it would find the frames that another test saved.
    QTemporaryDir m_folder;
};

void TestUiWindowFrame::fittedFrame_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QRect>("expected");

    const QList<QRect> one{QRect(0, 0, 800, 600)};
    const QList<QRect> two{QRect(0, 0, 800, 600), QRect(800, 0, 1024, 768)};
    QTest::newRow("inside stays") << QRect(10, 20, 300, 200) << one << QRect(10, 20, 300, 200);
    // The size is kept and only the position moves: 700 + 300 passes the right edge at 800, so x
    // becomes 800 - 300 = 500, and 550 + 200 passes 600, so y becomes 400.
    QTest::newRow("off the right and bottom") << QRect(700, 550, 300, 200) << one << QRect(500, 400, 300, 200);
    QTest::newRow("off the left and top") << QRect(-50, -10, 300, 200) << one << QRect(0, 0, 300, 200);
    // A frame that cannot fit is first cut to the screen's 800x600, which leaves the origin as its
    // only possible position.
    QTest::newRow("larger than the screen") << QRect(-100, 0, 2000, 1000) << one << QRect(0, 0, 800, 600);
    // The second screen spans x 800 to 1824 and y 0 to 768, so the frame ends at 1824 - 400 = 1424
    // and 768 - 300 = 468, without being pulled over to the first screen.
    QTest::newRow("mostly on the second screen") << QRect(1500, 600, 400, 300) << two << QRect(1424, 468, 400, 300);
    // A frame that touches no screen goes to the first one in the list, not the nearest: x is 800
    // - 400 = 400, where the second screen would have given 1424. The y of 100 already fits and
    // stays.
    QTest::newRow("on a screen that is gone") << QRect(3000, 100, 400, 300) << two << QRect(400, 100, 400, 300);
}

void TestUiWindowFrame::fittedFrame()
{
    QFETCH(QRect, frame);
    QFETCH(QList<QRect>, screens);
    QFETCH(QRect, expected);
    QCOMPARE(WindowFrameAutosave::fittedFrame(frame, screens), expected);
}

void TestUiWindowFrame::aSavedFrameComesBackInsideTheScreens()
{
    UserDefaults defaults(QStringLiteral("test.frames"), m_folder.filePath(QStringLiteral("inside")));
    // Saved on a larger desktop than this one.
    defaults.setString(QStringLiteral("NSWindow Frame Library"), QStringLiteral("5000 4000 300 200 3840 0 1920 1080"));
    // A saved frame is found by the window's name, which follows "NSWindow Frame " in the key;
    // another name in the same defaults has none.
    QVERIFY(WindowFrameAutosave::hasSavedFrame(QStringLiteral("Library"), &defaults));
    QVERIFY(!WindowFrameAutosave::hasSavedFrame(QStringLiteral("Other"), &defaults));

    QWidget window;
    new WindowFrameAutosave(&window, QStringLiteral("Library"), &defaults);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The size comes back exactly, while for the position it is enough that the whole window lies
    // within the available area, since the size of the screen running the test is not known.
    QCOMPARE(window.size(), QSize(300, 200));
    QVERIFY2(
        available.contains(window.geometry()),
        qPrintable(
            QStringLiteral("%1,%2 %3x%4").arg(window.x()).arg(window.y()).arg(window.width()).arg(window.height())));
}

void TestUiWindowFrame::movesAndResizesAreSaved()
{
    UserDefaults defaults(QStringLiteral("test.frames"), m_folder.filePath(QStringLiteral("saved")));
    const QString key = QStringLiteral("NSWindow Frame Inspector");
    {
        QWidget window;
        auto* autosave = new WindowFrameAutosave(&window, QStringLiteral("Inspector"), &defaults);
        QCOMPARE(autosave->name(), QStringLiteral("Inspector"));
        window.setGeometry(40, 60, 320, 240);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.setGeometry(50, 70, 330, 250);
        // Saving may happen in a later turn of the event loop, so this check retries. The space at
        // the end of the prefix makes sure the height is 250 and not the start of a longer number.
        QTRY_VERIFY(defaults.stringForKey(key).startsWith(QStringLiteral("50 70 330 250 ")));
        const QStringList fields = defaults.stringForKey(key).split(QLatin1Char(' '));
        // Four numbers for the window, then four for the available area of its screen, all
        // separated by single spaces.
        QCOMPARE(fields.size(), 8);
        const QRect available = window.screen()->availableGeometry();
        QCOMPARE(fields.mid(4), (QStringList{QString::number(available.x()), QString::number(available.y()),
                                             QString::number(available.width()), QString::number(available.height())}));

        // The last move before hiding is kept, without waiting for a later turn.
        window.setGeometry(80, 90, 330, 250);
        window.hide();
        QVERIFY(defaults.stringForKey(key).startsWith(QStringLiteral("80 90 330 250 ")));
    }
    // The first window is gone by now, so the frame can only come from the defaults. This window
    // is never shown: constructing the autosave object is enough to apply the frame.
    QWidget reopened;
    new WindowFrameAutosave(&reopened, QStringLiteral("Inspector"), &defaults);
    QCOMPARE(reopened.geometry(), QRect(80, 90, 330, 250));
}

void TestUiWindowFrame::malformedFramesAreIgnored_data()
{
    QTest::addColumn<QString>("saved");
    QTest::newRow("empty") << QString();
    QTest::newRow("too few fields") << "10 20 300";
    QTest::newRow("not numbers") << "a b c d e f g h";
    // Eight proper numbers, so only the zero width and height can cause the refusal.
    QTest::newRow("no size") << "10 20 0 0 0 0 800 600";
}

void TestUiWindowFrame::malformedFramesAreIgnored()
{
    QFETCH(QString, saved);
    UserDefaults defaults(QStringLiteral("test.frames"), m_folder.filePath(QStringLiteral("malformed")));
    defaults.setString(QStringLiteral("NSWindow Frame Broken"), saved);
    QVERIFY(!WindowFrameAutosave::hasSavedFrame(QStringLiteral("Broken"), &defaults));
    QWidget window;
    // Set before the autosave object exists, so the last check also notices if its constructor,
    // and not just restore(), moved the window.
    window.setGeometry(11, 12, 210, 220);
    auto* autosave = new WindowFrameAutosave(&window, QStringLiteral("Broken"), &defaults);
    QVERIFY(!autosave->restore());
    QCOMPARE(window.geometry(), QRect(11, 12, 210, 220));
}

void TestUiWindowFrame::hicolorSessionsTakeWhatItLacksFromAdwaita()
{
    const QString adwaita =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("icons/Adwaita/index.theme"));
    QVERIFY2(!adwaita.isEmpty(), "the Adwaita icon theme is not installed (scripts/setup installs it)");
    // What Qt reports on an X session without a desktop: a theme of
    // application icons only.
    QIcon::setThemeSearchPaths({QFileInfo(adwaita).dir().absolutePath() + QStringLiteral("/..")});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
    // Names the style cannot stand in for: without the theme they are blank.
    for (const char* name : {"FlaggedItems", "NSLockLockedTemplate", "PasswordIcon", "edit-find"}) {
        const QIcon icon = ui::Images::named(QString::fromLatin1(name));
        QVERIFY2(!icon.isNull() && !icon.pixmap(16, 16).isNull(), name);
    }
    // Borrowing icons from Adwaita must leave the session's theme name as it was.
    QCOMPARE(QIcon::themeName(), QStringLiteral("hicolor"));
}

void TestUiWindowFrame::themeIconsFirstThenOurs()
{
    // Our images: a large and a small size of one picture.
    const QString images = m_folder.filePath(QStringLiteral("images"));
    QVERIFY(QDir().mkpath(images));
    QImage large(32, 32, QImage::Format_ARGB32);
    large.fill(Qt::red);
    QVERIFY(large.save(images + QStringLiteral("/TestBadge.png")));
    QVERIFY(large.scaled(16, 16).save(images + QStringLiteral("/TestBadge_small.png")));
    // Red here and blue in the theme below: the colour of a pixel tells which of the two supplied
    // the icon.
    QVERIFY(large.save(images + QStringLiteral("/GenericFolderIcon.png")));
    // Our icons are read once, until another folder of images comes.
    QVERIFY(ui::Images::named(QStringLiteral("TestBadge")).isNull());
    QDir::addSearchPath(QStringLiteral("images"), images);

    const QIcon badge = ui::Images::named(QStringLiteral("TestBadge"));
    QVERIFY(!badge.isNull());
    QVERIFY(badge.availableSizes().contains(QSize(32, 32)));
    QVERIFY(badge.availableSizes().contains(QSize(16, 16)));
    QVERIFY(ui::Images::named(QStringLiteral("NoSuchImage")).isNull());

    // A desktop theme that has a folder icon: it wins over ours.
    const QString themes = m_folder.filePath(QStringLiteral("icons"));
    const QString theme = themes + QStringLiteral("/testtheme");
    QVERIFY(QDir().mkpath(theme + QStringLiteral("/32x32/places")));
    QFile index(theme + QStringLiteral("/index.theme"));
    QVERIFY(index.open(QIODevice::WriteOnly));
    // The least a theme needs to be usable: a name, the list of its directories and the size of
    // each one listed.
    index.write("[Icon Theme]\nName=testtheme\nDirectories=32x32/places\n\n[32x32/places]\nSize=32\nType=Fixed\n");
    index.close();
    QImage folder(32, 32, QImage::Format_ARGB32);
    folder.fill(Qt::blue);
    QVERIFY(folder.save(theme + QStringLiteral("/32x32/places/folder.png")));
    QIcon::setThemeSearchPaths({themes});
    QIcon::setThemeName(QStringLiteral("testtheme"));

    QCOMPARE(ui::Images::themeName(QStringLiteral("GenericFolderIcon")), QStringLiteral("folder"));
    // The mapping of names does not depend on the current theme, which has a folder icon and no
    // trash.
    QCOMPARE(ui::Images::themeName(QStringLiteral("TrashIcon")), QStringLiteral("user-trash"));
    QCOMPARE(ui::Images::themeName(QStringLiteral("AlertCautionIcon")), QStringLiteral("dialog-warning"));
    const QIcon themed = ui::Images::named(QStringLiteral("GenericFolderIcon"));
    QCOMPARE(themed.name(), QStringLiteral("folder"));
    QCOMPARE(themed.pixmap(32, 32).toImage().pixelColor(16, 16), QColor(Qt::blue));
    // The small size of a name with no small drawing of its own is that
    // name's icon (collection rows of 18 points ask for "<name>_small").
    const QIcon smallFolder = ui::Images::named(QStringLiteral("GenericFolderIcon_small"));
    QCOMPARE(smallFolder.name(), QStringLiteral("folder"));
    QCOMPARE(smallFolder.pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::blue));
    QVERIFY(ui::Images::named(QStringLiteral("NoSuchImage_small")).isNull());
    // Taking the suffix off leaves an empty name, which must give a null icon.
    QVERIFY(ui::Images::named(QStringLiteral("_small")).isNull());
    // The theme lacks a trash: the style's own stands in.
    QVERIFY(!ui::Images::named(QStringLiteral("TrashIcon")).isNull());
}

// These tests create widgets, so they use the main macro without GUILESS in its name. The moc
// output is included below because a Q_OBJECT class defined in a .cpp file needs it in the same
// translation unit.
VARNOTH_TEST_MAIN(TestUiWindowFrame)
#include "tst_UiWindowFrame.moc"
