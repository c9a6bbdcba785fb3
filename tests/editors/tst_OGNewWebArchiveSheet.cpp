// The new web archive sheet: what it takes from the clipboard (a browser's
// URL with its title, a plain URL, URLs that cannot become an archive), when
// Add is enabled, and what it hands on.
#include "editors/archives/OGNewWebArchiveWindowController.h"

#include "platform/core/UserDefaults.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/WindowFrameAutosave.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// What browsers put on the clipboard for a link: text/x-moz-url, the URL
// and the title on two lines, in UTF-16.
QMimeData* browserLink(const QString& url, const QString& title)
{
    auto* mimeData = new QMimeData;
    const QString text = url + QLatin1Char('\n') + title;
    // Each UTF-16 unit takes two bytes, so a text of 30 units gives 60 bytes, without the
    // terminating zero. QByteArray copies them, so the local string may go out of scope.
    mimeData->setData(QStringLiteral("text/x-moz-url"),
                      QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
    // The URL is offered as plain text as well, so the sheet has to prefer the richer format to
    // learn the title.
    mimeData->setText(url);
    return mimeData;
}

// Carries no title, so the sheet has nothing to fill the name with.
QMimeData* plainText(const QString& text)
{
    auto* mimeData = new QMimeData;
    mimeData->setText(text);
    return mimeData;
}

} // namespace

// Each test opens its sheet on a new window with an empty clipboard, and reads the result from
// m_added. Closing is asynchronous, so the tests wait for current() to become null.
class tst_OGNewWebArchiveSheet : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void clipboardFillsTheSheet_data();
    void clipboardFillsTheSheet();
    void addNeedsAURLToArchive_data();
    void addNeedsAURLToArchive();
    void addHandsNameAndURLOn();
    void returnInTheURLFieldAdds();
    void oneSheetAtATime();

private:
    OGNewWebArchiveWindowController* open();

    std::unique_ptr<QWidget> m_window;
    // Name first, URL second, one pair for each call of the add callback.
    QList<QPair<QString, QString>> m_added;
};

