/*
 * Captures pages from a local test server, and once from a folder, and checks the web archive that
 * comes out. Most tests start a PageCapture through the helpers, wait in the event loop until it
 * reports that it finished, and then look at the archive directly or have a Python script read it
 * back as an independent reader. The server counts requests, which lets tests show that something
 * was never asked for. Other tests lower the limits for their own duration, measure the memory of
 * this process, or cancel and destroy captures halfway. The server is shared by all tests and
 * reset before each one.
 */
#include "platform/webarchive/PageCapture.h"

#include "support/ExternalProcess.h"
#include "support/ProcessResources.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/web/WebTestServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// A capture together with what its signals reported. The connections hold the address of this
// object, so it lives on the heap, where it stays put while its unique_ptr moves, for example into
// a vector.
struct Capture
{
    std::unique_ptr<PageCapture> capture;
    bool finished = false;
    bool committed = false;
    QString title;
};

// Connects before it starts the capture, so a signal sent from within start() is recorded as well.
// It does not wait, so the caller sees the capture exactly as start() left it.
std::unique_ptr<Capture> startCapture(const QUrl& url)
{
    auto result = std::make_unique<Capture>();
    result->capture = std::make_unique<PageCapture>(url);
    Capture* c = result.get();
    QObject::connect(c->capture.get(), &PageCapture::finished, [c] { c->finished = true; });
    QObject::connect(c->capture.get(), &PageCapture::committed, [c] { c->committed = true; });
    QObject::connect(c->capture.get(), &PageCapture::titleReceived, [c](const QString& t) { c->title = t; });
    c->capture->start();
    return result;
}

// Runs the event loop until the capture ends or 90 seconds have passed. A timeout is not reported
// here, which is why callers check finished: without that, a missing archive or error would be
// hard to tell from a slow run.
std::unique_ptr<Capture> capture(const QUrl& url)
{
    auto c = startCapture(url);
    waitFor([&] { return c->finished; }, 90000);
    return c;
}

// The archive as Python's plistlib reads it, as JSON.
QVariantMap readBack(const WebArchive& archive, bool fetch = false)
{
    // Lives until the function returns, so the file is still there while the script reads it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.webarchive"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(*archive.data());
    file.close();
    QStringList arguments{path};
    // With --fetch the script asks the server for the resources again and reports in "same"
    // whether the bytes agree. Those requests count at the server too, so tests that look at
    // counts read them before this.
    if (fetch)
        arguments << QStringLiteral("--fetch");
    const auto result =
        runPythonFile(QStringLiteral(VARNOTH_SOURCE_DIR "/tests/support/web/read_archive.py"), arguments);
    // A failed script does not stop the test here. Its output is parsed anyway, and anything that
    // is not JSON becomes an empty map, so the caller's comparison fails with this report in the
    // log.
    if (!result.ok())
        qWarning().noquote() << result.report();
    return QJsonDocument::fromJson(result.out).toVariant().toMap();
}

// Drops host, port and query, because the server's ports are not known in advance.
QString pathOf(const QVariant& resource)
{
    return QUrl(resource.toMap().value("url").toString()).path();
}

// Sorted, because loads run side by side and the order in which they end up in the archive is not
// what these tests are about. Expected lists have to be written in sorted order.
QStringList subresourcePaths(const QVariantMap& archive)
{
    QStringList paths;
    for (const QVariant& r : archive.value("subresources").toList())
        paths << pathOf(r);
    paths.sort();
    return paths;
}

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort()
{
    // With no port given the system picks a free one. The server closes when the function returns,
    // so the number is left without a listener.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

class PageCaptureTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fullPageWithFrame();
    void resourcesKeepTheirEncodingsAndFinalURLs_data();
    void resourcesKeepTheirEncodingsAndFinalURLs();
    void badInput_data();
    void badInput();
    void oversizedSubresourceIsLeftOut();
    void pageSizeLimitDropsWhatComesAfter();
    void loadsInFlightCountAgainstThePageLimit();
    void loadsReadAheadLittleWhileTheEventLoopIsStarved();
    void framesNestAtMostThreeDeep();
    void filePageTakesOnlyItsOwnFolder();
    void atMostFourPagesLoadAtOnce();
    void cancelBeforeThePageArrivedFails();
    void reasonPhrases();
    void httpsNeverRedirectsToHttp();

private:
    // Started once in initTestCase, since every test uses it.
    WebTestServer m_server;
    // Takes the limits that a test installs; cleanup() ends them.
    TestServices m_services;
};

