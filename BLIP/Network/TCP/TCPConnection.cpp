/*
 * Runs the life of a TCP connection over a reader and a writer that share one socket. initialize()
 * must succeed before open(); the streams then report back through the _stream... methods, which
 * move the status from opening to open, closing and closed. Errors, lost streams and finished
 * closes come together in _closed(), which informs the delegate and drops the connection from the
 * live list. Stream callbacks can release members or the connection itself, so methods hold shared
 * pointers to both while they work.
 */
#include "BLIP/Network/TCP/TCPConnection.h"

#include "BLIP/Network/Bonjour/MYAddressLookup.h"
#include "BLIP/Network/Bonjour/MYBonjourService.h"
#include "BLIP/Network/MYUtilities/MYAssert.h"
#include "BLIP/Network/MYUtilities/MYLogging.h"
#include "BLIP/Network/TCP/TCPConnectionDelegate.h"
#include "BLIP/Network/TCP/TCPListener.h"
#include "BLIP/Network/TCP/TCPReader.h"
#include "BLIP/Network/TCP/TCPSocketHandle.h"
#include "BLIP/Network/TCP/TCPWriter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMutex>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Holds each connection from open() until it has closed. Touched from the
// thread of each connection; guarded because connections of several threads
// may live at once.
QMutex gLiveMutex;
std::vector<std::shared_ptr<TCPConnection>> gLiveConnections;

void addLive(const std::shared_ptr<TCPConnection>& connection)
{
    QMutexLocker lock(&gLiveMutex);
    // Keeps the list free of duplicates, since removeLive() erases a single entry.
    if (std::find(gLiveConnections.begin(), gLiveConnections.end(), connection) == gLiveConnections.end())
        gLiveConnections.push_back(connection);
}

void removeLive(const TCPConnection* connection)
{
    std::shared_ptr<TCPConnection> released;
    {
        QMutexLocker lock(&gLiveMutex);
        auto it = std::find_if(gLiveConnections.begin(), gLiveConnections.end(),
                               [connection](const auto& each) { return each.get() == connection; });
        if (it == gLiveConnections.end())
            return;
        // A destructor run under the lock would hold up other threads, and would deadlock if it
        // led back to this list, as QMutex is not recursive.
        released = std::move(*it);
        gLiveConnections.erase(it);
    }
    // `released` goes here, outside the lock.
}

} // namespace

TCPConnection::TCPConnection(IPAddressRef address) : m_address(std::move(address)) {}

TCPConnection::TCPConnection(int socket, bool incoming, TCPListener* listener)
    : m_server(listener), m_isIncoming(incoming), m_initialSocket(socket)
{
}

TCPConnection::~TCPConnection()
{
    MYLOG_TO("TCP", QStringLiteral("DEALLOC %1").arg(description()));
    // Applies when initialize() never took the socket over; it sets m_initialSocket to -1 once a
    // handle owns the descriptor.
    if (m_socket == nullptr && m_initialSocket >= 0)
        ::close(m_initialSocket);
}

// Separate from the constructors because the streams are given shared_from_this(), which works
// only once a shared_ptr owns the object.
bool TCPConnection::initialize()
{
    int fd = m_initialSocket;
    TCPSocketHandle::State state = TCPSocketHandle::State::Connected;
    // No socket was given, so this is an outgoing connection: one is created but not connected
    // here. Without an address fd stays negative and the check below fails.
    if (fd < 0) {
        if (m_address)
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        state = TCPSocketHandle::State::Unconnected;
    } else {
        m_address = IPAddress::addressOfSocket(fd);
    }
    if (fd < 0) {
        MYLOG_TO("TCP", QStringLiteral("Failed to create %1: addr=%2, in=%3, out=%4")
                            .arg(className(), m_address ? m_address->description() : QStringLiteral("(null)"),
                                 QStringLiteral("(null)"), QStringLiteral("(null)")));
        return false;
    }
    // Ownership passes to the handle, so the destructor must not close the descriptor a second
    // time.
    m_initialSocket = -1;
    m_socket = std::make_shared<TCPSocketHandle>(fd, state);
    m_reader = makeReader();
    m_writer = makeWriter();
    if (!m_reader || !m_writer) {
        MYLOG_TO("TCP", QStringLiteral("Failed to create %1: addr=%2").arg(className(), description()));
        // The caller keeps the socket it gave us and closes it itself.
        m_socket->release();
        m_reader.reset();
        m_writer.reset();
        return false;
    }
    // From here the streams alone hold the socket: it closes when both let go.
    m_socket.reset();
    MYLOG_TO("TCP", QStringLiteral("%1 initialized, address=%2")
                        .arg(description(), m_address ? m_address->description() : QStringLiteral("(null)")));
    return true;
}

