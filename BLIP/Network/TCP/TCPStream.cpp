/*
 * Carries one direction of a connection from socket readiness to calls on the connection. open()
 * waits for the shared socket to connect, and the result enters handleEvent(), which moves the
 * status and calls the matching hook. From then on a notifier feeds onSocketReady(), which turns
 * readiness into further events. Closing is a request kept in m_shouldClose and tried again after
 * handled events, while disconnect() gives up the notifier, the socket and the hold on the
 * connection.
 */
#include "BLIP/Network/TCP/TCPStream.h"

#include "BLIP/Network/MYUtilities/MYAssert.h"
#include "BLIP/Network/MYUtilities/MYLogging.h"
#include "BLIP/Network/TCP/TCPConnection.h"
#include "BLIP/Network/TCP/TCPSocketHandle.h"

#include <QSocketNotifier>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

TCPStream::TCPStream(const std::shared_ptr<TCPConnection>& connection, std::shared_ptr<TCPSocketHandle> socket)
    : m_weakConn(connection), m_socket(std::move(socket))
{
}

TCPStream::~TCPStream()
{
    TCPSocketHandle::dispose(m_notifier);
}

QString TCPStream::description() const
{
    return QStringLiteral("%1[%2]").arg(QString::fromUtf8(metaObject()->className()),
                                        connection() ? connection()->description() : QStringLiteral("(disconnected)"));
}

int TCPStream::fd() const
{
    return m_socket ? m_socket->fd() : -1;
}

IPAddressRef TCPStream::peerAddress() const
{
    return fd() >= 0 ? IPAddress::addressOfSocket(fd()) : nullptr;
}

bool TCPStream::setProperty(const QVariant& value, const QString& key)
{
    if (!m_socket) {
        Warn(QStringLiteral("Failed to set property %1 on %2").arg(key, description()));
        return false;
    }
    m_properties.insert(key, value);
    return true;
}

void TCPStream::setSSLProperties(const QVariantMap& properties)
{
    m_sslProperties = properties;
    MYLOG_TO("TCPVerbose", QStringLiteral("%1 SSL settings := %2").arg(description()).arg(properties.size()));
}

void TCPStream::setNotifierEnabled(bool enabled)
{
    // The notifier is made at the first enabling, when there is a descriptor; switching off one
    // that was never made needs nothing.
    if (!m_notifier) {
        if (!enabled || fd() < 0)
            return;
        m_notifier =
            new QSocketNotifier(qintptr(fd()), isOutput() ? QSocketNotifier::Write : QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &TCPStream::onSocketReady);
    }
    if (m_notifier->isEnabled() != enabled)
        m_notifier->setEnabled(enabled);
}

void TCPStream::open()
{
    MYAssert(m_socket != nullptr);
    if (m_status != Status::NotOpen)
        AssertFailed(__func__, __FILE__, __LINE__, "status",
                     QStringLiteral("Unexpected value for %1: %2 (expected %3)")
                         .arg(QStringLiteral("_stream.streamStatus"))
                         .arg(int(m_status))
                         .arg(int(Status::NotOpen)));
    MYLOG_TO("TCP", QStringLiteral("Opening %1").arg(description()));
    m_status = Status::Opening;
    m_conn = m_weakConn.lock();
    QByteArray target;
    // The target stays empty for a connected socket, since whenConnected() does not read it then.
    // The port is converted here but ipv4() is copied as it is, so it has to be in network byte
    // order already.
    if (m_conn && m_conn->address() && m_socket->state() != TCPSocketHandle::State::Connected) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(m_conn->address()->port());
        in.sin_addr.s_addr = m_conn->address()->ipv4();
        target = QByteArray(reinterpret_cast<const char*>(&in), sizeof in);
    }
    // Held weakly, so a waiter left in the socket handle does not keep a released stream alive.
    std::weak_ptr<TCPStream> weak = weak_from_this();
    m_socket->whenConnected(target, [weak](int errorNumber) {
        auto self = weak.lock();
        if (!self)
            return;
        if (errorNumber == 0) {
            self->handleEvent(Event::OpenCompleted);
        } else {
            self->rememberError(Error::posix(errorNumber));
            self->handleEvent(Event::ErrorOccurred);
        }
    });
}

