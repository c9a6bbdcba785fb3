/*
 * Checks how saved web pages are served from memory under a URL scheme of their own, from single
 * address mappings up to a real page in a QWebEngineView. An archive is registered and gets an
 * identifier; the identifier and the original scheme go into the host of the mapped URL, and
 * replies, lookups and interceptor decisions find the archive again through it. Tests register
 * their own archives and unregister them afterwards, since the registry is shared by the whole
 * process. The scheme itself has to be registered before the application object exists, so the
 * program brings its own main function, which also collects the messages that the first test
 * examines.
 */
#include "platform/webresource/OGWebResourceRequestInterceptor.h"
#include "platform/webresource/OGWebResourceURLProtocol.h"
#include "support/ImageFixtures.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>
#include <thread>
#include <vector>

namespace {

// Every message written while the scheme was registered, before the
// application object existed.
QStringList& registrationMessages()
{
    // A local static is built on first use, and C++ makes that safe when several threads get here
    // at once. The message handler appends to the list and registrationHappensOnce() reads it
    // later.
    static QStringList messages;
    return messages;
}

// The width serves as the image's fingerprint. The page test gives its images different widths and
// reads them back in the browser to tell which file was shown.
QByteArray pngOfWidth(int width)
{
    return writtenByQt(twoColourImage(width, 4), "png");
}

// A loopback web server that answers nothing useful and counts the
// connections it gets: a page shown from its archive must make none.
class CountingServer : public QTcpServer
{
public:
    CountingServer()
    {
        // No port is given, so the system picks a free one; the test reads it back with
        // serverPort(). A failed listen shows in isListening(), which the test checks first.
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = nextPendingConnection()) {
                // Counted on connection, before a request is read, so even a connection that sends
                // nothing would show up.
                ++connections;
                // The socket is also the context object, so the handler goes away together with
                // it.
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 0\r\n"
                                  "Connection: close\r\n\r\n");
                    // Closes after the pending bytes are written, so the short reply still gets
                    // out. The disconnected signal then deletes the socket.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    int connections = 0;
};

// The interceptor the views use, with a list of what it was asked.
class RecordingInterceptor : public OGWebResourceRequestInterceptor
{
public:
    using OGWebResourceRequestInterceptor::OGWebResourceRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        // Noted before the base class decides, so the list holds addresses as the page asked for
        // them, blocked ones included.
        requested << info.requestUrl();
        OGWebResourceRequestInterceptor::interceptRequest(info);
    }
    QList<QUrl> requested;
};

// Turns the asynchronous script call into a plain return value by waiting up to 20 seconds for the
// callback. A separate flag marks the end, because a script may well yield an empty value.
QVariant evaluate(QWebEnginePage* page, const QString& script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    waitFor([&] { return done; }, 20000);
    return result;
}

} // namespace

class tst_webresource : public QObject
{
    Q_OBJECT

private slots:
    void registrationHappensOnce();
    void schemeURLsKeepTheOrigin_data();
    void schemeURLsKeepTheOrigin();
    void capitalSchemeIsTheScheme();
    void repliesAndFailures();
    void indexedLookupsFindWhatAScanFinds_data();
    void indexedLookupsFindWhatAScanFinds();
    void interceptorDecisions_data();
    void interceptorDecisions();
    void capturedPageShowsFromItsArchive();
};

void tst_webresource::registrationHappensOnce()
{
    // main() registered from several threads at once before the
    // application object existed; QtWebEngine warns of a second registration.
    QVERIFY(OGWebResourceURLProtocol::isWebResourceProtocolRegistered());
    // Joined into one string so that a failure prints the messages themselves. An empty string
    // means that nothing was written during registration.
    QCOMPARE(registrationMessages().join("|"), QString());
    // For an unknown name Qt returns a default scheme with an empty name, so equal names show that
    // the scheme really is registered.
    QCOMPARE(QWebEngineUrlScheme::schemeByName(OGWebResourceURLProtocol::SchemeName).name(),
             OGWebResourceURLProtocol::SchemeName);
    // Now that the application exists, a further call changes nothing.
    OGWebResourceURLProtocol::registerWebResourceProtocol();
    QVERIFY(OGWebResourceURLProtocol::isWebResourceProtocolRegistered());
}

