/*
 * Runs JSONWebCommand against a live DravikTestServer and checks what it reports for success,
 * refusals, broken replies, lost connections, time-outs, cancelling and restarts. A typical test
 * sets the server's behaviour over its /_control paths, attaches an Outcome to a command, starts
 * it and turns the event loop until the finally block has run. Outcome and RecordingDelegate write
 * to one event list, so the order between blocks and delegate calls can be compared as a whole.
 * The server lives for the whole run, while its accounts and the process-wide DravikNetwork are
 * renewed before each test. Further tests check the requests MutableURLRequest builds, without
 * sending them, and TLS against a second server.
 */
#include "DravikSync/Sync/DravikNetwork.h"
#include "DravikSync/Sync/JSONCoding/CJSONDataSerializer.h"
#include "DravikSync/Sync/JSONCoding/CJSONDeserializer.h"
#include "DravikSync/Sync/JSONWebCommand.h"
#include "DravikSync/Sync/MutableURLRequest.h"
#include "DravikSync/TarnquistLib/DataExtensions.h"
#include "DravikTestServer.h"
#include "platform/core/ManualClock.h"
#include "platform/core/OGException.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace {

using TestServer = DravikTestServer;

// What one command reported, in order.
struct Outcome
{
    QStringList events;
    QVariantMap result;
    Error error;
    // Kept apart from error, so that a test can tell "no failure reported" without knowing what a
    // default Error looks like.
    bool errorSeen = false;
    // Doubles as the end signal: tests wait for it to reach 1, and a value of 2 after one exchange
    // would mean the command ended twice.
    int finallyCount = 0;
    // Stays null unless the completion block ran.
    QThread* completionThread = nullptr;

    // The blocks capture this Outcome by address, so it has to stay in place for as long as the
    // command may still call them. A copy made later receives nothing more.
    void attach(JSONWebCommand& command)
    {
        command.setCompletionBlock([this](const QVariantMap& r) {
            events << QStringLiteral("completion");
            result = r;
            completionThread = QThread::currentThread();
        });
        command.setFailureBlock([this](const Error& e) {
            events << QStringLiteral("failure");
            error = e;
            errorSeen = true;
        });
        command.setFinallyBlock([this] {
            events << QStringLiteral("finally");
            ++finallyCount;
        });
    }
};

// Appends to the list the blocks write to, which is what makes the order of block and delegate
// calls visible. It holds only a reference, so the list must outlive it.
class RecordingDelegate : public JSONWebCommandDelegate
{
public:
    explicit RecordingDelegate(QStringList& events) : m_events(events) {}
    void webCommandCompletedWithResult(JSONWebCommand*, const QVariantMap&) override
    {
        m_events << QStringLiteral("delegate completed");
    }
    void webCommandFailedWithError(JSONWebCommand*, const Error&) override
    {
        m_events << QStringLiteral("delegate failed");
    }

private:
    QStringList& m_events;
};

// Builds a body-less request with Basic credentials. Its 20 second limit is longer than the 15
// seconds the tests wait, so a stuck exchange shows up as a failed wait and not as a time-out
// reported by the command.
MutableURLRequest authorised(const QString& url, const QString& email, const QString& password)
{
    MutableURLRequest request = MutableURLRequest::requestWithURL(QUrl(url), {});
    request.addAuthenticationForUsername(email, password);
    request.setTimeoutInterval(20);
    return request;
}

// The "+" and "@" matter: an unescaped "+" in a form or query is read back as a space.
const QString email = QStringLiteral("ann+sync@example.com");
// Mixes form separators, a slash and a non-ASCII letter, so that a missing escape or a wrong text
// encoding changes the value and the login fails.
const QString password = QStringLiteral("s3cret+&=/é");

} // namespace

class TestJSONWebCommand : public QObject
{
    Q_OBJECT
private slots:
    // One server for the whole run; each test starts from a reset one.
    void initTestCase()
    {
        m_server = std::make_unique<TestServer>();
        QVERIFY(m_server->start());
    }
    // Qt Test calls this before each test function and again before each data row, so the rows of
    // failures() do not see each other's rules or locks.
    void init()
    {
        // DravikNetwork is shared by the whole process; cookies or TLS settings left by one test
        // would otherwise reach the next. emplace() destroys the previous holder before it builds
        // the new one.
        m_network.emplace();
        m_server->control("POST", QStringLiteral("/_control/reset"));
        // Has to follow the reset, which would otherwise take the account away again.
        m_server->signUp(email, password);
    }
    void cleanupTestCase()
    {
        m_server.reset();
        m_network.reset();
    }

