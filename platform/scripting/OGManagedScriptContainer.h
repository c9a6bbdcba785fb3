#pragma once

#include "platform/scripting/OGManagedScriptContainerDescription.h"

#include "platform/objectstore/ChangeSet.h"
#include "platform/objectstore/ManagedObject.h"

#include "platform/objectstore/ManagedObjectContext.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <optional>

// Answers the scripting look-ups of one owner's element keys: the
// application's (elements fetched from the main context) or a stored
// object's (elements read from its relationships, the object being the data
// source). Fetched lists are cached per key, so that a script walking a large
// library by index fetches once, and a cached list is dropped when a change
// in the context touches its entity. Main thread only.
//
// A look-up that answers nullopt or nullptr leaves the owner to its default
// (an unknown key, a missing element).
class OGManagedScriptContainer : public QObject
{
    Q_OBJECT

public:
    using DescriptionRef = std::shared_ptr<OGManagedScriptContainerDescription>;
    using ElementRef = OGManagedScriptContainerDescription::ElementRef;

    // Valid only with both a description and a context; the description is
    // frozen from here on.
    OGManagedScriptContainer(DescriptionRef description, objectstore::ManagedObjectContext* context,
                             QObject* parent = nullptr);
    ~OGManagedScriptContainer() override;

    bool isValid() const { return m_valid; }
    const DescriptionRef& containerDescription() const { return m_description; }
    void setContainerDescription(const DescriptionRef& description);
    const QSet<QString>& exposedScriptingKeys() const { return m_exposedScriptingKeys; }
    bool isExposedScriptingKey(const QString& key) const;
    objectstore::ManagedObjectContext* managedObjectContext() const { return m_context; }
    // The object whose relationships hold the data-source elements; not owned.
    objectstore::ObjectRef dataSource() const { return m_dataSource.lock(); }
    void setDataSource(const objectstore::ObjectRef& object) { m_dataSource = object; }

    // Every element of the key, in order; nullopt when the container is not
    // valid, the key has no description, or the fetch failed.
    std::optional<QList<objectstore::ObjectRef>> elements(const QString& key);
    // How many elements the key has: the cached list's size, else one count
    // query (fetched keys) or the data source's relationship.
    std::optional<qint64> countOfElements(const QString& key);
    // The element at a 0-based index; nullptr past the end.
    objectstore::ObjectRef valueAtIndex(qint64 index, const QString& key);
    // The first element whose "name" is the name.
    objectstore::ObjectRef valueWithName(const QString& name, const QString& key);
    // The element whose "uuid" is the unique ID. With nothing cached for a
    // fetched key, one fetch limited to one object, which the key's
    // predicate must keep as well.
    objectstore::ObjectRef valueWithUniqueID(const QString& uniqueID, const QString& key);

    // Whether a fetched list of the key is held.
    bool hasCachedElements(const QString& key) const { return m_cachedValuesByScriptingKey.contains(key); }
    // Leaves the context and forgets everything; the container answers nothing after it.
    void invalidate();

private:
    ElementRef elementDescription(const QString& key) const;
    std::optional<QList<objectstore::ObjectRef>> fetchElements(const OGManagedScriptElementDescription& description);
    std::optional<QList<objectstore::ObjectRef>>
    dataSourceElements(const OGManagedScriptElementDescription& description) const;
    void startObservingChangesForEntity(const objectstore::EntityDescription* entity);
    void stopObservingChangesForEntity(const objectstore::EntityDescription* entity);
    void reactToManagedObjectContextChange(const objectstore::ChangeSet& changes);
    void dropCacheForEntity(const objectstore::EntityDescription* entity, bool onlyOrderedOrFiltered);

    bool m_valid = false;
    DescriptionRef m_description;
    QSet<QString> m_exposedScriptingKeys;
    QPointer<objectstore::ManagedObjectContext> m_context;
    std::weak_ptr<objectstore::ManagedObject> m_dataSource;
    QSet<const objectstore::EntityDescription*> m_observedEntities;
    QHash<QString, QList<objectstore::ObjectRef>> m_cachedValuesByScriptingKey;
    // The cached lists' objects by unique ID, made at the first look-up by ID
    // of a cached list and dropped with it: a script that walked a long list
    // then asks by ID without searching the whole list each time.
    QHash<QString, QHash<QString, objectstore::ObjectRef>> m_cachedIndexByScriptingKey;
    QMetaObject::Connection m_changeConnection;
};