void tst_webresource::schemeURLsKeepTheOrigin_data()
{
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("expected"); // with ID for the archive identifier

    // The original scheme becomes the last label of the host, after the identifier, while port,
    // path and query stay as they were. The host comes out in lower case, and the escapes %20 and
    // %2F are kept.
    QTest::newRow("http with port and query")
        << "http://Example.org:8080/a/b%20c.html?x=1&y=%2F"
        << "x-varnoth-web-resource://example.org.ID.http:8080/a/b%20c.html?x=1&y=%2F";
    QTest::newRow("https without port") << "https://www.example.org/"
                                        << "x-varnoth-web-resource://www.example.org.ID.https/";
    QTest::newRow("loopback address") << "http://127.0.0.1:4321/p.png"
                                      << "x-varnoth-web-resource://127.0.0.1.ID.http:4321/p.png";
    // Colons can't stand in a host label, so each becomes a hyphen after the prefix "ipv6-": "::1"
    // gives "ipv6-" plus "--1", that is "ipv6---1".
    QTest::newRow("IPv6 address") << "http://[::1]:81/x"
                                  << "x-varnoth-web-resource://ipv6---1.ID.http:81/x";
    // A file URL has no host, so the mapped host holds just the identifier and the scheme.
    QTest::newRow("file page") << "file:///home/someone/Pages/page.html"
                               << "x-varnoth-web-resource://ID.file/home/someone/Pages/page.html";
    QTest::newRow("no host: nothing to serve") << "about:blank"
                                               << "";
    QTest::newRow("data: nothing to serve") << "data:text/html,<p>"
                                            << "";
    // "s?" and "s" are different addresses, so the bare question mark must survive the mapping.
    QTest::newRow("empty query kept") << "http://example.org/s?"
                                      << "x-varnoth-web-resource://example.org.ID.http/s?";
}

void tst_webresource::schemeURLsKeepTheOrigin()
{
    QFETCH(QString, original);
    QFETCH(QString, expected);
    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QUrl mapped = OGWebResourceURLProtocol::webResourceURL(QUrl(original), id);
    // An address that can't be served maps to an empty URL, and there is nothing to map back.
    if (expected.isEmpty()) {
        QVERIFY(mapped.isEmpty());
        return;
    }
    // Compared fully encoded, since the default text form of a QUrl may decode escapes and hide a
    // change to them.
    QCOMPARE(mapped.toString(QUrl::FullyEncoded), QString(expected).replace(QLatin1String("ID"), id));

    // The way back: identifier and original address must both be recoverable from the mapped URL
    // alone.
    const auto target = OGWebResourceURLProtocol::targetOfWebResourceURL(mapped);
    QVERIFY(target);
    QCOMPARE(target->archiveIdentifier, id);
    QCOMPARE(target->originalURL, QUrl(original).adjusted(QUrl::NormalizePathSegments));
    QCOMPARE(target->originalURL.host(), QUrl(original).host().toLower());

    // Relative, root-relative and style-sheet URLs resolve inside the archive's origin.
    const auto root = OGWebResourceURLProtocol::targetOfWebResourceURL(mapped.resolved(QUrl("/r.css")));
    QVERIFY(root);
    QCOMPARE(root->originalURL, QUrl(original).resolved(QUrl("/r.css")));
}

void tst_webresource::capitalSchemeIsTheScheme()
{
    const QUrl capitals(QStringLiteral("X-Varnoth-Web-Resource://example.org.abc.http/page.html"));
    QVERIFY(OGWebResourceURLProtocol::isWebResourceProtocolURL(capitals));
    QCOMPARE(OGWebResourceURLProtocol::targetOfWebResourceURL(capitals)->originalURL,
             QUrl("http://example.org/page.html"));
    QVERIFY(!OGWebResourceURLProtocol::isWebResourceProtocolURL(QUrl("page.html")));
    // One letter longer than the real scheme, so a mere prefix comparison would wrongly accept it.
    QVERIFY(!OGWebResourceURLProtocol::isWebResourceProtocolURL(QUrl("x-varnoth-web-resources://a.b.http/")));
    // A web resource URL without archive and scheme in its host names nothing.
    QVERIFY(!OGWebResourceURLProtocol::targetOfWebResourceURL(QUrl("x-varnoth-web-resource://onlyhost/")));
}

