/*
 * Gives tests both ends of a TCP conversation: delegates that note callbacks as strings, and plain
 * sockets for acting as the peer. A delegate has to be attached through watch(), because its
 * destructor detaches it only from connections noted there. The socket helpers return plain
 * descriptors, which the caller closes. They block, except that reading waits no longer than its
 * timeout for the next data.
 */
#pragma once

// Small helpers shared by the networking tests: a recording delegate and raw
// loopback sockets for playing a peer byte by byte.

#include "BLIP/Network/TCP/TCPConnection.h"
#include "BLIP/Network/TCP/TCPConnectionDelegate.h"
#include "BLIP/Network/TCP/TCPListener.h"
#include "BLIP/Network/TCP/TCPListenerDelegate.h"

#include <QByteArray>
#include <QStringList>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Delegates are not retained: one that goes away first unsets itself from
// the connections it watches. `Delegate` is the connection delegate class.
template <class Delegate> class WatchingDelegate : public Delegate, public TCPListenerDelegate
{
public:
    // Weak, so that watching does not prolong a connection's life.
    std::vector<std::weak_ptr<TCPConnection>> watched;

    ~WatchingDelegate() override
    {
        // Connections already gone are skipped, and one that has since been given another delegate
        // keeps it.
        for (const auto& weak : watched)
            if (auto connection = weak.lock())
                if (connection->delegate() == this)
                    connection->setDelegate(nullptr);
    }
    template <class T> std::shared_ptr<T> watch(std::shared_ptr<T> connection)
    {
        // Returns the same connection, so the call can wrap the expression that creates it. T must
        // derive from TCPConnection.
        watched.push_back(connection);
        connection->setDelegate(this);
        return connection;
    }
};

// Records the callbacks of connections and listeners, in order.
class RecordingDelegate : public WatchingDelegate<TCPConnectionDelegate>
{
public:
    QStringList events;
    Error lastError;
    std::vector<std::shared_ptr<TCPConnection>> accepted;
    // Read anew for each peer, so a test can change it while the listener is open.
    bool refusePeers = false;

    void connectionDidOpen(TCPConnection*) override { events << QStringLiteral("open"); }
    void connectionFailedToOpen(TCPConnection*, const Error& error) override
    {
        lastError = error;
        events << QStringLiteral("failedToOpen");
    }
    void connectionDidClose(TCPConnection* connection) override
    {
        lastError = connection->error();
        events << QStringLiteral("close");
    }
    void listenerDidAcceptConnection(TCPListener*, const std::shared_ptr<TCPConnection>& connection) override
    {
        accepted.push_back(connection);
        watch(connection);
        events << QStringLiteral("accept");
    }
    bool listenerShouldAcceptConnectionFrom(TCPListener*, const IPAddressRef&) override { return !refusePeers; }
    void listenerDidOpen(TCPListener*) override { events << QStringLiteral("listenerOpen"); }
    void listenerFailedToOpen(TCPListener*, const Error& error) override
    {
        lastError = error;
        events << QStringLiteral("listenerFailed");
    }
    void listenerDidClose(TCPListener*) override { events << QStringLiteral("listenerClose"); }
};

inline IPAddressRef loopback(quint16 port)
{
    return IPAddress::addressWithHostname(QStringLiteral("127.0.0.1"), port);
}

// A blocking socket connected to 127.0.0.1:port, or -1.
inline int rawConnect(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Without this, the system may hold back small writes to join them, which would disturb a test
    // that sends byte by byte.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A listening socket on 127.0.0.1 at `port` (0: any), or -1; `boundPort` gets the port.
inline int rawListen(quint16 port, quint16* boundPort = nullptr)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    // With port 0 the system picks the port at bind, so the real number has to be asked for; it
    // comes in network byte order.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (boundPort)
        *boundPort = ntohs(address.sin_port);
    return fd;
}

// True once everything is handed to the system, also for empty data; false as soon as a send
// fails, when part may already have gone out.
inline bool rawWriteAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        // A send may take fewer bytes than offered: if 4 of 10 are taken, the next round offers
        // the remaining 6 from offset 4. MSG_NOSIGNAL makes a closed peer show as an error instead
        // of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads what arrives within `timeoutMs` (up to `max` bytes); stops early at EOF.
inline QByteArray rawReadSome(int fd, qsizetype max, int timeoutMs, bool* eof = nullptr)
{
    QByteArray out;
    if (eof)
        *eof = false;
    while (out.size() < max) {
        pollfd entry{fd, POLLIN, 0};
        // The timeout applies to each wait, not to the whole call: with 100 ms, data arriving
        // every 60 ms keeps the loop going until `max` is reached.
        if (::poll(&entry, 1, timeoutMs) <= 0)
            break;
        char buffer[65536];
        // Never asks for more than is still wanted: with `max` 70000 and 65536 bytes read, at most
        // 4464 more.
        const ssize_t n = ::recv(fd, buffer, size_t(std::min<qsizetype>(sizeof buffer, max - out.size())), 0);
        // A failed recv, such as after a connection reset, counts as the end just like an orderly
        // close; a timeout leaves `eof` false.
        if (n <= 0) {
            if (eof)
                *eof = true;
            break;
        }
        out.append(buffer, n);
    }
    return out;
}
