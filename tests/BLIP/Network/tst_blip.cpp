// BLIP between two of our own connections over 127.0.0.1, and against raw
// sockets playing a peer frame by frame: wire format, properties, framing,
// requests and replies both ways, errors, the close handshake, malformed
// input and the size limits, also of what a peer leaves unfinished or idle.

#include "BLIPTestSupport.h"

#include "BLIP/Network/BLIP/BLIPConnection.h"
#include "BLIP/Network/BLIP/BLIPConnectionDelegate.h"
#include "BLIP/Network/BLIP/BLIPDispatcher.h"
#include "BLIP/Network/BLIP/BLIPError.h"
#include "BLIP/Network/BLIP/BLIPListener.h"
#include "BLIP/Network/BLIP/BLIPMutableProperties.h"
#include "BLIP/Network/BLIP/BLIPReader.h"
#include "BLIP/Network/BLIP/BLIPRequest.h"
#include "BLIP/Network/BLIP/BLIPResponse.h"
#include "BLIP/Network/BLIP/BLIPWriter.h"
#include "BLIP/Network/MYUtilities/MYTarget.h"
#include "platform/core/OGException.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/ProcessResources.h"
#include "support/TestPrograms.h"
#include "support/blip/UnfinishedMessages.h"

#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>
#include <algorithm>

namespace {

// Builds text that compresses well and comes out the same on each run, because the generator has
// the fixed seed 7. Whole lines are appended until the size is reached and the last one is then
// cut, so the result is exactly `size` bytes and may end in the middle of a line. A size of 0
// gives an empty array.
QByteArray compressibleBody(qsizetype size)
{
    QByteArray body;
    body.reserve(size);
    QRandomGenerator generator(7);
    while (body.size() < size)
        body += "line " + QByteArray::number(generator.bounded(1000)) + " of a long and repetitive text\n";
    body.truncate(size);
    return body;
}

// Builds one frame by hand: a 12-byte big-endian header with the magic number at offset 0, the
// message number at 4, the flags at 8 and the frame size at 10, then the payload. The size counts
// the header too, so a 2-byte payload gives 14. A `sizeOverride` of 0 or more is written in its
// place, which lets a frame state a size that does not match its bytes.
QByteArray frameBytes(quint32 number, quint16 flags, const QByteArray& payload, int sizeOverride = -1)
{
    QByteArray header(12, '\0');
    qToBigEndian<quint32>(kBLIPFrameHeaderMagicNumber, header.data());
    qToBigEndian<quint32>(number, header.data() + 4);
    qToBigEndian<quint16>(flags, header.data() + 8);
    qToBigEndian<quint16>(quint16(sizeOverride >= 0 ? sizeOverride : payload.size() + 12), header.data() + 10);
    return header + payload;
}

// Runs Python on `script` with `input` on standard input; answers its output.
QByteArray runPython(const QString& script, const QByteArray& input)
{
    // Trimming drops the newline that Python's print adds. It also strips whitespace from the ends
    // of output written as raw bytes, so a caller that expects such output has to trim its own
    // side of the comparison.
    return pythonOutput(script, input).trimmed();
}

} // namespace

// Each test sets up its own connections: connectPair() joins a client to a real listener, while
// openToRawPeer() leaves the far end to the test, which reads and writes the bytes itself. The
// recorders collect the delegate events, the last error and the accepted connections that the
// tests then check. Client, server and test share the event loop, so a result that needs traffic
// is awaited with a QTRY macro, and a plain QCOMPARE states what must already hold.
class TestBLIP : public QObject
{
    Q_OBJECT

    std::unique_ptr<BLIPListener> m_listener;
    // The listener gets this as a bare pointer, and m_handlers is handed to the dispatcher's
    // targets the same way. Both have to outlive the connections that may still call them;
    // cleanup() keeps that order.
    std::unique_ptr<BLIPRecorder> m_serverSide;
    std::unique_ptr<BLIPRecorder> m_clientSide;
    std::unique_ptr<Handlers> m_handlers;
    std::shared_ptr<BLIPConnection> m_client;

    // A listener with the handlers on its dispatcher, and an open client.
    void connectPair();
    // An open client whose peer is a raw socket (`peer`, accepted on `server`).
    std::shared_ptr<BLIPConnection> openToRawPeer(int& server, int& peer);

private slots:
    void init();
    void cleanup();

    // Qt Test pairs a slot with its `_data` slot by name and runs it once for each row, with
    // init() and cleanup() around each run.
    void propertiesEncoding_data();
    void propertiesEncoding();
    void propertiesDecoding_data();
    void propertiesDecoding();
    void firstFrameOnTheWire();
    void framesOfALargeMessage();
    void gzippedBodyIsRealGzip();
    void requestsAndRepliesBothWays();
    void errorReplies();
    void errReplyWithoutCode();
    void closeHandshake();
    void closeRequestDenied();
    void outstandingResponseFailsOnHangUp();
    void malformedFrames_data();
    void malformedFrames();
    void oversizedMessagesAreRefused();
    void unfinishedMessagesAreBounded_data();
    void unfinishedMessagesAreBounded();
    void idlePeersCostLittle();
    void outBoxPlacement();
};

// New recorders and handlers for each run, so that event lists, call counts and accepted
// connections start out empty and tests can use exact counts and indexes such as accepted[0].
void TestBLIP::init()
{
    m_serverSide = std::make_unique<BLIPRecorder>();
    m_clientSide = std::make_unique<BLIPRecorder>();
    m_handlers = std::make_unique<Handlers>();
}