void tst_webresource::repliesAndFailures()
{
    // One page with an encoding, one image without, and two entries that can't be served: the
    // style sheet has no MIME type and the script has no data.
    WebArchive archive(WebResource("<p>hi</p>", "http://example.org/page.html", "text/html", "utf-8"),
                       {WebResource(pngOfWidth(3), "http://example.org:80/i.png", "image/png"),
                        WebResource("body{}", "http://example.org/untyped.css", QString()),
                        WebResource(QByteArray(), "http://example.org/nodata.js", "text/javascript")});
    const QString id = OGWebResourceURLProtocol::registerArchive(archive);
    QVERIFY(OGWebResourceURLProtocol::registeredArchive(id));
    auto schemeURL = [&](const char* url) { return OGWebResourceURLProtocol::webResourceURL(QUrl(url), id); };

    const auto page = OGWebResourceURLProtocol::replyForURL(schemeURL("http://example.org/page.html"));
    QVERIFY(page);
    QCOMPARE(page->data, QByteArray("<p>hi</p>"));
    // The encoding is added to the content type as a charset. The image below has none, and its
    // type stays bare.
    QCOMPARE(page->contentType, QByteArray("text/html; charset=utf-8"));
    // Stored with the default port written out, asked for without.
    const auto image = OGWebResourceURLProtocol::replyForURL(schemeURL("http://EXAMPLE.org/i.png"));
    QVERIFY(image);
    QCOMPARE(image->data, pngOfWidth(3));
    QCOMPARE(image->contentType, QByteArray("image/png"));

    // A successful reply becomes a null error, so a URL that is answered against expectation fails
    // the check instead of passing unnoticed.
    auto failure = [](const QUrl& url) {
        const auto reply = OGWebResourceURLProtocol::replyForURL(url);
        return reply ? Error() : reply.error();
    };
    const Error unavailable(OGWebResourceURLProtocol::URLErrorDomain, -1008);
    QVERIFY(failure(schemeURL("http://example.org/absent.png")).is(unavailable.domain(), -1008));
    // Same host and path as the page but another scheme: http and https are separate resources.
    QVERIFY(failure(schemeURL("https://example.org/page.html")).is(unavailable.domain(), -1008));
    QVERIFY(failure(schemeURL("http://example.org/untyped.css")).is(unavailable.domain(), -1008));
    QVERIFY(failure(schemeURL("http://example.org/nodata.js")).is(unavailable.domain(), -1008));
    // An identifier that was not handed out by registerArchive() gives the same error as a missing
    // resource.
    QVERIFY(failure(OGWebResourceURLProtocol::webResourceURL(QUrl("http://example.org/page.html"), "feedbeef"))
                .is(unavailable.domain(), -1008));

    OGWebResourceURLProtocol::unregisterArchive(id);
    // The same address was answered at the top of this test, so the failure now comes from
    // unregistering alone.
    QVERIFY(failure(schemeURL("http://example.org/page.html")).is(unavailable.domain(), -1008));
}

void tst_webresource::indexedLookupsFindWhatAScanFinds_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("expected"); // null: none
    QTest::newRow("main resource") << "http://example.org/page.html" << QByteArray("main");
    QTest::newRow("another spelling of the main resource") << "http://EXAMPLE.org:80/page.html" << QByteArray("main");
    // The outer archive and the frame's archive both hold this address; the outer archive's own
    // resources come before those of its frames.
    QTest::newRow("subresource before the frame's") << "http://example.org/shared.png" << QByteArray("own");
    QTest::newRow("frame's main resource") << "http://frames.example.org/frame.html" << QByteArray("frame");
    // Two levels down, so the search has to go into the frames of frames.
    QTest::newRow("nested frame's resource") << "https://deep.example.net/deep.js" << QByteArray("deep");
    // Two spellings of one address: the exact one wins, else the first.
    QTest::newRow("exactly the first spelling") << "http://example.org:80/twice.png" << QByteArray("port written");
    QTest::newRow("exactly the second spelling") << "http://example.org/twice.png" << QByteArray("port left out");
    // The fragment doesn't prevent a match, but it makes the address differ from both stored
    // spellings. The one listed first in the archive then wins.
    QTest::newRow("neither spelling exactly") << "http://example.org/twice.png#top" << QByteArray("port written");
    QTest::newRow("default port left out") << "https://deep.example.net:443/deep.js" << QByteArray("deep");
    // Unlike the fragment, the query is part of the address, so the page is not found.
    QTest::newRow("query differs") << "http://example.org/page.html?x=1" << QByteArray();
    QTest::newRow("absent") << "http://example.org/absent.png" << QByteArray();
}

