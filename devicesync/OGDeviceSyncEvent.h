#pragma once

#include "platform/core/Error.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <expected>

// One change of the library waiting to reach the companion: an insert or
// update names the object by the URI of its ID (the body is built when it is
// sent, so it carries the object's latest state); a delete carries the uuid,
// since the object is gone.
//
// In the queue file each event is an object of class "OGDeviceSyncEvent" with
// "type", "objectURI" and "objectUUID" as they apply. Two fields of our own
// ride along and are read back: "refusals" (sessions running in which the
// device refused the change) and "setAside" (refused too often; kept until
// the object changes again or the sync state is reset).
class OGDeviceSyncEvent
{
public:
    enum Type : qint32 {
        InsertItem = 100,
        UpdateItem = 101,
        DeleteItem = 102,
    };

    static inline const QString ClassName = QStringLiteral("OGDeviceSyncEvent");
    static inline const QString TypeKey = QStringLiteral("type");
    static inline const QString ObjectURIKey = QStringLiteral("objectURI");
    static inline const QString ObjectUUIDKey = QStringLiteral("objectUUID");
    static inline const QString RefusalsKey = QStringLiteral("refusals");
    static inline const QString SetAsideKey = QStringLiteral("setAside");

    OGDeviceSyncEvent() = default;
    static OGDeviceSyncEvent eventWithType(qint32 type);
    static OGDeviceSyncEvent insertItemEventWithObjectURI(const QUrl& objectURI);
    static OGDeviceSyncEvent updateItemEventWithObjectURI(const QUrl& objectURI);
    static OGDeviceSyncEvent deleteItemEventWithExportedObjectUUID(const QString& uuid);

    qint32 type() const { return m_type; }
    void setType(qint32 type)
    {
        m_type = type;
        updateKey();
    }
    const QUrl& objectURI() const { return m_objectURI; }
    const QString& objectUUID() const { return m_objectUUID; }
    int refusals() const { return m_refusals; }
    void setRefusals(int refusals) { m_refusals = refusals; }
    bool isSetAside() const { return m_setAside; }
    void setSetAside(bool setAside) { m_setAside = setAside; }

    // What identifies the object the event is about: its URI for inserts and
    // updates, its uuid for deletes. Two waiting events with one key would
    // send the same object twice.
    const QString& objectKey() const { return m_key; }

    // "Insert: <URI>", "Update: <URI>", "Remove: <uuid>"; empty for other types.
    QString description() const;

    bool operator==(const OGDeviceSyncEvent&) const = default;

    QVariant archivedObject() const;
    static std::expected<OGDeviceSyncEvent, Error> fromArchivedObject(const QVariant& archived);

    static std::expected<void, Error> writeQueueFile(const QString& path, const QList<OGDeviceSyncEvent>& events);
    static std::expected<QList<OGDeviceSyncEvent>, Error> readQueueFile(const QString& path);

private:
    // The key is kept, not made on each call: the lists of a full resend look it up many times over.
    void updateKey();

    qint32 m_type = 0;
    QUrl m_objectURI;
    QString m_objectUUID;
    int m_refusals = 0;
    bool m_setAside = false;
    QString m_key;
};