void TestBLIP::cleanup()
{
    // The order matters. The client and the listener are let go first, then the connections that
    // are still alive are closed and the event loop runs until none is left. Only after that are
    // the recorders and handlers destroyed, since a connection that is still closing could
    // otherwise report to an object that is gone.
    m_client.reset();
    m_listener.reset();
    TCPConnection::closeAllWithTimeout(0);
    QTRY_COMPARE_WITH_TIMEOUT(TCPConnection::liveConnectionCount(), 0, 5000);
    m_serverSide.reset();
    m_clientSide.reset();
    m_handlers.reset();
}

void TestBLIP::connectPair()
{
    // Port 0 has the system choose a free port, which the client then asks the listener for. Test
    // programs running at the same time therefore don't compete for a fixed number.
    m_listener = std::make_unique<BLIPListener>(0);
    m_listener->setDelegate(m_serverSide.get());
    auto dispatcher = m_listener->dispatcher();
    Handlers* h = m_handlers.get();
    // addTarget() takes the value before the key: this target gets requests whose Profile property
    // is "echo". A Profile with no target here, such as "nobody" in errorReplies(), ends in a 404
    // reply.
    dispatcher->addTarget(MYTarget::targetWithReceiver(h, "echo"), QStringLiteral("echo"), QStringLiteral("Profile"));
    dispatcher->addTarget(MYTarget::targetWithReceiver(h, "fail"), QStringLiteral("fail"), QStringLiteral("Profile"));
    dispatcher->addTarget(MYTarget::targetWithReceiver(h, "explode"), QStringLiteral("explode"),
                          QStringLiteral("Profile"));
    dispatcher->addTarget(MYTarget::targetWithReceiver(h, "later"), QStringLiteral("later"), QStringLiteral("Profile"));
    dispatcher->addTarget(MYTarget::targetWithReceiver(h, "silent"), QStringLiteral("silent"),
                          QStringLiteral("Profile"));
    QVERIFY_OK(m_listener->open());
    m_client = m_clientSide->watch(TCPConnection::create<BLIPConnection>(loopback(m_listener->port())));
    QVERIFY(m_client);
    m_client->open();
    QTRY_COMPARE(m_client->status(), TCPConnection::kTCP_Open);
    // The client can be open before the listener's side has been accepted and opened. Tests use
    // accepted[0] straight after this helper, so it waits for both ends.
    QTRY_COMPARE(m_serverSide->accepted.size(), size_t(1));
    QTRY_COMPARE(m_serverSide->accepted[0]->status(), TCPConnection::kTCP_Open);
}

// Opens a client to a plain listening socket and hands both descriptors to the caller, who closes
// them. It answers null if the client is not open within 5 seconds; `server` and `peer` have been
// assigned by then too.
std::shared_ptr<BLIPConnection> TestBLIP::openToRawPeer(int& server, int& peer)
{
    quint16 port = 0;
    server = rawListen(0, &port);
    auto client = m_clientSide->watch(TCPConnection::create<BLIPConnection>(loopback(port)));
    client->open();
    // This accept blocks the thread and no events are handled meanwhile, so the connection attempt
    // must already be under way when open() returns. The client's change to open is only seen
    // afterwards, when qWaitFor runs the event loop.
    peer = ::accept(server, nullptr, nullptr);
    if (!QTest::qWaitFor([&] { return client->status() == TCPConnection::kTCP_Open; }, 5000))
        return nullptr;
    return client;
}

// The pairs are listed key first, then value. The packed form is a 2-byte big-endian length
// followed by strings that each end in NUL. The length counts bytes and not characters: "k" with
// an e-acute is 6b 00 c3 a9 00, so 5. Common strings shrink to a one-byte code: 01 00 04 00 holds
// Content-Type and its text/plain value in 4 bytes.
void TestBLIP::propertiesEncoding_data()
{
    QTest::addColumn<QStringList>("pairs");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("empty") << QStringList() << QByteArray("0000");
    QTest::newRow("abbreviated both") << QStringList{"Content-Type", "text/plain; charset=UTF-8"}
                                      << QByteArray("000401000400");
    QTest::newRow("plain strings") << QStringList{"a", "b"} << QByteArray("000461006200");
    QTest::newRow("abbreviated value only") << QStringList{"Kind", "text/xml"} << QByteArray("00074b696e64000500");
    QTest::newRow("UTF-8") << QStringList{"k", QString::fromUtf8("\xc3\xa9")} << QByteArray("00056b00c3a900");
}

void TestBLIP::propertiesEncoding()
{
    QFETCH(QStringList, pairs);
    QFETCH(QByteArray, hex);
    BLIPMutableProperties properties;
    // setValue() takes the value first and the key second, the reverse of the order in the list.
    for (int i = 0; i + 1 < pairs.size(); i += 2)
        properties.setValue(pairs[i + 1], pairs[i]);
    const auto encoded = properties.encodedData();
    QVERIFY(encoded.has_value());
    QCOMPARE(encoded->toHex(), hex);
    // And back: the packed form holds the same pairs.
    qsizetype used = 0;
    const auto decoded = BLIPProperties::propertiesWithEncodedData(*encoded, &used);
    QVERIFY(decoded);
    // The decoder reports the bytes it consumed, including the 2-byte length, so for a complete
    // block this equals the size of the whole encoding.
    QCOMPARE(used, encoded->size());
    QCOMPARE(decoded->allProperties(), properties.allProperties());

    // The length field has 16 bits and so ends at 65,535. Here the strings take 2 + 70,001 =
    // 70,003 bytes, and encoding has to give no value instead of a length that has wrapped round.
    BLIPMutableProperties huge;
    huge.setValue(QString(70000, QLatin1Char('v')), QStringLiteral("k"));
    QVERIFY(!huge.encodedData().has_value());
}

