// The web archive editor on real web archive items of the application's
// library: a fixture page served from its archive while a loopback web
// server counts every request that would reach the network, the link
// policy with its status texts, highlighting inside the page, the download
// placeholder, printing into PDF files that poppler's tools read back, and
// an archive whose bytes are damaged.
#include "editors/webarchive/OGWebArchiveEditViewController.h"
#include "editors/webarchive/OGWebArchiveLoadDelegate.h"
#include "editors/webarchive/OGWebArchivePrintAccessory.h"
#include "interchange/OGDownloadManager.h"
#include "interchange/OGWebArchiveDownloadTask.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGManagedObjectContextListener.h"
#include "model/OGWebArchive.h"
#include "model/OGWebArchiveBlob.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/MenuMnemonics.h"
#include "platform/ui/Sound.h"
#include "platform/ui/ValidatedItem.h"
#include "platform/webarchive/WebPreferences.h"
#include "platform/webresource/OGWebResourceURLProtocol.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"
#include "support/web/WebTestServer.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <optional>

namespace {

// The tests recognise an image by its width, so each image in an archive gets a width of its own.
// The height is always 6 pixels.
QByteArray png(int width, QColor colour = Qt::darkCyan)
{
    QImage image(width, 6, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer has to be open for writing before the image is saved into it; the PNG then ends
    // up in bytes.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Declared ahead because inkOnFirstPage() below calls it before its definition.
QString run(const QString& program, const QStringList& arguments);

// The share of inked (not white) pixels on a PDF's first page, as pdftoppm draws it.
double inkOnFirstPage(const QString& pdf)
{
    // With -singlefile, pdftoppm adds only ".png" to this prefix and no page number, so the
    // picture's name is known beforehand.
    const QString prefix = pdf + QStringLiteral(".page");
    run(QStringLiteral("pdftoppm"),
        {QStringLiteral("-r"), QStringLiteral("30"), QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
         QStringLiteral("1"), QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, prefix});
    const QImage image(prefix + QStringLiteral(".png"));
    // A missing picture gives -1, which cannot be mistaken for a blank page with its share of 0.
    // Callers check for it.
    if (image.isNull())
        return -1.0;
    qint64 inked = 0;
    // A pixel counts as inked when its lightness is below 245 of 255, so near-white edges are left
    // out. With 100 such pixels in a picture of 400, the result is 0.25.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += QColor(image.pixel(x, y)).lightness() < 245;
    return double(inked) / (image.width() * image.height());
}

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A program that does not start within ten seconds gives an empty string, the same as one that
    // prints nothing. The exit code is not looked at, so callers judge by the output.
    if (!process.waitForStarted(10000))
        return {};
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Runs events until the engine has drawn a few more frames into the view,
// so that a screenshot shows what the page shows now.
void waitForFrames(QWidget* view)
{
    // The engine may replace the widget it draws into meanwhile.
    const QPointer<QWidget> surface = view->focusProxy() ? view->focusProxy() : view;
    // An event filter that only counts. It needs no signals or slots of its own, so it can be a
    // local type.
    struct Counter : QObject
    {
        int frames = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            frames += event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint;
            // Returning false lets the event go on to the widget; returning true would stop the
            // drawing that is being waited for.
            return false;
        }
    } counter;
    surface->installEventFilter(&counter);
    // Asks for a first repaint, so that there is something to count even on a page that stands
    // still.
    surface->update();
    // Ends after three counted events, when the widget has been replaced, or after five seconds.
    // Running out of time is not a failure, because the wait only serves the picture.
    waitFor([&] { return !surface || counter.frames >= 3; }, 5000);
    // The counter lives on the stack, so it is taken off the widget, if that still exists, before
    // the function returns.
    if (surface)
        surface->removeEventFilter(&counter);
}

// Sits between the view and the editor and notes every navigation the
// editor was asked about, with its answer.
class RecordingNavigations : public OGWebViewDelegate
{
public:
    // One navigation as the editor was asked about it, with the URL in the form the engine uses,
    // and the editor's answer.
    struct Asked
    {
        QUrl url;
        QWebEnginePage::NavigationType type;
        bool mainFrame;
        bool allowed;
    };
    explicit RecordingNavigations(OGWebViewDelegate* editor) : m_editor(editor) {}
    QList<Asked> asked;
    // Whether a main-frame navigation to `url` was asked about, and how it was answered.
    std::optional<bool> answerFor(const QUrl& url) const
    {
        // An empty result means that the question has not come up yet, which is different from a
        // refusal. Addresses are turned back into their original form before comparing, and the
        // first match in order of asking decides.
        for (const Asked& each : asked)
            if (each.mainFrame && OGWebArchiveLoadDelegate::originalURL(each.url) == url)
                return each.allowed;
        return std::nullopt;
    }

    bool webViewShouldNavigate(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame) override
    {
        // The editor decides and its answer is returned unchanged. Recording must not alter what
        // happens, or the tests would check the recorder.
        const bool allowed = m_editor->webViewShouldNavigate(url, type, isMainFrame);
        asked.append({url, type, isMainFrame, allowed});
        return allowed;
    }
    void webViewRequestsNewWindow(const QUrl& url) override { m_editor->webViewRequestsNewWindow(url); }
    void webViewFillContextMenu(QMenu* menu, const QWebEngineContextMenuRequest& request) override
    {
        m_editor->webViewFillContextMenu(menu, request);
    }

private:
    // Not owned. The editor has to outlive this object, and the view must get its old delegate
    // back before this object goes.
    OGWebViewDelegate* m_editor;
};

// Records what the editor hands to the desktop.
class RecordingOpener : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Called by name through QDesktopServices, so it has to remain a slot named "open" that takes
    // one QUrl.
    void open(const QUrl& url) { opened << url; }
};

} // namespace

// The tests drive a real editor and a real web engine, so results arrive later through the event
// loop and are waited for with a time limit. Network requests are counted by m_server and
// addresses handed to the desktop are kept in m_opener; init() empties both, so a test can compare
// them with exact values.
class tst_OGWebArchiveEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void linkRules_data();
    void linkRules();
    void schemesFromArchiveContent_data();
    void schemesFromArchiveContent();

    void pageShowsOfflineFromItsArchive();
    void linksStatusTextsAndMenus();
    void storedPageStaysOnItsPage();
    void highlightingSkipsScriptsAndRestoresThePage();
    void searchWhileLoadingIsAppliedOnce();
    void damagedArchiveSaysSo_data();
    void damagedArchiveSaysSo();
    void placeholderFollowsTheDownload();
    void printsToPdfWithAndWithoutBackgrounds();
    void statusBarStateIsShared();
    void finderAnswersThroughItsCompletion();
    void cleanupTestCase();