void PageCaptureTest::initTestCase()
{
    // More hosts than connections to one host: a page's loads all run at once.
    QVERIFY(m_server.start({QStringLiteral("--extra-ports"), QStringLiteral("3")}));
}

// Called before each test and each data row, so a count covers just the requests made since then.
void PageCaptureTest::init()
{
    m_server.reset();
}

// Qt Test also calls this after a failed check, which leaves the test function early. Code at the
// end of the test itself would be skipped then, and changed limits would reach the next test.
void PageCaptureTest::cleanup()
{
    m_services.end();
}

void PageCaptureTest::fullPageWithFrame()
{
    auto c = capture(QUrl(m_server.url("/page.html")));
    QVERIFY(c->finished);
    // There is no error object when the check passes, so the message has to allow for null.
    QVERIFY2(!c->capture->error(), qPrintable(c->capture->error() ? c->capture->error()->localizedDescription() : ""));
    QVERIFY(c->committed);
    QCOMPARE(c->title, QStringLiteral("Capture Test Page"));
    QCOMPARE(c->capture->httpStatus(), 200);
    QCOMPARE(c->capture->estimatedProgress(), 1.0);

    // Counted before the read-back below asks the server again.
    const QVariantMap counts = m_server.counts();
    // Each address is requested exactly once, however often the page, its sheets and its frame
    // refer to it.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        QVERIFY2(it.value().toInt() == 1, qPrintable(it.key() + " asked for more than once"));
    QVERIFY(!counts.contains("/not-loaded.html"));
    QVERIFY(!counts.contains("/script-run-marker"));

    const QVariantMap archive = readBack(*c->capture->archive(), true);
    const QVariantMap main = archive.value("main").toMap();
    QCOMPARE(main.value("url").toString(), m_server.url("/page.html"));
    QCOMPARE(main.value("mime").toString(), QStringLiteral("text/html"));
    QCOMPARE(main.value("encoding").toString(), QStringLiteral("utf-8"));
    QVERIFY(main.value("same").toBool());

    // In sorted order: "-" comes before "." in ASCII, so /images/a-1x.png stands ahead of
    // /images/a.png.
    const QStringList expected{"/attribute.png",    "/favicon.png",   "/images/a-1x.png", "/images/a-2x.png",
                               "/images/a.png",     "/images/bg.png", "/imported.css",    "/imported.png",
                               "/inline-style.png", "/poster.png",    "/script.js",       "/style.css"};
    QCOMPARE(subresourcePaths(archive), expected);
    for (const QVariant& r : archive.value("subresources").toList()) {
        const QVariantMap resource = r.toMap();
        QVERIFY2(resource.value("same").toBool(), qPrintable(resource.value("url").toString()));
        const QString path = pathOf(r);
        const QString mime = resource.value("mime").toString();
        // The paths were compared just above, so /script.js is the only one left for the last
        // branch.
        if (path.endsWith(".png"))
            QCOMPARE(mime, QStringLiteral("image/png"));
        else if (path.endsWith(".css"))
            QCOMPARE(mime, QStringLiteral("text/css"));
        else
            QCOMPARE(mime, QStringLiteral("application/javascript"));
    }
    // The sheet that gave no charset has none; the one that did keeps it.
    for (const QVariant& r : archive.value("subresources").toList()) {
        if (pathOf(r) == "/imported.css")
            QCOMPARE(r.toMap().value("encoding").toString(), QStringLiteral("utf-8"));
        if (pathOf(r) == "/style.css")
            QVERIFY(r.toMap().value("encoding").isNull());
    }

    const QVariantList frames = archive.value("frames").toList();
    // A frame has an archive of its own inside the page's. Its image is listed there and is not
    // among the twelve resources of the page.
    QCOMPARE(frames.size(), 1);
    const QVariantMap frame = frames.first().toMap();
    QCOMPARE(pathOf(frame.value("main")), QStringLiteral("/frame.html"));
    QCOMPARE(frame.value("main").toMap().value("frameName").toString(), QStringLiteral("inner"));
    QCOMPARE(subresourcePaths(frame), QStringList{"/frame-image.png"});
    QVERIFY(frame.value("subresources").toList().first().toMap().value("same").toBool());
}