// `used` has three kinds of result: a positive number is the bytes consumed, 0 means that more
// data is needed, and -1 means that no further data could make the block valid. In "waits for the
// rest" the length says 5 but only 3 bytes follow, hence 0. In "odd string count" the 6 announced
// bytes are present but hold three strings, so the last key has no value, hence -1.
void TestBLIP::propertiesDecoding_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<int>("used");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("empty set") << QByteArray("0000") << 2 << "x" << QString();
    QTest::newRow("one byte") << QByteArray("00") << 0 << "" << QString();
    QTest::newRow("waits for the rest") << QByteArray("0005616200") << 0 << "" << QString();
    QTest::newRow("odd string count") << QByteArray("0006610062006300") << -1 << "" << QString();
    QTest::newRow("reserved code 0x0A") << QByteArray("00040a006100") << -1 << "" << QString();
    QTest::newRow("blank is ordinary") << QByteArray("000420006100") << 6 << " "
                                       << "a";
    QTest::newRow("no final NUL") << QByteArray("0003616262") << -1 << "" << QString();
    // The block sets x to 1 and then to 2. Its 8 bytes of strings and the 2-byte length make the
    // 10 bytes used.
    QTest::newRow("last duplicate wins") << QByteArray("000878003100780032 00").replace(" ", "") << 10 << "x"
                                         << "2";
    QTest::newRow("abbreviated key") << QByteArray("000402006200") << 6 << "Profile"
                                     << "b";
}

void TestBLIP::propertiesDecoding()
{
    QFETCH(QByteArray, hex);
    QFETCH(int, used);
    QFETCH(QString, key);
    QFETCH(QString, value);
    // No row expects 99, so a decoder that left the length untouched would fail the comparison.
    qsizetype usedLength = 99;
    const auto properties = BLIPProperties::propertiesWithEncodedData(QByteArray::fromHex(hex), &usedLength);
    QCOMPARE(int(usedLength), used);
    QCOMPARE(properties != nullptr, used > 0);
    if (properties)
        QCOMPARE(properties->valueOfProperty(key), value);
    // Two bytes used means a block with no strings. The comparison is of pointers: decoding it
    // must hand out the same object as BLIPProperties::properties(), not another empty set.
    if (used == 2)
        QCOMPARE(properties, BLIPProperties::properties());
}

// The smallest request there is: no body and no properties still takes 14 bytes, 12 of header and
// 2 for a properties length of zero.
void TestBLIP::firstFrameOnTheWire()
{
    int server = -1, peer = -1;
    auto client = openToRawPeer(server, peer);
    QVERIFY(client);
    auto response = client->sendRequest(client->request());
    QVERIFY(response);
    QByteArray frame;
    // The comma expression reads whatever has arrived and then tests the total. QTRY_VERIFY
    // evaluates it again and again and runs the event loop in between, which gives the client its
    // turn to write. The same pattern is used for the other raw reads in these tests.
    QTRY_VERIFY((frame += rawReadSome(peer, 64, 0), frame.size() >= 14));
    QCOMPARE(frame.size(), 14);
    // The magic first, then number 1, no flags, size 14, and "00 00" properties.
    QCOMPARE(frame.toHex(' '), QByteArray("9b 34 f2 06 00 00 00 01 00 00 00 0e 00 00"));
    // Read by a parser nobody here wrote.
    QCOMPARE(runPython(QStringLiteral("import struct,sys; d=sys.stdin.buffer.read(); "
                                      "print('%08X %d %d %d' % struct.unpack('>IIHH', d[:12]))"),
                       frame),
             QByteArray("9B34F206 1 0 14"));
    ::close(peer);
    ::close(server);
}

void TestBLIP::framesOfALargeMessage()
{
    int server = -1, peer = -1;
    auto client = openToRawPeer(server, peer);
    QVERIFY(client);

    // 98 bytes of strings after the 2-byte length: a 100-byte properties block.
    auto request =
        client->requestWithBody(QByteArray(20000, 'b'), {{QStringLiteral("k"), QString(95, QLatin1Char('v'))}});
    client->sendRequest(request);
    // The encoded message is 20,100 bytes. The first frame is full at 16,384 bytes and carries
    // 16,372 of them after its header; the second carries the other 3,728 and is 3,740 bytes long.
    // Together that is 20,124, the encoded size plus two headers of 12.
    const qsizetype encoded = 100 + 20000;
    QByteArray wire;
    QTRY_VERIFY((wire += rawReadSome(peer, 1 << 20, 0), wire.size() >= encoded + 24));
    QCOMPARE(wire.size(), encoded + 24);
    const auto flags1 = qFromBigEndian<quint16>(wire.constData() + 8);
    const auto size1 = qFromBigEndian<quint16>(wire.constData() + 10);
    QCOMPARE(size1, quint16(16384));
    QVERIFY(flags1 & kBLIP_MoreComing);
    // A frame's size includes its header, so adding it to the start of one frame gives the start
    // of the next.
    const char* second = wire.constData() + size1;
    QCOMPARE(qFromBigEndian<quint32>(second), kBLIPFrameHeaderMagicNumber);
    // Both frames carry the message's number, which is how a receiver puts them together. The flag
    // for more to come is set on the first and clear on the last.
    QCOMPARE(qFromBigEndian<quint32>(second + 4), quint32(1));
    QVERIFY(!(qFromBigEndian<quint16>(second + 8) & kBLIP_MoreComing));
    QCOMPARE(qFromBigEndian<quint16>(second + 10), quint16(encoded - (16384 - 12) + 12));
    // The properties block opens the first frame's payload. Its length, 0x62 or 98, is "k" with
    // its NUL and 95 letters with theirs, without the 2 bytes of the length itself.
    QCOMPARE(wire.mid(12, 2).toHex(), QByteArray("0062"));
    ::close(peer);
    ::close(server);
}