void tst_OGNewWebArchiveSheet::init()
{
    // The tests that type a URL count on an empty field, which a link left on the clipboard would
    // fill.
    QApplication::clipboard()->clear();
    m_added.clear();
    m_window = std::make_unique<QWidget>();
    m_window->resize(640, 420);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// The sheet has to be gone, and its pending deletions delivered, before the window it is attached
// to is destroyed.
void tst_OGNewWebArchiveSheet::cleanup()
{
    if (OGNewWebArchiveWindowController* open = OGNewWebArchiveWindowController::current())
        open->cancel();
    QVERIFY(waitFor([] { return !OGNewWebArchiveWindowController::current(); }, 5000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_window.reset();
}

// Waits up to five seconds for the sheet to become visible, so that a test can send it keys and
// clicks. The clipboard has to be set before this call.
OGNewWebArchiveWindowController* tst_OGNewWebArchiveSheet::open()
{
    auto* controller = OGNewWebArchiveWindowController::beginNewWebArchiveSheet(
        m_window.get(), [this](const QString& name, const QString& url) {
            m_added.append({name, url});
        });
    waitFor([controller] { return controller->window() && controller->window()->isVisible(); }, 5000);
    return controller;
}

// URLString and name are what the sheet should show; both are empty when the clipboard holds
// nothing it can archive.
void tst_OGNewWebArchiveSheet::clipboardFillsTheSheet_data()
{
    QTest::addColumn<int>("kind"); // 0 browser link with a title, 1 plain text
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("URLString");
    QTest::addColumn<QString>("name");
    QTest::newRow("a browser's link names the page")
        << 0 << QStringLiteral("https://example.org/recipes/bread.html") << QStringLiteral("Bread — Recipes")
        << QStringLiteral("https://example.org/recipes/bread.html") << QStringLiteral("Bread — Recipes");
    QTest::newRow("a one-line string") << 1 << QStringLiteral("http://example.com/a?b=c") << QString()
                                       << QStringLiteral("http://example.com/a?b=c") << QString();
    // The title is dropped along with the URL: "Someone" must not stay behind as the name of a
    // page that was refused.
    QTest::newRow("a mail address is no page")
        << 0 << QStringLiteral("mailto:someone@example.org") << QStringLiteral("Someone") << QString() << QString();
    QTest::newRow("an FTP URL is no page")
        << 1 << QStringLiteral("ftp://ftp.example.org/pub/file.txt") << QString() << QString() << QString();
    QTest::newRow("text that is no URL") << 1 << QStringLiteral("just some words") << QString() << QString()
                                         << QString();
}

void tst_OGNewWebArchiveSheet::clipboardFillsTheSheet()
{
    QFETCH(int, kind);
    QFETCH(QString, clip);
    QFETCH(QString, title);
    QFETCH(QString, URLString);
    QFETCH(QString, name);
    // setMimeData() takes ownership of the object, so the helpers' results are not deleted here.
    QApplication::clipboard()->setMimeData(kind == 0 ? browserLink(clip, title) : plainText(clip));
    OGNewWebArchiveWindowController* sheet = open();
    QCOMPARE(sheet->URLString(), URLString);
    QCOMPARE(sheet->URLStringEditField()->text(), URLString);
    QCOMPARE(sheet->name(), name);
    QCOMPARE(sheet->nameEditField()->text(), name);
    // Only the URL decides. The one-line string row has an empty name and still expects Add to be
    // enabled, unlike the image sheet, which needs a name.
    QCOMPARE(sheet->canAdd(), !URLString.isEmpty());
    QCOMPARE(sheet->addButton()->isEnabled(), !URLString.isEmpty());
    // Without a name the URL is what to type next.
    if (name.isEmpty())
        QCOMPARE(sheet->window()->focusWidget(), sheet->URLStringEditField());
    // True for the first row only, the one that fills both fields.
    if (kind == 0 && !URLString.isEmpty())
        Screenshot::write(sheet->window(), QStringLiteral("new-web-archive-sheet"));
}

// The rows mark the border of what counts: http or https in either case with a host, or a file URL
// whose file exists. Characters that should be escaped do not rule a URL out.
void tst_OGNewWebArchiveSheet::addNeedsAURLToArchive_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("canAdd");
    QTest::newRow("nothing") << QString() << false;
    QTest::newRow("https with a host") << QStringLiteral("https://example.org/") << true;
    QTest::newRow("http with a port and path") << QStringLiteral("http://127.0.0.1:8080/page") << true;
    QTest::newRow("capital scheme") << QStringLiteral("HTTPS://EXAMPLE.ORG") << true;
    QTest::newRow("unescaped characters") << QStringLiteral("https://example.org/a page?q=a b|c") << true;
    QTest::newRow("http without a host") << QStringLiteral("http://") << false;
    // With a single slash the rest is all path, so the URL parses but has no host.
    QTest::newRow("http with only a path") << QStringLiteral("http:/just/a/path") << false;
    QTest::newRow("no scheme") << QStringLiteral("example.org") << false;
    QTest::newRow("mail") << QStringLiteral("mailto:a@example.org") << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://example.org/") << false;
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
    QTest::newRow("a file that is not there") << QStringLiteral("file:///nonexistent/page.html") << false;
}

// Types the URL, then checks Add's state and what confirming the sheet does.
void tst_OGNewWebArchiveSheet::addNeedsAURLToArchive()
{
    QFETCH(QString, typed);
    QFETCH(bool, canAdd);
    OGNewWebArchiveWindowController* sheet = open();
    QTest::keyClicks(sheet->URLStringEditField(), typed);
    QCOMPARE(sheet->URLString(), typed);
    QCOMPARE(sheet->canAdd(), canAdd);
    QCOMPARE(sheet->addButton()->isEnabled(), canAdd);
    // Calls the action directly, since a click on a disabled button would do nothing and prove
    // nothing. ok() itself has to refuse the rows that cannot be added.
    sheet->ok();
    QCoreApplication::processEvents();
    QCOMPARE(m_added.size(), canAdd ? 1 : 0);
}

void tst_OGNewWebArchiveSheet::addHandsNameAndURLOn()
{
    // A local page counts too.
    QTemporaryDir folder;
    // The space in the file name tests a path that would need escaping. The folder lasts until the
    // end of the test, so the page exists whenever the sheet looks for it.
    const QString page = folder.filePath(QStringLiteral("saved page.html"));
    QFile file(page);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<html><body><p>Kept</p></body></html>");
    file.close();
    // toString() leaves the space readable instead of writing %20, so the location is typed, and
    // expected back, with a plain space.
    const QString location = QUrl::fromLocalFile(page).toString();

    OGNewWebArchiveWindowController* sheet = open();
    QTest::keyClicks(sheet->nameEditField(), QStringLiteral("Kept page"));
    QTest::keyClicks(sheet->URLStringEditField(), location);
    QVERIFY(sheet->addButton()->isEnabled());
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return !m_added.isEmpty(); }, 5000));
    // One click gives one add, with both fields handed on unchanged.
    QCOMPARE(m_added.size(), 1);
    QCOMPARE(m_added[0].first, QStringLiteral("Kept page"));
    QCOMPARE(m_added[0].second, location);
    QVERIFY(waitFor([] { return !OGNewWebArchiveWindowController::current(); }, 5000));
    // The sheet's frame is kept for the next one.
    QVERIFY(ui::WindowFrameAutosave::hasSavedFrame(OGNewWebArchiveWindowController::FrameAutosaveName));
}

