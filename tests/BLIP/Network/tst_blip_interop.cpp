// Our BLIP against a peer written in Python from the protocol alone
// (tests/support/blip/peer.py): requests and replies both ways, gzipped
// bodies in many frames, error replies, the close handshake, and a table of
// malformed input, each of which must end cleanly, never in a crash.

#include "BLIPTestSupport.h"

#include "BLIP/Network/BLIP/BLIPDispatcher.h"
#include "BLIP/Network/BLIP/BLIPListener.h"
#include "BLIP/Network/MYUtilities/MYTarget.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

// VARNOTH_SOURCE_DIR is joined to the rest by the compiler, so it must be a string literal and the
// path is fixed at build time.
QString peerScript()
{
    return QStringLiteral(VARNOTH_SOURCE_DIR "/tests/support/blip/peer.py");
}

// The environment variable picks another interpreter; without it QProcess looks up python3 on the
// PATH.
QString python()
{
    return qEnvironmentVariable("VARNOTH_TEST_PYTHON", QStringLiteral("python3"));
}

// Output that does not begin with a brace is skipped. A line that begins with one but does not
// parse becomes an empty object, whose fields read as empty or false, so the caller's comparison
// fails and shows the output.
QList<QJsonObject> jsonLines(const QByteArray& output)
{
    QList<QJsonObject> lines;
    for (const QByteArray& line : output.split('\n'))
        if (line.startsWith('{'))
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

} // namespace

class TestBLIPInterop : public QObject
{
    Q_OBJECT
    std::unique_ptr<BLIPRecorder> m_recorder;
    std::unique_ptr<Handlers> m_handlers;
    // Declared last and so destroyed first: it holds raw pointers to the recorder and the
    // handlers, which must outlive it.
    std::unique_ptr<BLIPListener> m_listener;

private slots:
    void init();
    void cleanup();
    void theirRequestsToUs_data();
    void theirRequestsToUs();
    void ourRequestsToThem();
    void malformedInput_data();
    void malformedInput();
};

// Runs before each data row, so each row gets a listener, recorder and handlers of its own. Port 0
// lets the system pick a free port, which the tests then read from the listener.
void TestBLIPInterop::init()
{
    if (!QFile::exists(peerScript()))
        QSKIP_MISSING_TOOL("the Python BLIP peer (tests/support/blip/peer.py) is not there");
    m_recorder = std::make_unique<BLIPRecorder>();
    m_handlers = std::make_unique<Handlers>();
    m_listener = std::make_unique<BLIPListener>(0);
    m_listener->setDelegate(m_recorder.get());
    // Only requests whose Profile is "echo" have a handler; the "no handler" row sends "nobody"
    // and relies on nothing else being registered.
    m_listener->dispatcher()->addTarget(MYTarget::targetWithReceiver(m_handlers.get(), "echo"), QStringLiteral("echo"),
                                        QStringLiteral("Profile"));
    QVERIFY_OK(m_listener->open());
}

// The order matters. The listener goes first so that nobody new is accepted, then the remaining
// connections are closed and waited for, and only then are the objects they may still call back
// destroyed.
void TestBLIPInterop::cleanup()
{
    m_listener.reset();
    TCPConnection::closeAllWithTimeout(0);
    QTRY_COMPARE_WITH_TIMEOUT(TCPConnection::liveConnectionCount(), 0, 5000);
    m_recorder.reset();
    m_handlers.reset();
}

void TestBLIPInterop::theirRequestsToUs_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Looked for as plain text anywhere in the peer's output; a null string means that the row
    // expects no error.
    QTest::addColumn<QString>("expectedError");
    QTest::newRow("gzipped 1 MiB bodies")
        << QStringList{"--count", "3", "--size", "1048576", "--compressed", "--profile", "echo"} << QString();
    QTest::newRow("small plain bodies") << QStringList{"--count", "20", "--size", "100", "--profile", "echo"}
                                        << QString();
    QTest::newRow("no handler") << QStringList{"--count", "1", "--size", "10", "--profile", "nobody"} << "404";
}

void TestBLIPInterop::theirRequestsToUs()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expectedError);
    QProcess peer;
    peer.start(python(), QStringList{peerScript(), "client", QString::number(m_listener->port())} + arguments);
    // The wait must keep the event loop turning, because the listener answering the peer lives in
    // this same thread. A blocking wait on the process would leave both sides waiting for each
    // other.
    QTRY_VERIFY_WITH_TIMEOUT(peer.state() == QProcess::NotRunning, 60000);
    const QByteArray output = peer.readAllStandardOutput();
    const auto lines = jsonLines(output);
    // A peer that failed to start or died early has no final "done" line; its error output then
    // becomes the failure message.
    QVERIFY2(!lines.isEmpty() && lines.last().value("event").toString() == "done",
             output + peer.readAllStandardError());
    // Must hold in the 404 row too: getting the expected error reply counts as success for the
    // peer.
    QVERIFY2(lines.last().value("ok").toBool(), output);
    if (!expectedError.isEmpty())
        QVERIFY2(output.contains(expectedError.toUtf8()), output);
    // Its "Bye" closed our side in order.
    QTRY_VERIFY(!m_recorder->accepted.empty());
    // Closed, not Disconnected, is what tells an orderly end from a dropped connection. The peer
    // may exit before our side has handled its last bytes, hence the retry.
    QTRY_COMPARE(m_recorder->accepted[0]->status(), TCPConnection::kTCP_Closed);
    QVERIFY(m_recorder->events.contains(QStringLiteral("closeRequest")));
}