void TestBLIP::gzippedBodyIsRealGzip()
{
    int server = -1, peer = -1;
    auto client = openToRawPeer(server, peer);
    QVERIFY(client);
    const QByteArray body = compressibleBody(3000);
    auto request = client->requestWithBody(body);
    request->setCompressed(true);
    client->sendRequest(request);
    QByteArray wire;
    // The size field sits at offset 10, so it may only be read once enough bytes are there; the
    // loop then waits until the frame is as long as that field says. The compressed message fits
    // in a single frame, so one header is enough to go by.
    QTRY_VERIFY((wire += rawReadSome(peer, 1 << 20, 0),
                 wire.size() >= 14 && wire.size() >= qFromBigEndian<quint16>(wire.constData() + 10)));
    QVERIFY(qFromBigEndian<quint16>(wire.constData() + 8) & kBLIP_Compressed);
    // Less than half of the 3,000 bytes went out, so the body was really compressed and not merely
    // flagged.
    QVERIFY(wire.size() < 1500);
    // Python's gzip reads the body part (after the "00 00" properties).
    const QByteArray inflated = runPython(QStringLiteral("import gzip,sys; d=sys.stdin.buffer.read(); "
                                                         "sys.stdout.buffer.write(gzip.decompress(d[14:]))"),
                                          wire);
    // Trimmed because runPython() trims the output it is compared with.
    QCOMPARE(inflated, body.trimmed());
    ::close(peer);
    ::close(server);
}

// Sends a compressible and an incompressible body from both ends at once over one connection, then
// tries replies that are empty, suppressed or late.
void TestBLIP::requestsAndRepliesBothWays()
{
    connectPair();
    auto server = m_serverSide->accepted[0];
    // The client's side answers with its own dispatcher.
    Handlers clientHandlers;
    m_client->dispatcher()->addTarget(MYTarget::targetWithReceiver(&clientHandlers, "echo"), QStringLiteral("echo"),
                                      QStringLiteral("Profile"));

    const QByteArray big = compressibleBody(3 * 1024 * 1024 + 17);
    // Random bytes don't compress, so this body stays large on the wire even with compression on.
    // The generator fills 32-bit words: 614,400 bytes are 153,600 of them with nothing left over,
    // so no byte stays uninitialized.
    QByteArray random(600 * 1024, Qt::Uninitialized);
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);

    int completed = 0;
    // The target captures `completed` by reference and is given only to the client's two requests,
    // hence the count of 2 although there are four replies.
    auto counter = MYTarget::targetWithFunction(this, QStringLiteral("done:"), [&](QObject*) {
        ++completed;
        return QVariant();
    });
    std::vector<std::shared_ptr<BLIPResponse>> replies;
    // Replies are stored as client big, server big, client random, server random. The checks below
    // rely on it: indexes under 2 hold the big body, and indexes 0 and 2 are the client's first
    // and second requests.
    for (const QByteArray& body : {big, random}) {
        auto request =
            m_client->requestWithBody(body, {{QStringLiteral("Profile"), QStringLiteral("echo")},
                                             {QStringLiteral("Tag"), QStringLiteral("c%1").arg(body.size())}});
        request->setCompressed(true);
        replies.push_back(request->sendWithCallback(counter));
        auto back = server->requestWithBody(body, {{QStringLiteral("Profile"), QStringLiteral("echo")}});
        back->setCompressed(true);
        replies.push_back(server->sendRequest(back));
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(replies.begin(), replies.end(), [](const auto& r) { return r->complete(); }),
                             20000);
    QCOMPARE(completed, 2);
    QCOMPARE(m_handlers->calls, 2);
    QCOMPARE(clientHandlers.calls, 2);
    for (size_t i = 0; i < replies.size(); ++i) {
        QVERIFY2(replies[i]->error().isNull(), qPrintable(replies[i]->error().debugDescription()));
        QVERIFY(replies[i]->compressed());
        QCOMPARE(replies[i]->body(), i < 2 ? big : random);
    }
    QCOMPARE(replies[0]->valueOfProperty(QStringLiteral("Tag")), QStringLiteral("c%1").arg(big.size()));
    QCOMPARE(replies[0]->number(), quint32(1));
    // The client's second request is number 2 although the server sent one in between: each end
    // numbers its own requests from 1.
    QCOMPARE(replies[2]->number(), quint32(2));

    // A handled request without an answer gets an empty reply; noreply gets none.
    auto empty =
        m_client->sendRequest(m_client->requestWithBody("x", {{QStringLiteral("Profile"), QStringLiteral("silent")}}));
    auto quiet = m_client->requestWithBody("y", {{QStringLiteral("Profile"), QStringLiteral("silent")}});
    quiet->setNoReply(true);
    QCOMPARE(m_client->sendRequest(quiet), nullptr);
    QTRY_VERIFY(empty->complete());
    QVERIFY(empty->error().isNull());
    QVERIFY(empty->body().isEmpty());
    // Two echoes and two silent requests make 4. The request sent with noreply brings nothing back
    // to wait for, so the handler count is the only sign that it arrived.
    QTRY_COMPARE(m_handlers->calls, 4);

    // A deferred answer arrives when the handler gives it.
    auto deferred =
        m_client->sendRequest(m_client->requestWithBody("z", {{QStringLiteral("Profile"), QStringLiteral("later")}}));
    QTRY_VERIFY(m_handlers->deferred != nullptr);
    // An answer sent without the handler would be here before the answer
    // to a request sent after it.
    auto after =
        m_client->sendRequest(m_client->requestWithBody("w", {{QStringLiteral("Profile"), QStringLiteral("silent")}}));
    QTRY_VERIFY(after->complete());
    QVERIFY(!deferred->complete());
    // The request is answered long after its handler returned, through the response object that
    // the handler kept.
    m_handlers->deferred->respondWithString(QStringLiteral("at last"));
    QTRY_VERIFY(deferred->complete());
    QCOMPARE(deferred->bodyString(), QStringLiteral("at last"));
    QCOMPARE(deferred->contentType(), QStringLiteral("text/plain; charset=UTF-8"));
}

