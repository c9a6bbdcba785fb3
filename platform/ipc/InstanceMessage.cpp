/*
 * Turns requests and replies into framed bytes and back. A frame is a header with the payload's
 * length, then one CBOR map that carries the protocol version. The encoders build the map and
 * frame it; on the other side FrameReader gathers bytes until a payload is whole, and
 * decodeRequest or decodeReply checks it through decodeMap. Input that breaks a rule comes back as
 * a Refusal text, not as a half-filled result.
 */
#include "platform/ipc/InstanceMessage.h"

#include <QCborArray>
#include <QCborStreamReader>
#include <QCborValue>
#include <QtEndian>

namespace ipc::InstanceMessage {

namespace {

// These texts travel in the messages, so both ends must use the same ones; changing one changes
// the protocol.
const QString VersionKey = QStringLiteral("v");
const QString ArgumentsKey = QStringLiteral("args");
const QString TokenKey = QStringLiteral("token");
const QString WorkingDirectoryKey = QStringLiteral("cwd");
const QString TerminalKey = QStringLiteral("tty");
const QString KindKey = QStringLiteral("kind");
const QString CodeKey = QStringLiteral("code");
const QString MessageKey = QStringLiteral("message");
const QString ReceivedKind = QStringLiteral("received");
const QString AnswerKind = QStringLiteral("answer");

// The one map of a payload, of our version; the whole payload must be that map.
std::expected<QCborMap, Refusal> decodeMap(const QByteArray& payload)
{
    // Read through a stream reader because its offset shows where the map ended: in a payload of
    // 10 bytes with a map of 8, the 2 left over refuse the message.
    QCborStreamReader reader(payload);
    const QCborValue value = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError)
        return std::unexpected(QStringLiteral("not CBOR (%1)").arg(reader.lastError().toString()));
    if (reader.currentOffset() != payload.size())
        return std::unexpected(
            QStringLiteral("%1 bytes after the message").arg(payload.size() - reader.currentOffset()));
    if (!value.isMap())
        return std::unexpected(QStringLiteral("not a map"));
    const QCborMap map = value.toMap();
    const QCborValue version = map.value(VersionKey);
    // A missing key yields an undefined value, which is no integer, so a map without a version is
    // refused here too.
    if (!version.isInteger())
        return std::unexpected(QStringLiteral("no version"));
    if (version.toInteger() != Version)
        return std::unexpected(QStringLiteral("version %1, not %2").arg(version.toInteger()).arg(Version));
    return map;
}

// A text, or nothing at all; anything else refuses the message.
std::expected<QString, Refusal> optionalText(const QCborMap& map, const QString& key)
{
    // Missing and null both become an empty text, which lets encodeRequest leave out an empty
    // token without changing what is decoded.
    const QCborValue value = map.value(key);
    if (value.isUndefined() || value.isNull())
        return QString();
    if (!value.isString())
        return std::unexpected(QStringLiteral("\"%1\" is not a text").arg(key));
    return value.toString();
}

} // namespace

QByteArray frame(const QByteArray& payload)
{
    // The bytes may start uninitialised because the length is written over them next; a payload of
    // 300 bytes gives 00 00 01 2c.
    QByteArray framed(HeaderSize, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()), framed.data());
    return framed + payload;
}

QByteArray frame(const QCborMap& message)
{
    return frame(message.toCborValue().toCbor());
}

QByteArray encodeRequest(const InstanceRequest& request)
{
    QCborMap message{{VersionKey, Version},
                     {ArgumentsKey, QCborArray::fromStringList(request.arguments)},
                     {WorkingDirectoryKey, request.workingDirectory}};
    if (!request.activationToken.isEmpty())
        message.insert(TokenKey, request.activationToken);
    if (request.terminal)
        message.insert(TerminalKey, true);
    const QByteArray payload = message.toCborValue().toCbor();
    // The limit counts the payload without its header. A real frame has at least a header, so an
    // empty result can only mean too large.
    return payload.size() > MaximumPayloadSize ? QByteArray() : frame(payload);
}

QByteArray encodeReceived()
{
    return frame(QCborMap{{VersionKey, Version}, {KindKey, ReceivedKind}});
}