std::shared_ptr<TCPReader> TCPConnection::makeReader()
{
    return std::make_shared<TCPReader>(shared_from_this(), m_socket);
}

std::shared_ptr<TCPWriter> TCPConnection::makeWriter()
{
    return std::make_shared<TCPWriter>(shared_from_this(), m_socket);
}

QString TCPConnection::description() const
{
    return QStringLiteral("%1[%2 %3]")
        .arg(className(), m_isIncoming ? QStringLiteral("from") : QStringLiteral("to"),
             m_address ? m_address->description() : QStringLiteral("(null)"));
}

QVariant TCPConnection::actualSecurityLevel() const
{
    return m_reader ? m_reader->securityLevel() : QVariant();
}

void TCPConnection::_setStreamProperty(const QVariant& value, const QString& key)
{
    if (m_reader)
        m_reader->setProperty(value, key);
    if (m_writer)
        m_writer->setProperty(value, key);
}

void TCPConnection::open()
{
    // A connection that is opening, open or closing is left alone, as is one without a reader,
    // either because initialize() did not succeed or because the stream has gone.
    if (m_status > kTCP_Closed || !m_reader)
        return;
    auto self = shared_from_this();
    const QVariantMap ssl = SSLProperties();
    m_reader->setSSLProperties(ssl);
    if (m_writer)
        m_writer->setSSLProperties(ssl);
    // Local copies keep both streams alive through their own open(), even if a callback resets the
    // members meanwhile.
    auto reader = m_reader;
    auto writer = m_writer;
    reader->open();
    if (writer)
        writer->open();
    addLive(self);
    m_status = kTCP_Opening;
    if (!ssl.isEmpty()) {
        // Asked for TLS, which these streams cannot speak: fail the open
        // rather than talk in the clear to a peer expecting encryption.
        std::weak_ptr<TCPConnection> weak = self;
        // Put off to the event loop, so that open() returns before the delegate hears of the
        // failure. The weak pointer does not prolong the connection's life, and the status test
        // covers a close in between.
        QTimer::singleShot(0, this, [weak] {
            if (auto connection = weak.lock(); connection && connection->m_status == kTCP_Opening)
                connection->_streamGotError(connection->m_reader.get(),
                                            Error::withDescription(QStringLiteral("NSStreamSocketSSLErrorDomain"),
                                                                   -9800, QStringLiteral("TLS is not available")));
        });
        return;
    }
    if (m_openTimeout > 0) {
        if (!m_openTimer) {
            m_openTimer = new QTimer(this);
            m_openTimer->setSingleShot(true);
            connect(m_openTimer, &QTimer::timeout, this, [this] { openTimedOut(); });
        }
        // Seconds become milliseconds: 2.5 gives 2500. The cap of 2.0e9, about 23 days, keeps the
        // value within the range of int.
        m_openTimer->start(int(std::min(m_openTimeout * 1000.0, 2.0e9)));
    }
}

void TCPConnection::openTimedOut()
{
    auto self = shared_from_this();
    // The connection may have opened or failed by the time the timer's event is handled.
    if (m_status != kTCP_Opening)
        return;
    MYLOG_TO("TCP", QStringLiteral("%1: timed out waiting to open").arg(description()));
    if (m_reader)
        m_reader->_gotError(Error::posix(ETIMEDOUT));
    else
        _streamGotError(nullptr, Error::posix(ETIMEDOUT));
}

void TCPConnection::cancelOpenTimeout()
{
    if (m_openTimer)
        m_openTimer->stop();
}

void TCPConnection::cancelCloseTimeout()
{
    if (m_closeTimer)
        m_closeTimer->stop();
}

void TCPConnection::_streamOpened(TCPStream* stream)
{
    auto self = shared_from_this();
    if (!m_address)
        m_address = stream->peerAddress();
    // Each stream reports on its own. The first report finds the other stream not yet open and
    // stops here; the second completes the opening.
    if (m_status == kTCP_Opening && m_reader && m_reader->isOpen() && m_writer && m_writer->isOpen()) {
        MYLOG_TO("TCP", QStringLiteral("%1 opened; address=%2")
                            .arg(description(), m_address ? m_address->description() : QStringLiteral("(null)")));
        cancelOpenTimeout();
        // Set before the delegate is told, so that a delegate which closes the connection inside
        // the callback finds it open and gets an orderly close.
        m_status = kTCP_Open;
        tellConnectionDelegate([this](TCPConnectionDelegate* delegate) { delegate->connectionDidOpen(this); });
    }
}

