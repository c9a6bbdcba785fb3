#pragma once

#include "platform/core/Error.h"

#include <QCborValue>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class QLocalSocket;

namespace ipc {

namespace InstanceMessage {
class FrameReader;
}

// One end of the lasting conversation between the application and its Quick
// Input helper. The frames are the running copy's (four bytes of payload
// length, big-endian, then one CBOR map), with a larger bound since requests
// carry images:
//     request  {"v": 1, "id": n, "type": text, "body": any}
//     reply    {"v": 1, "reply": n, "body": any}
//     event    {"v": 1, "type": text, "body": any}     (no answer)
// Request numbers are the sender's own and grow from 1. Until the peer is
// admitted (it said hello, or answered ours) a frame may hold no more than a
// hello; after that, up to MaximumMessageSize. Either way a message holds at
// most MaximumMessageItems values, nested at most MaximumMessageNesting deep,
// which is checked before it is decoded. Anything else (an oversized or
// malformed frame, a reply to nothing, more than MaximumWaitingRequests
// requests left unanswered) closes the connection: nothing after it can be
// trusted. Closing, from either side or by the
// peer's death, fails every request still waiting for its reply.
//
// Served on the thread that made it (the main thread): callbacks and signals
// come from its event loop, never from a nested one of its own.
class LinkConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 Version = 1;
    static constexpr qsizetype MaximumMessageSize = qsizetype(64) * 1024 * 1024;
    // A hello and its answer are a few dozen bytes.
    static constexpr qsizetype MaximumHelloSize = 4 * 1024;
    // Every value of a message counts: keys, containers, tags and scalars.
    // Decoded, each takes a few dozen bytes, so this bounds a message's
    // memory however small its values are encoded.
    static constexpr qsizetype MaximumMessageItems = qsizetype(1) << 20;
    static constexpr int MaximumMessageNesting = 32;
    // Requests of the peer that this end has not answered yet.
    static constexpr int MaximumWaitingRequests = 64;

    // The reply's body; nullopt when the connection closed first.
    using Callback = std::function<void(std::optional<QCborValue> body)>;

    // Takes over a connected socket (made its child).
    explicit LinkConnection(QLocalSocket* socket, QObject* parent = nullptr);
    ~LinkConnection() override;

    // The helper's end. Connects to the application's link at `path` after
    // checking that its folder is private and that the socket belongs to this
    // user; then the process at the other end must be this user's and, when
    // `ownerPid` is not 0, the owner itself (its peer credentials). The
    // error says which check failed.
    static std::expected<std::unique_ptr<LinkConnection>, Error> connectToServer(const QString& path, qint64 ownerPid);

    // The request's number, or 0 when it is not sent: the connection is
    // closed or the message would pass MaximumMessageSize (the callback is
    // then never called).
    quint64 request(const QString& type, const QCborValue& body, Callback callback);
    // Forgets a waiting request: its reply, when it comes, is dropped.
    void cancel(quint64 id);
    // False when closed or too large.
    bool reply(quint64 id, const QCborValue& body);
    bool send(const QString& type, const QCborValue& body = {});

    bool isOpen() const;
    // The peer has said hello (or answered ours) and its messages may now be
    // as large as MaximumMessageSize.
    void admitPeer();
    bool isPeerAdmitted() const;
    // Writes what is sent, closes and fails the waiting requests; `closed`
    // follows once.
    void close();
    // The peer's process and user, from its credentials (0 and -1 unknown).
    qint64 peerPid() const { return m_peerPid; }
    qint64 peerUid() const { return m_peerUid; }
    int waitingRequestCount() const { return int(m_callbacks.size()); }

    // The size of the frame of a message: for a sender that checks first.
    static qsizetype encodedSize(const QString& type, const QCborValue& body);
    // Why an encoded message holds too many values or nests too deeply (or
    // is not CBOR); nothing when it is within the bounds. It reads the
    // encoding without decoding it.
    static std::expected<void, QString> checkBounds(const QByteArray& payload);

signals:
    void requestReceived(quint64 id, const QString& type, const QCborValue& body);
    void eventReceived(const QString& type, const QCborValue& body);
    // Once, when the connection ends for whatever reason.
    void closed();

private:
    void readFrames();
    void handle(const QByteArray& payload);
    bool write(const QCborMap& message);
    void refuse(const QString& why);
    void finish();

    QPointer<QLocalSocket> m_socket;
    std::unique_ptr<InstanceMessage::FrameReader> m_reader;
    QHash<quint64, Callback> m_callbacks;
    QHash<quint64, bool> m_unanswered;
    quint64 m_lastId = 0;
    qint64 m_peerPid = 0;
    qint64 m_peerUid = -1;
    bool m_finished = false;
};

} // namespace ipc