// Asks the same question in two ways, by identifier in the registry and by walking the archive
// directly, and wants the same bytes from both. A change to the order of one search must be made
// in the other too.
void tst_webresource::indexedLookupsFindWhatAScanFinds()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, expected);
    const WebArchive nested(WebResource("frame", "http://frames.example.org/frame.html", "text/html"),
                            {WebResource("frame's", "http://example.org/shared.png", "image/png")},
                            {WebArchive(WebResource("inner", "https://deep.example.net/inner.html", "text/html"),
                                        {WebResource("deep", "https://deep.example.net/deep.js", "text/javascript")})});
    // The order of the subresources matters: "port written" stands before "port left out", which
    // decides the row where neither spelling matches exactly.
    const WebArchive archive(WebResource("main", "http://example.org/page.html", "text/html"),
                             {WebResource("own", "http://example.org/shared.png", "image/png"),
                              WebResource("port written", "http://example.org:80/twice.png", "image/png"),
                              WebResource("port left out", "http://example.org/twice.png", "image/png")},
                             {nested});
    const QString id = OGWebResourceURLProtocol::registerArchive(archive);
    // The result is held by value, so it can still be compared after the archive has been
    // unregistered.
    const std::optional<WebResource> indexed = OGWebResourceURLProtocol::registeredResource(id, QUrl(url));
    // Done before the comparisons, because a failing QCOMPARE leaves the function at once and
    // would leave the archive registered for later rows.
    OGWebResourceURLProtocol::unregisterArchive(id);
    const WebResource* scanned = OGWebResourceURLProtocol::resourceForURL(archive, QUrl(url));
    QCOMPARE(scanned ? scanned->data() : QByteArray(), expected);
    QCOMPARE(indexed ? indexed->data() : QByteArray(), expected);
    // Holds for the found rows as well: once unregistered, the identifier leads to nothing.
    QVERIFY(!OGWebResourceURLProtocol::registeredResource(id, QUrl(url)));
}

void tst_webresource::interceptorDecisions_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("firstParty"); // ID stands for the registered archive
    QTest::addColumn<QString>("initiator");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("redirect");

    // The first-party address for most rows. Its host carries the identifier, which is how the
    // interceptor learns which archive the request belongs to.
    const QString page = QStringLiteral("x-varnoth-web-resource://example.org.ID.http/page.html");
    using D = OGWebResourceRequestInterceptor::Decision;
    QTest::newRow("scheme passes") << "x-varnoth-web-resource://example.org.ID.http/i.png" << page << "" << int(D::Pass)
                                   << "";
    QTest::newRow("data passes") << "data:image/png;base64,AAAA" << page << "" << int(D::Pass) << "";
    QTest::newRow("archived http redirected") << "http://example.org/i.png" << page << "" << int(D::Redirect)
                                              << "x-varnoth-web-resource://example.org.ID.http/i.png";
    // The redirect takes host and scheme from the requested address but the identifier from the
    // page, so resources of foreign hosts stay within the same archive.
    QTest::newRow("archived on other host redirected")
        << "https://cdn.example.net/lib.js" << page << "" << int(D::Redirect)
        << "x-varnoth-web-resource://cdn.example.net.ID.https/lib.js";
    QTest::newRow("not archived blocked") << "http://example.org/other.png" << page << "" << int(D::Block) << "";
    // Host and path match an archived image, but the scheme doesn't, so the request must not slip
    // through.
    QTest::newRow("other scheme blocked") << "ftp://example.org/i.png" << page << "" << int(D::Block) << "";
    QTest::newRow("page not from an archive") << "http://example.org/i.png"
                                              << "http://example.org/page.html"
                                              << "" << int(D::Block) << "";
    QTest::newRow("unknown archive") << "http://example.org/i.png"
                                     << "x-varnoth-web-resource://example.org.0000.http/page.html"
                                     << "" << int(D::Block) << "";
    // The first party is empty here. The initiator is a bare origin without a path, which is
    // enough because the identifier sits in the host.
    QTest::newRow("archive from the initiator") << "http://example.org/i.png"
                                                << ""
                                                << "x-varnoth-web-resource://example.org.ID.http" << int(D::Redirect)
                                                << "x-varnoth-web-resource://example.org.ID.http/i.png";
}