void TestBLIPInterop::ourRequestsToThem()
{
    QProcess peer;
    peer.start(python(), QStringList{peerScript(), "serve"});
    // Waits for a whole line, so that the port number cannot be read half written.
    QTRY_VERIFY_WITH_TIMEOUT(peer.canReadLine(), 30000);
    const QByteArray ready = peer.readLine().trimmed();
    QVERIFY2(ready.startsWith("READY "), ready);
    // Skips the six characters of "READY ": from "READY 40123" it takes 40123.
    const quint16 port = quint16(ready.mid(6).toUInt());

    BLIPRecorder recorder;
    auto connection = recorder.watch(TCPConnection::create<BLIPConnection>(loopback(port)));
    connection->open();
    QTRY_COMPARE(connection->status(), TCPConnection::kTCP_Open);

    QByteArray big;
    // Numbered lines are added until the body reaches 2 MiB, so a frame lost or out of place would
    // show in the comparison, while the text still compresses well.
    for (int i = 0; big.size() < 2 * 1024 * 1024; ++i)
        big += "entry " + QByteArray::number(i) + " of a compressible body\n";
    auto echo = connection->requestWithBody(big, {{"Profile", "echo"}});
    echo->setCompressed(true);
    auto echoed = connection->sendRequest(echo);
    // All three requests are sent before any reply is awaited, so they are under way on one
    // connection together. The peer turns the Code property, sent as text, into the number of its
    // error reply.
    auto error = connection->sendRequest(connection->requestWithBody("e", {{"Profile", "error"}, {"Code", "77"}}));
    auto bigReply = connection->sendRequest(connection->requestWithBody("", {{"Profile", "big"}, {"Size", "3000000"}}));
    QTRY_VERIFY_WITH_TIMEOUT(echoed->complete() && error->complete() && bigReply->complete(), 30000);
    QVERIFY(echoed->error().isNull());
    QCOMPARE(echoed->body(), big);
    QCOMPARE(error->error().domain(), QStringLiteral("Test"));
    QCOMPARE(error->error().code(), qint64(77));
    QVERIFY(bigReply->error().isNull());
    QCOMPARE(bigReply->body().size(), 3000000);
    QVERIFY(bigReply->compressed());

    connection->close();
    QTRY_COMPARE_WITH_TIMEOUT(connection->status(), TCPConnection::kTCP_Closed, 10000);
    // No error may be left behind by a close that both sides agreed to; the peer confirms it below
    // by reporting "bye".
    QVERIFY(recorder.lastError.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(peer.state() == QProcess::NotRunning, 30000);
    QVERIFY(peer.readAllStandardOutput().contains("\"how\": \"bye\""));
}

void TestBLIPInterop::malformedInput_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("outcome");
    // The row's name is also the argument that tells the peer which malformed input to send.
    for (const char* name :
         {"bad-magic", "truncated-header", "size-larger-than-data", "short-size", "props-without-terminator",
          "odd-property-strings", "reserved-abbreviation", "props-longer-than-message", "body-does-not-inflate",
          "first-request-numbered-2", "reply-to-unsent-request", "hang-up-mid-message"})
        QTest::newRow(name) << QString::fromLatin1(name) << "closed";
    // An unknown message type is ignored, and a gzip bomb is refused with
    // error 2: the connection goes on in both.
    QTest::newRow("unknown-type") << "unknown-type"
                                  << "alive";
    QTest::newRow("gzip-bomb") << "gzip-bomb"
                               << "alive";
}

void TestBLIPInterop::malformedInput()
{
    QFETCH(QString, name);
    QFETCH(QString, outcome);
    QProcess peer;
    // The peer waits for the answer it needs; its limit only ends a hang. Under
    // the sanitizers on a loaded machine, refusing the gzip bomb (inflating
    // 64 MiB first) took longer than the peer's usual ten seconds.
    peer.start(python(),
               QStringList{peerScript(), "raw", "--timeout", "120", QString::number(m_listener->port()), name});
    // Longer than the peer's own 120 seconds, so a hang is ended by the peer first.
    QTRY_VERIFY_WITH_TIMEOUT(peer.state() == QProcess::NotRunning, 180000);
    const QByteArray output = peer.readAllStandardOutput();
    const auto lines = jsonLines(output);
    QVERIFY2(!lines.isEmpty(), output + peer.readAllStandardError());
    QCOMPARE(lines.last().value("outcome").toString(), outcome);
    // An "alive" outcome alone would not show that the bomb was refused; the output must also hold
    // the error's domain and code.
    if (name == QLatin1String("gzip-bomb"))
        QVERIFY2(output.contains("[\"BLIP\", 2]"), output);
    // Whatever became of the one connection, the listener must go on serving others.
    QVERIFY(m_listener->isOpen());
}

VARNOTH_TEST_GUILESS_MAIN(TestBLIPInterop)
#include "tst_blip_interop.moc"
