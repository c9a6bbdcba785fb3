/*
 * Gives sync tests three entity classes on a common guid accessor, and a function that puts a test
 * model and one store behind a coordinator. The classes hold no fields of their own: their
 * accessors read and write the managed object's attributes by name. syncTestCoordinator registers
 * the classes before it loads the model, and ends the process if the model or the store fails.
 */
#pragma once

#include "DravikSync/Sync/REZEvedavovOvozev.h"
#include "platform/objectstore/EntityClassRegistry.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QTest>

// The small syncable model of the sync engine's tests (tests/data/draviksync):
// notes in folders with tags, and one entity that does not sync.
class TSSyncable : public objectstore::ManagedObject, public REZEvedavovOvozev
{
public:
    QString guid() const override { return value(u"guid").toString(); }
    // A null string is stored as a null variant, which leaves the attribute unset; an empty but
    // non-null string is stored as text.
    void setGuid(const QString& guid) override { setValue(u"guid", guid.isNull() ? QVariant() : QVariant(guid)); }
};

class TSNote : public TSSyncable
{
public:
    std::optional<bool> expired() const override { return value(u"expired").toBool(); }
    bool setExpired(bool expired) override
    {
        setValue(u"expired", expired);
        return true;
    }
    QStringList attributesToNotSerialize() const override { return {QStringLiteral("secret")}; }
};

class TSFolder : public TSSyncable
{
};

class TSTag : public TSSyncable
{
public:
    std::optional<bool> doNotSynchronize() const override { return value(u"doNotSync").toBool(); }
};

// Registers the classes and answers a coordinator with one store.
inline std::shared_ptr<objectstore::PersistentStoreCoordinator> syncTestCoordinator(const QString& sqlitePath = {})
{
    auto& registry = objectstore::EntityClassRegistry::instance();
    registry.registerClass<TSNote>(QStringLiteral("TSNote"));
    registry.registerClass<TSFolder>(QStringLiteral("TSFolder"));
    registry.registerClass<TSTag>(QStringLiteral("TSTag"));
    auto model =
        objectstore::ManagedObjectModel::load(QStringLiteral(VARNOTH_TEST_DATA "/draviksync/SyncTestModel.json"));
    if (!model)
        qFatal("test model: %s", qPrintable(model.error().debugDescription()));
    auto coordinator = std::make_shared<objectstore::PersistentStoreCoordinator>(*model);
    // Without a path the store lives in memory and is gone with its coordinator; a path gives a
    // file that a later coordinator or another process can open.
    auto store = sqlitePath.isEmpty() ? coordinator->addInMemoryStore() : coordinator->addSQLiteStore(sqlitePath);
    if (!store)
        qFatal("test store: %s", qPrintable(store.error().debugDescription()));
    return coordinator;
}