void TestBLIP::errorReplies()
{
    connectPair();
    struct Case
    {
        QString profile;
        QString domain;
        qint64 code;
        QString text;
    };
    // Three ways for a request to fail: no target for its Profile, an error the handler gives with
    // its own domain and code, and a handler that ends in BLIP 501 with its text passed on. An
    // empty `text` means that the description is not compared.
    const Case cases[] = {
        {QStringLiteral("nobody"), QStringLiteral("BLIP"), 404, QStringLiteral("No handler was found")},
        {QStringLiteral("fail"), QStringLiteral("Test"), 42, QString()},
        {QStringLiteral("explode"), QStringLiteral("BLIP"), 501, QStringLiteral("handler exploded")},
    };
    for (const Case& c : cases) {
        auto response = m_client->sendRequest(m_client->requestWithBody("?", {{QStringLiteral("Profile"), c.profile}}));
        QTRY_VERIFY(response->complete());
        const Error error = response->error();
        QCOMPARE(error.domain(), c.domain);
        QCOMPARE(error.code(), c.code);
        if (!c.text.isEmpty())
            QCOMPARE(error.localizedDescription(), c.text);
        QVERIFY(response->body().isEmpty());
    }
    auto fail =
        m_client->sendRequest(m_client->requestWithBody("?", {{QStringLiteral("Profile"), QStringLiteral("fail")}}));
    QTRY_VERIFY(fail->complete());
    // An error's user info travels with the reply too, not just its domain and code.
    QCOMPARE(fail->error().userInfoValue(QStringLiteral("Why")).toString(), QStringLiteral("because"));
    // The connection goes on after every error reply.
    QCOMPARE(m_client->status(), TCPConnection::kTCP_Open);
}

void TestBLIP::errReplyWithoutCode()
{
    int server = -1, peer = -1;
    auto client = openToRawPeer(server, peer);
    QVERIFY(client);
    auto response = client->sendRequest(client->request());
    QByteArray wire;
    // The request has to be on the wire before the reply is written. Otherwise number 1 might not
    // have been given out yet, and the reply would count as one to an unsent request.
    QTRY_VERIFY((wire += rawReadSome(peer, 64, 0), wire.size() >= 14));
    QVERIFY(rawWriteAll(peer, frameBytes(1, kBLIP_ERR, QByteArray::fromHex("0000"))));
    QTRY_VERIFY(response->complete());
    QCOMPARE(response->error().domain(), QStringLiteral("BLIP"));
    // With no properties in the error reply there is no domain and no code to read, so the client
    // fills in BLIP and 599.
    QCOMPARE(response->error().code(), qint64(599));
    // A second reply to request 1 is ignored; one to request 5 is bogus.
    QVERIFY(rawWriteAll(peer, frameBytes(1, kBLIP_RPY, QByteArray::fromHex("0000"))));
    // A request of the peer's after it: the client answers it once it has
    // read the reply before it.
    QVERIFY(rawWriteAll(peer, frameBytes(1, kBLIP_MSG, QByteArray::fromHex("0000"))));
    QByteArray answer;
    QTRY_VERIFY((answer += rawReadSome(peer, 64, 0), answer.size() >= 12));
    QCOMPARE(client->status(), TCPConnection::kTCP_Open);
    // Number 1 was given out, so a late second reply to it is tolerated. The client sent just one
    // request, so 5 was never given out and the connection is dropped with an error.
    QVERIFY(rawWriteAll(peer, frameBytes(5, kBLIP_RPY, QByteArray::fromHex("0000"))));
    QTRY_COMPARE(client->status(), TCPConnection::kTCP_Disconnected);
    QCOMPARE(m_clientSide->lastError.code(), qint64(kBLIPError_BadData));
    QCOMPARE(m_clientSide->lastError.localizedDescription(), QStringLiteral("Bogus message number 5 in response"));
    ::close(peer);
    ::close(server);
}

void TestBLIP::closeHandshake()
{
    connectPair();
    auto server = m_serverSide->accepted[0];
    // A 200,000-byte body takes many frames, and no event has been handled between this line and
    // close(), so the exchange is still unfinished when the close begins.
    auto pending = m_client->sendRequest(
        m_client->requestWithBody(compressibleBody(200000), {{QStringLiteral("Profile"), QStringLiteral("echo")}}));
    m_client->close();
    QCOMPARE(m_client->status(), TCPConnection::kTCP_Closing);
    // No new requests once closing.
    QCOMPARE(m_client->sendRequest(m_client->request()), nullptr);
    // Closed is the orderly end, reached when both sides have agreed. A connection that was cut
    // off or failed ends as kTCP_Disconnected instead, as the malformed input tests expect.
    QTRY_COMPARE(m_client->status(), TCPConnection::kTCP_Closed);
    QTRY_COMPARE(server->status(), TCPConnection::kTCP_Closed);
    // The request sent before the close still got its answer.
    QVERIFY(pending->complete());
    // Checked without waiting: the answer has to be complete by the time the connection reports
    // that it is closed.
    QVERIFY(pending->error().isNull());
    QCOMPARE(pending->body().size(), 200000);
    QVERIFY(m_clientSide->lastError.isNull());
    QVERIFY(m_serverSide->lastError.isNull());
    // Only the side that is asked sees a closeRequest event. The client, which asked, goes from
    // open to close.
    QCOMPARE(m_serverSide->events,
             (QStringList{QStringLiteral("open"), QStringLiteral("closeRequest"), QStringLiteral("close")}));
    QCOMPARE(m_clientSide->events, (QStringList{QStringLiteral("open"), QStringLiteral("close")}));
}