void PageCaptureTest::resourcesKeepTheirEncodingsAndFinalURLs_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("finalPath");
    QTest::addColumn<QString>("mime");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<int>("subresources");

    // Twelve is the number of resources that /page.html brings in fullPageWithFrame; those of its
    // frame are not counted. The address stored is the one after the last redirect.
    QTest::newRow("redirects") << "/redirect/3"
                               << "/page.html"
                               << "text/html"
                               << "utf-8" << 12;
    // Ten redirects are the most that are followed; badInput has the row with eleven, which fails.
    QTest::newRow("ten redirects") << "/redirect/10"
                                   << "/page.html"
                                   << "text/html"
                                   << "utf-8" << 12;
    QTest::newRow("gzip") << "/gzip.html"
                          << "/gzip.html"
                          << "text/html"
                          << "utf-8" << 12;
    // The encoding is stored under the name the server or the page gave. Reading iso-8859-1 as
    // Windows-1252 is left to those who decode the text.
    QTest::newRow("charset in header") << "/latin1.html"
                                       << "/latin1.html"
                                       << "text/html"
                                       << "iso-8859-1" << 0;
    QTest::newRow("charset in meta") << "/latin1-meta.html"
                                     << "/latin1-meta.html"
                                     << "text/html"
                                     << "iso-8859-1" << 0;
    // The server's word wins, as in a browser, even when it is wrong.
    QTest::newRow("wrong charset") << "/wrong-charset.html"
                                   << "/wrong-charset.html"
                                   << "text/html"
                                   << "utf-8" << 0;
    QTest::newRow("broken HTML") << "/broken.html"
                                 << "/broken.html"
                                 << "text/html"
                                 << "utf-8" << 1;
    // An image has no encoding: the null value reads back as an empty string, which this row
    // expects.
    QTest::newRow("image as page") << "/image.png"
                                   << "/image.png"
                                   << "image/png"
                                   << "" << 0;
    // The final path has no query because only the path of the stored address is compared.
    QTest::newRow("slow server") << "/slow.html?pause=0.02"
                                 << "/slow.html"
                                 << "text/html"
                                 << "utf-8" << 12;
}

void PageCaptureTest::resourcesKeepTheirEncodingsAndFinalURLs()
{
    QFETCH(QString, path);
    QFETCH(QString, finalPath);
    QFETCH(QString, mime);
    QFETCH(QString, encoding);
    QFETCH(int, subresources);

    auto c = capture(QUrl(m_server.url(path)));
    QVERIFY(c->finished);
    QVERIFY(!c->capture->error());
    const QVariantMap archive = readBack(*c->capture->archive(), true);
    const QVariantMap main = archive.value("main").toMap();
    QCOMPARE(QUrl(main.value("url").toString()).path(), finalPath);
    QCOMPARE(main.value("mime").toString(), mime);
    QCOMPARE(main.value("encoding").toString(), encoding);
    QCOMPARE(archive.value("subresources").toList().size(), subresources);
    if (path == "/gzip.html") {
        // The page is stored as it reads, not as it travelled.
        QVERIFY(c->capture->archive()->mainResource().data().startsWith("<!DOCTYPE html>"));
    } else {
        QVERIFY(main.value("same").toBool());
    }
}

// A row expects either an archive or an error, never both. An answer of 404 or 500 is still a page
// and gives an archive, while a load that brought no page leaves the status at 0.
void PageCaptureTest::badInput_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("status"); // the main resource's status when it came in
    QTest::addColumn<bool>("hasArchive");
    QTest::addColumn<int>("errorCode"); // when it did not
    QTest::addColumn<int>("stallMs");

    const QString base = m_server.url("");
    QTest::newRow("404") << base + "/status/404" << 404 << true << 0 << 30000;
    QTest::newRow("500") << base + "/status/500" << 500 << true << 0 << 30000;
    QTest::newRow("redirect loop") << base + "/loop" << 0 << false << int(PageCapture::NetworkError) << 30000;
    QTest::newRow("eleven redirects") << base + "/redirect/11" << 0 << false << int(PageCapture::NetworkError) << 30000;
    QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:%1/page.html").arg(closedPort()) << 0 << false
                             << int(PageCapture::NetworkError) << 30000;
    // The server would stall for 10 seconds and the limit is 400 ms, so the capture gives up long
    // before the rest could arrive.
    QTest::newRow("stalled") << base + "/stall.html?seconds=10" << 0 << false << int(PageCapture::TimedOutError) << 400;
    // 33 * 1024 * 1024 is 34603008 bytes, which is more than one resource may have. For the main
    // resource that ends the whole capture.
    QTest::newRow("oversized page") << base + "/big.bin?bytes=" + QString::number(33 * 1024 * 1024) << 0 << false
                                    << int(PageCapture::TooLargeError) << 30000;
    QTest::newRow("other scheme") << QStringLiteral("ftp://127.0.0.1/page.html") << 0 << false
                                  << int(PageCapture::UnsupportedURLError) << 30000;
}

