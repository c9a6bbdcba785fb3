/*
 * Checks blob upload, download and delete against a server process, and the multipart body and
 * progress reports by direct calls. The helpers give each request a completion and a failure block
 * that write to an Outcome, then run an event loop until one was called; the tests compare the
 * counts, the error and the server's request log. Before each test the server is reset and the
 * account signed up again, so failure rules and blobs do not carry over. A rule has to be posted
 * before the request it is meant to hit.
 */
#include "DravikSync/Sync/DEDUrudOruzirod.h"
#include "DravikSync/Sync/DravikNetwork.h"
#include "DravikSync/Sync/JSONWebCommand.h"
#include "DravikSync/Sync/RURUvevUrizeza.h"
#include "DravikSync/Sync/VIDE3Vovedevu.h"
#include "DravikSync/Sync/VOVU3Dirizevodo.h"
#include "DravikSync/Sync/VURU3Vuvadar.h"
#include "DravikSync/Sync/VUZAdidEdozuduvar.h"
#include "DravikSync/TarnquistLib/DAZOva.h"
#include "DravikTestServer.h"
#include "platform/core/NotificationCenter.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTest>

namespace {

// The plus, at and ampersand signs have a meaning of their own in URLs and form data, so
// credentials escaped wrongly on the way would no longer match the account.
const QString email = QStringLiteral("blob+owner@example.com");
const QString password = QStringLiteral("p@ss+word&");
const QString appId = QStringLiteral("com.orlenwick.test");

// What a blob exchange reported: each block counts its calls.
struct Outcome
{
    // Counters instead of flags, so that a block called twice, or both blocks called for one
    // request, shows up in a comparison with 1 or 0.
    int completions = 0;
    int failures = 0;
    QVariantMap reply;
    QByteArray data;
    Error error;
    bool done() const { return completions + failures > 0; }
};

// Observes a notification for as long as it lives, so that a failed check
// leaves no observer behind that points into a finished test.
struct Observation
{
    NotificationCenter::Token token;
    Observation(const QString& name, NotificationCenter::Handler handler)
        : token(NotificationCenter::defaultCenter().addObserver(name, nullptr, std::move(handler)))
    {
    }
    ~Observation() { token.reset(); }
};

// Runs the event loop that the network code needs until a block was called or the time is up.
// upload() and fetch() ignore the result: after a timeout both counts are 0, and the tests'
// comparisons fail on that.
bool waitFor(const Outcome& outcome, int seconds = 60)
{
    QEventLoop loop;
    QTimer poll;
    // The blocks only change counters and emit no signal, so the loop looks at them every 10 ms.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (outcome.done())
            loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    // A second failure or completion would arrive right after the first,
    // with the server's answer to another part (the server is a process of
    // its own: nothing tells that no such answer is coming).
    QTest::qWait(100);
    return outcome.done();
}

// The same size and seed give the same bytes on every run, so a failure can be repeated. The array
// may start uninitialized because the loop writes each byte.
QByteArray bytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(generator.generate() & 0xff);
    return data;
}

} // namespace

class TestBlobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<DravikTestServer> m_server;
    // Optional so that init() can build it anew for each test.
    std::optional<StartsAfresh<&DravikNetwork::resetForTesting>> m_network;

    Outcome upload(const QString& guid, const QByteArray& data, int seconds = 60)
    {
        // Declared before the uploader, so it is destroyed after it: the blocks hold a reference
        // to it for as long as the uploader lives.
        Outcome outcome;
        VIDE3Vovedevu uploader(m_server->base(), QStringLiteral("unused"), appId, guid, QStringLiteral("body"));
        uploader.setData(data);
        uploader.setEmail(email);
        uploader.setPassword(password);
        uploader.setCompletionBlock([&](const QVariantMap& reply) { ++outcome.completions, outcome.reply = reply; });
        uploader.setFailureBlock([&](const Error& error) { ++outcome.failures, outcome.error = error; });
        uploader.start();
        waitFor(outcome, seconds);
        return outcome;
    }

    // Serves the download and the delete class alike, since both take the same constructor
    // arguments and hand a byte array to the completion block. The password is a parameter so that
    // a test can sign in with a wrong one.
    template <class Request> Outcome fetch(const QString& guid, int seconds = 60, const QString& pass = password)
    {
        Outcome outcome;
        Request request(m_server->base(), appId, guid, QStringLiteral("body"));
        request.setEmail(email);
        request.setPassword(pass);
        request.setCompletionBlock([&](const QByteArray& data) { ++outcome.completions, outcome.data = data; });
        request.setFailureBlock([&](const Error& error) { ++outcome.failures, outcome.error = error; });
        request.start();
        waitFor(outcome, seconds);
        return outcome;
    }

    // A presigned URL straight from the server, for transfers on their own.
    QUrl presigned(const QString& guid, const QString& leaf)
    {
        // The leaf picks the endpoint and with it the method the URL is signed for: read.json for
        // GET, delete.json for DELETE.
        Outcome outcome;
        MutableURLRequest request = MutableURLRequest::requestWithURL(
            QUrl(m_server->base() + QStringLiteral("/client_apps/%1/blobs/%2/body/%3").arg(appId, guid, leaf)), {});
        request.addAuthenticationForUsername(email, password);
        JSONWebCommand command(request);
        command.setCompletionBlock([&](const QVariantMap& reply) { ++outcome.completions, outcome.reply = reply; });
        command.setFailureBlock([&](const Error& error) { ++outcome.failures, outcome.error = error; });
        command.start();
        waitFor(outcome);
        // If the request failed, the reply is still empty and the result is an empty URL.
        return QUrl(outcome.reply.value("url").toString());
    }

    // Skips the step that asks the server for a URL. The class decides which HTTP method is sent
    // and the URL which one was signed, so a test can make the two disagree.
    template <class Transfer> Outcome transfer(const QUrl& url)
    {
        Outcome outcome;
        auto running = Transfer::downloadUrl(url);
        running->setCompletionBlock([&](const QByteArray& data) { ++outcome.completions, outcome.data = data; });
        running->setFailureBlock([&](const Error& error) { ++outcome.failures, outcome.error = error; });
        running->start();
        waitFor(outcome);
        return outcome;
    }