private:
    std::shared_ptr<OGWebArchive> makeArchiveItem(const WebArchive& archive);
    std::unique_ptr<OGWebArchiveEditViewController> makeEditor();
    bool showAndLoad(OGWebArchiveEditViewController* editor, const std::shared_ptr<OGWebArchive>& item);
    QVariant evaluate(OGWebArchiveEditViewController* editor, const QString& script);
    QPoint centreOf(OGWebArchiveEditViewController* editor, const QString& elementID);
    WebArchive fixtureArchive();

    // Made anew for each test and dropped in cleanup(), along with the objects that were not
    // saved.
    std::unique_ptr<OGManagedObjectContext> m_context;
    WebTestServer m_server;
    RecordingOpener m_opener;
    QTemporaryDir m_files;
    QString m_origin;
    QString m_elsewhere;
};

void tst_OGWebArchiveEditor::initTestCase()
{
    QVERIFY(m_files.isValid());
    QVERIFY(m_server.start());
    m_origin = m_server.url(QString());
    m_elsewhere = QString(m_origin).replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    QVERIFY(m_elsewhere != m_origin);
    OGWebArchiveEditViewController::registerClass();
    // Addresses of these schemes now go to m_opener instead of starting programs on the desktop.
    // cleanupTestCase() undoes this for the same list of schemes.
    for (const char* scheme : {"http", "https", "ftp", "mailto", "file", "x-varnoth"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_opener, "open");
    // The status texts name the desktop's browser.
    const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/");
    QDir().mkpath(applications);
    QFile entry(applications + QStringLiteral("recording-browser.desktop"));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    // The entry's Name is what the hover text for external links is expected to show. Its program
    // does nothing if it is started.
    entry.write("[Desktop Entry]\nType=Application\nName=Recording Browser\nExec=/bin/true %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    entry.close();
    QFile defaults(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"));
    QVERIFY(defaults.open(QIODevice::WriteOnly));
    // Names the entry as the default for both web schemes, so that the browser's name does not
    // depend on the machine running the test.
    defaults.write("[Default Applications]\nx-scheme-handler/http=recording-browser.desktop\n"
                   "x-scheme-handler/https=recording-browser.desktop\n");
}

void tst_OGWebArchiveEditor::init()
{
    auto coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    QVERIFY(coordinator);
    m_context = std::make_unique<OGManagedObjectContext>(coordinator);
    // From here on the counts belong to one test, so comparing them with an empty map means that
    // this test reached the server with no request.
    m_server.reset();
    m_opener.opened.clear();
    // The status bar choice is kept in the user defaults and would otherwise carry over from one
    // test to the next.
    UserDefaults::standardUserDefaults().removeObject(OGWebArchiveEditViewController::StatusBarHiddenDefaultsKey);
}

void tst_OGWebArchiveEditor::cleanup()
{
    m_context.reset();
}

std::shared_ptr<OGWebArchive> tst_OGWebArchiveEditor::makeArchiveItem(const WebArchive& archive)
{
    auto item = std::dynamic_pointer_cast<OGWebArchive>(m_context->insertNewObject(QStringLiteral("WebArchive")));
    item->setName(QStringLiteral("Fixture page"));
    // QVERIFY_OK returns without a value on failure, which this function cannot do, so it is
    // wrapped in a lambda that returns nothing.
    [&] { QVERIFY_OK(item->webArchiveBlob()->setWebArchive(archive)); }();
    return item;
}

// SupportsPrinting is switched on for all the editors made here, because some tests ask canPrint()
// or print.
std::unique_ptr<OGWebArchiveEditViewController> tst_OGWebArchiveEditor::makeEditor()
{
    return std::make_unique<OGWebArchiveEditViewController>(QVariantMap{
        {QStringLiteral("ControllerKind"), QStringLiteral("WebArchiveEditor")},
        {QStringLiteral("SupportsPrinting"), true},
    });
}

bool tst_OGWebArchiveEditor::showAndLoad(OGWebArchiveEditViewController* editor,
                                         const std::shared_ptr<OGWebArchive>& item)
{
    QWidget* view = editor->view();
    view->resize(900, 640);
    view->show();
    bool finished = false;
    // Connected before the content is set, so the signal cannot be missed. Its argument is
    // ignored: a true result means that loading ended, not that it went well.
    auto connection =
        connect(editor, &OGWebArchiveEditViewController::webViewDidFinishLoading, this, [&](bool) { finished = true; });
    editor->setControllerContent(item);
    const bool loaded = waitFor([&] { return finished; }, 60000);
    // The lambda writes to a local variable, so the connection must not outlast this call.
    disconnect(connection);
    return loaded;
}

QVariant tst_OGWebArchiveEditor::evaluate(OGWebArchiveEditViewController* editor, const QString& script)
{
    QVariant result;
    bool done = false;
    // The script's result comes through a callback, so events are run until it arrives. The
    // application world shares the page's document but not its script variables, and works while
    // the page's own scripts are off. No answer in time gives an invalid QVariant.
    editor->webView()->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    waitFor([&] { return done; }, 20000);
    return result;
}

// The rectangle is measured from the top left of the visible area, so the result holds only until
// the page scrolls. It must be worked out again before each mouse event.
QPoint tst_OGWebArchiveEditor::centreOf(OGWebArchiveEditViewController* editor, const QString& elementID)
{
    const QVariantList box =
        evaluate(editor, QStringLiteral("var r = document.getElementById('%1').getBoundingClientRect();"
                                        "[r.left + r.width / 2, r.top + r.height / 2]")
                             .arg(elementID))
            .toList();
    // An element that does not exist makes the script fail, and the list is then empty. The result
    // is the point (0, 0).
    if (box.size() != 2)
        return {};
    // The page measures in its own pixels and the mouse in the widget's. With left 100, width 50
    // and a zoom of 1.5, the centre 125 becomes 187.5 and is rounded to 188.
    const double zoom = editor->webView()->zoomFactor();
    return QPoint(qRound(box.at(0).toDouble() * zoom), qRound(box.at(1).toDouble() * zoom));
}

// Builds a page that reaches its parts in different ways: relative to the page, from the root,
// from another origin, through the stylesheet and in a frame. One image is left out on purpose.
// The links cover the cases of the link policy, and the tall spacer keeps the bottom anchor out of
// sight, so that a jump to it shows as scrolling.
WebArchive tst_OGWebArchiveEditor::fixtureArchive()
{
    const QString base = m_origin + QStringLiteral("/site/");
    const QString html = QStringLiteral(R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Saved web page</title>
<link rel="stylesheet" href="css/style.css"></head>
<body>
<h1 id="heading">A web page about the web, café</h1>
<p><img id="relative" src="images/a.png">
<img id="rootRelative" src="/b.png">
<img id="crossOrigin" src="%2/c.png">
<img id="missing" src="images/missing.png"></p>
<div id="styled" class="box">Styled text</div>
<iframe id="frame" src="frame/inner.html" width="300" height="60"></iframe>
<script>document.title = "Web script ran";</script>
<textarea id="area">Web text inside a text area</textarea>
<p id="links"><a id="anchor" href="#bottom">To the bottom</a>
<a id="external" href="%1/elsewhere.html">Another web page</a>
<a id="command" href="x-varnoth:quit">A command</a>
<a id="local" href="file:///etc/hostname">A local file</a>
<a id="window" target="_blank" href="%1/window.html">In a new window</a></p>
<div style="height: 3000px">Spacer</div>
<p id="bottom">Bottom of the web page</p>
</body></html>)")
                             .arg(m_origin, m_elsewhere);
    // The resources are stored under full addresses, so a relative reference is found only if it
    // resolves rightly: "images/a.png" under /site/, but "/b.png" at the root. The background is
    // named in the stylesheet as "bg.png" and so belongs next to that file in css/.
    return WebArchive(
        WebResource(html.toUtf8(), base + QStringLiteral("page.html"), QStringLiteral("text/html"),
                    QStringLiteral("utf-8")),
        {WebResource(png(21), base + QStringLiteral("images/a.png"), QStringLiteral("image/png")),
         WebResource(png(22), m_origin + QStringLiteral("/b.png"), QStringLiteral("image/png")),
         WebResource(png(23), m_elsewhere + QStringLiteral("/c.png"), QStringLiteral("image/png")),
         WebResource(png(40, QColor(250, 220, 120)), base + QStringLiteral("css/bg.png"), QStringLiteral("image/png")),
         WebResource("body { background: url(bg.png); } .box { width: 37px; color: rgb(1, 2, 3); }",
                     base + QStringLiteral("css/style.css"), QStringLiteral("text/css"))},
        {WebArchive(WebResource("<!doctype html><p id=inner>Inner web frame</p>",
                                base + QStringLiteral("frame/inner.html"), QStringLiteral("text/html"),
                                QStringLiteral("utf-8")))});
}

// --- The rules, as tables ----------------------------------------------------------------------------

void tst_OGWebArchiveEditor::linkRules_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<bool>("mainFrame");
    // True when the link is to leave the editor for the desktop, false when it is followed inside
    // the page.
    QTest::addColumn<bool>("external");

    // A link to the very same file stays inside even without a fragment. For a web address, the
    // "no fragment" row below shows the opposite.
    QTest::newRow("same file") << "file:///tmp/a.html"
                               << "file:///tmp/a.html" << true << false;
    // Links in an embedded frame stay in that frame. The frame's address is empty here, so the
    // answer must not depend on it.
    QTest::newRow("link inside an embedded frame") << "http://a.org/x.html"
                                                   << "" << false << false;
    QTest::newRow("no fragment") << "http://a.org/x.html"
                                 << "http://a.org/x.html" << true << true;
    // A "#" with nothing after it is treated like no fragment: the link leaves, although it names
    // the page that is shown.
    QTest::newRow("empty fragment") << "http://a.org/x.html#"
                                    << "http://a.org/x.html" << true << true;
    // Only the fragment differs, "a" against "b", so this is a jump within the page.
    QTest::newRow("anchor of the same page") << "http://a.org/x.html#b"
                                             << "http://a.org/x.html#a" << true << false;
    QTest::newRow("anchor of another page") << "http://a.org/y.html#b"
                                            << "http://a.org/x.html" << true << true;
}

void tst_OGWebArchiveEditor::linkRules()
{
    QFETCH(QString, link);
    QFETCH(QString, frame);
    QFETCH(bool, mainFrame);
    QFETCH(bool, external);
    QCOMPARE(OGWebArchiveEditViewController::shouldOpenLinkExternally(QUrl(link), QUrl(frame), mainFrame), external);
}

void tst_OGWebArchiveEditor::schemesFromArchiveContent_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("http") << "http://a.org/"
                          << "http://a.org/p" << true;
    // A scheme is the same in capitals or small letters, so this row must be treated like plain
    // https.
    QTest::newRow("https capitals") << "HTTPS://a.org/"
                                    << "http://a.org/p" << true;
    QTest::newRow("ftp") << "ftp://a.org/f"
                         << "http://a.org/p" << true;
    QTest::newRow("mailto") << "mailto:someone@a.org"
                            << "http://a.org/p" << true;
    // The application's own scheme is refused when it comes from page content, so a stored page
    // cannot run commands such as quit.
    QTest::newRow("own command") << "x-varnoth:quit"
                                 << "http://a.org/p" << false;
    QTest::newRow("program") << "vnc://a.org"
                             << "http://a.org/p" << false;
    QTest::newRow("javascript") << "javascript:alert(1)"
                                << "http://a.org/p" << false;
    // A file address depends on the page it comes from: refused from a web page here, allowed from
    // a page that is itself a local file in the last row.
    QTest::newRow("file from a web page") << "file:///etc/hostname"
                                          << "http://a.org/p" << false;
    QTest::newRow("file from a local page") << "file:///tmp/b.html"
                                            << "file:///tmp/a.html" << true;
}

void tst_OGWebArchiveEditor::schemesFromArchiveContent()
{
    QFETCH(QString, url);
    QFETCH(QString, page);
    QFETCH(bool, allowed);
    QCOMPARE(OGWebArchiveEditViewController::mayOpenURLFromArchiveContent(QUrl(url), QUrl(page)), allowed);
}

// --- The page ----------------------------------------------------------------------------------------

void tst_OGWebArchiveEditor::pageShowsOfflineFromItsArchive()
{
    auto item = makeArchiveItem(fixtureArchive());
    auto editor = makeEditor();
    QVERIFY(showAndLoad(editor.get(), item));
    QCOMPARE(editor->webView()->page()->title(), QStringLiteral("Saved web page"));

    // The widths are collected by element id. The frame's text is read through its document, which
    // works only when page and frame have the same origin. The final "w" is the value the script
    // gives back.
    const QVariantMap widths =
        evaluate(editor.get(), QStringLiteral("var w = {}; for (const i of document.images) w[i.id] = i.naturalWidth;"
                                              "w.inner = document.getElementById('frame').contentDocument"
                                              ".getElementById('inner').textContent; w"))
            .toMap();
    // Each width matches one image of the fixture: 21, 22 and 23. An image that could not be
    // loaded reports 0, as expected for the one left out of the archive.
    const QVariantMap expected{
        {"relative", 21}, {"rootRelative", 22}, {"crossOrigin", 23}, {"missing", 0}, {"inner", "Inner web frame"}};
    QCOMPARE(widths, expected);
    const QVariantList style = evaluate(editor.get(), QStringLiteral("var s = getComputedStyle(document."
                                                                     "getElementById('styled')); [s.width, s.color]"))
                                   .toList();
    // Both values come from the archived stylesheet: 37 pixels and the colour 1, 2, 3 would not
    // occur by default.
    QCOMPARE(style, QVariantList({"37px", "rgb(1, 2, 3)"}));
    // The page's own script did not run, and nothing went to the network.
    QCOMPARE(evaluate(editor.get(), QStringLiteral("document.title")).toString(), QStringLiteral("Saved web page"));
    // An empty map also covers the missing image: it was not fetched from the server in place of
    // the archive.
    QCOMPARE(m_server.counts(), QVariantMap());
    // The status bar shows where the page came from.
    QCOMPARE(editor->statusTextField()->text(), m_origin + QStringLiteral("/site/page.html"));
}

void tst_OGWebArchiveEditor::linksStatusTextsAndMenus()
{
    auto item = makeArchiveItem(fixtureArchive());
    auto editor = makeEditor();
    QVERIFY(showAndLoad(editor.get(), item));
    OGWebView* view = editor->webView();
    // The engine draws and takes input in a child widget that is the view's focus proxy, so the
    // mouse events are sent there and not to the view.
    QWidget* surface = view->focusProxy();
    QVERIFY(surface);
    const QString pageAddress = m_origin + QStringLiteral("/site/page.html");

    // Hovering: the browser's name for a link that leaves, "Go to" for an anchor.
    const QString external = m_origin + QStringLiteral("/elsewhere.html");
    QTest::mouseMove(surface, centreOf(editor.get(), QStringLiteral("external")));
    // Waits for the start of the text and then compares all of it, so that a wrong text is shown
    // in the failure instead of just a timeout.
    QVERIFY(waitFor([&] { return editor->statusTextField()->text().startsWith(QStringLiteral("Open “")); }, 20000));
    QCOMPARE(editor->statusTextField()->text(), QStringLiteral("Open “%1” in Recording Browser").arg(external));
    waitForFrames(view);
    Screenshot::write(editor->view(), QStringLiteral("webarchive-status-bar"));
    QTest::mouseMove(surface, centreOf(editor.get(), QStringLiteral("anchor")));
    QVERIFY(waitFor([&] { return editor->statusTextField()->text().startsWith(QStringLiteral("Go to")); }, 20000));
    // The link is written "#bottom" in the page, and the text shows it resolved against the page's
    // original address.
    QCOMPARE(editor->statusTextField()->text(), QStringLiteral("Go to “%1#bottom”").arg(pageAddress));
    QTest::mouseMove(surface, centreOf(editor.get(), QStringLiteral("command")));
    // No browser is named for this scheme, because the link would not be opened by one.
    QVERIFY(
        waitFor([&] { return editor->statusTextField()->text() == QStringLiteral("Open “x-varnoth:quit”"); }, 20000));
    QTest::mouseMove(surface, centreOf(editor.get(), QStringLiteral("heading")));
    // Over plain text the status bar falls back to the address of the page.
    QVERIFY(waitFor([&] { return editor->statusTextField()->text() == pageAddress; }, 20000));

    // The external link goes to the desktop as its original address; the view stays.
    const QUrl shown = view->url();
    QTest::mouseClick(surface, Qt::LeftButton, {}, centreOf(editor.get(), QStringLiteral("external")));
    QVERIFY(waitFor([&] { return !m_opener.opened.isEmpty(); }, 20000));
    QCOMPARE(m_opener.opened, QList<QUrl>{QUrl(external)});
    // The view's address is compared with the one from before the click, so a navigation that went
    // ahead as well would be seen.
    QCOMPARE(view->url(), shown);

    // A new-window link opens on the desktop too, and makes no window.
    QTest::mouseClick(surface, Qt::LeftButton, {}, centreOf(editor.get(), QStringLiteral("window")));
    QVERIFY(waitFor([&] { return m_opener.opened.size() == 2; }, 20000));
    QCOMPARE(m_opener.opened.last(), QUrl(m_origin + QStringLiteral("/window.html")));

    // A link of another scheme beeps and goes nowhere.
    const int beeps = ui::beepCount();
    QTest::mouseClick(surface, Qt::LeftButton, {}, centreOf(editor.get(), QStringLiteral("command")));
    // Compared with the count taken before the click, since init() does not reset the beeps in
    // this program.
    QVERIFY(waitFor([&] { return ui::beepCount() == beeps + 1; }, 20000));
    // A file link of a page saved from the web never leaves (the engine
    // itself refuses it before asking).
    QTest::mouseClick(surface, Qt::LeftButton, {}, centreOf(editor.get(), QStringLiteral("local")));
    // Nothing can be waited for when the file link does nothing, so a second click on the external
    // link follows as a marker. Three opened addresses with that link last show that the file link
    // added none.
    QTest::mouseClick(surface, Qt::LeftButton, {}, centreOf(editor.get(), QStringLiteral("external")));
    QVERIFY(waitFor([&] { return m_opener.opened.size() == 3; }, 20000));
    QCOMPARE(m_opener.opened.last(), QUrl(external));
    QCOMPARE(view->url(), shown);

    // The anchor scrolls inside the page.
    QCOMPARE(view->page()->scrollPosition().y(), 0.0);
    QTest::mouseClick(surface, Qt::LeftButton, {}, centreOf(editor.get(), QStringLiteral("anchor")));
    // The spacer is 3000 pixels high, so a position beyond 1000 can only come from the jump to the
    // bottom.
    QVERIFY(waitFor([&] { return view->page()->scrollPosition().y() > 1000; }, 20000));
    QCOMPARE(m_opener.opened.size(), 3);
    QCOMPARE(m_server.counts(), QVariantMap());

    // The context menu over a link: our own commands, then of the engine's
    // items only the copying ones.
    item->setSourceURLString(pageAddress);
    // The jump above moved the links out of sight. The page goes back to the top before the link's
    // position is worked out for the right click.
    evaluate(editor.get(), QStringLiteral("window.scrollTo(0, 0)"));
    QVERIFY(waitFor([&] { return view->page()->scrollPosition().y() == 0; }, 20000));
    QTest::mouseMove(surface, centreOf(editor.get(), QStringLiteral("external")));
    QTest::mouseClick(surface, Qt::RightButton, {}, centreOf(editor.get(), QStringLiteral("external")));
    QMenu* menu = nullptr;
    QVERIFY(waitFor(
        [&] {
            // The menu is a window of its own and not a child of the view, so it is looked for
            // among the visible top-level widgets.
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* shown = qobject_cast<QMenu*>(widget); shown && shown->isVisible())
                    menu = shown;
            return menu != nullptr;
        },
        20000));
    QStringList entries;
    // Separators become "-" and the mnemonic marks are removed, so that the whole menu can be
    // compared as one list.
    for (QAction* action : menu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : ui::MenuMnemonics::withoutMnemonic(action->text()));
    // The wording is taken from the engine's own action, so the expected text follows the engine
    // and its language.
    const QString copyLink =
        ui::MenuMnemonics::withoutMnemonic(view->page()->action(QWebEnginePage::CopyLinkToClipboard)->text());
    QCOMPARE(entries, (QStringList{"Open Web Archive URL", "Copy Web Archive URL", "-", copyLink}));
    menu->close();

    ui::ValidatedItem copy;
    copy.action = QStringLiteral("copySourceURL");
    // validateItem() says whether it knows the action, and the item's enabled flag says whether it
    // can be used now. Both must hold.
    QVERIFY(editor->validateItem(copy) && copy.enabled);
    QVERIFY(editor->performAction(QStringLiteral("copySourceURL"), nullptr));
    QCOMPARE(QApplication::clipboard()->mimeData()->formats(), QStringList{QStringLiteral("text/plain")});
    QCOMPARE(QApplication::clipboard()->text(), pageAddress);
    QVERIFY(editor->performAction(QStringLiteral("openSourceURL"), nullptr));
    QCOMPARE(m_opener.opened.last(), QUrl(pageAddress));
}