    void successDeliversTheReplyOnTheMainThread()
    {
        // The quote and the backslash are both characters that JSON must escape; the end of this
        // test compares them with what the server stored.
        JSONWebCommand command(m_server->url(QStringLiteral("/users.json")),
                               {{"user", QVariantMap{{"email", "bob@example.com"},
                                                     {"password", "x\"y\\z"},
                                                     {"password_confirmation", "x\"y\\z"}}}});
        QCOMPARE(command.commandStatus(), JSONWebCommand::Pending);
        Outcome outcome;
        outcome.attach(command);
        RecordingDelegate delegate(outcome.events);
        command.setDelegate(&delegate);
        command.start();
        // No event loop has turned since start(), so the change to Running is made inside the call
        // itself.
        QCOMPARE(command.commandStatus(), JSONWebCommand::Running);
        QTRY_COMPARE_WITH_TIMEOUT(outcome.finallyCount, 1, 15000);
        // For a plain completion block the order is block, delegate, finally. The threaded variant
        // has another order, see threadedCompletionRunsOnTheParseQueue().
        QCOMPARE(outcome.events, (QStringList{"completion", "delegate completed", "finally"}));
        QCOMPARE(outcome.result.value("user").toMap().value("email").toString(), QStringLiteral("bob@example.com"));
        QCOMPARE(outcome.completionThread, QThread::currentThread());
        QCOMPARE(command.statusCode(), 200);
        QCOMPARE(command.commandStatus(), JSONWebCommand::Finished);
        QCOMPARE(command.resultDict(), outcome.result);
        // The password with a quote and a backslash reached the server as written.
        const QVariantList users = m_server->control("GET", QStringLiteral("/_control/state")).value("users").toList();
        // Stays false both when the user is missing and when the stored password differs, so the
        // one check after the loop covers both.
        bool found = false;
        for (const QVariant& user : users)
            if (user.toMap().value("email") == QStringLiteral("bob@example.com"))
                found = user.toMap().value("password") == QStringLiteral("x\"y\\z");
        QVERIFY(found);
    }