void tst_webresource::interceptorDecisions()
{
    QFETCH(QString, url);
    QFETCH(QString, firstParty);
    QFETCH(QString, initiator);
    QFETCH(int, action);
    QFETCH(QString, redirect);

    // Registered anew for each row; the identifier isn't known beforehand, so the rows write ID
    // and it is filled in below.
    const QString id = OGWebResourceURLProtocol::registerArchive(
        WebArchive(WebResource("<p></p>", "http://example.org/page.html", "text/html"),
                   {WebResource(pngOfWidth(2), "http://example.org/i.png", "image/png"),
                    WebResource("1;", "https://cdn.example.net/lib.js", "text/javascript")}));
    // Takes its string by value because replace() works in place. An empty string gives an empty
    // URL.
    auto withID = [&](QString s) { return QUrl(s.replace(QLatin1String("ID"), id)); };
    // The decision is a static function of three addresses, so the rules can be tested without a
    // browser or a live request.
    const auto decision = OGWebResourceRequestInterceptor::decide(withID(url), withID(firstParty), withID(initiator));
    OGWebResourceURLProtocol::unregisterArchive(id);
    QCOMPARE(int(decision.action), action);
    // Passed and blocked requests must carry no redirect address at all.
    QCOMPARE(decision.redirectURL, redirect.isEmpty() ? QUrl() : withID(redirect));
}

