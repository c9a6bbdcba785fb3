// TCP connections and listeners over 127.0.0.1: the status machine, the order
// of delegate calls, partial writes, port retry, and peers that hang up.

#include "NetworkTestSupport.h"

#include "BLIP/Network/TCP/TCPReader.h"
#include "BLIP/Network/TCP/TCPWriter.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QRandomGenerator>
#include <QtTest>
#include <algorithm>

namespace {

// Echoes every byte it reads back through its writer.
class EchoReader : public TCPReader
{
public:
    using TCPReader::TCPReader;
    // Grows with all that was read, whether or not it is echoed, so tests can compare it with what
    // was sent.
    QByteArray received;

protected:
    // Takes at most 64 KiB per call, so a longer message is put together in received over several
    // calls. A count of zero or less carries no data, so nothing is recorded or echoed.
    void _canRead() override
    {
        char buffer[65536];
        const qint64 n = read(buffer, sizeof buffer);
        if (n <= 0)
            return;
        received.append(buffer, n);
        // The writer may already be gone, hence the test. QByteArray copies the bytes, which lets
        // them outlive this stack buffer.
        if (echo)
            if (auto w = writer())
                w->writeData(QByteArray(buffer, n));
    }

public:
    // On by default for the server's side. A client that uses this reader must turn it off, or the
    // two ends would send the same bytes back and forth without end.
    bool echo = true;
};

class EchoConnection : public TCPConnection
{
public:
    using TCPConnection::TCPConnection;
    // The cast holds because makeReader() below creates nothing but EchoReader. The result is null
    // when the connection has no reader, as after a disconnect.
    EchoReader* echoReader() const { return static_cast<EchoReader*>(reader().get()); }

protected:
    // shared_from_this() needs an object that a shared_ptr already owns, so this must not run from
    // the constructor; connections are made through TCPConnection::create().
    std::shared_ptr<TCPReader> makeReader() override
    {
        return std::make_shared<EchoReader>(shared_from_this(), socketHandle());
    }
};

class EchoListener : public TCPListener
{
public:
    using TCPListener::TCPListener;
    // Copied into each connection as it is accepted, so a change affects later peers only and must
    // be made before the peer connects.
    bool echo = true;

protected:
    // Replaces the plain connection for an accepted socket, so that the server's side gets an
    // EchoReader. Creation can fail, and null is then returned to the caller.
    std::shared_ptr<TCPConnection> makeConnection(int socket) override
    {
        auto connection = TCPConnection::create<EchoConnection>(socket, true, this);
        if (connection)
            connection->echoReader()->echo = echo;
        return connection;
    }
};

// The fixed seed gives the same bytes on every run, and a shorter result repeats the beginning of
// a longer one. fillRange counts 32-bit words, hence the division by four.
QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    return data;
}

} // namespace

class TestTCP : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void echoThroughListener();
    void largePayloadInPartialWrites();
    void orderlyCloseAndDisconnect();
    void closeWhileOpening();
    void refusedConnectionFailsToOpen();
    void peerHangsUpMidMessage();
    void portRetryWhenTaken();
    void lastPortDoesNotWrap();
    void refusedPeersAreClosed();
    void openTimeout();
    void tlsIsRefusedNotIgnored();
    void closeWithBusyStreams_data();
    void closeWithBusyStreams();
    void delegateExceptionIsContained();
};

// Connections are counted for the whole process, so each test must leave none behind;
// refusedConnectionFailsToOpen() checks for exactly zero.
void TestTCP::cleanup()
{
    TCPConnection::closeAllWithTimeout(0);
    QTRY_COMPARE_WITH_TIMEOUT(TCPConnection::liveConnectionCount(), 0, 5000);
}

