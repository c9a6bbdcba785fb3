/*
 * Holds a message in its two opposite lives. An own message is edited while mutable, frozen and
 * packed by _encode, then cut into frames by repeated _writeFrameTo calls that advance
 * m_bytesWritten. An incoming one collects frames in _receivedFrame, which splits off the
 * properties as soon as they are whole and produces the body with the last frame. The
 * kBLIP_MoreComing bit in m_flags marks an incoming message as unfinished, and on outgoing frames
 * it is worked out anew for each one.
 */
#include "BLIP/Network/BLIP/BLIPMessage.h"

#include "BLIP/Network/BLIP/BLIPConnection.h"
#include "BLIP/Network/BLIP/BLIPMutableProperties.h"
#include "BLIP/Network/BLIP/BLIPWriter.h"
#include "BLIP/Network/MYUtilities/MYAssert.h"
#include "BLIP/Network/MYUtilities/MYLogging.h"
#include "BLIP/Network/MYUtilities/ZLibExtensions.h"

#include <QStringList>
#include <QtEndian>

namespace {
// On zlib's scale from 1 (fastest) to 9 (smallest).
constexpr int kBodyCompressionLevel = 5;
}

BLIPMessage::BLIPMessage(const std::shared_ptr<BLIPConnection>& connection, bool isMine, quint16 flags, quint32 number,
                         const QByteArray& body)
    : m_connection(connection), m_flags(flags), m_number(number), m_isMine(isMine)
{
    // For an own message m_properties and m_mutableProperties are the same object, so reads see
    // edits at once. An incoming one has empty properties until its block has been parsed.
    if (isMine) {
        m_isMutable = true;
        m_mutableBody = body;
        m_mutableProperties = std::make_shared<BLIPMutableProperties>();
        m_properties = m_mutableProperties;
    } else {
        m_properties = BLIPProperties::properties();
    }
}

BLIPMessage::~BLIPMessage() = default;

void BLIPMessage::requireMutable() const
{
    MYAssert(m_isMine && m_isMutable, QStringLiteral("%1 is not mutable").arg(description()));
}

void BLIPMessage::_setFlag(quint16 flag, bool on)
{
    requireMutable();
    m_flags = on ? (m_flags | flag) : (m_flags & ~flag);
}

QByteArray BLIPMessage::body() const
{
    if (m_isMine && m_isMutable)
        return m_mutableBody;
    return m_body;
}

void BLIPMessage::setBody(const QByteArray& body)
{
    requireMutable();
    m_mutableBody = body;
}

void BLIPMessage::addToBody(const QByteArray& data)
{
    // Adding nothing returns before the mutability check, so it is harmless on a frozen message
    // too.
    if (data.isEmpty())
        return;
    requireMutable();
    m_mutableBody.append(data);
}

QString BLIPMessage::bodyString() const
{
    const QByteArray data = body();
    // Keeps a null body distinct from an empty one: null string against empty string.
    if (data.isNull())
        return QString();
    return QString::fromUtf8(data);
}

void BLIPMessage::setBodyString(const QString& text)
{
    setBody(text.toUtf8());
    setContentType(QStringLiteral("text/plain; charset=UTF-8"));
}

BLIPPropertiesRef BLIPMessage::properties() const
{
    return m_properties;
}

std::shared_ptr<BLIPMutableProperties> BLIPMessage::mutableProperties()
{
    // _encode releases the mutable properties, so without this check a frozen message would hand
    // out null.
    requireMutable();
    return m_mutableProperties;
}

QString BLIPMessage::valueOfProperty(const QString& key) const
{
    return m_properties->valueOfProperty(key);
}

void BLIPMessage::setValue(const QString& value, const QString& key)
{
    mutableProperties()->setValue(value, key);
}

QString BLIPMessage::description() const
{
    // The size comes from wherever the bytes are now: the body being built, the finished body or,
    // for an unfinished incoming message, the encoded bytes gathered so far, which may still be
    // compressed.
    qsizetype length = m_body.size();
    if (m_isMine && m_isMutable)
        length = m_mutableBody.size();
    else if (!m_complete && !m_isMine)
        length = m_encodedBody.size();
    QString text =
        QStringLiteral("%1[#%2, %3 bytes").arg(QString::fromUtf8(metaObject()->className())).arg(m_number).arg(length);
    if (m_flags & kBLIP_Compressed) {
        if (m_isMine && !m_isMutable && m_encodedPayload.size() != m_body.size())
            text += QStringLiteral(" (%1 gzipped)").arg(m_encodedPayload.size());
        else
            text += QStringLiteral(", gzipped");
    }
    if (m_flags & kBLIP_Urgent)
        text += QStringLiteral(", urgent");
    if (m_flags & kBLIP_NoReply)
        text += QStringLiteral(", noreply");
    if (m_flags & kBLIP_Meta)
        text += QStringLiteral(", META");
    return text + QLatin1Char(']');
}