void PageCaptureTest::badInput()
{
    QFETCH(QString, url);
    QFETCH(int, status);
    QFETCH(bool, hasArchive);
    QFETCH(int, errorCode);
    QFETCH(int, stallMs);

    // A copy of the current limits with one field changed, installed before the capture is created
    // so that it applies from the start. The other fields keep their values.
    auto limits = PageCapture::limits();
    limits.stallTimeoutMs = stallMs;
    m_services.install(&PageCapture::setLimits, limits);
    auto c = capture(QUrl(url));
    QVERIFY(c->finished);
    // Compared before the branches, since they use the archive or the error without checking for
    // null first.
    QCOMPARE(bool(c->capture->archive()), hasArchive);
    QCOMPARE(c->capture->httpStatus(), status);
    if (hasArchive) {
        QVERIFY(!c->capture->error());
        // An error page brings nothing else along.
        QVERIFY(c->capture->archive()->subresources().isEmpty());
    } else {
        QVERIFY(c->capture->error());
        QCOMPARE(c->capture->error()->domain(), PageCapture::ErrorDomain);
        QCOMPARE(c->capture->error()->code(), errorCode);
        QVERIFY(!c->capture->error()->localizedDescription().isEmpty());
    }
    // The loop ends after the limit: the first request and about ten more.
    // Qt sends a request again when the server closed the connection it
    // meant to reuse, so a few land twice; an endless loop would make
    // hundreds in the test's time.
    if (url.endsWith("/loop"))
        QVERIFY2(m_server.count("/loop") <= 20, qPrintable(QString::number(m_server.count("/loop"))));
}

// The same size that fails as a page only costs the resource itself here: the capture succeeds and
// the small image is kept.
void PageCaptureTest::oversizedSubresourceIsLeftOut()
{
    auto c = capture(QUrl(m_server.url("/big-sub.html?bytes=" + QString::number(33 * 1024 * 1024))));
    QVERIFY(!c->capture->error());
    QCOMPARE(subresourcePaths(readBack(*c->capture->archive())), QStringList{"/images/a.png"});
}

void PageCaptureTest::pageSizeLimitDropsWhatComesAfter()
{
    auto limits = PageCapture::limits();
    // The 5000 bytes of the large resource alone are over 4000, so it is dropped whatever arrived
    // earlier. The page and the small image together stay below the limit.
    limits.maxPageBytes = 4000;
    m_services.install(&PageCapture::setLimits, limits);
    auto c = capture(QUrl(m_server.url("/big-sub.html?bytes=5000")));
    QVERIFY(!c->capture->error());
    QCOMPARE(subresourcePaths(readBack(*c->capture->archive())), QStringList{"/images/a.png"});

    limits.maxPageBytes = 128 * 1024 * 1024;
    limits.maxSubresources = 2;
    m_services.install(&PageCapture::setLimits, limits);
    c = capture(QUrl(m_server.url("/page.html")));
    QCOMPARE(c->capture->archive()->subresources().size(), 2);
    QVERIFY(c->capture->archive()->subframeArchives().isEmpty());
}

void PageCaptureTest::loadsInFlightCountAgainstThePageLimit()
{
    // Twenty images of 30 MB on four hosts, all streaming at once, each held
    // open before its last byte and then dropped: the resources that came
    // whole are not all a page costs.
    QVERIFY(ProcessResources::resetPeakResident());
    // Read after the peak was reset, so that the growth measured below belongs to this capture and
    // not to an earlier test.
    const qint64 before = ProcessResources::residentKB();
    auto c = capture(QUrl(m_server.url("/held.html?count=20&bytes=30000000&hold=5&pause=0.005")));
    QVERIFY(c->finished);
    QVERIFY(!c->capture->error());
    const qint64 grownKB = ProcessResources::peakResidentKB() - before;
    // Both sides are in units of 1024 bytes, and half the limit is allowed on top for everything
    // else the process holds. With a limit of 128 MiB that is 131072 + 65536 = 196608, while
    // twenty whole bodies would take about 585937.
    const qint64 limitKB = PageCapture::limits().maxPageBytes / 1024;
    QVERIFY2(grownKB < limitKB + limitKB / 2,
             qPrintable(QStringLiteral("grew by %1 kB, the page limit is %2 kB").arg(grownKB).arg(limitKB)));
    // None came whole.
    QCOMPARE(c->capture->archive()->subresources().size(), 0);
}

