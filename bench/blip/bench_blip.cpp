// BLIP over loopback beside plain TCP moving the same bytes in the same run:
// one 100 MB message, and 10,000 small request/response pairs (pipelined and
// one at a time). Each side runs on a thread of its own, for BLIP and for the
// baseline alike.

#include "BLIP/Network/BLIP/BLIPConnection.h"
#include "BLIP/Network/BLIP/BLIPDispatcher.h"
#include "BLIP/Network/BLIP/BLIPListener.h"
#include "BLIP/Network/BLIP/BLIPRequest.h"
#include "BLIP/Network/BLIP/BLIPResponse.h"
#include "BLIP/Network/MYUtilities/MYTarget.h"
#include "BLIP/Network/TCP/TCPListenerDelegate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kLargeSize = 100 * 1000 * 1000;
constexpr int kPairs = 10000;
constexpr int kSmallBody = 64;
// A small message on the wire: header, properties "00 00", body.
constexpr int kSmallFrame = 12 + 2 + kSmallBody;

// One line for each figure: name, value, unit.
void figure(const char* name, double value, const char* unit)
{
    std::printf("%s %.1f %s\n", name, value, unit);
}

// The ratio of the two times, so above 1 means BLIP took longer: 0.5 s against 0.25 s prints 2.00.
void slowdown(const char* name, double ourSeconds, double baselineSeconds)
{
    std::printf("%s.slowdown %.2f\n", name, ourSeconds / baselineSeconds);
}

// --- the baseline: blocking sockets ------------------------------------------