private slots:
    // One server process serves all tests of the class. If it does not start, Qt Test runs none of
    // them.
    void initTestCase()
    {
        m_server = std::make_unique<DravikTestServer>();
        QVERIFY(m_server->start());
    }
    void init()
    {
        // The reset has to come before the sign-up, or it would remove the new account. It also
        // empties the request log, so the tests can count requests from zero, and it happens for
        // each data row too.
        m_server->control("POST", QStringLiteral("/_control/reset"));
        m_server->signUp(email, password);
        m_network.emplace();
    }
    void cleanupTestCase() { m_server.reset(); }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("0 bytes") << QByteArray();
        QTest::newRow("1 byte") << QByteArray(1, '\0');
        // The data contains the closing line of the fixed boundary after 3000 bytes. A body that
        // used that boundary all the same would end there for the reader, and the blob would come
        // back cut short.
        QTest::newRow("holds the fixed boundary") << bytes(3000, 7) + "\r\n--0xKhTmLbOuNdArY--\r\n" + bytes(100, 8);
        QTest::newRow("50 MB") << bytes(50 * 1000 * 1000, 50);
    }
    // Uploaded and confirmed with its digest, read back byte for byte, deleted.
    void roundTrip()
    {
        QFETCH(QByteArray, data);
        // The colon and the slash must be escaped to stay within one path segment of the URL. The
        // size makes the guid differ between rows, as in user:1/x for the single byte.
        const QString guid = QStringLiteral("user:%1/x").arg(data.size());
        // The value -1 tells that no notification came, which a report of 0 bytes could not.
        qint64 lastUploaded = -1, lastDownloaded = -1, uploadedTotal = 0;
        // Listens to every sender, because the uploader is created inside upload() and is not
        // known here. The variables the handlers write to are declared first and so outlive the
        // observations.
        Observation uploads(DEDUrudOruzirod::DidUploadDataNotification, [&](const Notification& n) {
            lastUploaded = n.userInfo.value(DEDUrudOruzirod::BytesUploadedKey).toLongLong();
            uploadedTotal = n.userInfo.value(DEDUrudOruzirod::TotalBytesKey).toLongLong();
        });
        Observation downloads(VUZAdidEdozuduvar::DidDownloadDataNotification, [&](const Notification& n) {
            lastDownloaded = n.userInfo.value(VUZAdidEdozuduvar::BytesDownloadedKey).toLongLong();
        });

        const Outcome uploaded = upload(guid, data, 120);
        QCOMPARE(uploaded.failures, 0);
        QCOMPARE(uploaded.completions, 1);
        // Computed here from the original data, so it checks the digest that came back in the
        // confirmation independently.
        const QString sha1 = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
        QCOMPARE(uploaded.reply.value("hash").toString(), sha1);
        QCOMPARE(uploaded.reply.value("size").toLongLong(), data.size());
        QCOMPARE(uploaded.reply.value("guid").toString(), guid);
        QVERIFY(lastUploaded > data.size()); // the whole multipart body went out
        // The last report must reach the announced total, or a progress display would stop short
        // of the end.
        QCOMPARE(lastUploaded, uploadedTotal);

        const Outcome downloaded = fetch<VOVU3Dirizevodo>(guid, 120);
        QCOMPARE(downloaded.failures, 0);
        QCOMPARE(downloaded.completions, 1);
        QVERIFY(downloaded.data == data);
        // An empty blob need not cause a download notification, so lastDownloaded may still be -1
        // there.
        if (!data.isEmpty())
            QCOMPARE(lastDownloaded, data.size());

        const Outcome deleted = fetch<VURU3Vuvadar>(guid);
        QCOMPARE(deleted.completions, 1);
        QCOMPARE(deleted.data, QByteArray());
        // The delete's own success does not prove that the blob is gone; a second download that
        // ends in 404 does.
        const Outcome gone = fetch<VOVU3Dirizevodo>(guid);
        QCOMPARE(gone.failures, 1);
        QCOMPARE(gone.error.domain(), QStringLiteral("Error"));
        QCOMPARE(gone.error.code(), 404);

        // The log covers the whole exchange since init(), so a repeated upload or a second
        // confirmation would give 2 here.
        const QStringList requests = m_server->requestLines();
        QCOMPARE(requests.filter(QStringLiteral("POST /storage/")).size(), 1);
        QCOMPARE(requests.filter(QStringLiteral("wrote.json")).size(), 1);
    }

    // Our body as Python's e-mail parser reads it: the signature fields, then the file.
    void multipartBodyReadByPython_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("fixedBoundary");
        QTest::newRow("plain") << QByteArray("plain bytes\r\n\r\nwith line ends") << true;
        QTest::newRow("every byte value") << bytes(4096, 3) << true;
        // The only row whose data contains the boundary text, so the only one where another
        // boundary has to be chosen.
        QTest::newRow("boundary inside") << QByteArray("abc\r\n--0xKhTmLbOuNdArY\r\nxyz") << false;
        QTest::newRow("empty") << QByteArray() << true;
    }
    void multipartBodyReadByPython()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, fixedBoundary);
        // The request is only built and not sent, so nothing has to listen at this address.
        DEDUrudOruzirod upload(QStringLiteral("http://127.0.0.1:9/storage"), data);
        upload.setFormFields(
            QVariantMap{{"key", "7/app/G1/body"}, {"expires", "1700000000"}, {"signature", "c2lnbmF0dXJl+/="}});
        const MutableURLRequest request = upload.fileUploadRequestForUrl(upload.url(), data);
        const QByteArray contentType = request.valueForHTTPHeaderField("Content-Type");
        QCOMPARE(request.httpMethod(), QByteArray("POST"));
        QCOMPARE(request.valueForHTTPHeaderField("Accept"), QByteArray("application/json"));
        // The prefix "boundary=" is 9 characters long, so the rest of the header from there on is
        // the boundary itself.
        const QByteArray boundary = contentType.mid(contentType.indexOf("boundary=") + 9);
        QCOMPARE(boundary == DEDUrudOruzirod::FixedBoundary, fixedBoundary);
        // With form fields the body ends right after the closing dashes, with no line end behind
        // them.
        QVERIFY(request.httpBody().endsWith("\r\n--" + boundary + "--"));

        // The first input line carries the content type and the rest is the raw body. The script
        // splits at the first newline only, so line ends in the body survive, and it fails on any
        // defect the parser reports. Form fields are printed as text, but the file as its SHA-1,
        // because its bytes need not be printable.
        const QByteArray python = pythonOutput(
            QStringLiteral(
                "import sys, email, email.policy, hashlib\n"
                "raw = sys.stdin.buffer.read()\n"
                "ctype, body = raw.split(b'\\n', 1)\n"
                "msg = email.message_from_bytes(b'Content-Type: ' + ctype + b'\\r\\n\\r\\n' + body, "
                "policy=email.policy.HTTP)\n"
                "assert msg.is_multipart() and not msg.defects, msg.defects\n"
                "for part in msg.iter_parts():\n"
                "    payload = part.get_payload(decode=True)\n"
                "    print(part.get_param('name', header='content-disposition'), part.get_filename(), "
                "part.get_content_type(),\n"
                "          payload.decode() if part.get_filename() is None else hashlib.sha1(payload).hexdigest())\n"),
            contentType + "\n" + request.httpBody());
        const QString sha1 = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
        // The fields come in key order, as the map sorts them, and the file comes last. The empty
        // last entry stems from the newline after the final printed line.
        QCOMPARE(QString::fromUtf8(python).split('\n'),
                 QStringList({"expires None text/plain 1700000000", "key None text/plain 7/app/G1/body",
                              "signature None text/plain c2lnbmF0dXJl+/=",
                              "file filename application/octet-stream " + sha1, ""}));
    }

    void multipartWithoutFormFields()
    {
        DEDUrudOruzirod upload(QStringLiteral("http://127.0.0.1:9/storage"), "DATA");
        upload.setGuid(QStringLiteral("G7"));
        // Without form fields the body has another form: the part is called upload, the file name
        // is the guid with .png added, and a line end follows the closing boundary.
        QCOMPARE(upload.fileUploadRequestForUrl(upload.url(), "DATA").httpBody(),
                 QByteArray("--0xKhTmLbOuNdArY\r\nContent-Disposition: form-data; name=\"upload\"; "
                            "filename=\"G7.png\"; guid=\"G7\"\r\n\r\n"
                            "DATA\r\n--0xKhTmLbOuNdArY--\r\n"));
    }

    // Expired URLs are refused by storage, and the client says so.
    void expiredPresignedURLs()
    {
        // Stored while URLs are still valid, so that the later refusals concern a blob that exists
        // and cannot be mistaken for a 404.
        QVERIFY(upload(QStringLiteral("G-fresh"), "kept").completions == 1);
        m_server->control("POST", QStringLiteral("/_control/config"), {{"url_ttl", -10}});

        // With a lifetime of -10 seconds the URL has already expired when the server hands it out,
        // so the test need not wait. Asking for the URL still works; only the transfer to storage
        // fails.
        const Outcome uploaded = upload(QStringLiteral("G-late"), "too late");
        QCOMPARE(uploaded.completions, 0);
        QCOMPARE(uploaded.failures, 1);
        QCOMPARE(uploaded.error.domain(), QStringLiteral("com.draviksync"));
        QCOMPARE(uploaded.error.code(), 403);
        QVERIFY(m_server->requestLines().filter(QStringLiteral("wrote.json")).size() == 1); // the first upload's only

        // Both requests run to their end, one after the other, before the loop looks at the first
        // outcome.
        for (const Outcome& refused :
             {fetch<VOVU3Dirizevodo>(QStringLiteral("G-fresh")), fetch<VURU3Vuvadar>(QStringLiteral("G-fresh"))}) {
            QCOMPARE(refused.completions, 0);
            QCOMPARE(refused.failures, 1);
            // A refused download or delete reports the domain "Error", while a refused upload
            // reports "com.draviksync"; code that tells errors apart by domain has to know both.
            QCOMPARE(refused.error.domain(), QStringLiteral("Error"));
            QCOMPARE(refused.error.code(), 403);
            QVERIFY(refused.error.localizedDescription().startsWith(
                "Server side error: 403 accessing: " + m_server->base() + "/storage/"));
            // The message names the storage address but must leave out the signature, which would
            // let a reader of the message use the URL.
            QVERIFY(!refused.error.localizedDescription().contains("signature"));
        }
        // Nothing was deleted.
        m_server->control("POST", QStringLiteral("/_control/config"), {{"url_ttl", 300}});
        QCOMPARE(fetch<VOVU3Dirizevodo>(QStringLiteral("G-fresh")).data, QByteArray("kept"));
    }

    // A URL signed for GET does not delete, one signed for DELETE does not read.
    void presignedURLForAnotherMethod()
    {
        QVERIFY(upload(QStringLiteral("G-1"), "payload").completions == 1);
        // The delete class sends DELETE to a URL signed for GET, and storage must answer 403.
        const Outcome notDeleted =
            transfer<RURUvevUrizeza>(presigned(QStringLiteral("G-1"), QStringLiteral("read.json")));
        QCOMPARE(notDeleted.failures, 1);
        QCOMPARE(notDeleted.error.code(), 403);
        const Outcome notRead =
            transfer<VUZAdidEdozuduvar>(presigned(QStringLiteral("G-1"), QStringLiteral("delete.json")));
        QCOMPARE(notRead.failures, 1);
        QCOMPARE(notRead.error.code(), 403);
        // Shows two things at once: a URL used with its own method works, and the refused delete
        // left the blob in place.
        QCOMPARE(transfer<VUZAdidEdozuduvar>(presigned(QStringLiteral("G-1"), QStringLiteral("read.json"))).data,
                 QByteArray("payload"));
    }

    void uploadRefusedByStorage_data()
    {
        QTest::addColumn<int>("status");
        for (int status : {400, 403, 404, 500, 503})
            QTest::addRow("%d", status) << status;
    }
    // Fails once, with the status, and sends no confirmation.
    void uploadRefusedByStorage()
    {
        QFETCH(int, status);
        m_server->control("POST", QStringLiteral("/_control/fail"),
                          {{"method", "POST"},
                           {"path", "/storage/*"},
                           {"status", status},
                           {"text", "<Error><Code>Refused</Code></Error>"},
                           {"content_type", "application/xml"}});
        // The rule matches only POST requests to storage, so the request for the URL before it
        // succeeds and the failure falls on the transfer itself.
        const Outcome uploaded = upload(QStringLiteral("G-refused"), bytes(200000, 1));
        QCOMPARE(uploaded.completions, 0);
        QCOMPARE(uploaded.failures, 1);
        QCOMPARE(uploaded.error.domain(), QStringLiteral("com.draviksync"));
        QCOMPARE(uploaded.error.code(), status);
        // The text comes from the status alone; the XML that storage sent does not reach the user.
        QCOMPARE(uploaded.error.localizedDescription(), JSONWebCommand::localizedStringForStatusCode(status));
        const QStringList requests = m_server->requestLines();
        // Exactly one request, so the uploader does not try again by itself, not even after a 500
        // or 503.
        QCOMPARE(requests.filter(QStringLiteral("POST /storage/")).size(), 1);
        QVERIFY(requests.filter(QStringLiteral("wrote.json")).isEmpty());
    }

    // The owner may let go of an uploader from its failure block.
    void uploaderReleasedByItsFailureBlock()
    {
        m_server->control("POST", QStringLiteral("/_control/fail"),
                          {{"method", "POST"}, {"path", "/storage/*"}, {"status", 500}});
        Outcome outcome;
        // A plain pointer, because the failure block deletes the uploader while the uploader is
        // still calling it.
        auto* uploader =
            new VIDE3Vovedevu(m_server->base(), QString(), appId, QStringLiteral("G-r"), QStringLiteral("body"));
        uploader->setData(bytes(100000, 2));
        uploader->setEmail(email);
        uploader->setPassword(password);
        uploader->setCompletionBlock([&](const QVariantMap&) { ++outcome.completions; });
        uploader->setFailureBlock([&](const Error& error) {
            ++outcome.failures, outcome.error = error;
            // Must stay the last statement: the uploader owns the block, so its captures may be
            // gone after this.
            delete uploader;
        });
        uploader->start();
        QVERIFY(waitFor(outcome));
        // The server's answers to the other parts, if any were sent.
        QTest::qWait(300);
        // Still 1 after the extra wait, so the deleted uploader reported nothing more.
        QCOMPARE(outcome.failures, 1);
        QCOMPARE(outcome.error.code(), 500);
    }

    // Each step's failure ends the exchange with that step's error.
    void failuresOfTheServerSteps()
    {
        // The first step fails here: the server refuses to hand out an upload URL, so no bytes may
        // go to storage.
        const Outcome writeRefused = [&] {
            m_server->control("POST", QStringLiteral("/_control/fail"), {{"path", "*/write.json"}, {"status", 500}});
            return upload(QStringLiteral("G-w"), "x");
        }();
        QCOMPARE(writeRefused.failures, 1);
        QCOMPARE(writeRefused.error.domain(), JSONWebCommand::NetworkErrorDomain);
        QCOMPARE(writeRefused.error.code(), 500);
        QVERIFY(m_server->requestLines().filter(QStringLiteral("/storage/")).isEmpty());

        m_server->control("POST", QStringLiteral("/_control/fail"), {{"path", "*/wrote.json"}, {"status", 422}});
        // Here the transfer succeeds and only the confirmation is refused. The upload must still
        // count as failed, although storage has the bytes.
        const Outcome confirmRefused = upload(QStringLiteral("G-c"), "x");
        QCOMPARE(confirmRefused.completions, 0);
        QCOMPARE(confirmRefused.failures, 1);
        QCOMPARE(confirmRefused.error.code(), 422);

        // Wrong credentials and no session: no transfer starts.
        m_server->control("DELETE", QStringLiteral("/_control/requests"));
        // The log was cleared just before, because the upload of G-c had left a storage request
        // that would fail the check below.
        const Outcome unauthorised = fetch<VOVU3Dirizevodo>(QStringLiteral("G-c"), 30, QStringLiteral("wrong"));
        QCOMPARE(unauthorised.failures, 1);
        QCOMPARE(unauthorised.error.domain(), JSONWebCommand::NetworkErrorDomain);
        QCOMPARE(unauthorised.error.code(), 401);
        QVERIFY(m_server->requestLines().filter(QStringLiteral("/storage/")).isEmpty());

        // The network layer sends a request again once when a kept-alive connection
        // closes under it: every try is dropped.
        m_server->control("POST", QStringLiteral("/_control/drop"), {{"path", "/storage/*"}, {"count", -1}});
        const Outcome dropped = upload(QStringLiteral("G-d"), "x");
        QCOMPARE(dropped.completions, 0);
        QCOMPARE(dropped.failures, 1);
        // A connection that breaks has no HTTP status, so it is reported in a domain apart from
        // refused requests.
        QCOMPARE(dropped.error.domain(), JSONWebCommand::TransportErrorDomain);
    }

    void storageStatuses_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("succeeds");
        // The completion block is expected for 200 and 204, and the failure block for 302, 304 and
        // 500.
        QTest::newRow("GET 204") << QByteArray("GET") << 204 << true;
        QTest::newRow("GET 304") << QByteArray("GET") << 304 << false;
        QTest::newRow("GET 302") << QByteArray("GET") << 302 << false;
        QTest::newRow("DELETE 204") << QByteArray("DELETE") << 204 << true;
        QTest::newRow("DELETE 200") << QByteArray("DELETE") << 200 << true;
        QTest::newRow("DELETE 500") << QByteArray("DELETE") << 500 << false;
    }
    void storageStatuses()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(bool, succeeds);
        QVariantMap rule{{"method", method}, {"path", "/storage/*"}, {"status", status}};
        // HTTP allows no body with 204 and 304, so the rule gets a text only for the other
        // statuses.
        if (status != 204 && status != 304)
            rule.insert("text", "");
        m_server->control("POST", QStringLiteral("/_control/fail"), rule);
        // No blob G-s is stored in this test, so the status under test comes from the rule and not
        // from a lookup.
        const Outcome outcome = method == "GET" ? fetch<VOVU3Dirizevodo>(QStringLiteral("G-s"))
                                                : fetch<VURU3Vuvadar>(QStringLiteral("G-s"));
        // One call in total, whichever block it is; the next check then tells whether it was the
        // right one.
        QCOMPARE(outcome.completions + outcome.failures, 1);
        QCOMPARE(outcome.completions == 1, succeeds);
        if (succeeds)
            QCOMPARE(outcome.data, QByteArray());
        else
            QCOMPARE(outcome.error.code(), status);
    }

    // Megabytes are logged when they change; the notification goes out every time.
    void uploadProgressReporting()
    {
        QStringList lines;
        DAZOva::sharedInstance().setLogLevel(400);
        DAZOva::sharedInstance().setSink([&](int, const QString& line) { lines << line; });
        QList<QVariantMap> notices;
        // No transfer is started: the test calls the progress method itself and so controls the
        // exact byte counts.
        DEDUrudOruzirod upload(QStringLiteral("http://127.0.0.1:9/"), {});
        // Bound to this one upload, so notifications of other senders are not counted.
        auto token = NotificationCenter::defaultCenter().addObserver(
            DEDUrudOruzirod::DidUploadDataNotification, &upload, [&](const Notification& n) { notices << n.userInfo; });
        // A megabyte is 1000000 bytes, rounded down: 999999 is still 0 and logs nothing, and the
        // next call reaches 1 and logs "1MB of 3 MB". Both calls notify, hence one line and two
        // notices.
        upload.didSendBodyData(999999, 3000000);
        upload.didSendBodyData(1000000, 3000000);
        // The handler and the sink refer to local variables, and a failed QCOMPARE returns at
        // once. Both are therefore removed, and the log level is set to 100, before the first
        // check.
        token.reset();
        DAZOva::sharedInstance().setSink({});
        DAZOva::sharedInstance().setLogLevel(100);
        QCOMPARE(lines.filter(QStringLiteral("Wrote blob data:")), QStringList{"Wrote blob data: 1MB of 3 MB"});
        QCOMPARE(notices.size(), 2);
        QCOMPARE(notices.last().value(DEDUrudOruzirod::BytesUploadedKey).toLongLong(), 1000000);
        QCOMPARE(notices.last().value(DEDUrudOruzirod::TotalBytesKey).toLongLong(), 3000000);
        // Progress is counted in whole megabytes, not as a fraction or a percentage.
        QCOMPARE(upload.progress(), 1);
    }
};

VARNOTH_TEST_GUILESS_MAIN(TestBlobs)
#include "tst_blobs.moc"