void tst_OGWebArchiveEditor::storedPageStaysOnItsPage()
{
    const QString base = m_origin + QStringLiteral("/site/");
    const QString live = m_origin + QStringLiteral("/live.html");
    // Makes a page that asks to move on at once to the given target. The archive also holds
    // second.html, so the same page can point at a stored page or at one that exists only on the
    // live site.
    const auto refreshingTo = [&](const QString& target) {
        const QString html = QStringLiteral(R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Refreshing page</title>
<meta http-equiv="refresh" content="0; url=%1"></head>
<body><p><a id="anchor" href="#bottom">To the bottom</a></p>
<div style="height: 3000px">Spacer</div><p id="bottom">Bottom of the stored page</p></body></html>)")
                                 .arg(target);
        return WebArchive(
            WebResource(html.toUtf8(), base + QStringLiteral("refresh.html"), QStringLiteral("text/html"),
                        QStringLiteral("utf-8")),
            {WebResource("<!doctype html><title>Second stored page</title><p>second",
                         base + QStringLiteral("second.html"), QStringLiteral("text/html"), QStringLiteral("utf-8"))});
    };

    // A refresh to the live site: asked about, refused, and the page stays.
    auto item = makeArchiveItem(refreshingTo(live));
    auto editor = makeEditor();
    // Placed between the view and the editor before anything is loaded, so that the page's own
    // refresh is recorded. view() is called first for its effect, so that the web view is there to
    // take the delegate.
    RecordingNavigations navigations(editor.get());
    editor->view();
    editor->webView()->setDelegate(&navigations);
    QVERIFY(showAndLoad(editor.get(), item));
    OGWebView* view = editor->webView();
    const QUrl shown = view->url();
    // Waiting for the question itself matters: the page also looks unchanged before the refresh
    // was tried, so checking its address alone could pass too early.
    QVERIFY(waitFor([&] { return navigations.answerFor(QUrl(live)).has_value(); }, 20000));
    QCOMPARE(navigations.answerFor(QUrl(live)), std::optional<bool>(false));
    waitForFrames(view);
    // Compared after a few more frames, which gives a navigation that was wrongly let through time
    // to show.
    QCOMPARE(view->url(), shown);
    QCOMPARE(view->page()->title(), QStringLiteral("Refreshing page"));
    Screenshot::write(editor->view(), QStringLiteral("webarchive-refresh-refused"));

    // A script that sets the location gets no further.
    const QString elsewhere = m_origin + QStringLiteral("/script-target.html");
    // The trailing 1 gives the script a plain value to return, so that evaluate() gets its answer
    // and does not depend on what the assignment yields.
    evaluate(editor.get(), QStringLiteral("location.href = '%1'; 1").arg(elsewhere));
    QVERIFY(waitFor([&] { return navigations.answerFor(QUrl(elsewhere)).has_value(); }, 20000));
    QCOMPARE(navigations.answerFor(QUrl(elsewhere)), std::optional<bool>(false));
    QCOMPARE(view->url(), shown);

    // The user's click on an anchor still goes there.
    QWidget* surface = view->focusProxy();
    QVERIFY(surface);
    QTest::mouseClick(surface, Qt::LeftButton, {}, centreOf(editor.get(), QStringLiteral("anchor")));
    QVERIFY(waitFor([&] { return view->page()->scrollPosition().y() > 1000; }, 20000));
    // The jump stays in the page, and neither the refused refresh nor the script's target was
    // handed to the desktop instead.
    QVERIFY(m_opener.opened.isEmpty());
    QCOMPARE(m_server.counts(), QVariantMap());

    // A refresh to a page the archive holds goes there.
    auto staying = makeArchiveItem(refreshingTo(QStringLiteral("second.html")));
    // The same editor and view are used again, so the recorder is still in place for this second
    // archive.
    editor->setControllerContent(staying);
    QVERIFY(waitFor([&] { return view->page()->title() == QStringLiteral("Second stored page"); }, 20000));
    // The relative target resolves against the page's address to /site/second.html, which the
    // archive holds, so the same kind of refresh is allowed here.
    QCOMPARE(navigations.answerFor(QUrl(base + QStringLiteral("second.html"))), std::optional<bool>(true));
    QCOMPARE(m_server.counts(), QVariantMap());
    // The recorder is declared after the editor and is destroyed before it. The editor is put back
    // as the delegate so that the view is not left pointing at the recorder.
    view->setDelegate(editor.get());
}

