#pragma once

#include "BLIP/Network/BLIP/BLIPProperties.h"
#include "BLIP/Network/BLIP/BLIPProtocol.h"
#include "platform/core/Error.h"

#include <QByteArray>
#include <QObject>
#include <QVariant>
#include <memory>

class BLIPConnection;
class BLIPMutableProperties;
class BLIPWriter;

// What BLIPRequest and BLIPResponse share: flags, number, properties, body,
// the encoding of an own message into frames and the assembly of an incoming
// one from its frames. Shared as std::shared_ptr; QObject so that targets can
// receive it as their sender.
class BLIPMessage : public QObject, public std::enable_shared_from_this<BLIPMessage>
{
    Q_OBJECT
public:
    enum class FrameResult { Accepted, Unparsable, TooLarge };

    ~BLIPMessage() override;

    std::shared_ptr<BLIPConnection> connection() const { return m_connection.lock(); }
    quint32 number() const { return m_number; }
    quint16 flags() const { return m_flags; }
    bool isMine() const { return m_isMine; }
    bool isMutable() const { return m_isMutable; }
    bool sent() const { return m_sent; }
    void setSent(bool sent) { m_sent = sent; }
    bool propertiesAvailable() const { return m_propertiesAvailable; }
    bool complete() const { return m_complete; }
    QVariant representedObject() const { return m_representedObject; }
    void setRepresentedObject(const QVariant& object) { m_representedObject = object; }

    bool compressed() const { return m_flags & kBLIP_Compressed; }
    void setCompressed(bool compressed) { _setFlag(kBLIP_Compressed, compressed); }
    bool urgent() const { return m_flags & kBLIP_Urgent; }
    void setUrgent(bool urgent) { _setFlag(kBLIP_Urgent, urgent); }

    // The finished body; for an own message still being built, a copy of it.
    QByteArray body() const;
    void setBody(const QByteArray& body);
    void addToBody(const QByteArray& data);
    QString bodyString() const;
    // UTF-8, and "Content-Type" "text/plain; charset=UTF-8".
    void setBodyString(const QString& text);

    BLIPPropertiesRef properties() const;
    std::shared_ptr<BLIPMutableProperties> mutableProperties();
    QString valueOfProperty(const QString& key) const;
    void setValue(const QString& value, const QString& key);
    QString contentType() const { return valueOfProperty(QStringLiteral("Content-Type")); }
    void setContentType(const QString& type) { setValue(type, QStringLiteral("Content-Type")); }
    QString profile() const { return valueOfProperty(QStringLiteral("Profile")); }
    void setProfile(const QString& profile) { setValue(profile, QStringLiteral("Profile")); }

    QString description() const;
    QString descriptionWithProperties() const;

    // Used by the connection, reader and writer.
    void _setFlag(quint16 flag, bool on);
    void _encode();
    void _assignedNumber(quint32 number);
    qint64 _bytesWritten() const { return m_bytesWritten; }
    // What an incoming message keeps of the frames received so far (nothing
    // once it was refused as too large).
    qint64 _bytesHeld() const { return m_refused ? 0 : m_bytesReceived; }
    qint64 _encodedLength() const { return m_encodedProperties.size() + m_encodedPayload.size(); }
    // Queues the next frame (at most maxSize bytes with its header) on the
    // writer; answers whether more frames remain.
    bool _writeFrameTo(BLIPWriter& writer, qsizetype maxSize);
    // A message, or an inflated body, larger than `maxSize` is refused.
    virtual FrameResult _receivedFrame(quint16 frameFlags, const QByteArray& body,
                                       qint64 maxSize = kBLIPMaxIncomingMessageSize);
    // The connection has closed: an own message will start over; an incoming
    // response that is not complete fails with `error`.
    virtual void _connectionClosed(const Error& error);

protected:
    BLIPMessage(const std::shared_ptr<BLIPConnection>& connection, bool isMine, quint16 flags, quint32 number,
                const QByteArray& body);
    void requireMutable() const;
    void setComplete(bool complete) { m_complete = complete; }
    void setConnectionPointer(const std::shared_ptr<BLIPConnection>& connection) { m_connection = connection; }
    // Marks an incoming message whose size went over the limit: its further
    // frames are dropped and it completes empty.
    bool refused() const { return m_refused; }

    std::weak_ptr<BLIPConnection> m_connection;
    quint16 m_flags = 0;
    quint32 m_number = 0;
    BLIPPropertiesRef m_properties;
    std::shared_ptr<BLIPMutableProperties> m_mutableProperties;
    QByteArray m_body;
    QByteArray m_encodedBody;       // incoming: what has arrived so far
    QByteArray m_encodedProperties; // outgoing: the properties block
    QByteArray m_encodedPayload;    // outgoing: the (compressed) body
    QByteArray m_mutableBody;
    bool m_isMine = false;
    bool m_isMutable = false;
    bool m_sent = false;
    bool m_propertiesAvailable = false;
    bool m_complete = false;
    bool m_refused = false;
    qint64 m_bytesWritten = 0;
    qint64 m_bytesReceived = 0;
    QVariant m_representedObject;
};

using BLIPMessageRef = std::shared_ptr<BLIPMessage>;
