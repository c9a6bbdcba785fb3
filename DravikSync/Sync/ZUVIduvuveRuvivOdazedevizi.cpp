/*
 * Builds and serialises transactions for values kept outside the object store. Both output forms
 * combine the base class's fields with the key path and the generic object identifier, so a change
 * to the base fields reaches them through the base helpers.
 */
#include "DravikSync/Sync/ZUVIduvuveRuvivOdazedevizi.h"

std::shared_ptr<ZUVIduvuveRuvivOdazedevizi>
ZUVIduvuveRuvivOdazedevizi::genericValueTransactionOfType(const QString& type, const QString& keyPath,
                                                          const QString& genericObjectId, const QString& guid)
{
    // Nothing here sets m_replayable, so it stays false and the replay methods reject a
    // transaction made this way.
    auto transaction = std::make_shared<ZUVIduvuveRuvivOdazedevizi>();
    transaction->setDate(QDateTime::currentDateTime());
    transaction->setType(type);
    transaction->m_keyPath = keyPath;
    transaction->m_genericObjectId = genericObjectId;
    transaction->setObjGuid(guid);
    transaction->setObjType(GenericObjectType);
    return transaction;
}

std::expected<void, Error> ZUVIduvuveRuvivOdazedevizi::replayIntoMOC(objectstore::ManagedObjectContext*)
{
    requireReplayable();
    return {};
}

std::expected<void, Error> ZUVIduvuveRuvivOdazedevizi::replayRelationshipsIntoMOC(objectstore::ManagedObjectContext*)
{
    requireReplayable();
    return {};
}

QVariantMap ZUVIduvuveRuvivOdazedevizi::wireDictionary() const
{
    QVariantMap wire = baseWireDictionary();
    wire.insert(QStringLiteral("xaction_key_path"), m_keyPath);
    wire.insert(QStringLiteral("xaction_generic_object_id"), m_genericObjectId);
    return wire;
}

ArchivedObject ZUVIduvuveRuvivOdazedevizi::archivedObject() const
{
    // The unqualified ClassName is this class's own and hides the inherited one, which therefore
    // needs its qualifier; the names run from most derived to root.
    ArchivedObject archived{{ClassName, ZERUzedazideru::ClassName, QStringLiteral("NSObject")}, {}};
    archived.fields.insert(QStringLiteral("keyPath"), m_keyPath);
    archived.fields.insert(QStringLiteral("genericObjectId"), m_genericObjectId);
    encodeBaseFields(archived.fields);
    return archived;
}