void TestTCP::echoThroughListener()
{
    RecordingDelegate serverSide;
    EchoListener listener(0);
    listener.setDelegate(&serverSide);
    QVERIFY_OK(listener.open());
    // Port 0 asks for any free port, and after open() the listener reports the real one.
    QVERIFY(listener.port() != 0);
    QCOMPARE(serverSide.events, QStringList{QStringLiteral("listenerOpen")});

    RecordingDelegate clientSide;
    auto client = TCPConnection::create<EchoConnection>(loopback(listener.port()));
    QVERIFY(client);
    // The reader exists as soon as the connection is created, so echoing can be turned off before
    // any byte arrives.
    client->echoReader()->echo = false;
    clientSide.watch(client);
    QCOMPARE(client->status(), TCPConnection::kTCP_Closed);
    client->open();
    // open() only starts the connect. Even on the loopback address the result arrives through the
    // event loop.
    QCOMPARE(client->status(), TCPConnection::kTCP_Opening);
    QTRY_COMPARE(client->status(), TCPConnection::kTCP_Open);
    QCOMPARE(clientSide.events, QStringList{QStringLiteral("open")});
    // The server accepts in its own turn of the loop, which may come after the client has reported
    // itself open.
    QTRY_COMPARE(serverSide.accepted.size(), size_t(1));
    QVERIFY(serverSide.accepted[0]->isIncoming());
    QCOMPARE(serverSide.accepted[0]->server(), &listener);
    QCOMPARE(serverSide.accepted[0]->address()->ipv4name(), QStringLiteral("127.0.0.1"));
    QVERIFY(client->description().contains(QStringLiteral("[to 127.0.0.1:")));

    client->writer()->writeData("hello, ");
    client->writer()->writeData("world");
    // The two writes may arrive together or in pieces; only the order of the bytes is fixed.
    QTRY_COMPARE(client->echoReader()->received, QByteArray("hello, world"));
}

