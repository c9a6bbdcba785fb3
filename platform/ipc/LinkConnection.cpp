/*
 * Carries requests, replies and events as framed CBOR maps over one local socket. Incoming bytes
 * pass from readFrames through the frame reader to handle, which checks the bounds, decodes the
 * map and passes it on as a reply to its callback or as a request or event signal. Outgoing
 * messages of the three kinds meet in write, which holds them to the same bounds. A broken rule
 * leads through refuse and close to finish, which acts once: it fails the callbacks still waiting,
 * then emits closed. The socket, the frame reader and the two tables of open requests are shared
 * by all these steps.
 */
#include "platform/ipc/LinkConnection.h"

#include "platform/ipc/InstanceLocation.h"
#include "platform/ipc/InstanceMessage.h"
#include "platform/ipc/IpcError.h"
#include "platform/ipc/IpcLogging.h"

#include <QCborMap>
#include <QCborStreamReader>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ipc {

namespace linkkeys {
const QString Version = QStringLiteral("v");
const QString Id = QStringLiteral("id");
const QString Reply = QStringLiteral("reply");
const QString Type = QStringLiteral("type");
const QString Body = QStringLiteral("body");
} // namespace linkkeys

namespace linkdetail {

// The number is cast because a QCborValue holds its integers as qint64.
QCborMap requestMap(quint64 id, const QString& type, const QCborValue& body)
{
    return QCborMap{{linkkeys::Version, LinkConnection::Version},
                    {linkkeys::Id, qint64(id)},
                    {linkkeys::Type, type},
                    {linkkeys::Body, body}};
}

// Leaves out the number: its absence is what makes the receiver's handle treat the message as an
// event.
QCborMap eventMap(const QString& type, const QCborValue& body)
{
    return QCborMap{{linkkeys::Version, LinkConnection::Version}, {linkkeys::Type, type}, {linkkeys::Body, body}};
}

// The kernel fills in these credentials, so they do not depend on anything the peer says in its
// messages.
bool readCredentials(int descriptor, ucred& credentials)
{
    socklen_t size = sizeof credentials;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0;
}

} // namespace linkdetail

LinkConnection::LinkConnection(QLocalSocket* socket, QObject* parent)
    : QObject(parent), m_socket(socket), m_reader(std::make_unique<InstanceMessage::FrameReader>(MaximumHelloSize))
{
    socket->setParent(this);
    // When the credentials cannot be read, the members keep pid 0 and uid -1, and -1 equals no
    // real user in a later comparison.
    ucred credentials{};
    if (linkdetail::readCredentials(int(socket->socketDescriptor()), credentials)) {
        m_peerPid = credentials.pid;
        m_peerUid = credentials.uid;
    }
    connect(socket, &QLocalSocket::readyRead, this, &LinkConnection::readFrames);
    connect(socket, &QLocalSocket::disconnected, this, &LinkConnection::finish);
    connect(socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        if (error != QLocalSocket::PeerClosedError)
            qCDebug(lcIpc).noquote() << "link connection:" << m_socket->errorString();
        // Some errors leave the socket connected, and the link then goes on. When disconnected is
        // emitted as well, finish ignores the second call.
        if (m_socket->state() != QLocalSocket::ConnectedState)
            finish();
    });
    // Bytes that came with the connection.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &LinkConnection::readFrames, Qt::QueuedConnection);
}

LinkConnection::~LinkConnection()
{
    // The socket is a child and is destroyed after this body has run; its signals must not reach
    // finish on a half-destroyed object.
    if (m_socket)
        m_socket->disconnect(this);
    // The callbacks still hear of the end: their owners may wait on them.
    auto callbacks = std::exchange(m_callbacks, {});
    // An empty entry is a cancelled request. closed is not emitted on this path.
    for (auto& callback : callbacks)
        if (callback)
            callback(std::nullopt);
}

std::expected<std::unique_ptr<LinkConnection>, Error> LinkConnection::connectToServer(const QString& path,
                                                                                      qint64 ownerPid)
{
    const auto refusal = [&path](const QString& why) {
        return std::unexpected(IpcError::make(IpcError::FolderUnavailable,
                                              QStringLiteral("Varnoth's link “%1” cannot be used: %2.").arg(path, why),
                                              path));
    };
    const QString folder = QFileInfo(path).absolutePath();
    if (auto safe = InstanceLocation::checkPrivateFolder(folder); !safe)
        return std::unexpected(safe.error());
    struct stat status
    {
    };
    // lstat does not follow a symbolic link, so a link in the socket's place is refused by the
    // next check, even if it points to a socket.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return refusal(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISSOCK(status.st_mode))
        return refusal(QStringLiteral("it is not a socket"));
    if (status.st_uid != ::geteuid())
        return refusal(QStringLiteral("it belongs to another user (uid %1)").arg(status.st_uid));

    auto* socket = new QLocalSocket;
    socket->connectToServer(path);
    // A local socket connects at once or not at all: no event loop is run.
    if (socket->state() != QLocalSocket::ConnectedState && !socket->waitForConnected(2000)) {
        const QString why = socket->errorString();
        delete socket;
        return refusal(why);
    }
    // The file's owner tells who made the socket, not who serves it now, so the process at the
    // other end is checked once connected.
    ucred credentials{};
    if (!linkdetail::readCredentials(int(socket->socketDescriptor()), credentials)) {
        // The reason is read before the delete, which could change errno.
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        delete socket;
        return refusal(QStringLiteral("its peer is unknown (%1)").arg(why));
    }
    if (credentials.uid != ::geteuid()) {
        delete socket;
        return refusal(QStringLiteral("it is served by another user (uid %1)").arg(credentials.uid));
    }
    if (ownerPid != 0 && credentials.pid != ownerPid) {
        delete socket;
        return refusal(QStringLiteral("it is served by process %1, not by %2").arg(credentials.pid).arg(ownerPid));
    }
    // From here the connection owns the socket. Until now it had no parent, which is why each
    // refusal above deletes it.
    return std::make_unique<LinkConnection>(socket);
}