void tst_OGWebArchiveEditor::highlightingSkipsScriptsAndRestoresThePage()
{
    auto item = makeArchiveItem(fixtureArchive());
    auto editor = makeEditor();
    QVERIFY(showAndLoad(editor.get(), item));
    // Kept for comparison at the end, when clearing the highlights must give back exactly this
    // markup.
    const QString original = evaluate(editor.get(), QStringLiteral("document.body.innerHTML")).toString();
    QVERIFY(!original.isEmpty());

    // Here -2 stands for "not finished yet". It is set again before each further pass, so that a
    // wait cannot be satisfied by the previous result.
    int count = -2;
    connect(editor.get(), &OGWebArchiveEditViewController::highlightingFinished, this, [&](int c) { count = c; });
    // Given in capitals while the page has small letters, so the search must ignore case.
    editor->highlightSearchTerms({QStringLiteral("WEB")});
    QVERIFY(waitFor([&] { return count != -2; }, 20000));
    const QString spans =
        QStringLiteral("document.querySelectorAll('span.%1')").arg(OGWebArchiveEditViewController::HighlightClass);
    // heading (2), "Another web page", "In a new window"? no; frame text is another document.
    const QStringList highlighted =
        evaluate(editor.get(),
                 QStringLiteral("Array.from(%1).map(s => s.textContent + '@' + s.parentNode.id)").arg(spans))
            .toStringList();
    // Four matches in document order. "Web" also stands in the script, the text area and the
    // frame, and none of these may be wrapped: that would change a script, put markup into a field
    // or reach into another document.
    QCOMPARE(highlighted, (QStringList{"web@heading", "web@heading", "web@external", "web@bottom"}));
    QCOMPARE(count, 4);
    QVERIFY(editor->hasHighlightedSearchTerms());
    waitForFrames(editor->webView());
    Screenshot::write(editor->view(), QStringLiteral("webarchive-highlights"));

    // A second pass wraps nothing new and never nests.
    count = -2;
    editor->highlightSearchTerms({QStringLiteral("web"), QStringLiteral("café")});
    QVERIFY(waitFor([&] { return count != -2; }, 20000));
    QCOMPARE(count, 1); // "café" only
    // Four spans from the first pass and one for "café" make five. The reported count covers only
    // what a pass has added.
    QCOMPARE(evaluate(editor.get(), QStringLiteral("%1.length").arg(spans)).toInt(), 5);
    QCOMPARE(evaluate(editor.get(), QStringLiteral("document.querySelectorAll('span.%1 span').length")
                                        .arg(OGWebArchiveEditViewController::HighlightClass))
                 .toInt(),
             0);
    // Accents do not count either.
    count = -2;
    editor->clearHighlightedSearchTerms();
    // Asked for right after clearing, without waiting in between. The match must be found in the
    // restored page, and one match is expected for "café" although the term has neither the accent
    // nor the small letters.
    editor->highlightSearchTerms({QStringLiteral("CAFE")});
    QVERIFY(waitFor([&] { return count != -2; }, 20000));
    QCOMPARE(count, 1);

    editor->clearHighlightedSearchTerms();
    QVERIFY(!editor->hasHighlightedSearchTerms());
    // Equal markup does not show whether a text is still split, since neighbouring text nodes are
    // written out as one. The node count below checks that.
    QCOMPARE(evaluate(editor.get(), QStringLiteral("document.body.innerHTML")).toString(), original);
    // The heading is one text node again.
    QCOMPARE(evaluate(editor.get(), QStringLiteral("document.getElementById('heading').childNodes.length")).toInt(), 1);
}