// The cut counts UTF-16 units of at most three UTF-8 bytes each, so the text fills no more than
// three eighths of the payload limit. Exit codes shrink to success or failure: 3 travels as 1,
// because decodeReply accepts only 0 and 1.
QByteArray encodeAnswer(const InstanceAnswer& answer)
{
    // A message that would not fit is cut: the code is what matters.
    QString text = answer.message.left(MaximumPayloadSize / 8);
    return frame(QCborMap{
        {VersionKey, Version}, {KindKey, AnswerKind}, {CodeKey, answer.exitCode == 0 ? 0 : 1}, {MessageKey, text}});
}

std::expected<InstanceRequest, Refusal> decodeRequest(const QByteArray& payload)
{
    const auto map = decodeMap(payload);
    if (!map)
        return std::unexpected(map.error());
    const QCborValue arguments = map->value(ArgumentsKey);
    // The list may be empty but must be there, as encodeRequest writes it even without arguments.
    if (!arguments.isArray())
        return std::unexpected(QStringLiteral("no argument list"));
    InstanceRequest request;
    for (const QCborValue& argument : arguments.toArray()) {
        // One bad argument refuses the whole request; skipping it would shift the meaning of those
        // after it.
        if (!argument.isString())
            return std::unexpected(QStringLiteral("an argument is not a text"));
        request.arguments << argument.toString();
    }
    const auto token = optionalText(*map, TokenKey);
    const auto workingDirectory = optionalText(*map, WorkingDirectoryKey);
    if (!token)
        return std::unexpected(token.error());
    if (!workingDirectory)
        return std::unexpected(workingDirectory.error());
    request.activationToken = *token;
    request.workingDirectory = *workingDirectory;
    // Missing (an older start) counts as no terminal: failures are then shown.
    const QCborValue terminal = map->value(TerminalKey);
    // isTrue() below would read a number or a text as false, so other types are refused first.
    if (!terminal.isUndefined() && !terminal.isNull() && !terminal.isBool())
        return std::unexpected(QStringLiteral("\"%1\" is not a boolean").arg(TerminalKey));
    request.terminal = terminal.isTrue();
    return request;
}

std::expected<Reply, Refusal> decodeReply(const QByteArray& payload)
{
    const auto map = decodeMap(payload);
    if (!map)
        return std::unexpected(map.error());
    const QCborValue kind = map->value(KindKey);
    if (kind == ReceivedKind)
        return Reply{.received = true};
    // A reply without a kind has an undefined value here, equals neither text and is refused as
    // well.
    if (kind != AnswerKind)
        return std::unexpected(QStringLiteral("an unknown kind of reply"));
    const QCborValue code = map->value(CodeKey);
    const auto message = optionalText(*map, MessageKey);
    // The range is checked on the full integer, so the later conversion to int cannot change the
    // value.
    if (!code.isInteger() || (code.toInteger() != 0 && code.toInteger() != 1))
        return std::unexpected(QStringLiteral("an answer without an exit code of 0 or 1"));
    if (!message)
        return std::unexpected(message.error());
    // An answer counts as a receipt too, should it come without one before it.
    return Reply{.received = true, .answer = InstanceAnswer{int(code.toInteger()), *message}};
}

std::expected<std::optional<QByteArray>, Refusal> FrameReader::takePayload()
{
    // Yields nullopt while bytes are missing. The header stays in the buffer until its payload is
    // whole, so each call reads the length afresh.
    if (m_buffer.size() < HeaderSize)
        return std::nullopt;
    const quint32 size = qFromBigEndian<quint32>(m_buffer.constData());
    if (size == 0)
        return std::unexpected(QStringLiteral("an empty message"));
    // Judged from the header alone, without waiting for the payload. A refused frame stays in the
    // buffer, so further calls refuse again and the caller has to give up the connection.
    if (quint64(size) > quint64(m_maximum))
        return std::unexpected(QStringLiteral("a message of %1 bytes, above the limit of %2").arg(size).arg(m_maximum));
    if (m_buffer.size() < HeaderSize + qsizetype(size))
        return std::nullopt;
    QByteArray payload = m_buffer.mid(HeaderSize, size);
    // Removes just this frame; bytes of the next one move to the front for the following call.
    m_buffer.remove(0, HeaderSize + size);
    return payload;
}

} // namespace ipc::InstanceMessage