// On a busy machine the event loop may not run for a long while, and the
// network goes on reading meanwhile; what it reads before the capture sees it
// is memory all the same. Here the event loop is kept from running on
// purpose while the server sends: 24 bodies of 30 MB, more than five times
// the page limit, until each is sent whole or waits for a client that takes
// no more; then the loads go on with a backlog of what came meanwhile.
void PageCaptureTest::loadsReadAheadLittleWhileTheEventLoopIsStarved()
{
    const auto limits = PageCapture::limits();
    constexpr int bodies = 24; // six connections to each of the four ports
    constexpr qint64 bodyBytes = 30'000'000;
    const QString gate = QStringLiteral("starved");

    QVERIFY(ProcessResources::resetPeakResident());
    const qint64 before = ProcessResources::residentKB();
    // The gate in the query keeps the server from sending any body until the test opens it, so all
    // requests can be under way before the event loop stops.
    auto c = startCapture(QUrl(
        m_server.url(QStringLiteral("/flooded.html?count=%1&bytes=%2&gate=%3").arg(bodies).arg(bodyBytes).arg(gate))));
    // Every body asked for (the headers come at once, the bodies wait).
    QVERIFY(waitFor([&] { return m_server.count(QStringLiteral("/flood.bin")) == bodies; }, 60000));

    // From here until the bodies stop moving, no event of this thread runs.
    m_server.openGateStarved(gate);
    QVariantMap flooded;
    // The bodies stand still when an answer finds them all ended or waiting
    // and the next answers find them as they were: a client that still read
    // would have let the server send more in between.
    int unchanged = 0;
    // Waiting with waitFor would run the event loop and spoil the measurement, so the server is
    // asked directly. The first settled answer sets unchanged to 0 and three equal ones after it
    // end the loop, so at least four are needed. Any difference starts the count again, and the
    // bound on rounds keeps the test from hanging.
    for (int round = 0; round < 10000 && unchanged < 3; ++round) {
        const QVariantMap now = m_server.floodedStarved(gate, bodies);
        QVERIFY2(!now.isEmpty(), "the server did not answer");
        // Every body must be accounted for, for example 20 blocked and 4 ended out of 24. Before
        // that, some are still moving.
        const bool settled = now.value("blocked").toInt() + now.value("ended").toInt() >= bodies;
        unchanged = settled && now == flooded ? unchanged + 1 : 0;
        flooded = now;
        // With all bodies sent nothing can change any more, so there is no need for equal answers.
        if (now.value("ended").toInt() == bodies)
            break;
    }
    QVERIFY2(unchanged == 3 || flooded.value("ended").toInt() == bodies,
             qPrintable(QString::fromUtf8(QJsonDocument::fromVariant(flooded).toJson(QJsonDocument::Compact))));
    // Taken before the event loop runs again. The peak never falls, so the later figure includes
    // this one, and the failure message can tell growth while starved from growth afterwards.
    const qint64 starvedKB = ProcessResources::peakResidentKB() - before;

    QVERIFY(waitFor([&] { return c->finished; }, 90000));
    QVERIFY(!c->capture->error());
    const qint64 grownKB = ProcessResources::peakResidentKB() - before;
    const qint64 limitKB = limits.maxPageBytes / 1024;
    QVERIFY2(grownKB < limitKB + limitKB / 2,
             qPrintable(QStringLiteral("grew by %1 kB (%2 kB while starved, %3 bytes sent), the page limit is %4 kB")
                            .arg(grownKB)
                            .arg(starvedKB)
                            .arg(flooded.value("sent").toLongLong())
                            .arg(limitKB)));
    // What came whole fits the page.
    qint64 taken = 0;
    // Bodies that were dropped do not appear in the archive, so this adds up only what was kept.
    for (const WebResource& r : c->capture->archive()->subresources())
        taken += r.data().size();
    QVERIFY(taken <= limits.maxPageBytes);
}