// Loads the page by hand instead of through showAndLoad(), because the search has to be asked for
// between setting the content and the end of loading.
void tst_OGWebArchiveEditor::searchWhileLoadingIsAppliedOnce()
{
    auto item = makeArchiveItem(fixtureArchive());
    auto editor = makeEditor();
    QWidget* view = editor->view();
    view->resize(900, 640);
    view->show();
    // Counts the passes as well as the matches: the right number of matches would not show that
    // the terms had been applied twice.
    int passes = 0;
    int count = 0;
    connect(editor.get(), &OGWebArchiveEditViewController::highlightingFinished, this, [&](int c) {
        ++passes;
        count = c;
    });
    editor->setControllerContent(item);
    // Setting the content only schedules the load. The terms given now are therefore put aside,
    // and printing is not possible yet.
    QVERIFY(editor->isReloadPending());
    editor->highlightSearchTerms({QStringLiteral("bottom")});
    QCOMPARE(editor->searchTermsForDeferredHighlightSearchTerms(), QStringList{QStringLiteral("bottom")});
    QVERIFY(!editor->canPrint());
    QVERIFY(waitFor([&] { return passes == 1; }, 60000));
    QCOMPARE(count, 2); // "To the bottom" and "Bottom of the web page"
    // The deferred terms must be gone once they are applied, or the next load would highlight them
    // again.
    QVERIFY(editor->searchTermsForDeferredHighlightSearchTerms().isEmpty());
    QVERIFY(editor->canPrint());
    // A change of content during a pending reload gives one reload.
    const quint64 reloads = editor->reloadCount();
    // The archive is changed twice without running events in between, first losing its
    // subresources and then its frame as well. Both changes fall into one pending reload.
    WebArchive changed = fixtureArchive();
    changed.setSubresources({});
    QVERIFY_OK(item->webArchiveBlob()->setWebArchive(changed));
    changed.setSubframeArchives({});
    QVERIFY_OK(item->webArchiveBlob()->setWebArchive(changed));
    QVERIFY(waitFor([&] { return editor->reloadCount() > reloads; }, 20000));
    // A second reload would have been put off to the same or the next turn.
    runEventLoopTurns();
    // Exactly one more than before. The event loop turns above give a second reload the chance to
    // show up before the count is read.
    QCOMPARE(editor->reloadCount(), reloads + 1);
}