bool TCPConnection::_streamPeerCertAvailable(TCPStream* stream)
{
    if (m_checkedPeerCert)
        return true;
    // Set before the delegate is asked, so that a nested call does not ask again. If the delegate
    // throws, the mark is taken back below.
    m_checkedPeerCert = true;
    // Without a TLS layer no stream has a security level, so every peer goes on.
    if (!stream->securityLevel().isValid())
        return true;
    // Starts as a refusal, so an exception in the delegate does not let the peer through.
    bool accepted = false;
    const bool finished = MYCatchAndReport(QStringLiteral("TCPConnection _streamPeerCertAvailable"), [&] {
        if (m_isIncoming) {
            accepted = true;
            if (m_delegate)
                accepted = m_delegate->connectionAuthorizeSSLPeer(this, QVariant());
        }
    });
    if (!finished)
        m_checkedPeerCert = false;
    if (!accepted)
        stream->_gotError(Error(QStringLiteral("NSStreamSocketSSLErrorDomain"), -9806));
    return accepted;
}

void TCPConnection::_streamGotError(TCPStream* stream, const Error& error)
{
    auto self = shared_from_this();
    MYLOG_TO("TCP", QStringLiteral("%1 got %2 on %3")
                        .arg(description(), error.debugDescription(),
                             stream ? stream->description() : QStringLiteral("(null)")));
    MYAssert(!error.isNull());
    // Stored before the streams are dropped: a stream reporting through _streamDisconnected() can
    // already bring about _closed(), which passes m_error to the delegate.
    m_error = error;
    if (auto reader = m_reader)
        reader->disconnect();
    if (auto writer = m_writer)
        writer->disconnect();
    _closed();
}

void TCPConnection::_streamGotEOF(TCPStream* stream)
{
    auto self = shared_from_this();
    MYLOG_TO("TCP", QStringLiteral("%1 got EOF on %2").arg(description(), stream->description()));
    // Disconnecting may make the connection drop its pointer to the stream, which is still used
    // below.
    auto keep = stream->shared_from_this();
    stream->disconnect();
    // An end of stream is expected while closing. At other times the peer has gone without
    // warning, and it is treated as a connection reset.
    if (m_status == kTCP_Closing) {
        _streamCanClose(stream);
        _checkIfClosed();
    } else {
        _streamGotError(stream, Error::posix(ECONNRESET));
    }
}

void TCPConnection::closeWithTimeout(double seconds)
{
    auto self = shared_from_this();
    cancelOpenTimeout();
    if (m_status == kTCP_Open) {
        MYLOG_TO("TCP", QStringLiteral("%1 closing").arg(description()));
        // Set before the streams are told to close, so that an end of stream arriving from now on
        // counts as part of the close and not as an error.
        m_status = kTCP_Closing;
        _beginClose();
        if (!_checkIfClosed()) {
            // Zero or less cuts the connection at once, and 5 gives the streams 5000 ms to finish.
            // An infinite value starts no timer and waits as long as the streams need.
            if (seconds <= 0) {
                disconnect();
            } else if (std::isfinite(seconds)) {
                if (!m_closeTimer) {
                    m_closeTimer = new QTimer(this);
                    m_closeTimer->setSingleShot(true);
                    connect(m_closeTimer, &QTimer::timeout, this, [this] { closeTimedOut(); });
                }
                m_closeTimer->start(int(std::min(seconds * 1000.0, 2.0e9)));
            }
        }
    } else if (m_status == kTCP_Opening) {
        MYLOG_TO("TCP", QStringLiteral("%1 canceling open").arg(description()));
        // Nothing has been opened that needs an orderly end. The status is still kTCP_Opening, so
        // the delegate gets connectionFailedToOpen.
        _closed();
    }
}

void TCPConnection::closeTimedOut()
{
    auto self = shared_from_this();
    // By now the close may have finished or been undone by _unclose(); neither may be cut off.
    if (m_status == kTCP_Closing)
        disconnect();
}

void TCPConnection::_beginClose()
{
    if (auto reader = m_reader)
        reader->close();
    if (auto writer = m_writer)
        writer->close();
}

void TCPConnection::_streamCanClose(TCPStream*)
{
    auto self = shared_from_this();
    const bool readerActive = m_reader && m_reader->isActive();
    const bool writerActive = m_writer && m_writer->isActive();
    // A stream that is done waits for the other. If the reader is idle while the writer is still
    // active, nothing happens until a later call finds both idle.
    if (!readerActive && !writerActive) {
        MYLOG_TO("TCPVerbose", QStringLiteral("Both streams are ready to close now!"));
        if (auto reader = m_reader)
            reader->disconnect();
        if (auto writer = m_writer)
            writer->disconnect();
    }
}

void TCPConnection::_streamDisconnected(TCPStream* stream)
{
    auto self = shared_from_this();
    MYLOG_TO("TCP", QStringLiteral("%1: disconnected %2").arg(description(), stream->description()));
    // The member is cleared first, so that the test below sees only what is left. A stream that is
    // no longer attached is ignored.
    if (stream == m_reader.get())
        m_reader.reset();
    else if (stream == m_writer.get())
        m_writer.reset();
    else
        return;
    // Closes as soon as no stream is open, even if the other is still attached. Losing one stream
    // before the other has opened therefore ends the attempt to open.
    if (!(m_reader && m_reader->isOpen()) && !(m_writer && m_writer->isOpen()))
        _closed();
}