int listenLoopback(quint16* port)
{
    // The port is left at 0, so the system picks a free one, and getsockname reads it back for the
    // client. The socket is listening when this returns, so a client can connect before the server
    // thread has reached accept.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Turns off Nagle's algorithm, which could hold back a small frame until earlier data is
    // acknowledged and would then dominate the figures for small messages.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// TCP keeps no message boundaries, so one recv may bring only part of a frame; this loops until
// `size` bytes are there. Answers false if the peer closes (recv gives 0) or an error comes first,
// with the buffer then partly filled.
bool readExactly(int fd, char* buffer, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::recv(fd, buffer + done, size_t(size - done), 0);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The counterpart of readExactly: send may take fewer bytes than offered, so it goes on from where
// the last call stopped. MSG_NOSIGNAL makes a closed peer show up as a false answer instead of a
// SIGPIPE that would end the process.
bool writeAll(int fd, const char* data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, data + done, size_t(size - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Sends the data in 256 KiB writes; the other side reads all of it, into
// memory of its own as a received message must end up (`keep`), or through
// one reused 256 KiB buffer, and answers with one byte. Answers the seconds
// taken. (Fresh memory costs page faults, which on some machines dominate.)
double plainLarge(const QByteArray& data, bool keep)
{
    quint16 port = 0;
    const int listener = listenLoopback(&port);
    QThread* server = QThread::create([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        // With `keep` the buffer holds the whole message and each recv writes at `count`; without
        // it every recv writes at offset 0 over the last piece. The length asked for is at most
        // 256 KiB and at most what is left, so neither case runs past the end.
        QByteArray received(keep ? data.size() : 256 * 1024, Qt::Uninitialized);
        qint64 count = 0;
        while (count < data.size()) {
            char* into = received.data() + (keep ? count : 0);
            const ssize_t n = ::recv(fd, into, size_t(std::min<qint64>(256 * 1024, data.size() - count)), 0);
            if (n <= 0)
                break;
            count += n;
        }
        writeAll(fd, "k", 1);
        ::close(fd);
    });
    server->start();
    const int fd = connectLoopback(port);
    QElapsedTimer timer;
    timer.start();
    // 100,000,000 bytes make 381 full writes of 262,144 bytes and a last one of 123,136.
    for (qint64 offset = 0; offset < data.size(); offset += 256 * 1024)
        writeAll(fd, data.constData() + offset, std::min<qint64>(256 * 1024, data.size() - offset));
    // The answer comes only after the server has read its last byte. Without waiting for it, the
    // clock would stop once the kernel had taken the data into its buffers.
    char ack;
    readExactly(fd, &ack, 1);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // The thread's lambda refers to locals of this function, so it must have ended before they go.
    server->wait();
    delete server;
    ::close(fd);
    ::close(listener);
    return seconds;
}

// `pairs` small messages each way: pipelined (all sent, then all read) or one
// round trip at a time.
double plainPairs(int pairs, bool pipelined)
{
    quint16 port = 0;
    const int listener = listenLoopback(&port);
    QThread* server = QThread::create([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Both directions use frames of 12 + 2 + 64 = 78 bytes, so 10,000 pairs move 780,000 bytes
        // each way, echoed unchanged.
        char message[kSmallFrame];
        for (int i = 0; i < pairs; ++i) {
            if (!readExactly(fd, message, kSmallFrame))
                break;
            writeAll(fd, message, kSmallFrame);
        }
        ::close(fd);
    });
    server->start();
    const int fd = connectLoopback(port);
    char message[kSmallFrame] = {};
    QElapsedTimer timer;
    timer.start();
    if (pipelined) {
        // Replies are read on a second thread while this one is still sending. With a single
        // thread, unread echoes could fill the socket buffers, the server would block in its write
        // and stop reading, and the sender would then block as well. Sending and receiving on one
        // socket from two threads do not disturb each other.
        QThread* reader = QThread::create([&] {
            char reply[kSmallFrame];
            for (int i = 0; i < pairs; ++i)
                readExactly(fd, reply, kSmallFrame);
        });
        reader->start();
        for (int i = 0; i < pairs; ++i)
            writeAll(fd, message, kSmallFrame);
        // The time runs until the last reply is in, not just until the last frame is sent.
        reader->wait();
        delete reader;
    } else {
        for (int i = 0; i < pairs; ++i) {
            writeAll(fd, message, kSmallFrame);
            readExactly(fd, message, kSmallFrame);
        }
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    server->wait();
    delete server;
    ::close(fd);
    ::close(listener);
    return seconds;
}

// --- BLIP ----------------------------------------------------------------------

// Keeps the connections a listener accepts.
class Keeper : public TCPListenerDelegate
{
public:
    // Shared ownership, held so that the server thread can disconnect the connections before it
    // ends.
    std::vector<std::shared_ptr<TCPConnection>> connections;
    void listenerDidAcceptConnection(TCPListener*, const std::shared_ptr<TCPConnection>& connection) override
    {
        connections.push_back(connection);
    }
};

// A BLIP listener on a thread of its own: answers "echo" with the body and
// "sink" with an empty reply.
class BLIPServerThread
{
public:
    // Builds keeper, listener and event loop inside the new thread, since they live on its stack
    // and are served by its loop. The constructor returns only after the semaphore is released, so
    // m_port and m_loop are set before another thread can read them.
    BLIPServerThread()
    {
        m_thread = QThread::create([this] {
            // Declared before the listener, so it is destroyed after it and the listener's
            // delegate pointer stays valid for the listener's whole life.
            Keeper keeper;
            BLIPListener listener(0);
            listener.setDelegate(&keeper);
            // The 100 MB message is beyond the default limit for strangers.
            listener.setMaxIncomingMessageSize(128 * 1024 * 1024);
            listener.dispatcher()->addTarget(
                MYTarget::targetWithFunction(this, QStringLiteral("echo:"),
                                             [](QObject* sender) {
                                                 // The target's function takes a plain QObject, so
                                                 // this cast relies on the dispatcher passing the
                                                 // request as the sender.
                                                 auto* request = static_cast<BLIPRequest*>(sender);
                                                 request->respondWithData(request->body(), QString());
                                                 return QVariant();
                                             }),
                QStringLiteral("echo"), QStringLiteral("Profile"));
            listener.dispatcher()->addTarget(
                MYTarget::targetWithFunction(this, QStringLiteral("sink:"), [](QObject*) { return QVariant(); }),
                QStringLiteral("sink"), QStringLiteral("Profile"));
            (void)listener.open();
            // The listener was made with port 0, so the number to connect to is read only after
            // open().
            m_port = listener.port();
            QEventLoop loop;
            m_loop = &loop;
            m_ready.release();
            // A thread made by QThread::create runs just this function and has no loop of its own,
            // so this one delivers the events until the destructor asks it to quit.
            loop.exec();
            for (const auto& connection : keeper.connections)
                connection->disconnect();
            keeper.connections.clear();
        });
        m_thread->start();
        m_ready.acquire();
    }
    ~BLIPServerThread()
    {
        // Queued, so that quit runs on the loop's own thread. This also covers a destructor that
        // comes before exec() has begun: the event waits in the queue, whereas a direct quit() at
        // that moment would have no effect.
        QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
        // The loop and the listener live on the thread's stack, and the lambda uses this object's
        // members, so the thread must finish before they are released.
        m_thread->wait();
        delete m_thread;
    }
    quint16 port() const { return m_port; }

private:
    QThread* m_thread = nullptr;
    QEventLoop* m_loop = nullptr;
    QSemaphore m_ready;
    quint16 m_port = 0;
};

// Opens a client connection and runs the calling thread's events until it is no longer opening. A
// failed attempt also ends the wait, so the returned connection is not necessarily open.
std::shared_ptr<BLIPConnection> connectBLIP(quint16 port)
{
    auto connection =
        TCPConnection::create<BLIPConnection>(IPAddress::addressWithHostname(QStringLiteral("127.0.0.1"), port));
    connection->open();
    QEventLoop loop;
    while (connection->status() == TCPConnection::kTCP_Opening)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    return connection;
}

// Runs the calling thread's events until `done` answers true. It is asked again only after events
// have been processed, so whatever makes it true must come about through an event on this thread;
// otherwise the wait does not end. If it is true at the start, no events are run.
void waitFor(const std::function<bool()>& done)
{
    QEventLoop loop;
    while (!done())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
}

// Times one message to "sink" from building the request to its complete reply, the counterpart of
// the one-byte answer in plainLarge. Server start and connecting are left out of the time, as they
// are there.
double blipLarge(const QByteArray& data, bool compressed)
{
    // Declared first so that it is destroyed last: the client's objects are gone before the server
    // thread is stopped.
    BLIPServerThread server;
    auto connection = connectBLIP(server.port());
    QElapsedTimer timer;
    timer.start();
    auto request = connection->requestWithBody(data, {{QStringLiteral("Profile"), QStringLiteral("sink")}});
    request->setCompressed(compressed);
    auto response = connection->sendRequest(request);
    waitFor([&] { return response->complete(); });
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // A failure is reported on stderr, apart from the figures on stdout, and the time is still
    // returned.
    if (!response->error().isNull())
        std::fprintf(stderr, "large message failed: %s\n", qPrintable(response->error().debugDescription()));
    connection->disconnect();
    return seconds;
}

double blipPairs(int pairs, bool pipelined)
{
    BLIPServerThread server;
    auto connection = connectBLIP(server.port());
    const QByteArray body(kSmallBody, 'p');
    // Counts replies for both modes. The callback holds it by reference, so it must outlive the
    // waiting below.
    int completed = 0;
    auto done = MYTarget::targetWithFunction(&completed, QStringLiteral("done:"), [&](QObject*) {
        ++completed;
        return QVariant();
    });
    QElapsedTimer timer;
    timer.start();
    if (pipelined) {
        // Queues all requests before waiting for any reply; the event loop of this function first
        // runs in waitFor.
        for (int i = 0; i < pairs; ++i)
            connection->requestWithBody(body, {{QStringLiteral("Profile"), QStringLiteral("echo")}})
                ->sendWithCallback(done);
        waitFor([&] { return completed == pairs; });
    } else {
        for (int i = 0; i < pairs; ++i) {
            connection->requestWithBody(body, {{QStringLiteral("Profile"), QStringLiteral("echo")}})
                ->sendWithCallback(done);
            // The count is never reset, so request i waits for a total of i + 1: the first for 1,
            // the last for 10,000. The next request is not sent before that.
            waitFor([&] { return completed == i + 1; });
        }
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    connection->disconnect();
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QByteArray data(kLargeSize, Qt::Uninitialized);
    // Fills the buffer with varied but repeatable bytes, 8 at a time, from the offset times an odd
    // constant. The min guards a size that is not a multiple of 8; for 100,000,000 every step
    // copies all 8.
    for (qint64 i = 0; i < data.size(); i += 8) {
        const quint64 value = quint64(i) * 0x9E3779B97F4A7C15ull;
        std::memcpy(data.data() + i, &value, size_t(std::min<qint64>(8, data.size() - i)));
    }

    // Best of three of each, so one unlucky scheduling does not decide.
    auto best = [](auto run) {
        // Higher than any expected time, so the first run replaces it. Each `run` must answer a
        // double, because std::min needs both arguments of one type.
        double result = 1e9;
        for (int i = 0; i < 3; ++i)
            result = std::min(result, run());
        return result;
    };
    const double tcpLarge = best([&] { return plainLarge(data, true); });
    // The same transfer without fresh memory for the received bytes, so comparing it with tcpLarge
    // shows what storing the message costs.
    const double tcpDiscarded = best([&] { return plainLarge(data, false); });
    // Sent uncompressed, so that BLIP moves the same payload as the plain sockets.
    const double ourLarge = best([&] { return blipLarge(data, false); });
    figure("tcp.large_message", double(kLargeSize) / 1e6 / tcpLarge, "MB/s");
    figure("tcp.large_message_discarded", double(kLargeSize) / 1e6 / tcpDiscarded, "MB/s");
    figure("blip.large_message", double(kLargeSize) / 1e6 / ourLarge, "MB/s");
    slowdown("blip.large_message", ourLarge, tcpLarge);
    slowdown("blip.large_message_vs_discarded", ourLarge, tcpDiscarded);

    // "bench_blip large" stops here (for profiling).
    if (argc > 1 && qstrcmp(argv[1], "large") == 0)
        return 0;

    // From here on the figures are rates of pairs: 10,000 pairs in 0.5 s print as 20000.0 pairs/s.
    const double tcpPipelined = best([] { return plainPairs(kPairs, true); });
    const double ourPipelined = best([] { return blipPairs(kPairs, true); });
    figure("tcp.pairs", kPairs / tcpPipelined, "pairs/s");
    figure("blip.pairs", kPairs / ourPipelined, "pairs/s");
    slowdown("blip.pairs", ourPipelined, tcpPipelined);

    // Here each pair waits for the one before, so the result reflects the delay of a round trip,
    // while the pipelined runs above reflect throughput.
    const double tcpSequential = best([] { return plainPairs(kPairs, false); });
    const double ourSequential = best([] { return blipPairs(kPairs, false); });
    figure("tcp.pairs_one_at_a_time", kPairs / tcpSequential, "pairs/s");
    figure("blip.pairs_one_at_a_time", kPairs / ourSequential, "pairs/s");
    slowdown("blip.pairs_one_at_a_time", ourSequential, tcpSequential);
    return 0;
}
