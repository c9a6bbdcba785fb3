#pragma once

#include "model/OGManagedSelfObserver.h"

#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The base of every stored entity class of the library: identifiers (uuid
// and the sync guid), telling the application's objects from those a sync
// service brings in, copying stored properties, sync exclusions and
// observers of the object's own key paths.
class OGManagedScriptContainer;
class OGManagedScriptContainerDescription;

class OGManagedObject : public objectstore::ManagedObject
{
public:
    static inline const QString SubclassResponsibilityException = QStringLiteral("OGSubclassReponsibilityException");
    static inline const QString SyncableKey = QStringLiteral("OGiCloudSyncable");

    OGManagedObject();
    ~OGManagedObject() override;

    // The entity name of the class; every concrete entity class returns its own.
    virtual QString entityName() const;
    static const objectstore::EntityDescription*
    entityInManagedObjectContext(const QString& entityName, const objectstore::ManagedObjectContext* context);

    // The sync account's user ID, empty when there is none. The sync
    // preferences install the real source; none means no guid is set.
    static void setSyncUserIDProvider(std::function<QString()> provider);
    static QString syncUserID();

    // Objects a sync service inserts live in plain contexts, not in OGManagedObjectContexts.
    bool isIncomingCloudObject() const;
    bool hasUUIDAttribute() const;
    QString uuid() const { return value(u"uuid").toString(); }
    // Classes that follow uuid with guid store the value and then call setGuidFromUUID().
    virtual void setUuid(const QString& uuid);
    QString guid() const { return value(u"guid").toString(); }
    // guid = "<sync user ID>:<uuid>", only when both are there.
    void setGuidFromUUID();

    objectstore::Value defaultValueForAttributeNamed(const QString& name) const;
    bool hasDefaultValueForAttributeNamed(const QString& name) const;

    // Copies the attributes (and relationships) the should-copy rules allow
    // from an object of the same entity; raises NSInvalidArgumentException otherwise.
    void copyPropertiesFromObject(const OGManagedObject& source);
    virtual bool shouldCopyAttributeWithName(const QString& name, const OGManagedObject& source) const;
    virtual bool shouldCopyRelationshipWithName(const QString& name, const OGManagedObject& source) const;
    bool isCopyingPropertiesFromSourceObject() const { return m_copying; }

    // Sync exclusions. nullopt: no relationship is excluded. The sync engine
    // asks for them only of the classes that adopt its interface
    // (OGSyncableManagedObject); an empty list there means "none".
    std::optional<QStringList> nonSyncableRelationshipNames() const;
    QStringList relationshipsToNotSerialize() const { return nonSyncableRelationshipNames().value_or(QStringList()); }
    virtual QStringList relationshipsToNotDeSerialize() const
    {
        return nonSyncableRelationshipNames().value_or(QStringList());
    }
    QStringList attributesToNotSerialize() const;

    // Calls `callback` on this object whenever something along `keyPath`
    // changes. One observer per key path; callbacks are told apart by name.
    void addSelfObserverForKeyPath(const QString& keyPath, const OGSelfObserverCallback& callback);
    // Raises NSGenericException for a key path or callback not registered.
    void removeSelfObserverForKeyPath(const QString& keyPath, const QByteArray& callbackName);
    OGManagedSelfObserver* findSelfObserverForKeyPath(const QString& keyPath) const;

    // Scripting. The container description of the class's scripting
    // elements; none for classes without elements.
    virtual std::shared_ptr<OGManagedScriptContainerDescription> scriptContainerDescription() const;
    // The object's script container, made on first use in the object's
    // context with the object as its data source, and dropped when the
    // object turns into a fault; none when the class has no elements.
    OGManagedScriptContainer* scriptContainerProxy();
    // The element look-ups of a key the container exposes; nullopt for any
    // other key, which the caller answers as it would without a container.
    std::optional<objectstore::ObjectRef> valueAtIndex(qint64 index, const QString& key);
    std::optional<objectstore::ObjectRef> valueWithName(const QString& name, const QString& key);
    std::optional<objectstore::ObjectRef> valueWithUniqueID(const QString& uniqueID, const QString& key);
    // How scripts name the object: for an object with a uuid, the
    // application's element of its class by ID (`collections[id="…"]`);
    // items answer their reference path instead. Empty when scripts cannot
    // name it.
    virtual QString objectSpecifier() const;

    // Incoming cloud objects always pass; failures are logged.
    bool validateValue(QStringView key, objectstore::Value& value, Error* error) override;

protected:
    void awakeFromInsert() override;
    void willTurnIntoFault() override;
    virtual void willCopyPropertiesFromSourceObject(const OGManagedObject&) {}
    virtual void didCopyPropertiesFromSourceObject(const OGManagedObject&) {}
    void removeAllSelfObservers();
    // The exposed element keys of the script container, then the inherited answer.
    objectstore::Value valueForUndefinedKey(QStringView key) const override;

private:
    bool m_copying = false;
    std::unique_ptr<std::vector<std::unique_ptr<OGManagedSelfObserver>>> m_selfObservers;
    std::unique_ptr<OGManagedScriptContainer> m_scriptContainer;
};
