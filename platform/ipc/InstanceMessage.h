#pragma once

#include "platform/ipc/InstanceRequest.h"

#include <QByteArray>
#include <QCborMap>
#include <expected>
#include <optional>

// The messages between a start and the running copy. Each is a frame: four
// bytes of payload length (big-endian), then the payload, one CBOR map whose
// "v" is the version. A start sends
//     {"v": 1, "args": [text...], "token": text, "cwd": text, "tty": true}
// ("token" and "tty" only when set: "tty" says the start's standard error is
// a terminal, where failures are told instead of shown)
// and the running copy answers, at once,
//     {"v": 1, "kind": "received"}
// and, when its handler has decided (which may be long after: files wait
// until the application has started),
//     {"v": 1, "kind": "answer", "code": 0 or 1, "message": text}.
// A payload above MaximumPayloadSize is refused before it is read.
namespace ipc::InstanceMessage {

inline constexpr qint64 Version = 1;
inline constexpr qsizetype MaximumPayloadSize = 64 * 1024;
inline constexpr qsizetype HeaderSize = 4;

// The frame of any map (the tests send malformed ones with it).
QByteArray frame(const QByteArray& payload);
QByteArray frame(const QCborMap& message);

// An empty array when the request does not fit in one message.
QByteArray encodeRequest(const InstanceRequest& request);
QByteArray encodeReceived();
QByteArray encodeAnswer(const InstanceAnswer& answer);

// Why a payload was refused, for the log.
using Refusal = QString;

std::expected<InstanceRequest, Refusal> decodeRequest(const QByteArray& payload);

// What the running copy said: received, or its answer.
struct Reply
{
    bool received = false;
    std::optional<InstanceAnswer> answer;
};
std::expected<Reply, Refusal> decodeReply(const QByteArray& payload);

// Cuts frames out of the bytes of a connection as they arrive. Each
// connection has its own maximum payload: a start's message is small, the
// helper's link carries images.
class FrameReader
{
public:
    explicit FrameReader(qsizetype maximumPayloadSize = MaximumPayloadSize) : m_maximum(maximumPayloadSize) {}
    void append(const QByteArray& bytes) { m_buffer.append(bytes); }
    // The next whole payload; nullopt while it is incomplete; a refusal for a
    // frame that declares an empty or oversized payload (the connection is
    // then to be closed: nothing after it can be trusted).
    std::expected<std::optional<QByteArray>, Refusal> takePayload();
    bool isEmpty() const { return m_buffer.isEmpty(); }
    qsizetype maximumPayloadSize() const { return m_maximum; }
    // For a connection whose peer has since earned a larger bound.
    void setMaximumPayloadSize(qsizetype maximum) { m_maximum = maximum; }

private:
    QByteArray m_buffer;
    qsizetype m_maximum;
};

} // namespace ipc::InstanceMessage