void TestTCP::largePayloadInPartialWrites()
{
    RecordingDelegate serverSide;
    EchoListener listener(0);
    listener.setDelegate(&serverSide);
    QVERIFY_OK(listener.open());

    auto client = TCPConnection::create<EchoConnection>(loopback(listener.port()));
    client->echoReader()->echo = false;
    // A small send buffer makes the socket take each block in many parts.
    int small = 16 * 1024;
    ::setsockopt(client->writer()->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    client->open();
    QTRY_COMPARE(client->status(), TCPConnection::kTCP_Open);

    const QByteArray first = randomBytes(6 * 1024 * 1024);
    // Both calls start from the same seed, so the raw bytes would repeat the start of the first
    // block. Base64 makes them differ, and blocks sent in the wrong order would be noticed.
    const QByteArray second = randomBytes(1024 * 1024 + 3).toBase64();
    // Both blocks are handed over without waiting, so the second has to queue behind a first one
    // that is only partly written.
    client->writer()->writeData(first);
    client->writer()->writeData(second);
    // 6291456 bytes and 1398108 of Base64, 7689564 in all, must come back.
    QTRY_COMPARE_WITH_TIMEOUT(client->echoReader()->received.size(), first.size() + second.size(), 20000);
    QVERIFY(client->echoReader()->received == first + second);
}

void TestTCP::orderlyCloseAndDisconnect()
{
    RecordingDelegate serverSide;
    EchoListener listener(0);
    listener.setDelegate(&serverSide);
    QVERIFY_OK(listener.open());

    RecordingDelegate clientSide;
    auto client = TCPConnection::create(loopback(listener.port()));
    clientSide.watch(client);
    client->open();
    QTRY_COMPARE(client->status(), TCPConnection::kTCP_Open);
    // Idle streams: the close completes within the call.
    client->close();
    QCOMPARE(client->status(), TCPConnection::kTCP_Closed);
    QCOMPARE(clientSide.events, (QStringList{QStringLiteral("open"), QStringLiteral("close")}));
    QVERIFY(client->error().isNull());
    // Closing again, or opening a closed connection, does nothing.
    client->close();
    client->open();
    QCOMPARE(clientSide.events.size(), 2);

    // The server's side sees the peer hang up on an open connection.
    QTRY_COMPARE(serverSide.events.count(QStringLiteral("close")), 1);
    QCOMPARE(serverSide.lastError.domain(), Error::POSIXDomain);
    // To the server the client's orderly close is just the end of the stream. It had not asked to
    // close, so it reports a reset and ends as Disconnected, while the client above ended as
    // Closed.
    QCOMPARE(serverSide.lastError.code(), qint64(ECONNRESET));
    QCOMPARE(serverSide.accepted[0]->status(), TCPConnection::kTCP_Disconnected);

    RecordingDelegate second;
    auto other = TCPConnection::create(loopback(listener.port()));
    second.watch(other);
    other->open();
    QTRY_COMPARE(other->status(), TCPConnection::kTCP_Open);
    // Unlike close(), this ends in Disconnected even with idle streams, but the delegate hears the
    // same "close".
    other->disconnect();
    QCOMPARE(other->status(), TCPConnection::kTCP_Disconnected);
    QCOMPARE(second.events, (QStringList{QStringLiteral("open"), QStringLiteral("close")}));
}

void TestTCP::closeWhileOpening()
{
    quint16 port = 0;
    const int server = rawListen(0, &port);
    RecordingDelegate clientSide;
    auto client = TCPConnection::create(loopback(port));
    clientSide.watch(client);
    client->open();
    // The event loop has not run since open(), so the connection is still opening even if the
    // kernel has finished the handshake.
    client->close();
    QCOMPARE(client->status(), TCPConnection::kTCP_Disconnected);
    // A connection that never opened reports "failedToOpen" and not "close"; the error is null
    // because the caller gave up by choice.
    QCOMPARE(clientSide.events, QStringList{QStringLiteral("failedToOpen")});
    QVERIFY(clientSide.lastError.isNull());
    ::close(server);
}

void TestTCP::refusedConnectionFailsToOpen()
{
    quint16 port = 0;
    ::close(rawListen(0, &port)); // a port nobody listens on now
    RecordingDelegate clientSide;
    auto client = TCPConnection::create(loopback(port));
    clientSide.watch(client);
    client->open();
    QTRY_COMPARE(clientSide.events, QStringList{QStringLiteral("failedToOpen")});
    QCOMPARE(clientSide.lastError.code(), qint64(ECONNREFUSED));
    QCOMPARE(client->status(), TCPConnection::kTCP_Disconnected);
    // Holds while client still points to the object: the count is of connections in use, not of
    // objects that exist.
    QCOMPARE(TCPConnection::liveConnectionCount(), 0);
}

void TestTCP::peerHangsUpMidMessage()
{
    RecordingDelegate serverSide;
    EchoListener listener(0);
    // The server only reads here, so the error comes from the peer's hang-up and not from a failed
    // echo.
    listener.echo = false;
    listener.setDelegate(&serverSide);
    QVERIFY_OK(listener.open());

    const int peer = rawConnect(listener.port());
    QVERIFY(peer >= 0);
    QTRY_COMPARE(serverSide.accepted.size(), size_t(1));
    QTRY_COMPARE(serverSide.accepted[0]->status(), TCPConnection::kTCP_Open);
    // More than the reader's 64 KiB buffer, so the server needs more than one read before it comes
    // to the end.
    QVERIFY(rawWriteAll(peer, QByteArray(100000, 'x')));
    ::close(peer);
    QTRY_COMPARE(serverSide.events.count(QStringLiteral("close")), 1);
    QCOMPARE(serverSide.lastError.code(), qint64(ECONNRESET));
    QCOMPARE(serverSide.accepted[0]->status(), TCPConnection::kTCP_Disconnected);
    // The reader is released on disconnect, so the accessor gives null.
    QCOMPARE(static_cast<EchoConnection*>(serverSide.accepted[0].get())->echoReader(), nullptr);
}

void TestTCP::portRetryWhenTaken()
{
    // Three free consecutive ports: take the first two, listen at the first.
    quint16 base = 0;
    int taken1 = -1, taken2 = -1;
    for (int attempt = 0; attempt < 20 && taken2 < 0; ++attempt) {
        const int probe = rawListen(0, &base);
        ::close(probe);
        // Leaves room for base + 2 below the top of the port range.
        if (base > 65000)
            continue;
        taken1 = rawListen(base);
        taken2 = rawListen(base + 1);
        const int third = rawListen(base + 2);
        if (taken1 < 0 || taken2 < 0 || third < 0) {
            for (int fd : {taken1, taken2, third})
                if (fd >= 0)
                    ::close(fd);
            // Both must be negative again, since the loop takes taken2 as its sign of success.
            taken1 = taken2 = -1;
            continue;
        }
        ::close(third);
    }
    QVERIFY2(taken2 >= 0, "no three consecutive free ports");

    RecordingDelegate delegate;
    // Without setPickAvailablePort a taken port is a plain failure, reported both by the result
    // and by one delegate call.
    TCPListener strict(base);
    strict.setDelegate(&delegate);
    const auto refused = strict.open();
    QVERIFY(!refused.has_value());
    QCOMPARE(refused.error().code(), qint64(EADDRINUSE));
    QCOMPARE(delegate.events, QStringList{QStringLiteral("listenerFailed")});

    TCPListener listener(base);
    listener.setPickAvailablePort(true);
    QVERIFY_OK(listener.open());
    // base and base + 1 are held by the raw sockets, so the search moves up two steps to the port
    // that was freed above.
    QCOMPARE(listener.port(), quint16(base + 2));
    QVERIFY(listener.isOpen());
    ::close(taken1);
    ::close(taken2);
}

void TestTCP::lastPortDoesNotWrap()
{
    // The next port would be 65536, which is 0 in 16 bits, and listening on 0 means any free port.
    // A search that wrapped would therefore seem to succeed.
    const int taken = rawListen(65535);
    if (taken < 0)
        QSKIP("port 65535 is in use by someone else");
    TCPListener listener(65535);
    listener.setPickAvailablePort(true);
    const auto result = listener.open();
    QVERIFY(!result.has_value());
    QCOMPARE(result.error().code(), qint64(EADDRINUSE));
    QCOMPARE(listener.port(), quint16(65535));
    ::close(taken);
}

void TestTCP::refusedPeersAreClosed()
{
    RecordingDelegate delegate;
    delegate.refusePeers = true;
    TCPListener listener(0);
    listener.setDelegate(&delegate);
    QVERIFY_OK(listener.open());
    const int peer = rawConnect(listener.port());
    bool eof = false;
    // The comma runs a read on each try and then tests the flag it sets, so the wait ends when the
    // listener's side has closed the socket.
    QTRY_VERIFY((rawReadSome(peer, 1, 0, &eof), eof));
    QVERIFY(delegate.accepted.empty());
    // Turning one peer away must not stop the listener.
    QVERIFY(listener.isOpen());
    ::close(peer);
    listener.close();
    QCOMPARE(delegate.events.last(), QStringLiteral("listenerClose"));
}

void TestTCP::delegateExceptionIsContained()
{
    // Records the event first and throws afterwards, so the test can tell that the call was made
    // and that the exception went no further.
    struct Throwing : RecordingDelegate
    {
        void connectionDidOpen(TCPConnection* c) override
        {
            RecordingDelegate::connectionDidOpen(c);
            throw std::runtime_error("delegate failure");
        }
    } delegate;
    EchoListener listener(0);
    QVERIFY_OK(listener.open());
    auto client = TCPConnection::create(loopback(listener.port()));
    delegate.watch(client);
    client->open();
    QTRY_COMPARE(client->status(), TCPConnection::kTCP_Open);
    QCOMPARE(delegate.events, QStringList{QStringLiteral("open")});
    // The connection must still close in order after its delegate has thrown.
    client->close();
    QCOMPARE(client->status(), TCPConnection::kTCP_Closed);
}

void TestTCP::openTimeout()
{
    // A listener whose backlog is full and never accepts: further SYNs are
    // dropped, so the connect neither succeeds nor fails.
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::listen(server, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
    const quint16 port = ntohs(address.sin_port);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a connect that finds the queue full would otherwise hold up the
        // test itself.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    // The queue is full once the kernel has completed a filler's handshake.
    QTRY_VERIFY(std::any_of(fillers.cbegin(), fillers.cend(), [](int fd) {
        // POLLOUT alone means connected; a failed connect would add error bits. The zero time-out
        // keeps each look from blocking.
        pollfd writable{fd, POLLOUT, 0};
        return ::poll(&writable, 1, 0) == 1 && writable.revents == POLLOUT;
    }));

    RecordingDelegate clientSide;
    auto client = clientSide.watch(TCPConnection::create(loopback(port)));
    client->setOpenTimeout(0.5);
    client->open();
    QTRY_COMPARE_WITH_TIMEOUT(clientSide.events, QStringList{QStringLiteral("failedToOpen")}, 5000);
    // Kernels differ in how they treat a full queue. Any other error means the time-out was never
    // put to the test, so this is a skip; the sockets are closed first because QSKIP returns.
    if (clientSide.lastError.code() != ETIMEDOUT) {
        for (int fd : fillers)
            ::close(fd);
        ::close(server);
        QSKIP("the kernel answered the connect before the time-out");
    }
    QCOMPARE(clientSide.lastError.domain(), Error::POSIXDomain);
    QCOMPARE(client->status(), TCPConnection::kTCP_Disconnected);
    for (int fd : fillers)
        ::close(fd);
    ::close(server);
}

void TestTCP::tlsIsRefusedNotIgnored()
{
    EchoListener listener(0);
    QVERIFY_OK(listener.open());
    RecordingDelegate clientSide;
    auto client = clientSide.watch(TCPConnection::create(loopback(listener.port())));
    // A security level that cannot be honoured must make opening fail, never lead to an
    // unencrypted connection.
    client->setSecurityLevel(QStringLiteral("kCFStreamSocketSecurityLevelTLSv1"));
    client->open();
    QTRY_COMPARE(clientSide.events, QStringList{QStringLiteral("failedToOpen")});
    QCOMPARE(clientSide.lastError.domain(), QStringLiteral("NSStreamSocketSSLErrorDomain"));
    QCOMPARE(client->status(), TCPConnection::kTCP_Disconnected);
}

void TestTCP::closeWithBusyStreams_data()
{
    // In seconds, as closeWithTimeout() takes it.
    QTest::addColumn<double>("timeout");
    QTest::newRow("zero: at once") << 0.0;
    QTest::newRow("finite: when it runs out") << 0.3;
}

void TestTCP::closeWithBusyStreams()
{
    QFETCH(double, timeout);
    quint16 port = 0;
    const int server = rawListen(0, &port);
    RecordingDelegate clientSide;
    auto client = clientSide.watch(TCPConnection::create(loopback(port)));
    client->open();
    // Blocks until a connection is queued. That works without the event loop, because open() has
    // already started the connect and the kernel completes it alone.
    const int peer = ::accept(server, nullptr, nullptr);
    QTRY_COMPARE(client->status(), TCPConnection::kTCP_Open);
    // The peer reads nothing: the writer stays busy with this block.
    client->writer()->writeData(QByteArray(32 * 1024 * 1024, 'w'));
    QTRY_VERIFY(client->writer()->isBusy());
    client->closeWithTimeout(timeout);
    if (timeout > 0) {
        // With time left, the connection first waits for its writer. The peer never reads, so the
        // time runs out and the rest is dropped; with zero this stage is skipped and the call
        // itself disconnects.
        QCOMPARE(client->status(), TCPConnection::kTCP_Closing);
        QTRY_COMPARE(client->status(), TCPConnection::kTCP_Disconnected);
    }
    QCOMPARE(client->status(), TCPConnection::kTCP_Disconnected);
    // Either way the delegate hears of a single close.
    QCOMPARE(clientSide.events, (QStringList{QStringLiteral("open"), QStringLiteral("close")}));
    ::close(peer);
    ::close(server);
}

VARNOTH_TEST_GUILESS_MAIN(TestTCP)
#include "tst_tcp.moc"