void tst_OGWebArchiveEditor::damagedArchiveSaysSo_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("problem");
    const QString problem = QStringLiteral("not a valid web archive");
    // Three stages of damage: bytes that are no property list, a property list whose root is an
    // array, and a dictionary without a main resource. All are expected to end in the same
    // message.
    QTest::newRow("no property list") << QByteArray("<html>not an archive") << problem;
    QTest::newRow("a list, not an archive")
        << QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>") << problem;
    QTest::newRow("no main resource") << QByteArray(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>X</key><string>y</string></dict></plist>")
                                      << problem;
}

void tst_OGWebArchiveEditor::damagedArchiveSaysSo()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, problem);
    auto item = std::dynamic_pointer_cast<OGWebArchive>(m_context->insertNewObject(QStringLiteral("WebArchive")));
    // The raw bytes are stored directly, because setWebArchive() takes an archive that is already
    // built and could not produce these.
    item->webArchiveBlob()->setData(bytes);
    auto editor = makeEditor();
    editor->view()->resize(600, 400);
    editor->view()->show();
    editor->setControllerContent(item);
    // Waits for the reload count and not for the page to finish, since the outcome here is a label
    // in place of a loaded page.
    QVERIFY(waitFor([&] { return editor->reloadCount() > 0; }, 20000));
    QVERIFY(editor->isShowingUnreadableArchive());
    // Damaged content and content that has not arrived yet are separate states. Bytes that are
    // present but unreadable must not make the editor wait for the cloud.
    QVERIFY(!editor->isWaitingForCloudStall());
    QVERIFY(editor->unreadableMessageLabel()->isVisible());
    QVERIFY(editor->unreadableMessageLabel()->text().contains(QStringLiteral("damaged")));
    // Case is ignored because the message may begin a sentence with the problem's text.
    QVERIFY(editor->unreadableMessageLabel()->text().contains(problem, Qt::CaseInsensitive));
    // Nothing of the item changed.
    QCOMPARE(item->webArchiveBlob()->data(), bytes);

    // No content at all is still content on its way: the cloud wait.
    auto empty = std::dynamic_pointer_cast<OGWebArchive>(m_context->insertNewObject(QStringLiteral("WebArchive")));
    const quint64 reloads = editor->reloadCount();
    // The same editor goes from the damaged item to the empty one, so this also checks that the
    // earlier message is taken away.
    editor->setControllerContent(empty);
    QVERIFY(waitFor([&] { return editor->reloadCount() > reloads; }, 20000));
    QVERIFY(!editor->isShowingUnreadableArchive());
    QVERIFY(editor->isWaitingForCloudStall());
}