void PageCaptureTest::framesNestAtMostThreeDeep()
{
    auto c = capture(QUrl(m_server.url("/nest/0.html")));
    QVERIFY(!c->capture->error());
    int depth = 0;
    QVariantMap archive = readBack(*c->capture->archive());
    // Follows the first frame at each level. The page itself is /nest/0.html, so the deepest
    // archive is that of /nest/3.html and depth ends at 3. The count of 0 for the next page shows
    // that it was not even requested.
    while (!archive.value("frames").toList().isEmpty()) {
        archive = archive.value("frames").toList().first().toMap();
        ++depth;
        QCOMPARE(pathOf(archive.value("main")), QStringLiteral("/nest/%1.html").arg(depth));
    }
    QCOMPARE(depth, 3);
    QCOMPARE(m_server.count("/nest/4.html"), 0);
}

void PageCaptureTest::filePageTakesOnlyItsOwnFolder()
{
    QTemporaryDir dir;
    QDir root(dir.path());
    QVERIFY(root.mkpath("a/b/page/sub"));
    // A failed QVERIFY in here marks the test as failed but only leaves the lambda. The file is
    // closed at the end of each call, so its bytes are on disk before the capture reads them.
    auto write = [&](const QString& path, const QByteArray& bytes) {
        QFile file(root.filePath(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write("secret.png", "secret");
    write("a/b/outside.png", "outside");
    write("a/b/page/own.png", "own");
    // Addresses in a sheet are relative to the sheet: from page/sub, ../own.png is the image in
    // the page's folder, while ../../outside.png lies one folder above the page.
    write("a/b/page/sub/inner.css", "p { background: url(../own.png) } q { background: url(../../outside.png) }");
    // Tries to leave the folder by relative paths of one and three levels, by an absolute file
    // address and by http. From a/b/page, three levels up is the root of the temporary folder,
    // where secret.png lies.
    write("a/b/page/index.html",
          "<html><head><title>File</title><link rel=stylesheet href='sub/inner.css'></head><body>"
          "<img src='own.png'><img src='../../../secret.png'><img src='../outside.png'>"
          "<img src='"
              + QUrl::fromLocalFile(root.filePath("secret.png")).toEncoded()
              + "'>"
                "<img src='"
              + m_server.url("/images/a.png").toUtf8() + "'></body></html>");

    auto c = capture(QUrl::fromLocalFile(root.filePath("a/b/page/index.html")));
    QVERIFY(!c->capture->error());
    // No HTTP took place, so there is no status to report.
    QCOMPARE(c->capture->httpStatus(), 0);
    QCOMPARE(c->title, QStringLiteral("File"));
    QStringList names;
    for (const WebResource& r : c->capture->archive()->subresources())
        names << r.url().fileName();
    names.sort();
    // own.png is named by both the page and the sheet but is stored once, and the folder below the
    // page counts as its own.
    QCOMPARE(names, (QStringList{"inner.css", "own.png"}));
    QCOMPARE(m_server.count("/images/a.png"), 0);
    QCOMPARE(c->capture->archive()->mainResource().mimeType(), QStringLiteral("text/html"));
}

void PageCaptureTest::atMostFourPagesLoadAtOnce()
{
    std::vector<std::unique_ptr<Capture>> captures;
    // The query gives each capture an address of its own.
    for (int i = 0; i < 6; ++i)
        captures.push_back(startCapture(QUrl(m_server.url("/slow.html?pause=0.05&n=" + QString::number(i)))));
    int waiting = 0;
    for (const auto& c : captures)
        waiting += c->capture->isWaiting() ? 1 : 0;
    // Six were started and four may load, which leaves two. The event loop has not run since, so
    // no capture can have ended and given up its turn.
    QCOMPARE(waiting, 2);
    QVERIFY(captures[4]->capture->isWaiting());
    QVERIFY(waitFor(
        [&] { return std::all_of(captures.begin(), captures.end(), [](const auto& c) { return c->finished; }); },
        60000));
    for (const auto& c : captures)
        QVERIFY(c->capture->archive());

    // A capture destroyed while loading gives its turn to a waiting one.
    std::vector<std::unique_ptr<Capture>> more;
    for (int i = 0; i < 5; ++i)
        more.push_back(startCapture(QUrl(m_server.url("/slow.html?pause=0.05&m=" + QString::number(i)))));
    QVERIFY(more[4]->capture->isWaiting());
    // The check that follows comes without a turn of the event loop, so the place must be handed
    // on during destruction itself.
    more[0].reset();
    QVERIFY(!more[4]->capture->isWaiting());
    QVERIFY(waitFor([&] { return more[4]->finished; }, 60000));
}

void PageCaptureTest::cancelBeforeThePageArrivedFails()
{
    auto c = startCapture(QUrl(m_server.url("/slow.html?pause=0.3")));
    // Waits until the page has begun to arrive, so that the cancellation hits a load in progress.
    // The pause of 0.3 in the address keeps it from being complete by then.
    QVERIFY(waitFor([&] { return c->committed; }, 20000));
    c->capture->cancel();
    // Checked right after cancel(), without waiting: finished is sent from within that call. The
    // part that had arrived gives no archive.
    QVERIFY(c->finished);
    QVERIFY(!c->capture->archive());
    QCOMPARE(c->capture->error()->code(), int(PageCapture::CanceledError));
}

void PageCaptureTest::reasonPhrases()
{
    QCOMPARE(PageCapture::reasonPhrase(404), QStringLiteral("Not Found"));
    QCOMPARE(PageCapture::reasonPhrase(500), QStringLiteral("Internal Server Error"));
    // A number without a known phrase gives a fixed word and not an empty string.
    QCOMPARE(PageCapture::reasonPhrase(299), QStringLiteral("Unknown"));
}

// A page that left https for http would have been read in the clear: the
// capture stops at such a redirect, while one from https to https is followed.
void PageCaptureTest::httpsNeverRedirectsToHttp()
{
    QTemporaryDir certificates;
    const auto made =
        runProcess(QStringLiteral("sh"),
                   {QStringLiteral(VARNOTH_SOURCE_DIR "/tests/support/draviksync/make_certs.sh"), certificates.path()});
    QVERIFY2(made.ok(), qPrintable(made.report()));
    // Starts from the current default, so the test's own authority is added to the certificates
    // already there. The change holds for the whole process and is not undone. Qt Test runs slots
    // in the order of their declaration and this one is the last; a test added after it would
    // inherit the setting.
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificates(certificates.filePath(QStringLiteral("ca.pem")));
    QSslConfiguration::setDefaultConfiguration(trusting);
    WebTestServer secure;
    QVERIFY(secure.start({QStringLiteral("--tls"), certificates.filePath(QStringLiteral("server.pem")),
                          certificates.filePath(QStringLiteral("server.key"))}));
    QVERIFY(secure.url(QString()).startsWith(QStringLiteral("https://")));
    // Clears the counts of the plain server, so that the check at the end speaks only of this
    // test.
    m_server.reset();

    // The target is percent-encoded because it is itself an address: its own separators must not
    // be read as parts of the outer query.
    const auto via = [&](const QString& target) {
        QUrl url(secure.url(QStringLiteral("/to")));
        url.setQuery(QStringLiteral("url=") + QString::fromLatin1(QUrl::toPercentEncoding(target)));
        return url;
    };
    // This one has to succeed first. It shows that the certificate is accepted and that /to
    // redirects, so the failure below can only come from the change to http.
    auto followed = capture(via(secure.url(QStringLiteral("/titled.html"))));
    QVERIFY2(!followed->capture->error(),
             qPrintable(followed->capture->error() ? followed->capture->error()->localizedDescription() : QString()));
    QCOMPARE(followed->title, QStringLiteral("Kiln Notes"));

    auto refused = capture(via(m_server.url(QStringLiteral("/titled.html"))));
    QVERIFY(!refused->capture->archive());
    QVERIFY(refused->capture->error());
    QCOMPARE(refused->capture->error()->code(), int(PageCapture::NetworkError));
    // The error alone would not show that the request was held back; the count of 0 at the plain
    // server does.
    QCOMPARE(m_server.count(QStringLiteral("/titled.html")), 0);
}

// No test here makes a window, so the GUILESS macro is enough. The include below it brings in the
// moc output that a Q_OBJECT class in a .cpp file needs.
VARNOTH_TEST_GUILESS_MAIN(PageCaptureTest)
#include "tst_pagecapture.moc"
