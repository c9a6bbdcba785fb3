#include "platform/ipc/InstanceServer.h"

#include "platform/ipc/InstanceMessage.h"
#include "platform/ipc/IpcError.h"
#include "platform/ipc/IpcLogging.h"

#include <QFile>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ipc {

namespace {

// A start writes its message at once: one still incomplete after this long
// is closed, so that a silent client cannot hold a connection forever.
constexpr int ReadTimeoutMs = 2000;

bool peerIsThisUser(QLocalSocket* socket)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        qCWarning(lcIpc) << "closed a connection whose peer is unknown:" << std::strerror(errno);
        return false;
    }
    if (credentials.uid != ::geteuid()) {
        qCWarning(lcIpc) << "refused a connection from another user: uid" << credentials.uid << "process"
                         << credentials.pid;
        return false;
    }
    return true;
}

} // namespace

// Lets answers given on any thread, at any time, reach the listener while it lives.
struct ReplyChannel
{
    QMutex mutex;
    InstanceListener* listener = nullptr;
};

// The sockets, on the server's own thread.
class InstanceListener : public QObject
{
public:
    using Deliver = std::function<void(const InstanceRequest&, quint64)>;
    explicit InstanceListener(Deliver deliver) : m_deliver(std::move(deliver)) {}

    // Empty on success, else why not.
    QString listen(const QString& path)
    {
        m_server = new QLocalServer(this);
        // Whoever holds the lock owns the socket: one left here is a dead copy's.
        QLocalServer::removeServer(path);
        // The socket's folder is this user's alone (InstanceLocation checks
        // it), and each peer is checked as it connects: the socket is made in
        // place and then closed to others, rather than made in a temporary
        // folder and moved (removing that folder costs a start milliseconds
        // on disks that discard freed blocks at once).
        if (!m_server->listen(path))
            return m_server->errorString();
        if (::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR) != 0)
            qCDebug(lcIpc) << "could not make the socket private:" << std::strerror(errno);
        connect(m_server, &QLocalServer::newConnection, this, [this] { acceptConnections(); });
        return {};
    }

    void answer(quint64 id, const InstanceAnswer& answer)
    {
        QLocalSocket* socket = m_waiting.take(id);
        if (!socket)
            return;
        socket->write(InstanceMessage::encodeAnswer(answer));
        socket->flush();
        // Closes once the answer is written.
        socket->disconnectFromServer();
    }

    void shutDown()
    {
        m_closing = true;
        // Removes the socket file and closes every connection, on this thread.
        delete m_server;
        m_server = nullptr;
        m_reading.clear();
        m_waiting.clear();
    }

private:
    struct Reading
    {
        InstanceMessage::FrameReader reader;
        QTimer* timer = nullptr;
    };

    void acceptConnections()
    {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            if (!peerIsThisUser(socket)) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // Beyond one message nothing is read; the buffer holds no more than that.
            socket->setReadBufferSize(InstanceMessage::HeaderSize + InstanceMessage::MaximumPayloadSize);
            auto* timer = new QTimer(socket);
            timer->setSingleShot(true);
            connect(timer, &QTimer::timeout, this,
                    [this, socket] { refuse(socket, QStringLiteral("no whole message within 2 s")); });
            timer->start(ReadTimeoutMs);
            m_reading.insert(socket, Reading{InstanceMessage::FrameReader(), timer});
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket] { forget(socket); });
            read(socket);
        }
    }

    void read(QLocalSocket* socket)
    {
        if (m_closing)
            return;
        const auto reading = m_reading.find(socket);
        if (reading == m_reading.end()) {
            socket->readAll(); // after its one message a connection has nothing more to say
            return;
        }
        reading->reader.append(socket->readAll());
        const auto payload = reading->reader.takePayload();
        if (!payload)
            return refuse(socket, payload.error());
        if (!payload->has_value())
            return;
        const auto request = InstanceMessage::decodeRequest(**payload);
        if (!request)
            return refuse(socket, request.error());
        reading->timer->stop();
        m_reading.erase(reading);
        // The receipt leaves before the request is handed on: a start that
        // got none may serve the arguments itself, so a request that reached
        // the handler must never go without one, even when this copy closes
        // at once.
        socket->write(InstanceMessage::encodeReceived());
        socket->flush();
        const quint64 id = ++m_lastId;
        m_waiting.insert(id, socket);
        m_deliver(*request, id);
    }

    void refuse(QLocalSocket* socket, const QString& why)
    {
        qCWarning(lcIpc).noquote() << "closed a connection that sent" << why;
        m_reading.remove(socket);
        socket->abort();
        forget(socket);
    }

    void forget(QLocalSocket* socket)
    {
        if (m_closing)
            return;
        m_reading.remove(socket);
        for (auto it = m_waiting.begin(); it != m_waiting.end();)
            it = it.value() == socket ? m_waiting.erase(it) : std::next(it);
        socket->deleteLater();
    }

    Deliver m_deliver;
    QLocalServer* m_server = nullptr;
    QHash<QLocalSocket*, Reading> m_reading;
    QHash<quint64, QLocalSocket*> m_waiting;
    quint64 m_lastId = 0;
    bool m_closing = false;
};