QString BLIPMessage::descriptionWithProperties() const
{
    QStringList pairs;
    const auto all = m_properties->allProperties();
    for (auto it = all.begin(); it != all.end(); ++it)
        pairs << QStringLiteral("%1=%2").arg(it.key(), it.value());
    return description() + QStringLiteral(" {%1}").arg(pairs.join(QStringLiteral(", ")));
}

void BLIPMessage::_encode()
{
    // Works once per message, since the next line freezes it and a second call would fail here.
    requireMutable();
    m_isMutable = false;
    // The copy is what gets encoded and read from now on, so a holder of the old mutable
    // properties can no longer change what is sent.
    BLIPPropertiesRef packed = m_mutableProperties->copy();
    MYAssert(packed != nullptr, QStringLiteral("%1 has properties too large to encode").arg(description()));
    m_properties = packed;
    m_mutableProperties.reset();
    m_encodedProperties = *packed->encodedData();
    m_body = m_mutableBody;
    m_mutableBody = QByteArray();
    m_encodedPayload = m_body;
    // An empty body is left as it is although the flag stays set; _receivedFrame likewise does not
    // inflate an empty one.
    if ((m_flags & kBLIP_Compressed) && !m_body.isEmpty()) {
        const auto gzipped = gtm_dataByGzippingData(m_body, kBodyCompressionLevel);
        MYAssert(gzipped.has_value());
        m_encodedPayload = *gzipped;
        // The percentage is what remains: 1000 bytes packed into 250 are logged as 25%.
        MYLOG_TO("BLIPVerbose", QStringLiteral("Compressed %1 to %2 bytes (%3%)")
                                    .arg(description())
                                    .arg(m_encodedPayload.size())
                                    .arg(100.0 * double(m_encodedPayload.size()) / double(m_body.size()), 0, 'f', 0));
    }
}

void BLIPMessage::_assignedNumber(quint32 number)
{
    // Zero means not numbered yet, and a number once given is final.
    MYAssert(m_number == 0, QStringLiteral("%1 has already been numbered").arg(description()));
    m_number = number;
    m_isMutable = false;
}

bool BLIPMessage::_writeFrameTo(BLIPWriter& writer, qsizetype maxSize)
{
    // The limit must exceed the header size, or a frame could carry no data and sending would not
    // advance.
    MYAssert(m_isMine && maxSize > kBLIPFrameHeaderSize);
    if (m_bytesWritten == 0)
        MYLOG_TO("BLIP", QStringLiteral("Now sending %1").arg(description()));
    const qint64 total = _encodedLength();
    const qint64 remaining = total - m_bytesWritten;
    // Stops a call made after the last frame. The first condition still lets a message with
    // nothing to encode send one bare frame.
    if (m_bytesWritten > 0 && remaining == 0)
        return false;
    quint16 frameFlags = m_flags & ~kBLIP_MoreComing;
    qint64 bodySize = remaining;
    // With a 12-byte header and maxSize 4096, a frame carries up to 4084 bytes. 10000 encoded
    // bytes then go out as 4084, 4084 and 1832, and only the last frame lacks the kBLIP_MoreComing
    // bit.
    if (remaining > maxSize - kBLIPFrameHeaderSize) {
        bodySize = maxSize - kBLIPFrameHeaderSize;
        frameFlags |= kBLIP_MoreComing;
        MYLOG_TO("BLIPVerbose", QStringLiteral("%1 pushing frame, bytes %2-%3")
                                    .arg(description())
                                    .arg(m_bytesWritten)
                                    .arg(m_bytesWritten + bodySize));
    } else {
        MYLOG_TO("BLIPVerbose", QStringLiteral("%1 pushing frame, bytes %2-%3 (finished)")
                                    .arg(description())
                                    .arg(m_bytesWritten)
                                    .arg(m_bytesWritten + bodySize));
    }
    // All fields are big-endian: magic number at offset 0, message number at 4, flags at 8 and
    // size at 10. The size includes the header and has 16 bits, so maxSize must not exceed 65535.
    QByteArray header(kBLIPFrameHeaderSize, Qt::Uninitialized);
    qToBigEndian<quint32>(kBLIPFrameHeaderMagicNumber, header.data());
    qToBigEndian<quint32>(m_number, header.data() + 4);
    qToBigEndian<quint16>(frameFlags, header.data() + 8);
    qToBigEndian<quint16>(quint16(bodySize + kBLIPFrameHeaderSize), header.data() + 10);
    writer.writeData(header);
    // The frame body is a slice of the properties block and the payload,
    // shared with the writer's queue rather than copied.
    qint64 position = m_bytesWritten;
    // Positions run through the properties and then the payload as one sequence. With 100 bytes of
    // properties and 4084 to send from 0, this takes those 100 and then 3984 of payload; the next
    // frame begins at payload offset 3984.
    qint64 left = bodySize;
    const qint64 propertiesSize = m_encodedProperties.size();
    if (position < propertiesSize && left > 0) {
        const qint64 count = std::min(left, propertiesSize - position);
        writer.writeData(m_encodedProperties, position, count);
        position += count;
        left -= count;
    }
    if (left > 0)
        writer.writeData(m_encodedPayload, position - propertiesSize, left);
    // Counts what was handed to the writer, not what has reached the socket.
    m_bytesWritten += bodySize;
    return frameFlags & kBLIP_MoreComing;
}

