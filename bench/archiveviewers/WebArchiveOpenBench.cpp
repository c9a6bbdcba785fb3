/*
 * Times how long a saved web page takes to show from an archive, in two benchmarks. The first
 * generates one page, stores it in the library as an archive, times the decoding and the resource
 * replies alone, then opens it in the embedded editor and compares that with the same files loaded
 * from a folder in a plain view. The second loads a small page from archives of very different
 * sizes, without the library. Both warm the engine before timing and wait by running the event
 * loop until a flag or a frame count changes. Each is registered as a part of its own at the end.
 */
#include "bench/archiveviewers/WebArchiveOpenBench.h"

#include "bench/archiveviewers/ArchiveViewerBench.h"

#include "bench/support/BenchFigures.h"
#include "bench/support/BenchLibrary.h"
#include "editors/webarchive/OGWebArchiveEditViewController.h"
#include "editors/webarchive/OGWebArchiveLoadDelegate.h"
#include "editors/webarchive/OGWebView.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGWebArchive.h"
#include "model/OGWebArchiveBlob.h"
#include "platform/webresource/OGWebResourceURLProtocol.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <unistd.h>

namespace {

// The common base of the recorded addresses. The pages use relative links, so "images/i0.png" in a
// page stored as Origin + "page.html" resolves to Origin + "images/i0.png", and the subresources
// must be recorded under just those addresses.
const QString Origin = QStringLiteral("https://pages.example.org/articles/");

// Counts the frames the engine draws into a view. The widget it draws into
// is made anew when a page of another origin loads, so the count is kept
// for the view and everything inside it, whichever widget that is now.
class FrameCounter : public QObject
{
public:
    // A filter on the application sees the events of widgets made later too, which one installed
    // on the view alone would miss.
    explicit FrameCounter(QWidget* view) : m_view(view) { QCoreApplication::instance()->installEventFilter(this); }
    ~FrameCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int frames = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Either kind of event adds to the count, so one drawn picture may count more than once.
        // Callers should only ask whether the number rose, not by how much.
        if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest) {
            auto* widget = qobject_cast<QWidget*>(watched);
            // isAncestorOf() is false for the widget itself, so the view is compared separately.
            // Watched objects that are not widgets give a null pointer here and are passed over.
            if (widget && (widget == m_view || m_view->isAncestorOf(widget)))
                ++frames;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_view;
};

// Polls `done` between short turns of the event loop and fails the benchmark after 120 s. The
// condition is asked once more after the loop, so it must stay true once it has become true and
// have no side effects.
void runUntil(const std::function<bool()>& done, const char* what)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!done())
        BenchLibrary::fail(QString::fromLatin1(what));
}

QByteArray pngOf(int index)
{
    QImage image(96, 64, QImage::Format_RGB32);
    // The hue steps by 37 degrees and wraps at 360, so index 10 gives 370 % 360 = 10. Together
    // with the number drawn on it, this gives the pictures different contents.
    image.fill(QColor::fromHsv((index * 37) % 360, 160, 220));
    QPainter painter(&image);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(index));
    // Painting must be finished before the image is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One page's content, from which both the archive and the unpacked folder are made, so that the
// two sides of the comparison show the same bytes.
struct Page
{
    QByteArray html;
    QByteArray css;
    QList<QByteArray> images;
};