void tst_OGWebArchiveEditor::placeholderFollowsTheDownload()
{
    // The editor's context hears the download's save, as the windows' do.
    OGManagedObjectContextListener listener(m_context.get(), this);
    auto item = std::dynamic_pointer_cast<OGWebArchive>(m_context->insertNewObject(QStringLiteral("WebArchive")));
    item->setName(QStringLiteral("Downloading page"));
    // The download is given the item's ID and not the object, so the item is saved first and can
    // be found by that ID from elsewhere.
    QVERIFY_OK(m_context->save());
    OGDownloadManager::sharedManager().startWebArchiveDownload(
        QUrl(m_server.url(QStringLiteral("/gated.html?gate=placeholder"))), item->objectID());
    QVERIFY(OGDownloadManager::sharedManager().isDownloadInProgressForWebArchiveID(item->objectID()));

    auto editor = makeEditor();
    editor->view()->resize(700, 420);
    editor->view()->show();
    editor->setControllerContent(item);
    // The placeholder is itself a page in the web view, so its load has to end before scripts can
    // read its elements.
    QVERIFY(waitFor([&] { return editor->reloadCount() > 0 && !editor->isWebViewLoading(); }, 60000));
    QVERIFY(editor->isDisplayingDownloadInProgressPlaceholderContent());
    QVERIFY(!editor->isWaitingForCloudStall());
    QVERIFY(waitFor(
        [&] {
            return evaluate(editor.get(), QStringLiteral("document.getElementById('status')"
                                                         ".textContent"))
                   == QStringLiteral("Downloading…");
        },
        20000));

    // The bar moves with the task while the page is on its way: its last
    // image waits at the server until the bar has been seen past the start.
    double seen = 0;
    QVERIFY(waitFor(
        [&] {
            // The highest value seen so far is kept, so a later reading that fails and counts as 0
            // does not undo the progress already observed.
            seen = std::max(
                seen, evaluate(editor.get(), QStringLiteral("document.getElementById('progress').value")).toDouble());
            return seen > 0.2;
        },
        60000));
    QVERIFY(editor->isDisplayingDownloadInProgressPlaceholderContent());
    waitForFrames(editor->webView());
    Screenshot::write(editor->view(), QStringLiteral("webarchive-download-placeholder"));
    // The gate opens only after the placeholder has been checked and pictured. Opened earlier, the
    // download could finish and replace the page under the test.
    m_server.openGate(QStringLiteral("placeholder"));

    // Then the finished archive replaces it.
    QVERIFY(waitFor(
        [&] {
            // All three are needed: the placeholder is given up before the archive's page has
            // loaded, and the title shows that the page now in view is the downloaded one.
            return !editor->isDisplayingDownloadInProgressPlaceholderContent() && !editor->isWebViewLoading()
                   && editor->webView()->title() == QStringLiteral("Capture Test Page");
        },
        60000));
    // The archive is read through the item made at the start, so this shows that the download's
    // result has reached the editor's own context.
    QVERIFY(item->webArchive().has_value());
}