BLIPMessage::FrameResult BLIPMessage::_receivedFrame(quint16 frameFlags, const QByteArray& body, qint64 maxSize)
{
    // Without kBLIP_MoreComing the message is already finished, so another frame for it is an
    // error, as is a frame for an own message.
    if (m_isMine || !(m_flags & kBLIP_MoreComing))
        return FrameResult::Unparsable;
    const quint16 frameType = frameFlags & kBLIP_TypeMask;
    const quint16 myType = m_flags & kBLIP_TypeMask;
    if (frameType != myType) {
        // An error reply may replace a reply that has not begun.
        if (!(frameType == kBLIP_ERR && myType == kBLIP_RPY && m_bytesReceived == 0))
            return FrameResult::Unparsable;
    }
    // The first data decides the flags, such as compression, for the whole message. The bit is
    // forced on even for a single frame and is cleared below once the last one is in.
    if (m_bytesReceived == 0)
        m_flags = frameFlags | kBLIP_MoreComing;
    m_bytesReceived += body.size();
    // The limit applies to bytes as received, properties included and before inflation. A refused
    // message drops its data but goes on accepting frames until its last, so the rest of them
    // still have a message to belong to.
    if (!m_refused && m_bytesReceived > maxSize) {
        m_refused = true;
        m_encodedBody = QByteArray();
    }
    if (!m_refused) {
        // Grow by doubling ourselves: appending a borrowed slice makes
        // QByteArray reallocate for every frame.
        if (m_encodedBody.capacity() < m_encodedBody.size() + body.size())
            m_encodedBody.reserve(std::max(m_encodedBody.capacity() * 2, m_encodedBody.size() + body.size()));
        m_encodedBody.append(body.constData(), body.size());
        if (!m_propertiesAvailable) {
            qsizetype used = 0;
            BLIPPropertiesRef properties = BLIPProperties::propertiesWithEncodedData(m_encodedBody, &used);
            // A negative count means the block is malformed. Null properties with any other count
            // mean that it is not complete yet, and the next frame tries again.
            if (used < 0)
                return FrameResult::Unparsable;
            if (properties) {
                m_properties = properties;
                // A fresh array, not remove(): an array with room at its
                // front grows by copying itself whole on every append.
                m_encodedBody = m_encodedBody.mid(used);
                m_propertiesAvailable = true;
            }
        }
    }
    if (frameFlags & kBLIP_MoreComing)
        return FrameResult::Accepted;

    m_flags &= ~kBLIP_MoreComing;
    // The refusal is reported only with the last frame, and the message then counts as complete
    // with an empty body.
    if (m_refused) {
        m_encodedBody = QByteArray();
        m_body = QByteArray();
        m_complete = true;
        return FrameResult::TooLarge;
    }
    // The message ended before its properties block did.
    if (!m_propertiesAvailable)
        return FrameResult::Unparsable;
    if ((m_flags & kBLIP_Compressed) && !m_encodedBody.isEmpty()) {
        bool tooLarge = false;
        // The same limit bounds the inflated size, so a small compressed body cannot grow past it.
        // The tooLarge flag tells that case from corrupt data, which is unparsable.
        const auto inflated = gtm_dataByInflatingData(m_encodedBody, maxSize, &tooLarge);
        m_encodedBody = QByteArray();
        if (!inflated) {
            if (!tooLarge)
                return FrameResult::Unparsable;
            m_refused = true;
            m_complete = true;
            return FrameResult::TooLarge;
        }
        m_body = *inflated;
    } else {
        // Hands the buffer over without copying it and leaves m_encodedBody empty.
        m_body = std::exchange(m_encodedBody, QByteArray());
    }
    m_complete = true;
    return FrameResult::Accepted;
}

void BLIPMessage::_connectionClosed(const Error&)
{
    // An own message starts again from byte 0 if it is sent once more, since part of it may have
    // been written. Incoming messages are left unchanged here.
    if (m_isMine) {
        m_bytesWritten = 0;
        m_flags |= kBLIP_MoreComing;
    }
}