void TCPStream::onSocketReady()
{
    // Keeps the stream alive while its handlers run, as they may drop the last other owner.
    auto self = shared_from_this();
    if (fd() < 0)
        return;
    if (isOutput()) {
        handleEvent(Event::HasSpaceAvailable);
        return;
    }
    // Peeks at one byte without taking it: a positive count means data, which stays for the
    // reader, and 0 means the peer has finished. On EAGAIN or EINTR nothing is reported and the
    // notifier stays on.
    char byte;
    const ssize_t n = ::recv(fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        handleEvent(Event::HasBytesAvailable);
    } else if (n == 0) {
        // A finished input stays readable, so a notifier left on would report the end again and
        // again.
        setNotifierEnabled(false);
        handleEvent(Event::EndEncountered);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        rememberError(Error::posix(errno));
        setNotifierEnabled(false);
        handleEvent(Event::ErrorOccurred);
    }
}

void TCPStream::handleEvent(Event event)
{
    auto self = shared_from_this();
    switch (event) {
    case Event::OpenCompleted:
        // A stream disconnected while the connect was running is Closed by now and must not become
        // Open.
        if (m_status != Status::Opening)
            return;
        m_status = Status::Open;
        MYLOG_TO("TCPVerbose", QStringLiteral("%1 opened").arg(description()));
        _opened();
        break;
    case Event::HasBytesAvailable:
        // When the connection answers false the event is dropped, and the pending close below is
        // not tried either.
        if (!m_conn || !m_conn->_streamPeerCertAvailable(this))
            return;
        MYLOG_TO("TCPVerbose", QStringLiteral("%1 can read (responding to stream event)").arg(description()));
        _canRead();
        break;
    case Event::HasSpaceAvailable:
        if (!m_conn || !m_conn->_streamPeerCertAvailable(this))
            return;
        MYLOG_TO("TCPVerbose", QStringLiteral("%1 can write (responding to stream event)").arg(description()));
        _canWrite();
        break;
    case Event::ErrorOccurred:
        MYLOG_TO("TCP", QStringLiteral("%1 got error").arg(description()));
        m_status = Status::Error;
        _gotError();
        break;
    case Event::EndEncountered:
        MYLOG_TO("TCP", QStringLiteral("%1 got EOF").arg(description()));
        m_status = Status::AtEnd;
        _gotEOF();
        break;
    }
    // A close() that was refused because the stream was busy is tried again here, as the event may
    // have finished the work.
    if (m_shouldClose && m_conn)
        close();
}

void TCPStream::_opened()
{
    setNotifierEnabled(true);
    if (m_conn)
        m_conn->_streamOpened(this);
}

void TCPStream::_gotEOF()
{
    if (m_conn)
        m_conn->_streamGotEOF(this);
}

void TCPStream::_gotError()
{
    _gotError(m_streamError.isNull() ? Error::posix(EIO) : m_streamError);
}

void TCPStream::_gotError(const Error& error)
{
    if (m_conn) {
        // The local copy keeps the connection alive through the call, during which disconnect()
        // may clear m_conn.
        auto connection = m_conn;
        connection->_streamGotError(this, error);
    }
}

// While the stream is busy this only leaves the request standing for handleEvent() to repeat. Once
// idle, each call tells the connection that the stream can close; the stream does not disconnect
// itself here.
bool TCPStream::close()
{
    if (!m_shouldClose) {
        m_shouldClose = true;
        MYLOG_TO("TCP", QStringLiteral("Request to close %1").arg(description()));
    }
    if (isBusy())
        return false;
    auto self = shared_from_this();
    if (m_conn) {
        auto connection = m_conn;
        connection->_streamCanClose(this);
    }
    return true;
}

void TCPStream::disconnect()
{
    if (m_socket || m_notifier) {
        MYLOG_TO("TCP", QStringLiteral("Disconnect %1").arg(description()));
        TCPSocketHandle::dispose(std::exchange(m_notifier, nullptr));
        m_socket.reset();
        // Error and AtEnd are kept, so the way the stream ended can still be read afterwards.
        if (m_status != Status::Error && m_status != Status::AtEnd)
            m_status = Status::Closed;
    }
    // Both references are cleared before the connection is told, so a nested disconnect() finds no
    // connection and does not report twice. A stream that was never opened has just the weak one
    // and reports through it.
    std::shared_ptr<TCPConnection> connection = std::exchange(m_conn, nullptr);
    if (!connection)
        connection = m_weakConn.lock();
    m_weakConn.reset();
    if (connection) {
        auto self = shared_from_this();
        connection->_streamDisconnected(this);
    }
}