void TestBLIP::closeRequestDenied()
{
    connectPair();
    // The recorder acts as the server's delegate and decides on the close, so this has to be set
    // before the client asks.
    m_serverSide->allowClose = false;
    m_client->close();
    QTRY_COMPARE(m_clientSide->events.count(QStringLiteral("closeRefused")), 1);
    QCOMPARE(m_clientSide->closeRequestError.code(), qint64(403));
    QCOMPARE(m_clientSide->closeRequestError.localizedDescription(), QStringLiteral("Close request denied"));
    // close() had moved the client to closing, where sendRequest() gives null. The refusal has to
    // bring it back to open, which the request below confirms by getting a response and its echo.
    QCOMPARE(m_client->status(), TCPConnection::kTCP_Open);
    // Still usable both ways.
    auto response = m_client->sendRequest(
        m_client->requestWithBody("again", {{QStringLiteral("Profile"), QStringLiteral("echo")}}));
    QVERIFY(response);
    QTRY_VERIFY(response->complete());
    QCOMPARE(response->body(), QByteArray("again"));
}

void TestBLIP::outstandingResponseFailsOnHangUp()
{
    connectPair();
    bool targetRan = false;
    auto request = m_client->requestWithBody("wait", {{QStringLiteral("Profile"), QStringLiteral("later")}});
    auto response =
        request->sendWithCallback(MYTarget::targetWithFunction(this, QStringLiteral("ran:"), [&](QObject* sender) {
            // The target is called with the response as sender. The cast gives null for any other
            // object, so the flag shows both that the target ran and what it was given.
            targetRan = qobject_cast<BLIPResponse*>(sender) != nullptr;
            return QVariant();
        }));
    // Waits until the handler holds the request, so that the response is certainly outstanding
    // when the server hangs up.
    QTRY_VERIFY(m_handlers->deferred != nullptr);
    // disconnect() drops the connection without the close handshake, so nobody waits for the
    // answer. The client then has to complete the response itself, with an error.
    m_serverSide->accepted[0]->disconnect();
    QTRY_VERIFY(response->complete());
    QVERIFY(targetRan);
    QVERIFY(!response->error().isNull());
    QTRY_COMPARE(m_client->status(), TCPConnection::kTCP_Disconnected);
    // The handler's late answer finds no connection and goes nowhere, quietly.
    m_handlers->deferred->respondWithString(QStringLiteral("too late"));
}

// `hangUp` says whether the peer stops sending after its input. Rows that need it hold a beginning
// that could still turn out valid, so only the end of the stream makes them an error, ECONNRESET.
// The others have to be refused on their bytes alone: code 1 for a header that makes no sense,
// code 2 for a frame whose content or number is wrong. An empty message means that only the code
// is compared.
void TestBLIP::malformedFrames_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("hangUp");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("message");
    const QByteArray empty = QByteArray::fromHex("0000");
    QByteArray badMagic = frameBytes(1, 0, empty);
    qToBigEndian<quint32>(0x12345678, badMagic.data());
    QTest::newRow("bad magic") << badMagic << false << qint64(1) << "Incorrect magic number (12345678 not 9B34F206)";
    QTest::newRow("size 11") << frameBytes(1, 0, {}, 11) << false << qint64(1) << "Length is impossibly short";
    QTest::newRow("truncated header") << frameBytes(1, 0, empty).left(7) << true << qint64(ECONNRESET) << QString();
    // The header announces 1,000 bytes but just 34 are sent: 12 of header, 2 of properties and 20
    // of body.
    QTest::newRow("size beyond the data")
        << frameBytes(1, 0, empty + QByteArray(20, 'x'), 1000) << true << qint64(ECONNRESET) << QString();
    QTest::newRow("first request numbered 2")
        << frameBytes(2, 0, empty) << false << qint64(2) << "Received bad request frame #2 (next is #1)";
    QTest::newRow("properties without final NUL")
        << frameBytes(1, 0, QByteArray::fromHex("0003616201")) << false << qint64(2) << "Couldn't parse message frame";
    QTest::newRow("reserved abbreviation")
        << frameBytes(1, 0, QByteArray::fromHex("00020a00")) << false << qint64(2) << "Couldn't parse message frame";
    // The properties length is 0x40, or 64, with 4 bytes behind it. The decoder alone would ask
    // for more data, but the message is complete, so nothing more can come and it is an error.
    QTest::newRow("properties longer than message") << frameBytes(1, 0, QByteArray::fromHex("004061626300")) << false
                                                    << qint64(2) << "Couldn't parse message frame";
    QTest::newRow("body does not inflate") << frameBytes(1, kBLIP_Compressed, empty + "this is not gzip") << false
                                           << qint64(2) << "Couldn't parse message frame";
    QTest::newRow("reply to an unsent request")
        << frameBytes(7, kBLIP_RPY, empty) << false << qint64(2) << "Bogus message number 7 in response";
    // This frame is whole, but its flag promises another one. Hanging up between two frames of a
    // message is an error just as it is inside a frame.
    QTest::newRow("hang-up mid-message") << frameBytes(1, kBLIP_MoreComing, empty + QByteArray(100, 'y')) << true
                                         << qint64(ECONNRESET) << QString();
}