// Return in a field presses the default button, Add, never Cancel; while
// there is nothing to add it leaves the sheet open.
void tst_OGNewWebArchiveSheet::returnInTheURLFieldAdds()
{
    OGNewWebArchiveWindowController* sheet = open();
    QVERIFY(sheet->addButton()->isDefault());
    // The field can only gain real focus in an active window, so the window is activated first and
    // the focus then waited for.
    QApplication::setActiveWindow(sheet->window());
    sheet->URLStringEditField()->setFocus();
    QTRY_VERIFY(sheet->URLStringEditField()->hasFocus());
    QTest::keyClick(sheet->URLStringEditField(), Qt::Key_Return);
    // If Return had closed the sheet or queued an add, it would show after this.
    QCoreApplication::processEvents();
    QCOMPARE(OGNewWebArchiveWindowController::current(), sheet);
    QVERIFY(sheet->window()->isVisible());
    QVERIFY(m_added.isEmpty());

    const QString url = QStringLiteral("https://example.org/glazes");
    QTest::keyClicks(sheet->URLStringEditField(), url);
    // Checked again after typing, because Return goes to whichever button is the default at that
    // moment.
    QVERIFY(sheet->addButton()->isDefault());
    QTest::keyClick(sheet->URLStringEditField(), Qt::Key_Return);
    QVERIFY(waitFor([&] { return !m_added.isEmpty(); }, 5000));
    QCOMPARE(m_added.size(), 1);
    QCOMPARE(m_added[0].second, url);
    QVERIFY(waitFor([] { return !OGNewWebArchiveWindowController::current(); }, 5000));
}

void tst_OGNewWebArchiveSheet::oneSheetAtATime()
{
    OGNewWebArchiveWindowController* first = open();
    QCOMPARE(ui::Sheet::attachedSheet(m_window.get()), first->window());
    QCOMPARE(first->window()->windowModality(), Qt::WindowModal);
    // While a sheet is open, a second request returns its controller, and the empty callback
    // passed here is never needed.
    QCOMPARE(OGNewWebArchiveWindowController::beginNewWebArchiveSheet(m_window.get(), {}), first);
    first->cancel();
    QVERIFY(waitFor([] { return !OGNewWebArchiveWindowController::current(); }, 5000));
    // The sheet closed through cancel(), so nothing may have reached the callback.
    QVERIFY(m_added.isEmpty());
}

// The moc output has to be included here because the Q_OBJECT class is defined in this source
// file.
VARNOTH_TEST_MAIN(tst_OGNewWebArchiveSheet)
#include "tst_OGNewWebArchiveSheet.moc"