void tst_OGWebArchiveEditor::printsToPdfWithAndWithoutBackgrounds()
{
    auto item = makeArchiveItem(fixtureArchive());
    auto editor = makeEditor();
    QVERIFY(showAndLoad(editor.get(), item));

    // A print on a loaded machine takes its time: each wait is for the
    // engine's word that the file is written, bounded only against a hang.
    constexpr int PrintedMs = 240000;
    // Prints once with the given setting and returns the file's path, or an empty string when
    // printing failed or did not end in time. The preference is shared by the program, so it is
    // set before each print and put back after the comparison.
    auto printed = [&](bool backgrounds) {
        WebPreferences::standardPreferences().setShouldPrintBackgrounds(backgrounds);
        const QString path = m_files.filePath(backgrounds ? QStringLiteral("with.pdf") : QStringLiteral("without.pdf"));
        bool done = false, ok = false;
        editor->printToPdfFile(path, [&](bool success) {
            done = true;
            ok = success;
        });
        waitFor([&] { return done; }, PrintedMs);
        return ok ? path : QString();
    };
    const QString without = printed(false);
    const QString with = printed(true);
    QVERIFY(!with.isEmpty() && !without.isEmpty());
    // The text must be readable as text in the PDF. A page printed as a picture would pass the ink
    // comparison but not this one.
    QVERIFY(run(QStringLiteral("pdftotext"), {with, QStringLiteral("-")}).contains(QStringLiteral("A web page about")));

    const double withInk = inkOnFirstPage(with);
    const double withoutInk = inkOnFirstPage(without);
    // The fixture's background colour (250, 220, 120) has a lightness of 185, below the limit of
    // 245, so it counts as ink over the area it fills. The check against 0 matters because a
    // failed drawing gives -1, and almost any share would be more than twice that.
    QVERIFY2(withoutInk >= 0 && withInk > withoutInk * 2,
             qPrintable(QStringLiteral("%1 %2").arg(withInk).arg(withoutInk)));
    WebPreferences::standardPreferences().setShouldPrintBackgrounds(true);

    // Through the print dialog, as a person prints into a file: the tab's
    // box turned off, the text still text.
    const QString dialogPath = m_files.filePath(QStringLiteral("dialog.pdf"));
    bool sawBox = false;
    {
        // The file is whole once the engine says so; read before, it may be half written.
        QSignalSpy written(editor->webView()->page(), &QWebEnginePage::pdfPrintingFinished);
        // The answers are prepared before the command runs, in the order they are needed: the
        // first changes the box in the print dialog, the second prints into the file.
        DialogScript dialogs;
        dialogs
            .answer([&](QDialog* dialog) {
                auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("printBackgroundsBox"));
                // Only noted here and verified after the dialog has closed. It is true only if the
                // box was found and was checked at the start.
                sawBox = box && box->isChecked();
                if (box)
                    box->setChecked(false);
            })
            .answerPrintingToPdf(dialogPath);
        editor->performAction(QStringLiteral("printDocument"), nullptr);
        QVERIFY(waitFor([&] { return !written.isEmpty(); }, PrintedMs));
        // The signal carries the path and the outcome. Both are checked before the file is read.
        QCOMPARE(written.first().at(0).toString(), dialogPath);
        QVERIFY(written.first().at(1).toBool());
        QVERIFY(run(QStringLiteral("pdftotext"), {dialogPath, QStringLiteral("-")})
                    .contains(QStringLiteral("A web page about")));
    }
    QVERIFY(sawBox);
    // Turning the box off in the dialog has changed the shared preference itself, not only this
    // one print.
    QVERIFY(!WebPreferences::standardPreferences().shouldPrintBackgrounds());
    QVERIFY2(inkOnFirstPage(dialogPath) * 2 < withInk, qPrintable(QString::number(inkOnFirstPage(dialogPath))));
    // Put back to on, so that the accessory made next starts with its box checked.
    WebPreferences::standardPreferences().setShouldPrintBackgrounds(true);

    // The dialog's tab writes the option through the preferences.
    OGWebArchivePrintAccessory accessory(WebPreferences::standardPreferences());
    QVERIFY(accessory.printBackgroundsBox()->isChecked());
    // No dialog is open here: the change of the box alone must write the preference and change the
    // summary.
    accessory.printBackgroundsBox()->setChecked(false);
    QVERIFY(!WebPreferences::standardPreferences().shouldPrintBackgrounds());
    QCOMPARE(accessory.localizedSummary(), QStringLiteral("Print Backgrounds: Off"));
    WebPreferences::standardPreferences().setShouldPrintBackgrounds(true);
}

void tst_OGWebArchiveEditor::statusBarStateIsShared()
{
    auto first = makeEditor();
    // The view is asked for only so that the form is built; its result is not needed.
    first->view();
    ui::ValidatedItem toggle;
    toggle.action = QStringLiteral("toggleStatusBarHidden");
    // Validation rewrites the item's text to name what the command would do next. init() has
    // removed the stored choice, so the bar starts visible and the text offers to hide it.
    QVERIFY(first->validateItem(toggle));
    QCOMPARE(toggle.text, QStringLiteral("Hide Status Bar"));
    first->toggleStatusBarHidden();
    QVERIFY(first->isStatusBarHidden());
    QVERIFY(first->validateItem(toggle));
    QCOMPARE(toggle.text, QStringLiteral("Show Status Bar"));

    // Made after the change, so it must read the stored choice. Turning the bar on again here is
    // then seen by the third editor.
    auto later = makeEditor();
    later->view();
    QVERIFY(later->isStatusBarHidden());
    later->toggleStatusBarHidden();
    auto third = makeEditor();
    third->view();
    QVERIFY(!third->isStatusBarHidden());
}

void tst_OGWebArchiveEditor::finderAnswersThroughItsCompletion()
{
    auto item = makeArchiveItem(fixtureArchive());
    auto editor = makeEditor();
    QVERIFY(showAndLoad(editor.get(), item));
    OGTextFinderTarget* target = editor->textFinderTarget();
    // The target says which operations it supports. The search must be offered in the form with a
    // completion, because the engine answers later and not in the return value.
    QVERIFY(target && target->respondsTo(OGTextFinderTarget::Operation::FindWithCompletion));
    // One text that is on the page and one that is not. The first is written in small letters
    // while the page has "Bottom of the", so it is found only when case is ignored.
    for (const auto& [string, expected] :
         {std::pair{QStringLiteral("bottom of the"), true}, std::pair{QStringLiteral("nowhere in it"), false}}) {
        // Empty until the completion has run, which keeps "no answer yet" apart from the answer
        // false that the second text expects.
        std::optional<bool> found;
        target->findString(string, 0, true, false, true, [&](bool f) { found = f; });
        QVERIFY(waitFor([&] { return found.has_value(); }, 20000));
        QCOMPARE(*found, expected);
    }
}

void tst_OGWebArchiveEditor::cleanupTestCase()
{
    // The handlers point at m_opener, a member of this test object, so they are removed before it
    // is destroyed. The list must match the one in initTestCase().
    for (const char* scheme : {"http", "https", "ftp", "mailto", "file", "x-varnoth"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

// Does its own setup because of the order: a web engine scheme has to be registered, and shared
// OpenGL contexts switched on, before the application object is created.
static int tst_OGWebArchiveEditorMain(int argc, char** argv)
{
    OGWebResourceURLProtocol::registerWebResourceProtocol();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_OGWebArchiveEditor test;
    // The result is kept so that the shared services can be ended while the application object
    // still exists, and is returned after that.
    const int status = QTest::qExec(&test, argc, argv);
    TestPrograms::endSharedServices();
    return status;
}
VARNOTH_TEST_PROGRAM(tst_OGWebArchiveEditorMain)

#include "tst_OGWebArchiveEditor.moc"
