#pragma once

#include "DravikSync/Sync/ZERUzedazideru.h"

// A change of a value that is not a stored object (registered with the sync
// controller by key path under a generic object identifier). Its type is
// "UPDATE_XACTION" while the value is present and "DELETE_XACTION" when it is nil.
class ZUVIduvuveRuvivOdazedevizi : public ZERUzedazideru
{
public:
    static inline const QString ClassName = QStringLiteral("ZUVIduvuveRuvivOdazedevizi");

    static std::shared_ptr<ZUVIduvuveRuvivOdazedevizi> genericValueTransactionOfType(const QString& type,
                                                                                     const QString& keyPath,
                                                                                     const QString& genericObjectId,
                                                                                     const QString& guid);

    const QString& keyPath() const { return m_keyPath; }
    void setKeyPath(const QString& keyPath) { m_keyPath = keyPath; }
    const QString& genericObjectId() const { return m_genericObjectId; }
    void setGenericObjectId(const QString& identifier) { m_genericObjectId = identifier; }

    // Generic values are never applied to a context: both passes only check
    // that the transaction came from the server.
    std::expected<void, Error> replayIntoMOC(objectstore::ManagedObjectContext* context) override;
    std::expected<void, Error> replayRelationshipsIntoMOC(objectstore::ManagedObjectContext* context) override;

    ArchivedObject archivedObject() const override;

protected:
    // The received form's members: key path and identifier, no object text.
    QVariantMap wireDictionary() const override;

private:
    QString m_keyPath;
    QString m_genericObjectId;
};