void TestBLIP::malformedFrames()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, hangUp);
    QFETCH(qint64, code);
    QFETCH(QString, message);
    connectPair();
    // connectPair() is used for its listener here. Its client is dropped and its close awaited, so
    // that the events and the last error checked below come from the raw peer, which is
    // accepted[1].
    m_client->disconnect();
    QTRY_COMPARE(m_serverSide->events.count(QStringLiteral("close")), 1);
    m_serverSide->events.clear();

    const int peer = rawConnect(m_listener->port());
    QTRY_COMPARE(m_serverSide->accepted.size(), size_t(2));
    auto server = m_serverSide->accepted[1];
    QTRY_COMPARE(server->status(), TCPConnection::kTCP_Open);
    QVERIFY(rawWriteAll(peer, input));
    // Only the sending half is shut: the server sees the end of the input, while the peer can
    // still read and notice the server closing.
    if (hangUp)
        ::shutdown(peer, SHUT_WR);
    QTRY_COMPARE(server->status(), TCPConnection::kTCP_Disconnected);
    QCOMPARE(m_serverSide->lastError.code(), code);
    if (!message.isEmpty()) {
        QCOMPARE(m_serverSide->lastError.domain(), QStringLiteral("BLIP"));
        QCOMPARE(m_serverSide->lastError.localizedDescription(), message);
    }
    bool eof = false;
    // The server must really close the socket and not just change its status; the peer sees that
    // as end of file.
    QTRY_VERIFY((rawReadSome(peer, 1 << 16, 0, &eof), eof));
    ::close(peer);
    // The listener goes on accepting.
    QVERIFY(m_listener->isOpen());
}

void TestBLIP::oversizedMessagesAreRefused()
{
    connectPair();
    // Too large on the wire, and a small body that inflates beyond the limit.
    auto plain = m_client->requestWithBody(QByteArray(kBLIPMaxIncomingMessageSize + 1, 'p'),
                                           {{QStringLiteral("Profile"), QStringLiteral("echo")}});
    // One byte over the limit, like the plain body, but zeros compress to very little. The size on
    // the wire gives no hint, so the limit has to hold while inflating too.
    auto bomb = m_client->requestWithBody(QByteArray(kBLIPMaxIncomingMessageSize + 1, '\0'),
                                          {{QStringLiteral("Profile"), QStringLiteral("echo")}});
    bomb->setCompressed(true);
    for (const auto& request : {plain, bomb}) {
        auto response = m_client->sendRequest(request);
        QTRY_VERIFY_WITH_TIMEOUT(response->complete(), 30000);
        QCOMPARE(response->error().domain(), QStringLiteral("BLIP"));
        QCOMPARE(response->error().code(), qint64(kBLIPError_BadData));
        // The refusal comes before dispatch, so the handler never sees an oversized request.
        QCOMPARE(m_handlers->calls, 0);
        // The connection stays healthy.
        auto small = m_client->sendRequest(
            m_client->requestWithBody("ok", {{QStringLiteral("Profile"), QStringLiteral("echo")}}));
        QTRY_VERIFY(small->complete());
        QCOMPARE(small->body(), QByteArray("ok"));
        // The small request above was counted as a call. Without this the second round would find
        // 1 where it expects 0.
        m_handlers->calls = 0;
    }
    // A reply that is too large fails locally and the connection goes on too.
    auto server = m_serverSide->accepted[0];
    Handlers clientHandlers;
    m_client->dispatcher()->addTarget(MYTarget::targetWithReceiver(&clientHandlers, "echo"), QStringLiteral("echo"),
                                      QStringLiteral("Profile"));
    // The same inflating body sent the other way, as a request from the server. Its response must
    // end in BadData while both ends stay open.
    auto back = server->requestWithBody(QByteArray(kBLIPMaxIncomingMessageSize + 1, '\0'),
                                        {{QStringLiteral("Profile"), QStringLiteral("echo")}});
    back->setCompressed(true);
    auto refused = server->sendRequest(back);
    QTRY_VERIFY_WITH_TIMEOUT(refused->complete(), 30000);
    QCOMPARE(refused->error().code(), qint64(kBLIPError_BadData));
    QCOMPARE(server->status(), TCPConnection::kTCP_Open);
    QCOMPARE(m_client->status(), TCPConnection::kTCP_Open);
}

// Each row runs into a different bound. In the first, 3,000 bodies of 100 bytes are only 300,000
// bytes in total, so the number of open messages ends it. In the second the limit is 204,800
// bytes: three bodies of 60,000 stay below it and a fourth passes it, so the bytes held end it.
void TestBLIP::unfinishedMessagesAreBounded_data()
{
    QTest::addColumn<qint64>("limit"); // the message limit of the listener
    QTest::addColumn<int>("bodyBytes");
    QTest::addColumn<QString>("message");
    QTest::newRow("many small ones") << kBLIPMaxIncomingMessageSize << 100 << "Too many unfinished messages";
    QTest::newRow("a few large ones") << qint64(200 * 1024) << 60000 << "Unfinished messages hold too much";
}

