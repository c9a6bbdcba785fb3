/*
 * Opens listening sockets, turns incoming connections into connection objects and keeps a DNS-SD
 * registration in step with the open port. Socket notifiers drive the accept loop from the event
 * loop; each accepted descriptor passes the delegate's veto, is wrapped by makeConnection and
 * opened. The IPv4 descriptor doubles as the open flag, so opening sets it before advertising
 * starts, and closing withdraws the advertisement before giving it up. When descriptors run out, a
 * one-shot timer holds both notifiers off for a while.
 */
#include "BLIP/Network/TCP/TCPListener.h"

#include "BLIP/Network/Bonjour/MYBonjourRegistration.h"
#include "BLIP/Network/MYUtilities/MYAssert.h"
#include "BLIP/Network/MYUtilities/MYLogging.h"
#include "BLIP/Network/TCP/TCPConnection.h"
#include "BLIP/Network/TCP/TCPListenerDelegate.h"
#include "BLIP/Network/TCP/TCPSocketHandle.h"
#include "platform/core/Clock.h"

#include <QSocketNotifier>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TCPListener::TCPListener(quint16 port, QObject* parent) : TCPEndpoint(parent), m_port(port), m_clock(Clock::system()) {}

TCPListener::~TCPListener()
{
    // Closing an open listener still calls the delegate, which must therefore be alive here. Any
    // subclass part is already gone, so the logs name this class.
    close();
    MYLOG_TO("TCP", QStringLiteral("DEALLOC %1").arg(description()));
}

QString TCPListener::description() const
{
    return QStringLiteral("%1[port %2]").arg(className()).arg(m_port);
}