bool TCPConnection::_checkIfClosed()
{
    // True only for an orderly close whose streams have both gone; closeWithTimeout() then needs
    // no timer.
    if (m_status == kTCP_Closing && !m_reader && !m_writer) {
        _closed();
        return true;
    }
    return false;
}

void TCPConnection::_closed()
{
    // Whoever lets go of the connection in the callbacks below must not
    // destroy it under our feet (every caller up the stack holds it too).
    auto self = shared_from_this();
    if (m_status != kTCP_Disconnected && m_status != kTCP_Closed) {
        MYLOG_TO("TCP", QStringLiteral("%1 is now closed").arg(description()));
        // The old status chooses the callback, but the new one is set before the callback runs. A
        // nested or repeated call therefore finds a final status and does not inform the delegate
        // twice. Closing becomes kTCP_Closed; opening or open becomes kTCP_Disconnected.
        const Status old = m_status;
        m_status = old == kTCP_Closing ? kTCP_Closed : kTCP_Disconnected;
        if (old == kTCP_Opening)
            tellConnectionDelegate(
                [this](TCPConnectionDelegate* delegate) { delegate->connectionFailedToOpen(this, m_error); });
        else
            tellConnectionDelegate([this](TCPConnectionDelegate* delegate) { delegate->connectionDidClose(this); });
    }
    cancelOpenTimeout();
    cancelCloseTimeout();
    // A stream still attached but no longer open is of no use now; letting it
    // go breaks its hold on us.
    if (auto reader = m_reader)
        reader->disconnect();
    if (auto writer = m_writer)
        writer->disconnect();
    // Comes last because the list may hold the final outside reference; self keeps the object
    // alive until this method returns.
    removeLive(this);
}

void TCPConnection::_unclose()
{
    if (m_status != kTCP_Closing)
        return;
    MYLOG_TO("TCP", QStringLiteral("%1: _unclose!").arg(description()));
    if (m_reader)
        m_reader->_unclose();
    if (m_writer)
        m_writer->_unclose();
    // A timer left running could cut short a later close that was given more time.
    cancelCloseTimeout();
    m_status = kTCP_Open;
}

void TCPConnection::disconnect()
{
    auto self = shared_from_this();
    if (m_status > kTCP_Closed) {
        MYLOG_TO("TCP", QStringLiteral("%1 disconnecting").arg(description()));
        if (auto writer = m_writer)
            writer->disconnect();
        if (auto reader = m_reader)
            reader->disconnect();
        // Set after the streams are dropped. If it came first, a _closed() reached through
        // _streamDisconnected() would take the connection for finished and not inform the
        // delegate.
        m_status = kTCP_Disconnected;
    }
    cancelOpenTimeout();
}

void TCPConnection::closeAllWithTimeout(double seconds)
{
    std::vector<std::shared_ptr<TCPConnection>> snapshot;
    {
        QMutexLocker lock(&gLiveMutex);
        // Closing can lead to removeLive(), which locks the same mutex and changes the list.
        // Working on a copy avoids both a deadlock and a broken iteration, and keeps each
        // connection alive meanwhile.
        snapshot = gLiveConnections;
    }
    for (const auto& connection : snapshot)
        connection->closeWithTimeout(seconds);
}

int TCPConnection::liveConnectionCount()
{
    QMutexLocker lock(&gLiveMutex);
    return int(gLiveConnections.size());
}

void TCPConnection::waitTillAllClosed()
{
    QEventLoop loop;
    while (liveConnectionCount() > 0) {
        // Sleeps until events arrive and handles them, as closing depends on timers and stream
        // callbacks. The loop gives up when a pass has processed nothing.
        if (!loop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents))
            break;
    }
}

TCPListener* TCPConnection::server() const
{
    return m_server.data();
}

IPAddressRef TCPConnection::resolveBonjourService(MYBonjourService& service)
{
    const QString host = service.hostname();
    const quint16 port = service.port();
    // Without a host name or port there is nothing to connect to, so no lookup is started.
    if (host.isEmpty() || port == 0)
        return nullptr;
    // Names in "local." resolve through the daemon, not the system resolver.
    MYAddressLookup lookup(host);
    // One answer is enough, since the call waits for it and uses only the first address.
    lookup.setContinuous(false);
    if (!lookup.waitForReply() || lookup.addresses().isEmpty())
        return nullptr;
    // Joins the IPv4 address from the lookup with the port the service announced.
    return std::make_shared<IPAddress>(lookup.addresses().first()->IPAddress::ipv4(), port);
}