// About 5 MB of text in sections, an image after every few paragraphs.
Page makePage()
{
    Page page;
    page.css = "body { font: 15px/1.4 serif; margin: 2em; background: #fdfdf8; }\n"
               "h2 { color: #335; border-bottom: 1px solid #ccd; }\n"
               "p.note { color: #555; font-style: italic; }\n"
               "img { display: inline-block; margin: 4px; border: 1px solid #999; }\n";
    const QByteArray paragraph =
        "Saved pages keep their text, their pictures and their style sheets, and they show the same way long after "
        "the site that served them has changed or gone. The reader scrolls, searches and prints them offline. ";
    QByteArray body;
    // The loop stops only after a whole section, so the body ends somewhat past 5 MB. The extra 64
    // KB hold that last section of about 10 KB without another allocation.
    body.reserve(5 * 1024 * 1024 + 65536);
    int image = 0;
    for (int section = 0; body.size() < 5 * 1024 * 1024; ++section) {
        body += "<h2>Section " + QByteArray::number(section) + "</h2>\n";
        for (int p = 0; p < 8; ++p) {
            // Paragraphs 0, 3 and 6 of each section get the note style.
            body += "<p" + QByteArray(p % 3 == 0 ? " class=\"note\"" : "") + ">";
            for (int r = 0; r < 6; ++r)
                body += paragraph;
            body += "</p>\n";
        }
        // One image per section, so sections 0 to 299 use up all 300. At about 10 KB a section the
        // text runs on for some 200 sections without pictures.
        if (image < 300)
            body += "<img src=\"images/i" + QByteArray::number(image++) + ".png\" width=\"96\" height=\"64\">\n";
    }
    // Places whatever images are left if the text filled up before section 299. With the present
    // paragraph none are, but a longer one would leave some, and the page must still refer to all
    // 300.
    while (image < 300)
        body += "<img src=\"images/i" + QByteArray::number(image++) + ".png\" width=\"96\" height=\"64\">\n";
    page.html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>A long saved page</title>"
                "<link rel=\"stylesheet\" href=\"style.css\"></head><body>\n"
                + body + "</body></html>\n";
    // The count and the numbering must match the image links written above.
    for (int i = 0; i < 300; ++i)
        page.images << pngOf(i);
    return page;
}