    // An empty rule leaves the server to answer by itself. An empty member or description means
    // that failures() skips that check for the row.
    void failures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("passwordUsed");
        QTest::addColumn<QVariantMap>("rule");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("member");      // the member of the reply to look for in the user information
        QTest::addColumn<QString>("description"); // or else the description
        const QString network = JSONWebCommand::NetworkErrorDomain;
        QTest::newRow("401 refused credentials") << "/transactions/verify.json"
                                                 << "wrong" << QVariantMap() << network << 401 << "invalid_credentials"
                                                 << "";
        QTest::newRow("404 unknown path")
            << "/no/such/thing.json" << password << QVariantMap() << network << 404 << "not_found"
            << "";
        // Gives a conflict only because failures() first takes the lock as instance-A; the path
        // containing "instance-B" triggers that step.
        QTest::newRow("409 lock held by another")
            << "/client/v1.5/app/instance-B/lock.json" << password << QVariantMap() << network << 409 << "user_busy"
            << "";
        // The HTML cannot be read as JSON, yet the error stays in the network domain with code
        // 500: the status decides before the body does, and the description is worded after the
        // status.
        QTest::newRow("500 with an HTML body")
            << "/transactions/verify.json" << password
            << QVariantMap{{"path", "/transactions/verify.json"}, {"status", 500}, {"text", "<html>down</html>"}}
            << network << 500 << ""
            << "internal server error";
        // A 2xx status is not enough for success. The body is still parsed, so its "error" member
        // is available in the user information.
        QTest::newRow("201 is a failure") << "/transactions/verify.json" << password
                                          << QVariantMap{{"path", "/transactions/verify.json"},
                                                         {"status", 201},
                                                         {"body", QVariantMap{{"error", "made"}}}}
                                          << network << 201 << "made"
                                          << "";
        // With status 200 the body decides, so the error comes from the JSON scanner's domain and
        // not from the network domain.
        QTest::newRow("200 that is not JSON")
            << "/transactions/verify.json" << password
            << QVariantMap{{"path", "/transactions/verify.json"}, {"status", 200}, {"text", "<html>hi</html>"}}
            << "CJSONScannerErrorDomain" << -15 << ""
            << "";
        // An empty body is an error of its own, from the deserializer, and not an empty result.
        QTest::newRow("200 with an empty body")
            << "/transactions/verify.json" << password
            << QVariantMap{{"path", "/transactions/verify.json"}, {"status", 200}, {"text", ""}}
            << "CJSONDeserializerErrorDomain" << -1 << ""
            << "";
        // Valid JSON, but the completion block takes a map, so an array at the top level has to be
        // refused.
        QTest::newRow("200 with a JSON array") << "/transactions/verify.json" << password
                                               << QVariantMap{{"path", "/transactions/verify.json"},
                                                              {"status", 200},
                                                              {"text", "[1,2]"},
                                                              {"content_type", "application/json"}}
                                               << "CJSONDeserializerErrorDomain" << -2 << ""
                                               << "The server's reply is not a JSON object.";
    }
    void failures()
    {
        QFETCH(QString, path);
        QFETCH(QString, passwordUsed);
        QFETCH(QVariantMap, rule);
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, member);
        QFETCH(QString, description);
        // The rule must be in place before the command starts, or the request could meet the
        // server's normal answer.
        if (!rule.isEmpty())
            m_server->control("POST", QStringLiteral("/_control/fail"), rule);
        if (path.contains(QStringLiteral("instance-B"))) {
            const QVariantMap locked =
                runToEnd(
                    authorised(m_server->url(QStringLiteral("/client/v1.5/app/instance-A/lock.json")), email, password))
                    .result;
            // Proves that instance-A really got the lock; without it the 409 expected below would
            // have no cause.
            QVERIFY(locked.contains("user_id"));
        }
        JSONWebCommand command(authorised(m_server->url(path), email, passwordUsed));
        Outcome outcome;
        outcome.attach(command);
        RecordingDelegate delegate(outcome.events);
        command.setDelegate(&delegate);
        command.start();
        QTRY_COMPARE_WITH_TIMEOUT(outcome.finallyCount, 1, 15000);
        QCOMPARE(outcome.events, (QStringList{"failure", "delegate failed", "finally"}));
        QVERIFY(outcome.errorSeen);
        QCOMPARE(outcome.error.domain(), domain);
        QCOMPARE(outcome.error.code(), code);
        if (!member.isEmpty()) {
            QCOMPARE(outcome.error.userInfoValue("error").toString(), member);
            // The error carries the whole parsed reply, the same map the command keeps, and not
            // just the one member.
            QCOMPARE(outcome.error.userInfo(), command.resultDict()); // the server's own reply
        }
        if (!description.isEmpty())
            QCOMPARE(outcome.error.localizedDescription(), description);
        QCOMPARE(command.commandStatus(), JSONWebCommand::Finished);
        // The exchange is over; only what it put off to the loop could follow.
        runEventLoopTurns();
        QCOMPARE(outcome.finallyCount, 1);
    }

    // With no HTTP status to report, the failure belongs to the transport domain. No delegate is
    // set here, so only the two blocks appear in the list.
    void droppedConnectionFailsCleanly()
    {
        m_server->control("POST", QStringLiteral("/_control/drop"),
                          {{"path", "/transactions/verify.json"}, {"count", -1}});
        JSONWebCommand command(authorised(m_server->url(QStringLiteral("/transactions/verify.json")), email, password));
        Outcome outcome;
        outcome.attach(command);
        command.start();
        QTRY_COMPARE_WITH_TIMEOUT(outcome.finallyCount, 1, 15000);
        QCOMPARE(outcome.events, (QStringList{"failure", "finally"}));
        QCOMPARE(outcome.error.domain(), JSONWebCommand::TransportErrorDomain);
        QCOMPARE(outcome.error.code(), qint64(JSONWebCommand::NetworkConnectionLost));
        QVERIFY(!outcome.error.localizedDescription().isEmpty());
    }

    // Time is moved by hand: the limit of 0.5 seconds is 500 ms, so 499 ms must leave the command
    // running and 1 ms more must end it. The server's real delay of 5 seconds keeps its reply from
    // arriving first.
    void timeOutFailsCleanly()
    {
        m_server->control("POST", QStringLiteral("/_control/delay"),
                          {{"path", "/transactions/verify.json"}, {"seconds", 5}});
        MutableURLRequest request =
            authorised(m_server->url(QStringLiteral("/transactions/verify.json")), email, password);
        request.setTimeoutInterval(0.5);
        JSONWebCommand command(request);
        auto clock = std::make_shared<ManualClock>();
        // Set before start(), so that the time limit is measured on the manual clock from the
        // beginning.
        command.setClock(clock);
        Outcome outcome;
        outcome.attach(command);
        command.start();
        clock->advance(499);
        // Gives a time-out that fired too early the chance to be delivered, which the count of 0
        // below would then reveal.
        QCoreApplication::processEvents();
        QCOMPARE(outcome.finallyCount, 0);
        clock->advance(1);
        QTRY_COMPARE_WITH_TIMEOUT(outcome.finallyCount, 1, 15000);
        QCOMPARE(outcome.events, (QStringList{"failure", "finally"}));
        QCOMPARE(outcome.error.domain(), JSONWebCommand::TransportErrorDomain);
        QCOMPARE(outcome.error.code(), qint64(JSONWebCommand::TimedOut));
    }

    void cancelRunsOnlyTheFinallyBlock()
    {
        // The request waits at the server until the test lets it go.
        m_server->control("POST", QStringLiteral("/_control/hold"), {{"path", "/transactions/verify.json"}});
        JSONWebCommand command(authorised(m_server->url(QStringLiteral("/transactions/verify.json")), email, password));
        Outcome outcome;
        outcome.attach(command);
        RecordingDelegate delegate(outcome.events);
        command.setDelegate(&delegate);
        command.start();
        // Makes sure the request has reached the server, so that cancel() meets an exchange in
        // flight and not one still waiting to be sent.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->heldRequests(), qsizetype(1), 15000);
        command.cancel();
        // Checked with no event loop turn in between: cancel() runs the finally block before it
        // returns, and neither the failure block nor the delegate hears of it.
        QCOMPARE(outcome.events, QStringList{"finally"});
        // A cancelled command ends as Failed, whereas one that received an error reply, as in
        // failures(), ends as Finished.
        QCOMPARE(command.commandStatus(), JSONWebCommand::Failed);
        command.cancel(); // nothing left to cancel
        QCOMPARE(m_server->control("POST", "/_control/release", {{"action", "handle"}}).value("released").toInt(), 1);
        // The server records the request once it has sent its late reply.
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->requestLines().filter("/transactions/verify.json").isEmpty(), 15000);
        QCoreApplication::processEvents();
        // Neither the second cancel() nor the late reply may add an event.
        QCOMPARE(outcome.events, QStringList{"finally"});
    }

    // Three starts give two reported exchanges. The second start() replaces the first exchange,
    // whose finally block does not run either; the third begins after a finished one and reports
    // again with the same blocks.
    void restartAfterAFinishedExchange()
    {
        JSONWebCommand command(authorised(m_server->url(QStringLiteral("/transactions/verify.json")), email, password));
        Outcome outcome;
        outcome.attach(command);
        command.start();
        command.start(); // the first exchange is dropped without a word
        QTRY_COMPARE_WITH_TIMEOUT(outcome.finallyCount, 1, 15000);
        command.start();
        QTRY_COMPARE_WITH_TIMEOUT(outcome.finallyCount, 2, 15000);
        QCOMPARE(outcome.events, (QStringList{"completion", "finally", "completion", "finally"}));
        QVERIFY(outcome.result.contains("user_id"));
    }

    void threadedCompletionRunsOnTheParseQueue()
    {
        JSONWebCommand command(authorised(m_server->url(QStringLiteral("/transactions/verify.json")), email, password));
        QStringList events;
        QThread* parseThread = nullptr;
        int finallyCount = 0;
        // Leaves the event list alone, because it runs on another thread than the test. QVERIFY
        // returns only from the lambda here, but a failure is still recorded against the test.
        command.setThreadedCompletionBlock([&](const QVariantMap& result) {
            parseThread = QThread::currentThread();
            QVERIFY(result.contains("user_id"));
        });
        command.setFinallyBlock([&] {
            events << QStringLiteral("finally");
            ++finallyCount;
        });
        RecordingDelegate delegate(events);
        command.setDelegate(&delegate);
        command.start();
        // Waits for both events and not for finallyCount, since the delegate is called after the
        // finally block here.
        QTRY_VERIFY_WITH_TIMEOUT(events.size() == 2, 15000);
        // The reverse of the plain order: with a threaded block, "finally" does not mean that the
        // delegate has already been told.
        QCOMPARE(events, (QStringList{"finally", "delegate completed"}));
        QVERIFY(parseThread && parseThread != QThread::currentThread());
        QCOMPARE(finallyCount, 1);

        // The two kinds of completion block exclude each other. Setting both is accepted, and it
        // is start() that throws.
        command.setCompletionBlock([](const QVariantMap&) {});
        QVERIFY_THROWS_EXCEPTION(OGException, command.start());
    }

    // A QUrl is a value the JSON writer does not take. The caller learns of it through the failure
    // and finally blocks, as with a network error, and not through an exception from start().
    void aBodyTheWriterRefusesFailsTheCommand()
    {
        JSONWebCommand command(m_server->url(QStringLiteral("/users.json")), {{"when", QUrl("http://x")}});
        Outcome outcome;
        outcome.attach(command);
        command.start();
        QTRY_COMPARE_WITH_TIMEOUT(outcome.finallyCount, 1, 5000);
        QCOMPARE(outcome.events, (QStringList{"failure", "finally"}));
        QCOMPARE(outcome.error.domain(), QStringLiteral("TODO_DOMAIN"));
    }

    void cookiesGoWithTheNextRequest()
    {
        // An authorised request earns the session cookie...
        Outcome verified =
            runToEnd(authorised(m_server->url(QStringLiteral("/transactions/verify.json")), email, password));
        QVERIFY(verified.result.contains("user_id"));
        // ...which alone authorises a blob URL request.
        MutableURLRequest bare = MutableURLRequest::requestWithURL(
            QUrl(m_server->url(QStringLiteral("/client_apps/app/blobs/G1/data/write.json"))), {});
        Outcome blob = runToEnd(bare);
        QVERIFY2(blob.result.contains("url"), qPrintable(blob.error.debugDescription()));
        const QVariantList requests =
            m_server->control("GET", QStringLiteral("/_control/requests")).value("requests").toList();
        const QVariantMap last = requests.last().toMap();
        QVERIFY(last.value("path").toString().endsWith(QStringLiteral("write.json")));
        bool cookieSent = false;
        // Each recorded header is a list of name and value. HTTP field names ignore case, hence
        // the comparison without regard to it.
        for (const QVariant& header : last.value("headers").toList())
            if (header.toList().value(0).toString().compare(QStringLiteral("Cookie"), Qt::CaseInsensitive) == 0)
                cookieSent = header.toList().value(1).toString().contains(QStringLiteral("_draviksync_session="));
        QVERIFY(cookieSent);
    }

    // Values with "+", "&", "=", "/" and non-ASCII characters reach the server
    // unchanged in a form, a query and a path segment.
    void formQueryAndPathValuesArriveUnchanged()
    {
        // The literal "%20" would turn into a space if the value were decoded once too often, and
        // into something longer if it were escaped twice.
        const QString newPassword = QStringLiteral("n3w+pass&word=%20 é/");
        MutableURLRequest change = MutableURLRequest::postRequestForURL(
            QUrl(m_server->url(QStringLiteral("/users/change_password.json"))),
            QVariantMap{{"old_password", password}, {"new_password", newPassword}});
        // The old password still applies to this request; from the next one on only the new
        // password is valid.
        change.addAuthenticationForUsername(email, password);
        QVERIFY(runToEnd(change).errorSeen == false);
        // Logging in with the new password proves that the server stored it exactly as given,
        // which the change's own reply would not show.
        QVERIFY(runToEnd(authorised(m_server->url(QStringLiteral("/transactions/verify.json")), email, newPassword))
                    .result.contains("user_id"));

        const QUrl reset = MutableURLRequest::urlWithQuery(
            m_server->url(QStringLiteral("/users/send_password_reset.json")), {{"email", email}});
        const Outcome resetOutcome = runToEnd(MutableURLRequest::requestWithURL(reset, {}));
        QVERIFY2(!resetOutcome.errorSeen, qPrintable(resetOutcome.error.debugDescription()));
        QCOMPARE(m_server->control("GET", QStringLiteral("/_control/state")).value("password_resets").toList().size(),
                 1);

        // The address becomes "ann%2Bsync%40example.com". Its percent signs survive because arg()
        // is called once; a second arg() would take "%2" for a place marker.
        MutableURLRequest wipe(QUrl(m_server->url(QStringLiteral("/client_apps/app/users/%1/delete_all_data.json")
                                                      .arg(MutableURLRequest::percentEncodePathSegment(email)))));
        wipe.setHTTPMethod("DELETE");
        wipe.addAuthenticationForUsername(email, newPassword);
        const Outcome wiped = runToEnd(wipe);
        QVERIFY2(!wiped.errorSeen, qPrintable(wiped.error.debugDescription()));
    }

    void requestBuildersAndTheirDescription()
    {
        const MutableURLRequest get =
            MutableURLRequest::requestWithURL(QUrl("https://sync.example/x.json"), {{"a", 1}});
        QCOMPARE(get.httpMethod(), QByteArray("GET"));
        // Each pair ends with "&", the last one too, so "a=1&" is 4 bytes and Content-Length must
        // count them all.
        QCOMPARE(get.httpBody(), QByteArray("a=1&"));
        QCOMPARE(get.valueForHTTPHeaderField("Content-Length"), QByteArray("4"));
        // Asked for in lower case on purpose: the lookup of header fields ignores case.
        QCOMPARE(get.valueForHTTPHeaderField("content-type"), QByteArray("application/x-www-form-urlencoded"));
        // Form rules: a space becomes "+", a real "+" becomes "%2B", "é" becomes its two UTF-8
        // bytes, "~" is escaped and "*" is not.
        QCOMPARE(MutableURLRequest::formText({{"p", "a+b&c=d e/é~*"}}), QByteArray("p=a%2Bb%26c%3Dd+e%2F%C3%A9%7E*&"));
        // Path rules differ from form rules in the space, which must be "%20" because "+" stands
        // for itself in a path. The slash is escaped so that the value remains one segment.
        QCOMPARE(MutableURLRequest::percentEncodePathSegment(QStringLiteral("a+b@c/d e")),
                 QStringLiteral("a%2Bb%40c%2Fd%20e"));
        QCOMPARE(MutableURLRequest::putRequestForURL(QUrl("http://h/"), {}).httpMethod(), QByteArray("PUT"));
        const MutableURLRequest xml =
            MutableURLRequest::postRequestForURLWithXml(QUrl("http://h/"), QStringLiteral("<a>é</a>"));
        QCOMPARE(xml.valueForHTTPHeaderField("Content-Type"), QByteArray("application/xml"));
        // Counts bytes, not characters: 3 for the opening tag, 2 for "é" in UTF-8 and 4 for the
        // closing tag.
        QCOMPARE(xml.valueForHTTPHeaderField("Content-Length"), QByteArray("9"));

        MutableURLRequest post = MutableURLRequest::postRequestForURL(QUrl("https://user:pw@sync.example/users.json"),
                                                                      QStringLiteral("{\"a\":1}"));
        post.addAuthenticationForUsername(QStringLiteral("zoë@example.com"), QStringLiteral("pässword"));
        const QByteArray header = post.valueForHTTPHeaderField("Authorization");
        QVERIFY(header.startsWith("Basic "));
        // mid(6) cuts off "Basic ". The credentials are joined as UTF-8 before the Base64 step, so
        // the non-ASCII letters come back intact.
        QCOMPARE(*Tarnquist::dataWithBase64EncodedString(QString::fromLatin1(header.mid(6))),
                 QStringLiteral("zoë@example.com:pässword").toUtf8());
        // The description is a curl command meant for the log. It keeps the user name from the
        // URL, but drops the URL's password and replaces the Authorization value.
        const QString description = post.description();
        QVERIFY2(description.contains(QStringLiteral(
                     "\nRequest\n-------\ncurl -X POST -H 'Content-Type: application/json' -H 'Content-Length: 7' -H "
                     "'Authorization: Basic <redacted>' 'https://user@sync.example/users.json' -d '{\"a\":1}'")),
                 qPrintable(description));
        QVERIFY(!description.contains(QString::fromLatin1(header.mid(6))));
        QVERIFY(!description.contains(QStringLiteral("pw@")));
        // The request does have the body "a=1&", but the description leaves out the body of a GET.
        QVERIFY(!get.description().contains(QStringLiteral(" -d ")));

        // Passwords in bodies stay out of the log too.
        const MutableURLRequest change = MutableURLRequest::postRequestForURL(
            QUrl("http://h/users/change_password.json"),
            QVariantMap{{"old_password", "old+1"}, {"new_password", "new&2"}, {"note", "kept"}});
        // The fields come in key order because a QVariantMap sorts its keys. Only the two password
        // values are replaced; "note" stays readable.
        QVERIFY2(change.description().endsWith(
                     QStringLiteral(" -d 'new_password=<redacted>&note=kept&old_password=<redacted>&'")),
                 qPrintable(change.description()));
        const MutableURLRequest signUp = MutableURLRequest::postRequestForURL(
            QUrl("http://h/users.json"),
            QStringLiteral("{\"user\":{\"email\":\"a@b.c\",\"password\":\"pw1\",\"password_confirmation\":\"pw1\"}}"));
        // The same rule for JSON text: the password members are replaced inside the nested object,
        // and the rest of the text keeps its form and order.
        QVERIFY2(
            signUp.description().endsWith(QStringLiteral(" -d "
                                                         "'{\"user\":{\"email\":\"a@b.c\",\"password\":\"<redacted>\","
                                                         "\"password_confirmation\":\"<redacted>\"}}'")),
            qPrintable(signUp.description()));
    }

    void httpsTrustsOnlyTheTestsOwnAuthority()
    {
        QTemporaryDir certs;
        QVERIFY(certs.isValid());
        // The script that makes the certificates is found through the environment variable, so the
        // test depends on the runner setting it. It writes the authority and the server's pair
        // into the temporary directory.
        const ProcessResult made =
            runProcess(QStringLiteral("sh"), {qEnvironmentVariable("DRAVIKSYNC_MAKE_CERTS"), certs.path()});
        QVERIFY2(made.ok(), made.report().constData());
        TestServer tls;
        QVERIFY(tls.start({QStringLiteral("--tls"), certs.filePath("server.pem"), certs.filePath("server.key")}));
        QVERIFY(tls.base().startsWith(QStringLiteral("https://")));

        // The system's authorities do not know the test's own.
        Outcome refused =
            runToEnd(MutableURLRequest::requestWithURL(QUrl(tls.url(QStringLiteral("/no/such.json"))), {}));
        QCOMPARE(refused.error.domain(), JSONWebCommand::TransportErrorDomain);
        // The path does not exist on the server, but no 404 is seen: the handshake fails before
        // any request is sent.
        QCOMPARE(refused.error.code(), qint64(JSONWebCommand::ServerCertificateUntrusted));

        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        const auto authority = QSslCertificate::fromPath(certs.filePath("ca.pem"));
        // fromPath() returns an empty list for an unreadable file, which would otherwise show up
        // only later as another refused connection.
        QCOMPARE(authority.size(), 1);
        // Replaces the list of authorities and does not add to it, so from here on only
        // certificates of the test's own authority are accepted.
        ssl.setCaCertificates(authority);
        // Changes the shared network, so it affects later commands in this process until init()
        // renews it for the next test.
        DravikNetwork::shared().setSslConfiguration(ssl);
        JSONWebCommand signUp(
            tls.url(QStringLiteral("/users.json")),
            {{"user", QVariantMap{{"email", "tls@example.com"}, {"password", "pw"}, {"password_confirmation", "pw"}}}});
        Outcome accepted;
        accepted.attach(signUp);
        signUp.start();
        QTRY_COMPARE_WITH_TIMEOUT(accepted.finallyCount, 1, 15000);
        QVERIFY2(!accepted.errorSeen, qPrintable(accepted.error.debugDescription()));
        QCOMPARE(accepted.result.value("user").toMap().value("email").toString(), QStringLiteral("tls@example.com"));
    }

private:
    // Lets a local command run while the event loop turns, and returns what it reported. If the
    // command has not ended after 15 seconds it only warns, and the outcome comes back as it
    // stands, with finallyCount at 0, so callers have to look at the contents.
    Outcome runToEnd(const MutableURLRequest& request)
    {
        JSONWebCommand command(request);
        Outcome outcome;
        outcome.attach(command);
        command.start();
        if (!QTest::qWaitFor([&] { return outcome.finallyCount == 1; }, 15000))
            qWarning("the command did not end");
        return outcome;
    }

    std::unique_ptr<TestServer> m_server;
    // Optional so that init() can end one holder and begin another; it is empty before the first
    // test and after cleanupTestCase().
    std::optional<StartsAfresh<&DravikNetwork::resetForTesting>> m_network;
};

VARNOTH_TEST_GUILESS_MAIN(TestJSONWebCommand)
#include "tst_jsonwebcommand.moc"