InstanceServer::InstanceServer(QObject* parent) : QObject(parent), m_channel(std::make_shared<ReplyChannel>())
{
    m_thread.setObjectName(QStringLiteral("InstanceServer"));
}

InstanceServer::~InstanceServer()
{
    close();
}

void InstanceServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
    if (!m_handler)
        return;
    const auto waiting = std::exchange(m_waiting, {});
    for (const auto& [request, connection] : waiting)
        m_handler(request, replyFor(connection));
}

std::expected<void, Error> InstanceServer::listen(const QString& dataFolder)
{
    const auto location = InstanceLocation::forDataFolder(dataFolder);
    if (!location)
        return std::unexpected(location.error());
    return listen(*location);
}

std::expected<void, Error> InstanceServer::listen(const InstanceLocation& location)
{
    close();
    const QByteArray lockPath = QFile::encodeName(location.lockPath());
    m_lockDescriptor = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockDescriptor < 0)
        return std::unexpected(
            IpcError::make(IpcError::FolderUnavailable,
                           QStringLiteral("Varnoth's lock file “%1” cannot be opened (%2).")
                               .arg(location.lockPath(), QString::fromLocal8Bit(std::strerror(errno))),
                           location.lockPath()));
    if (::flock(m_lockDescriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(m_lockDescriptor);
        m_lockDescriptor = -1;
        if (error == EWOULDBLOCK)
            return std::unexpected(IpcError::make(
                IpcError::AlreadyServed,
                QStringLiteral("Another copy of Varnoth is already running with this library."), location.lockPath()));
        return std::unexpected(
            IpcError::make(IpcError::FolderUnavailable,
                           QStringLiteral("Varnoth's lock file “%1” cannot be locked (%2).")
                               .arg(location.lockPath(), QString::fromLocal8Bit(std::strerror(error))),
                           location.lockPath()));
    }
    // For whoever looks: which process serves. Written over the last one and
    // cut to its length: emptying the file first would free its block, which
    // some file systems discard on the device before the call returns.
    const QByteArray pid = QByteArray::number(::getpid()) + '\n';
    if (::pwrite(m_lockDescriptor, pid.constData(), size_t(pid.size()), 0) != pid.size()
        || ::ftruncate(m_lockDescriptor, pid.size()) != 0)
        qCDebug(lcIpc) << "could not write the process id into the lock file";

    m_listener = new InstanceListener([this](const InstanceRequest& request, quint64 connection) {
        QMetaObject::invokeMethod(
            this, [this, request, connection] { receive(request, connection); }, Qt::QueuedConnection);
    });
    // Bound here, then handed to its thread, which this start need not wait
    // for: the socket's notifier moves with it.
    const QString failure = m_listener->listen(location.socketPath());
    m_listener->moveToThread(&m_thread);
    m_thread.start();
    if (!failure.isEmpty()) {
        close();
        return std::unexpected(
            IpcError::make(IpcError::CannotListen,
                           QStringLiteral("Varnoth cannot listen at “%1” (%2).").arg(location.socketPath(), failure),
                           location.socketPath()));
    }
    {
        QMutexLocker lock(&m_channel->mutex);
        m_channel->listener = m_listener;
    }
    m_location = location;
    qCDebug(lcIpc).noquote() << "serving at" << location.socketPath();
    return {};
}

void InstanceServer::close()
{
    if (m_listener) {
        {
            QMutexLocker lock(&m_channel->mutex);
            m_channel->listener = nullptr;
        }
        QMetaObject::invokeMethod(
            m_listener, [listener = m_listener] { listener->shutDown(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        // Its thread has ended and it holds nothing more: it may go from here.
        delete m_listener;
        m_listener = nullptr;
    }
    m_waiting.clear();
    m_location.reset();
    if (m_lockDescriptor >= 0) {
        // Closing the descriptor releases the lock; the file stays, since
        // removing it would let two starts lock two different files.
        ::close(m_lockDescriptor);
        m_lockDescriptor = -1;
    }
}

void InstanceServer::receive(const InstanceRequest& request, quint64 connection)
{
    if (!m_handler) {
        m_waiting.emplace_back(request, connection);
        return;
    }
    m_handler(request, replyFor(connection));
}

InstanceServer::Reply InstanceServer::replyFor(quint64 connection) const
{
    return [channel = m_channel, connection, done = std::make_shared<std::atomic_bool>(false)](InstanceAnswer answer) {
        if (done->exchange(true))
            return;
        QMutexLocker lock(&channel->mutex);
        if (InstanceListener* listener = channel->listener)
            QMetaObject::invokeMethod(
                listener, [listener, connection, answer] { listener->answer(connection, answer); },
                Qt::QueuedConnection);
    };
}

} // namespace ipc