qsizetype LinkConnection::encodedSize(const QString& type, const QCborValue& body)
{
    // Uses the largest number a request can carry, 2^63 - 1, which takes 9 bytes in CBOR where
    // number 1 takes one. The result is thus an upper bound, 8 bytes too high for the first
    // request. It also counts the frame header, which write leaves out when it compares with
    // MaximumMessageSize.
    return InstanceMessage::HeaderSize
           + linkdetail::requestMap(~quint64(0) >> 1, type, body).toCborValue().toCbor().size();
}

quint64 LinkConnection::request(const QString& type, const QCborValue& body, Callback callback)
{
    if (!isOpen())
        return 0;
    // The number is taken and the callback stored only after the write succeeds, so a failed
    // request changes nothing and the next one uses the same number.
    const quint64 id = m_lastId + 1;
    if (!write(linkdetail::requestMap(id, type, body)))
        return 0;
    m_lastId = id;
    m_callbacks.insert(id, std::move(callback));
    return id;
}

// The callback is dropped without being called, not even with nullopt when the link ends.
// waitingRequestCount still counts the entry until its reply arrives or the connection finishes.
void LinkConnection::cancel(quint64 id)
{
    // The number stays known, so that its late reply is no protocol error.
    if (auto it = m_callbacks.find(id); it != m_callbacks.end())
        *it = nullptr;
}

bool LinkConnection::reply(quint64 id, const QCborValue& body)
{
    // Only a number received and not yet answered passes, so a second reply to the same request
    // returns false and sends nothing.
    if (!m_unanswered.remove(id))
        return false;
    return write(QCborMap{{linkkeys::Version, Version}, {linkkeys::Reply, qint64(id)}, {linkkeys::Body, body}});
}

bool LinkConnection::send(const QString& type, const QCborValue& body)
{
    return write(linkdetail::eventMap(type, body));
}

void LinkConnection::admitPeer()
{
    m_reader->setMaximumPayloadSize(MaximumMessageSize);
}

bool LinkConnection::isPeerAdmitted() const
{
    // The reader's limit is itself the record of admission; there is no separate flag to keep in
    // step.
    return m_reader->maximumPayloadSize() == MaximumMessageSize;
}

// Walks the encoding value by value. For {"a": [1]} it counts four items (map, key, array, 1) and
// reaches depth 2, then leaves both containers and stops at depth 0. Only the first top-level
// value is walked; handle looks for bytes after it.
std::expected<void, QString> LinkConnection::checkBounds(const QByteArray& payload)
{
    QCborStreamReader reader(payload);
    qsizetype items = 0;
    int depth = 0;
    // Tags in a row wrap one value in another, as deep as containers do.
    int tags = 0;
    do {
        // A tag is still owed the value it wraps, so the end of a container is looked for only
        // when no tag is pending.
        if (depth > 0 && tags == 0 && !reader.hasNext()) {
            if (!reader.leaveContainer())
                break;
            --depth;
            continue;
        }
        if (++items > MaximumMessageItems)
            return std::unexpected(QStringLiteral("more than %1 values in a message").arg(MaximumMessageItems));
        const bool tag = reader.isTag();
        // The first value that is not a tag ends the run. Inside two containers the 31st tag in a
        // row makes 2 + 31 = 33, above the limit of 32.
        tags = tag ? tags + 1 : 0;
        if (reader.isContainer())
            ++depth;
        if (depth + tags > MaximumMessageNesting)
            return std::unexpected(QStringLiteral("values nested more than %1 deep").arg(MaximumMessageNesting));
        // Stepping fails on malformed or truncated input; the loop ends and lastError below
        // supplies the reason.
        if (!(reader.isContainer() ? reader.enterContainer() : reader.next()))
            break;
    } while (depth > 0 || tags > 0);
    if (reader.lastError() != QCborError::NoError)
        return std::unexpected(QStringLiteral("not CBOR (%1)").arg(reader.lastError().toString()));
    return {};
}

bool LinkConnection::isOpen() const
{
    return !m_finished && m_socket && m_socket->state() == QLocalSocket::ConnectedState;
}