// The caller owns the descriptor returned; on failure none is left open.
std::expected<int, Error> TCPListener::openSocket(int family)
{
    // Non-blocking, because the accept loop runs until accept finds nothing waiting; a blocking
    // socket would stall the event loop there.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return std::unexpected(Error::posix(errno));
    // Lets the port be bound again while old connections on it linger in TIME_WAIT, as after a
    // quick restart.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int result;
    // Without IPV6_V6ONLY the IPv6 wildcard would also claim IPv4 and collide with the IPv4 socket
    // already bound to the same port.
    if (family == AF_INET6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(m_port);
        address.sin6_addr = in6addr_any;
        result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (result != 0 || ::listen(fd, SOMAXCONN) != 0) {
        // Saved first, since close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        return std::unexpected(Error::posix(error));
    }
    return fd;
}

// Returns the error ready to be passed on, so that open() can report and leave in one statement;
// the delegate hears of it before open() returns.
std::unexpected<Error> TCPListener::failToOpen(const Error& error)
{
    MYLOG_TO("TCP", QStringLiteral("%1 failed to open: %2").arg(description(), error.debugDescription()));
    if (m_delegate)
        tellDelegate([&] { m_delegate->listenerFailedToOpen(this, error); });
    return std::unexpected(error);
}

std::expected<void, Error> TCPListener::open()
{
    if (isOpen())
        return {};
    std::expected<int, Error> ipv4;
    while (true) {
        ipv4 = openSocket(AF_INET);
        if (ipv4)
            break;
        // Walks upwards from the wanted port: with 5000 and 5001 busy, 5002 is tried next and
        // m_port keeps the result. It stops at 65535, as one more would wrap the 16-bit number to
        // 0, which asks the kernel for an arbitrary port.
        if (ipv4.error().code() == EADDRINUSE && m_pickAvailablePort && m_port != 0 && m_port != 65535) {
            MYLOG_TO("TCPVerbose", QStringLiteral("%1: port busy, trying %2...").arg(description()).arg(m_port + 1));
            ++m_port;
            continue;
        }
        return failToOpen(ipv4.error());
    }
    m_ipv4socket = *ipv4;
    // The kernel chose the port, so read it back now: the IPv6 socket must bind the same number
    // and the advertisement must carry it. It stays in m_port, so a later open() asks for that
    // port again.
    if (m_port == 0) {
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        if (::getsockname(m_ipv4socket, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
            m_port = ntohs(bound.sin_port);
    }
    if (m_useIPv6) {
        auto ipv6 = openSocket(AF_INET6);
        if (!ipv6) {
            ::close(m_ipv4socket);
            // Undoes the IPv4 half; isOpen() looks only at this descriptor and would otherwise
            // report a listener that failed to open.
            m_ipv4socket = -1;
            return failToOpen(ipv6.error());
        }
        m_ipv6socket = *ipv6;
        m_ipv6notifier = new QSocketNotifier(qintptr(m_ipv6socket), QSocketNotifier::Read, this);
        connect(m_ipv6notifier, &QSocketNotifier::activated, this, [this] { acceptPending(m_ipv6socket); });
    }
    m_ipv4notifier = new QSocketNotifier(qintptr(m_ipv4socket), QSocketNotifier::Read, this);
    connect(m_ipv4notifier, &QSocketNotifier::activated, this, [this] { acceptPending(m_ipv4socket); });
    startAdvertising();
    MYLOG_TO("TCP", QStringLiteral("%1 is open").arg(description()));
    if (m_delegate)
        tellDelegate([&] { m_delegate->listenerDidOpen(this); });
    return {};
}

void TCPListener::close()
{
    if (!isOpen())
        return;
    stopAdvertising();
    if (m_acceptRetryTimer)
        m_acceptRetryTimer->stop();
    // The notifiers go before their descriptors are closed, since the system may hand the same
    // numbers to other files at once. The members are nulled in the same step.
    for (QSocketNotifier** notifier : {&m_ipv4notifier, &m_ipv6notifier}) {
        TCPSocketHandle::dispose(std::exchange(*notifier, nullptr));
    }
    ::close(m_ipv4socket);
    m_ipv4socket = -1;
    if (m_ipv6socket >= 0) {
        ::close(m_ipv6socket);
        m_ipv6socket = -1;
    }
    MYLOG_TO("TCP", QStringLiteral("%1 is closed").arg(description()));
    if (m_delegate)
        tellDelegate([&] { m_delegate->listenerDidClose(this); });
}

// The loop looks at isOpen() on each round because a delegate called from acceptConnection may
// close the listener. Connections left after 64 rounds keep the socket readable and wake the
// notifier again.
void TCPListener::acceptPending(int listeningSocket)
{
    // Bounded: at most a backlog's worth per turn of the event loop.
    for (int i = 0; i < 64 && isOpen() && !isAcceptingPaused(); ++i) {
        ++m_acceptCalls;
        const int fd = ::accept4(listeningSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            // Other errors, such as EAGAIN for an empty queue, just end this turn and leave the
            // notifiers on.
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
                pauseAccepting(error);
            return;
        }
        // Stays false if the delegate's veto raises an exception, so the descriptor is closed
        // rather than leaked.
        bool taken = false;
        MYCatchAndReport(QStringLiteral("TCPListenerAcceptCallBack"), [&] { taken = acceptConnection(fd); });
        if (!taken)
            ::close(fd);
    }
}

void TCPListener::setClock(std::shared_ptr<Clock> clock)
{
    // The old timer was made by the former clock; pauseAccepting makes a new one when next needed.
    // A null clock means the system's.
    m_acceptRetryTimer.reset();
    m_clock = clock ? std::move(clock) : Clock::system();
}

bool TCPListener::isAcceptingPaused() const
{
    return m_acceptRetryTimer && m_acceptRetryTimer->isActive();
}

void TCPListener::setNotifiersEnabled(bool enabled)
{
    // Either may be null: both while closed, the IPv6 one also when IPv6 is off.
    for (QSocketNotifier* notifier : {m_ipv4notifier, m_ipv6notifier})
        if (notifier)
            notifier->setEnabled(enabled);
}

void TCPListener::pauseAccepting(int error)
{
    Warn(QStringLiteral("%1: no descriptor for a new connection (%2); accepting again in %3 ms")
             .arg(description(), Error::posix(error).debugDescription())
             .arg(AcceptRetryDelayMs));
    if (!m_acceptRetryTimer)
        m_acceptRetryTimer = m_clock->createTimer(Clock::TimerKind::SingleShot, this, [this] { resumeAccepting(); });
    // Both are silenced whichever socket failed, as the shortage concerns them alike.
    setNotifiersEnabled(false);
    m_acceptRetryTimer->start(AcceptRetryDelayMs);
}

void TCPListener::resumeAccepting()
{
    // The waiting connections, if any, wake the notifiers again.
    if (isOpen())
        setNotifiersEnabled(true);
}

std::shared_ptr<TCPConnection> TCPListener::makeConnection(int socket)
{
    return TCPConnection::create<TCPConnection>(socket, true, this);
}

bool TCPListener::acceptConnection(int socket)
{
    const IPAddressRef peer = IPAddress::addressOfSocket(socket);
    if (!peer)
        return false;
    // Asked before a connection object exists, so a refusal costs only the descriptor, which the
    // caller closes.
    if (m_delegate && !m_delegate->listenerShouldAcceptConnectionFrom(this, peer))
        return false;
    std::shared_ptr<TCPConnection> connection = makeConnection(socket);
    if (!connection)
        return false;
    QVariantMap ssl = SSLProperties();
    // The server flag goes into a copy, and only when there are settings: added to an empty map it
    // would make a plain connection count as one with TLS settings, which fails to open. They must
    // be in place before open().
    if (!ssl.isEmpty()) {
        ssl.insert(SSLIsServerKey, true);
        connection->setSSLProperties(ssl);
    }
    // From here the list of live connections keeps the object alive, so the local pointer may go.
    // The delegate is told after open() has been called.
    connection->open();
    if (m_delegate)
        tellDelegate([&] { m_delegate->listenerDidAcceptConnection(this, connection); });
    return true;
}

// Does nothing while closed, without a service type or when already advertising, so callers need
// not check.
void TCPListener::startAdvertising()
{
    if (!isOpen() || m_bonjourServiceType.isEmpty() || m_netService)
        return;
    m_netService = std::make_unique<MYBonjourRegistration>(m_bonjourServiceType, m_port);
    m_netService->setName(m_bonjourServiceName);
    if (!m_bonjourTXTRecord.isEmpty())
        m_netService->setTXTRecord(m_bonjourTXTRecord);
    connect(m_netService.get(), &MYBonjourRegistration::registrationChanged, this, &TCPListener::registrationChanged);
    if (m_netService->start()) {
        MYLOG_TO("TCP", QStringLiteral("%1: Advertising %2").arg(description(), m_netService->description()));
        m_bonjourPublished = true;
    } else {
        m_bonjourError = m_netService->error();
        MYLOG_TO("TCP", QStringLiteral("%1: Failed to advertise %2: error %3")
                            .arg(description(), m_netService->description())
                            .arg(m_bonjourError));
        m_netService.reset();
    }
}

// Acts only when the registration is not in force; the error is kept for bonjourError() until
// stopAdvertising() clears it.
void TCPListener::registrationChanged()
{
    if (!m_netService || m_netService->registered())
        return;
    m_bonjourError = m_netService->error();
    MYLOG_TO("TCP", QStringLiteral("%1: Failed to advertise %2: error %3")
                        .arg(description(), m_netService->description())
                        .arg(m_bonjourError));
    m_bonjourPublished = false;
    // Dropped at the next turn: we are inside its own callback.
    m_netService.release()->deleteLater();
}

void TCPListener::stopAdvertising()
{
    if (m_netService) {
        MYLOG_TO("TCP", QStringLiteral("%1: Stopped advertising %2").arg(description(), m_netService->description()));
        m_netService->stop();
        m_netService.release()->deleteLater();
    }
    m_bonjourPublished = false;
    m_bonjourError = 0;
}

void TCPListener::setBonjourServiceName(const QString& name)
{
    if (name == m_bonjourServiceName)
        return;
    // A new name takes a fresh registration. While the listener is closed, the name is merely kept
    // for the next open().
    stopAdvertising();
    m_bonjourServiceName = name;
    startAdvertising();
}

void TCPListener::setBonjourTXTRecord(const QVariantMap& record)
{
    if (record == m_bonjourTXTRecord)
        return;
    // Kept even with no registration, as startAdvertising() hands it to the next one; a running
    // one is updated without a restart.
    m_bonjourTXTRecord = record;
    updateTXTRecord();
}

void TCPListener::updateTXTRecord()
{
    if (!m_netService)
        return;
    if (!m_bonjourTXTRecord.isEmpty() && !MYBonjourRegistration::dataFromTXTRecordDictionary(m_bonjourTXTRecord)) {
        Warn(QStringLiteral("TCPListener: Couldn't convert txt dict to data"));
        // An empty record replaces the earlier one, which would otherwise go on being advertised
        // with outdated values.
        m_netService->setTXTRecord({});
        return;
    }
    m_netService->setTXTRecord(m_bonjourTXTRecord);
    MYLOG_TO("TCP", QStringLiteral("%1: Set TXT record").arg(description()));
}