void TestBLIP::unfinishedMessagesAreBounded()
{
    QFETCH(qint64, limit);
    QFETCH(int, bodyBytes);
    QFETCH(QString, message);
    connectPair();
    m_client->disconnect();
    QTRY_COMPARE(m_serverSide->events.count(QStringLiteral("close")), 1);
    // Set before the raw peer connects, so that its connection is accepted under this limit.
    m_listener->setMaxIncomingMessageSize(limit);

    // 3,000 messages begun and never ended: 180 MB of them in large frames.
    QVERIFY(ProcessResources::resetPeakResident());
    // The peak was reset just before, so memory that earlier tests used for their large bodies
    // doesn't count towards the growth.
    const qint64 before = ProcessResources::residentKB();
    const int peer = UnfinishedMessages::connectTo(m_listener->port());
    QVERIFY(peer >= 0);
    QTRY_COMPARE(m_serverSide->accepted.size(), size_t(2));
    auto server = m_serverSide->accepted[1];
    {
        // The flood works on `peer`, so its block ends before the descriptor is closed. The
        // shutdown comes while the flood still exists, so that it can't stay blocked writing to a
        // server that has stopped reading.
        UnfinishedMessages flood(peer, 3000, bodyBytes);
        QTRY_COMPARE_WITH_TIMEOUT(server->status(), TCPConnection::kTCP_Disconnected, 60000);
        ::shutdown(peer, SHUT_RDWR);
    }
    ::close(peer);
    QCOMPARE(m_serverSide->lastError.domain(), QStringLiteral("BLIP"));
    QCOMPARE(m_serverSide->lastError.localizedDescription(), message);
    // The peak is used and not the current figure, because the memory may already be free again
    // after the disconnect. Less than 4 MB may be added, against the 180 MB that the large frames
    // would bring.
    const qint64 grownKB = ProcessResources::peakResidentKB() - before;
    QVERIFY2(grownKB < 4 * 1024, qPrintable(QStringLiteral("grew by %1 kB").arg(grownKB)));
    QVERIFY(m_listener->isOpen());
}

void TestBLIP::idlePeersCostLittle()
{
    // Each peer sends the first byte of a frame and then nothing: its reader
    // holds what came, not room for whole frames.
    m_listener = std::make_unique<BLIPListener>(0);
    m_listener->setDelegate(m_serverSide.get());
    QVERIFY_OK(m_listener->open());
    constexpr int Peers = 200;
    // Taken after the listener has opened, so its own cost is not charged to the peers.
    const qint64 before = ProcessResources::residentKB();
    std::vector<int> peers;
    for (int i = 0; i < Peers; ++i) {
        peers.push_back(rawConnect(m_listener->port()));
        QVERIFY(peers.back() >= 0);
        // 9B is the first byte of the magic number, so the reader has no ground to refuse it and
        // goes on waiting for the rest.
        QVERIFY(rawWriteAll(peers.back(), QByteArray(1, '\x9B')));
    }
    // Memory is measured only when every accepted reader holds its byte. The count is tested
    // first, because all_of is true for an empty list and would end the wait at once.
    QTRY_VERIFY_WITH_TIMEOUT(m_serverSide->accepted.size() == size_t(Peers)
                                 && std::all_of(m_serverSide->accepted.begin(), m_serverSide->accepted.end(),
                                                [](const auto& server) { return server->blipReader()->isBusy(); }),
                             30000);
    const qint64 grownKB = ProcessResources::residentKB() - before;
    for (const int peer : peers)
        ::close(peer);
    // The bound is 32 kB a peer, 6,400 kB for the 200. The descriptors are closed before this
    // check, so a failure here doesn't leave them open.
    QVERIFY2(grownKB < Peers * 32, qPrintable(QStringLiteral("%1 peers took %2 kB").arg(Peers).arg(grownKB)));
}

void TestBLIP::outBoxPlacement()
{
    // A connection that never opens: its writer only queues.
    auto connection = TCPConnection::create<BLIPConnection>(loopback(1));
    auto writer = connection->blipWriter();
    // `bytesToWrite` works as a switch: above 0, one frame is written and the message counts as
    // started; 0 leaves it unstarted. Encoding has to come before that frame. The second argument
    // of _queueMessage() below says whether the message is new to the queue.
    auto make = [&](const char* name, bool urgent, qint64 bytesToWrite) {
        auto request =
            connection->requestWithBody(QByteArray(40000, 'm'), {{QStringLiteral("Name"), QString::fromLatin1(name)}});
        request->setUrgent(urgent);
        request->_encode();
        if (bytesToWrite > 0)
            request->_writeFrameTo(*writer, kBLIPDefaultFrameSize);
        return std::static_pointer_cast<BLIPMessage>(request);
    };
    auto names = [&] {
        QStringList list;
        for (const auto& message : writer->outBox())
            list << message->valueOfProperty(QStringLiteral("Name"));
        return list;
    };
    writer->_queueMessage(make("A", false, 1), false);
    writer->_queueMessage(make("B", false, 0), true);
    writer->_queueMessage(make("U", true, 0), true);
    // U is urgent but still goes behind B, because neither has started. A receiver refuses
    // requests whose first frames arrive out of number order, so a new message must not overtake
    // an unstarted one.
    QCOMPARE(names(), (QStringList{"A", "B", "U"}));

    auto writer2 = TCPConnection::create<BLIPConnection>(loopback(1))->blipWriter();
    // Both lambdas capture `writer` by reference, so from here on they work on the second writer
    // and its empty queue.
    writer = writer2;
    writer->_queueMessage(make("A", false, 1), false);
    writer->_queueMessage(make("U1", true, 1), false);
    writer->_queueMessage(make("B", false, 1), false);
    writer->_queueMessage(make("C", false, 1), false);
    writer->_queueMessage(make("U2", true, 0), true);
    // Everything queued before U2 has started, so U2 may overtake. It goes behind the last urgent
    // message, U1, and leaves one ordinary message between them: after B and before C. That way
    // urgent traffic can't starve the rest.
    QCOMPARE(names(), (QStringList{"A", "U1", "B", "U2", "C"}));
    writer->_queueMessage(make("N", false, 0), true);
    QCOMPARE(names().last(), QStringLiteral("N"));
    // An urgent one never displaces the head.
    writer->_queueMessage(make("U3", true, 1), false);
    QCOMPARE(names().first(), QStringLiteral("A"));
}

// The Q_OBJECT class is defined in this source file, so its moc output has to be included here as
// well; without it the class would have no meta-object and Qt Test no slots to run.
VARNOTH_TEST_GUILESS_MAIN(TestBLIP)
#include "tst_blip.moc"