// Packs the page as a main resource with 301 subresources: the style sheet and the 300 images.
// Position i in the list of images becomes the i in the address, as in the page's links.
WebArchive archiveOf(const Page& page)
{
    QList<WebResource> subresources;
    subresources << WebResource(page.css, Origin + QStringLiteral("style.css"), QStringLiteral("text/css"));
    for (int i = 0; i < page.images.size(); ++i)
        subresources << WebResource(page.images.at(i), Origin + QStringLiteral("images/i%1.png").arg(i),
                                    QStringLiteral("image/png"));
    return WebArchive(WebResource(page.html, Origin + QStringLiteral("page.html"), QStringLiteral("text/html"),
                                  QStringLiteral("utf-8")),
                      subresources);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // Makes the parent folder on the way, which is how the images folder comes into being with the
    // first picture. A short write counts as failure.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

void runWebArchiveOpenBenchmark(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator)
{
    constexpr int Runs = 3;
    const Page page = makePage();
    const WebArchive archive = archiveOf(page);
    print(QStringLiteral("webarchive.page.size"), page.html.size() / (1024.0 * 1024.0), "MB");

    objectstore::ManagedObjectID itemID;
    {
        OGManagedObjectContext maker(coordinator);
        auto item = std::dynamic_pointer_cast<OGWebArchive>(maker.insertNewObject(QStringLiteral("WebArchive")));
        item->setName(QStringLiteral("A long saved page"));
        // The save is tried only if the blob took the archive; either failure ends in the same
        // message.
        if (!item->webArchiveBlob()->setWebArchive(archive) || !maker.save())
            BenchLibrary::fail(QStringLiteral("the web archive was not saved"));
        itemID = item->objectID();
    }

    // Where the time goes, piece by piece: reading the archive from the
    // library, and the handler's replies for every resource.
    {
        OGManagedObjectContext context(coordinator);
        const double decodeMs = bestOf(Runs, [&] {
            // A new context for each run, so that no run is handed an object which an earlier one
            // had already loaded.
            OGManagedObjectContext fresh(coordinator);
            auto item = std::dynamic_pointer_cast<OGWebArchive>(fresh.objectWithID(itemID));
            if (!item || !item->webArchive())
                BenchLibrary::fail(QStringLiteral("the archive did not decode"));
        });
        print(QStringLiteral("webarchive.open.decode"), decodeMs, "ms");
        // The resource addresses are built with the id this returns, so the archive stays
        // registered until the replies have been timed.
        const QString id = OGWebResourceURLProtocol::registerArchive(archive);
        // The list comes to 302 addresses: the page, its style sheet and 300 images. Building it
        // is not part of the timed work.
        QList<QUrl> urls{OGWebResourceURLProtocol::webResourceURL(archive.mainResource().url(), id)};
        for (const WebResource& resource : archive.subresources())
            urls << OGWebResourceURLProtocol::webResourceURL(resource.url(), id);
        const double replyMs = bestOf(Runs, [&] {
            for (const QUrl& url : urls)
                if (!OGWebResourceURLProtocol::replyForURL(url))
                    BenchLibrary::fail(QStringLiteral("a resource was not answered"));
        });
        OGWebResourceURLProtocol::unregisterArchive(id);
        print(QStringLiteral("webarchive.open.replies"), replyMs, "ms");
    }

    QWidget window;
    window.resize(1000, 760);
    window.show();

    auto editor = std::make_unique<OGWebArchiveEditViewController>(
        QVariantMap{{QStringLiteral("ControllerKind"), QStringLiteral("WebArchiveEditor")}});
    editor->setIsEmbeddedEditor(true);
    QWidget* pane = editor->view();
    pane->setParent(&window);
    pane->setGeometry(0, 0, 1000, 760);
    pane->show();

    // Warm the engine once (its processes start on the first page).
    editor->webView()->setHtml(QStringLiteral("<p>warm</p>"));
    // Connected after setHtml(), which relies on the signal arriving from the event loop, first
    // run in runUntil() below.
    bool warm = false;
    QObject::connect(editor->webView(), &QWebEngineView::loadFinished, &window, [&](bool) { warm = true; });
    runUntil([&] { return warm; }, "the engine did not start");

    double openMs = 1e300;
    for (int run = 0; run < Runs; ++run) {
        // Each run starts from an editor without content and a blank page, so that the archive has
        // to be shown anew.
        editor->setControllerContent(nullptr);
        editor->webView()->setHtml(QString());
        QCoreApplication::processEvents();
        auto context = std::make_unique<OGManagedObjectContext>(coordinator);
        auto item = std::dynamic_pointer_cast<OGWebArchive>(context->objectWithID(itemID));
        // Two flags, because a load that fails also finishes: `loaded` ends the wait and `ok` is
        // judged after the clock has stopped.
        bool loaded = false;
        bool ok = false;
        auto connection = QObject::connect(editor.get(), &OGWebArchiveEditViewController::webViewDidFinishLoading,
                                           &window, [&](bool success) {
                                               loaded = true;
                                               ok = success;
                                           });
        // Made anew for each run and gone at its end, so the application carries one such filter
        // at a time.
        FrameCounter paints(editor->webView());
        openMs = std::min(openMs, bestOf(1, [&] {
                              // The page may paint before it has finished loading.
                              const int before = paints.frames;
                              editor->setControllerContent(item);
                              // Both conditions must hold, in either order, so the time runs to
                              // the later one. A page that paints at 300 ms and finishes at 500 ms
                              // counts as 500; the second wait then returns at once.
                              runUntil([&] { return loaded; }, "the archive did not load");
                              runUntil([&] { return paints.frames > before; }, "the archive did not paint");
                          }));
        // The lambda refers to flags that live only for this run, so the connection must not
        // outlast them.
        QObject::disconnect(connection);
        if (!ok)
            BenchLibrary::fail(QStringLiteral("the archive's page failed to load"));
    }

    // The baseline: the same files in a folder, by file URL, in a plain view.
    QTemporaryDir folder;
    if (!writeFile(folder.filePath(QStringLiteral("page.html")), page.html)
        || !writeFile(folder.filePath(QStringLiteral("style.css")), page.css))
        BenchLibrary::fail(QStringLiteral("the unpacked page was not written"));
    for (int i = 0; i < page.images.size(); ++i)
        if (!writeFile(folder.filePath(QStringLiteral("images/i%1.png").arg(i)), page.images.at(i)))
            BenchLibrary::fail(QStringLiteral("an unpacked image was not written"));
    QWidget bareWindow;
    bareWindow.resize(1000, 760);
    // A profile of its own, made without a storage name and so off the record, keeps the plain
    // view's cache and cookies in memory and apart from other profiles.
    QWebEngineProfile bareProfile;
    auto* bareView = new QWebEngineView(&bareWindow);
    auto* barePage = new QWebEnginePage(&bareProfile, bareView);
    bareView->setPage(barePage);
    bareView->setGeometry(0, 0, 1000, 760);
    bareWindow.show();
    // The plain view gets the same warm-up as the editor, so that neither side pays for starting
    // the engine in its figures.
    bool bareWarm = false;
    QObject::connect(bareView, &QWebEngineView::loadFinished, &bareWindow, [&](bool) { bareWarm = true; });
    bareView->setHtml(QStringLiteral("<p>warm</p>"));
    runUntil([&] { return bareWarm; }, "the bare engine did not start");
    double bareMs = 1e300;
    const QUrl fileURL = QUrl::fromLocalFile(folder.filePath(QStringLiteral("page.html")));
    for (int run = 0; run < Runs; ++run) {
        bareView->setHtml(QString());
        bool loaded = false;
        auto connection =
            QObject::connect(bareView, &QWebEngineView::loadFinished, &bareWindow, [&](bool) { loaded = true; });
        // The blank page reports its own loadFinished. Unless that is waited for and the flag
        // reset, it could be taken for the end of the file's load, and the figure would be far too
        // small.
        runUntil([&] { return loaded; }, "the bare view did not clear");
        loaded = false;
        FrameCounter paints(bareView);
        // Stops on the same two conditions as the archive's run, so that the figures can be
        // compared.
        bareMs = std::min(bareMs, bestOf(1, [&] {
                              const int before = paints.frames;
                              bareView->load(fileURL);
                              runUntil([&] { return loaded; }, "the unpacked page did not load");
                              runUntil([&] { return paints.frames > before; }, "the unpacked page did not paint");
                          }));
        QObject::disconnect(connection);
    }
    print(QStringLiteral("webarchive.open"), openMs, "ms");
    print(QStringLiteral("webarchive.open.baseline"), bareMs, "ms");
    slowdown(QStringLiteral("webarchive.open"), openMs, bareMs);

    editor.reset();
    // A page must go before its profile. bareProfile is declared after bareWindow and so destroyed
    // first, while the page, as a child of the view, would last until the window goes; hence it is
    // taken off the view and deleted here.
    bareView->setPage(nullptr);
    delete barePage;
}

// The same page in an archive of 10 resources and in one of 50,000: its
// requests are answered through the archive's index, so the page shows in
// about the same time however many resources the archive holds beside it.
// The page asks for 300 images, of which the archive has 9 (a request the
// archive cannot answer is the one that used to look at every resource).
void runManyResourcesBenchmark()
{
    constexpr int Runs = 3;
    constexpr int Requested = 300;
    constexpr int Held = 9;
    QByteArray html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Many resources</title></head><body>\n";
    for (int i = 0; i < Requested; ++i)
        html += "<img src=\"images/i" + QByteArray::number(i) + ".png\" width=\"24\" height=\"16\">\n";
    html += "</body></html>\n";
    // Makes an archive of exactly `resources` entries, the main page included. For 10 that is the
    // page and 9 images, and the filler loop, starting at 10, does not run; for 50,000 it adds
    // 49,990 fillers. `resources` must be at least Held + 1, or the archive holds more than asked.
    const auto archiveWith = [&](int resources) {
        QList<WebResource> subresources;
        subresources.reserve(resources - 1);
        for (int i = 0; i < Held; ++i)
            subresources << WebResource(pngOf(i), Origin + QStringLiteral("images/i%1.png").arg(i),
                                        QStringLiteral("image/png"));
        // The fillers share this one array's bytes, as QByteArray copies do until they are
        // changed. The page does not refer to any of them.
        const QByteArray filler(64, 'f');
        for (int i = Held + 1; i < resources; ++i)
            subresources << WebResource(filler, Origin + QStringLiteral("other/r%1.bin").arg(i),
                                        QStringLiteral("application/octet-stream"));
        return WebArchive(WebResource(html, Origin + QStringLiteral("many.html"), QStringLiteral("text/html"),
                                      QStringLiteral("utf-8")),
                          subresources);
    };

    QWidget window;
    window.resize(1000, 760);
    auto* view = new OGWebView(&window);
    view->setGeometry(0, 0, 1000, 760);
    window.show();
    bool loaded = false;
    // This connection lasts for the whole function, so one flag serves every load and has to be
    // reset before each.
    QObject::connect(view, &QWebEngineView::loadFinished, &window, [&](bool) { loaded = true; });
    view->setHtml(QStringLiteral("<p>warm</p>"));
    runUntil([&] { return loaded; }, "the engine did not start");

    QList<double> times;
    // The small archive comes first: its time is stored at index 0 and is the baseline for the
    // slowdown below.
    for (const int resources : {10, 50000}) {
        // Built outside the clock, since making 50,000 resources is not part of opening the page.
        const WebArchive archive = archiveWith(resources);
        double best = 1e300;
        for (int run = 0; run < Runs; ++run) {
            loaded = false;
            view->setHtml(QString());
            // As in the plain view's runs above, the blank page's finish must be used up before
            // the timed load begins.
            runUntil([&] { return loaded; }, "the view did not clear");
            loaded = false;
            best = std::min(best, bestOf(1, [&] {
                                // Registering (and indexing) is part of opening.
                                const QUrl page =
                                    OGWebArchiveLoadDelegate::sharedDelegate()->setWebArchive(archive, view);
                                view->load(page);
                                // Only the end of the load is awaited here, not a paint, so these
                                // figures should not be set beside webarchive.open.
                                runUntil([&] { return loaded; }, "the page did not load");
                            }));
        }
        print(QStringLiteral("webarchive.resources%1.open").arg(resources), best, "ms");
        times << best;
    }
    slowdown(QStringLiteral("webarchive.resources50000.open"), times.at(1), times.at(0));
    // Withdraws the last archive from the shared delegate while the view still exists.
    OGWebArchiveLoadDelegate::sharedDelegate()->setWebArchive(std::nullopt, view);
}

namespace {

// The engine's sandbox will not start as root, and the engine then ends the
// program without a word: say why first.
void failUnlessTheEngineCanStart()
{
    // Root is let through if either variable turns the sandbox off. An unset first variable reads
    // as 0 and so does not count, and the flag is looked for anywhere in the second.
    if (::geteuid() == 0 && qEnvironmentVariableIntValue("QTWEBENGINE_DISABLE_SANDBOX") != 1
        && !qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QStringLiteral("--no-sandbox")))
        BenchLibrary::fail(QStringLiteral("QtWebEngine does not run as root with its sandbox on: set "
                                          "QTWEBENGINE_DISABLE_SANDBOX=1 (bench/run does so for root)"));
}

// The check has to come before the benchmark makes its first web view. Within this file the static
// objects are set up in order, so this part is listed before the next one.
const ArchiveViewerBench::Registration registration("webarchive", [](ArchiveViewerBench::Context& context) {
    failUnlessTheEngineCanStart();
    runWebArchiveOpenBenchmark(context.coordinator);
});
// Leaves the context unnamed because its archives are built in memory and do not touch the library
// file.
const ArchiveViewerBench::Registration manyResources("webarchive-resources", [](ArchiveViewerBench::Context&) {
    failUnlessTheEngineCanStart();
    runManyResourcesBenchmark();
});

} // namespace