// Loads a registered archive in a real browser view and checks which image each element ended up
// with, that the styles applied, and that the web server named in the page was not contacted.
void tst_webresource::capturedPageShowsFromItsArchive()
{
    CountingServer server;
    QVERIFY(server.isListening());
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    // The same port under another host name, which the browser treats as a different origin.
    const QString elsewhere = QStringLiteral("http://localhost:%1").arg(server.serverPort());

    // The element ids become the keys of the width map further down. The images "missing" and
    // "offsite" are deliberately left out of the archive, one with a relative address and one with
    // an absolute one.
    const QString html = QStringLiteral(R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Archived</title>
<link rel="stylesheet" href="css/style.css"></head>
<body>
<img id="relative" src="images/a.png">
<img id="rootRelative" src="/b.png">
<img id="absolute" src="%1/site/images/c.png">
<img id="otherHost" src="%2/d.png">
<img id="srcset" src="images/a.png" srcset="images/e.png 1x, images/big.png 2x">
<img id="missing" src="images/missing.png">
<img id="offsite" src="%1/not-archived.png">
<div id="styled" class="box">styled</div>
<iframe id="frame" src="frame/inner.html"></iframe>
</body></html>)")
                             .arg(origin, elsewhere);
    // Ends in a slash, so the paths below can simply be appended.
    const QString base = origin + QStringLiteral("/site/");
    auto resource = [&](QByteArray data, const QString& url, const char* mime) {
        return WebResource(data, url, QString::fromLatin1(mime));
    };
    // The frame's page lies in the folder frame/, so its "inner.png" means frame/inner.png and not
    // a file beside the outer page.
    WebArchive frame(
        WebResource("<!doctype html><img id=inner src=inner.png>", base + "frame/inner.html", "text/html", "utf-8"),
        {resource(pngOfWidth(16), base + "frame/inner.png", "image/png")});
    // Addresses inside the style sheet count from css/: "more.css" leads to css/more.css, and
    // "../images/bg.png" to images/bg.png.
    WebArchive archive(
        WebResource(html.toUtf8(), base + "page.html", "text/html", "utf-8"),
        {resource(pngOfWidth(11), base + "images/a.png", "image/png"),
         resource(pngOfWidth(12), origin + "/b.png", "image/png"),
         resource(pngOfWidth(13), base + "images/c.png", "image/png"),
         resource(pngOfWidth(14), elsewhere + "/d.png", "image/png"),
         resource(pngOfWidth(15), base + "images/e.png", "image/png"),
         resource(pngOfWidth(30), base + "images/big.png", "image/png"),
         resource("@import url(\"more.css\");\n.box { width: 37px; background-image: url(../images/bg.png); }",
                  base + "css/style.css", "text/css"),
         resource("#styled { height: 23px; color: rgb(1, 2, 3); }", base + "css/more.css", "text/css"),
         resource(pngOfWidth(5), base + "images/bg.png", "image/png")},
        {frame});
    const QString id = OGWebResourceURLProtocol::registerArchive(archive);

    QWebEngineProfile profile;
    OGWebResourceURLProtocol::installOnProfile(&profile);
    OGWebResourceURLProtocol::installOnProfile(&profile); // a second install changes nothing
    // A profile has one request interceptor, so the recorder is set after the installs. It derives
    // from the views' class and makes the same decisions.
    auto* recorder = new RecordingInterceptor(&profile);
    profile.setUrlRequestInterceptor(recorder);
    // Declared after the profile, so it is destroyed before it, along with its child page.
    // QtWebEngine requires pages to go before their profile.
    QWebEngineView view;
    auto* page = new QWebEnginePage(&profile, &view);
    view.setPage(page);
    view.resize(800, 600);
    view.show();

    bool finished = false, succeeded = false;
    connect(page, &QWebEnginePage::loadFinished, this, [&](bool ok) {
        finished = true;
        succeeded = ok;
    });
    // The scheme in capitals is the same scheme.
    QString pageURL = OGWebResourceURLProtocol::webResourceURL(QUrl(base + "page.html"), id).toString();
    // Replaces just the scheme's length at the start; the identifier and the path keep their case.
    pageURL.replace(0, OGWebResourceURLProtocol::SchemeName.size(), OGWebResourceURLProtocol::SchemeName.toUpper());
    page->load(QUrl(pageURL));
    QVERIFY(waitFor([&] { return finished; }, 60000));
    QVERIFY(succeeded);
    QCOMPARE(page->title(), QStringLiteral("Archived"));

    // Reports -1 for an image still loading, so it can't be mistaken for a failed one, which is
    // complete with width 0. The frame's image isn't in document.images and is read through
    // contentDocument, which the browser grants because page and frame share one origin.
    const QVariantMap widths =
        evaluate(page,
                 "var w = {}; for (const i of document.images) w[i.id] = i.complete ? i.naturalWidth : -1;"
                 "w.inner = document.getElementById('frame').contentDocument.getElementById('inner').naturalWidth;"
                 "w")
            .toMap();
    // The srcset entry is 15 on either kind of screen: e.png is 15 wide at 1x, and big.png is 30
    // wide at 2x, which the browser reports as 30 / 2. A width of 11 would mean that srcset was
    // ignored.
    const QVariantMap expected{{"relative", 11}, {"rootRelative", 12}, {"absolute", 13}, {"otherHost", 14},
                               {"srcset", 15},   {"missing", 0},       {"offsite", 0},   {"inner", 16}};
    QCOMPARE(widths, expected);

    const QVariantList style =
        evaluate(page, "var s = getComputedStyle(document.getElementById('styled')); [s.width, s.height, s.color]")
            .toList();
    // The width comes from style.css, the height and colour from more.css, so this also shows that
    // the @import was followed.
    QCOMPARE(style, QVariantList({"37px", "23px", "rgb(1, 2, 3)"}));
    // The style sheet's own url() was asked of the archive too.
    QVERIFY(waitFor(
        [&] {
            // The sheet itself has a scheme address, so its relative url() is asked for as a
            // scheme address too, with no redirect needed.
            return recorder->requested.contains(
                OGWebResourceURLProtocol::webResourceURL(QUrl(base + "images/bg.png"), id));
        },
        20000));

    // Checked last, after the waits, so that late requests count as well. The page names this
    // server in several absolute addresses; they were redirected into the archive or blocked.
    QCOMPARE(server.connections, 0);
    OGWebResourceURLProtocol::unregisterArchive(id);
    // The view lets go of the page before it is deleted, and the page is gone before the profile
    // is.
    view.setPage(nullptr);
    delete page;
}

static int tst_webresourceMain(int argc, char** argv)
{
    // The scheme is registered before the application object exists, as the
    // program's main does; from several threads at once, to show that only
    // one registration reaches QtWebEngine.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        // Messages may arrive from several threads together, and a QStringList can't take
        // concurrent appends.
        static QMutex mutex;
        QMutexLocker locker(&mutex);
        registrationMessages() << message;
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] { OGWebResourceURLProtocol::registerWebResourceProtocol(); });
    // Joined before the list is used again, so no thread can still be registering when the
    // application object is made.
    for (std::thread& thread : threads)
        thread.join();
    OGWebResourceURLProtocol::registerWebResourceProtocol();
    // Puts Qt's own handler back, so that messages from the tests themselves aren't collected as
    // registration messages.
    qInstallMessageHandler(nullptr);

    // Qt reads this attribute when the application object is made, so it has to be set before
    // that.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_webresource test;
    const int status = QTest::qExec(&test, argc, argv);
    // Called while the application object still exists; the test status is already saved.
    TestPrograms::endSharedServices();
    return status;
}
VARNOTH_TEST_PROGRAM(tst_webresourceMain)

#include "tst_webresource.moc"