void LinkConnection::close()
{
    if (m_socket) {
        // What was sent last (a "quit") leaves before the connection ends.
        if (m_socket->state() == QLocalSocket::ConnectedState)
            m_socket->flush();
        m_socket->abort();
    }
    // abort may already have reached finish through disconnected. This call covers a socket that
    // was gone or not connected.
    finish();
}

// True means that the frame was handed to the socket, not that the peer has received it. Only the
// full size limit is tested here, so keeping a hello within MaximumHelloSize is up to the caller.
bool LinkConnection::write(const QCborMap& message)
{
    if (!isOpen())
        return false;
    const QByteArray payload = message.toCborValue().toCbor();
    if (payload.size() > MaximumMessageSize) {
        qCWarning(lcIpc) << "did not send a link message of" << payload.size() << "bytes, above the limit";
        return false;
    }
    // What the peer would refuse is not sent: it would close the link.
    if (auto bounded = checkBounds(payload); !bounded) {
        qCWarning(lcIpc).noquote() << "did not send a link message of" << bounded.error();
        return false;
    }
    m_socket->write(InstanceMessage::frame(payload));
    return true;
}

void LinkConnection::readFrames()
{
    while (!m_finished && m_socket && m_socket->bytesAvailable() > 0) {
        // Reads at most 1 MiB at a time, and the inner loop takes out the complete frames before
        // more is read.
        m_reader->append(m_socket->read(std::min<qint64>(m_socket->bytesAvailable(), 1 << 20)));
        // Handling a message may close the link, so m_finished is tested before each frame. A
        // receiver must not delete this object directly, since the loop reads its members after
        // handle returns; deleteLater is the way.
        while (!m_finished) {
            auto payload = m_reader->takePayload();
            if (!payload)
                return refuse(payload.error());
            // No payload and no error means that the frame is still incomplete; its bytes wait in
            // the reader for the next readyRead.
            if (!payload->has_value())
                break;
            handle(**payload);
        }
    }
}

void LinkConnection::handle(const QByteArray& payload)
{
    if (auto bounded = checkBounds(payload); !bounded)
        return refuse(bounded.error());
    QCborStreamReader reader(payload);
    const QCborValue value = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError)
        return refuse(QStringLiteral("not CBOR (%1)").arg(reader.lastError().toString()));
    if (reader.currentOffset() != payload.size())
        return refuse(QStringLiteral("bytes after the message"));
    if (!value.isMap())
        return refuse(QStringLiteral("not a map"));
    const QCborMap map = value.toMap();
    const QCborValue version = map.value(linkkeys::Version);
    if (!version.isInteger() || version.toInteger() != Version)
        return refuse(QStringLiteral("no version %1").arg(Version));
    const QCborValue body = map.value(linkkeys::Body);
    const QCborValue reply = map.value(linkkeys::Reply);
    // A reply key decides first, so a message that has one is never taken for a request or event,
    // whatever else it holds.
    if (!reply.isUndefined()) {
        // A negative number turns into a huge unsigned one, such as -1 into 2^64 - 1, which no
        // request was given, so it is refused as well.
        if (!reply.isInteger() || !m_callbacks.contains(quint64(reply.toInteger())))
            return refuse(QStringLiteral("a reply to no request"));
        // Taken out before the call, because the callback may send another request or close the
        // link, and finish must not call it a second time.
        Callback callback = m_callbacks.take(quint64(reply.toInteger()));
        if (callback)
            callback(body);
        return;
    }
    const QCborValue type = map.value(linkkeys::Type);
    if (!type.isString() || type.toString().isEmpty())
        return refuse(QStringLiteral("a message without a type"));
    const QCborValue id = map.value(linkkeys::Id);
    if (id.isUndefined()) {
        emit eventReceived(type.toString(), body);
        return;
    }
    // Fresh means positive and not waiting for an answer now; a number already answered is
    // accepted again.
    if (!id.isInteger() || id.toInteger() <= 0 || m_unanswered.contains(quint64(id.toInteger())))
        return refuse(QStringLiteral("a request without a fresh number"));
    if (m_unanswered.size() >= MaximumWaitingRequests)
        return refuse(QStringLiteral("more than %1 requests at once").arg(MaximumWaitingRequests));
    // Recorded before the signal, so that a receiver may call reply straight from its slot.
    m_unanswered.insert(quint64(id.toInteger()), true);
    emit requestReceived(quint64(id.toInteger()), type.toString(), body);
}

void LinkConnection::refuse(const QString& why)
{
    qCWarning(lcIpc).noquote() << "closed the Quick Input link, whose peer sent" << why;
    close();
}

void LinkConnection::finish()
{
    if (m_finished)
        return;
    // The flag is set and the tables are emptied before any callback runs. A callback that calls
    // close does nothing more, and one that calls request gets 0.
    m_finished = true;
    m_unanswered.clear();
    auto callbacks = std::exchange(m_callbacks, {});
    for (auto& callback : callbacks)
        if (callback)
            callback(std::nullopt);
    emit closed();
}

} // namespace ipc
