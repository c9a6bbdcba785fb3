/*
 * Keeps the set of untrashed items that match a collection's tags, and the sorted names of those
 * tags, both worked out on first read and held until something that bears on them changes. A read
 * of items() starts the context observation and then computes; later change notices either drop
 * the kept set through refresh() or cut merged deletions out of it in place. Tag edits by object,
 * by name or from scripts end in setTags(), with names turned into tags by the shared tag manager.
 * The caches are mutable state filled by const readers, and turning into a fault releases them and
 * the observation together.
 */
#include "model/OGTagCollection.h"

#include "model/ManagedScriptElementDescriptionExtensions.h"

#include "model/ModelLogging.h"
#include "model/OGManagedObjectContextListener.h"
#include "model/OGTag.h"
#include "model/OGTagManager.h"

#include "foundation/OGLog.h"
#include "foundation/StringExtensions.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/OGException.h"
#include "platform/core/UserDefaults.h"

#include <QElapsedTimer>
#include <algorithm>

using namespace objectstore;

namespace {

// User default that makes computeItems() log how long each computation took.
const QString LogDurationsKey = QStringLiteral("OGLogSmartCollectionFetchRequestDurations");

// Climbs the entity's ancestors, so an object of any entity derived from Item counts too. A null
// object has no entity and gives false.
bool isItem(const ObjectRef& object)
{
    for (const EntityDescription* entity = object ? object->entity() : nullptr; entity;
         entity = entity->superentity()) {
        if (entity->name() == u"Item")
            return true;
    }
    return false;
}

} // namespace

OGTagCollection::OGTagCollection() = default;

OGTagCollection::~OGTagCollection()
{
    // Both observers hold a raw pointer to this object, so they must be gone before it is.
    stopObserving();
}

QImage OGTagCollection::tagCollectionIconForSize(int size)
{
    return keptNamedImage(QStringLiteral("TagCollectionIcon"), QStringLiteral("TagCollectionIcon_small"), size);
}

QImage OGTagCollection::classIconForSize(int size) const
{
    return tagCollectionIconForSize(size);
}

qint32 OGTagCollection::tagCollectionBehavior() const
{
    // Only a missing value gets the default. Any other number comes back as stored, which is why
    // the scripting getter has a fallback case.
    const Value behavior = value(u"tagCollectionBehavior");
    return behavior.isNull() || !behavior.isValid() ? AllTagsBehavior : behavior.toInt();
}

void OGTagCollection::addTagsObject(const ObjectRef& tag)
{
    ObjectSet set = tags();
    // A null tag or one already present ends here, so setTags() runs only for a real change.
    if (!tag || set.contains(tag))
        return;
    set.insert(tag);
    setTags(set);
}

void OGTagCollection::removeTagsObject(const ObjectRef& tag)
{
    ObjectSet set = tags();
    // remove() reports whether the tag was there; if it was not, nothing is written back.
    if (!set.remove(tag))
        return;
    setTags(set);
}

void OGTagCollection::addTags(const ObjectSet& more)
{
    if (!more.isEmpty())
        setTags(tags().unite(more));
}

void OGTagCollection::removeTags(const ObjectSet& fewer)
{
    // tags() returns a copy, so the subtraction reaches the stored relationship only through
    // setTags().
    if (tags().intersects(fewer))
        setTags(tags().subtract(fewer));
}

// Tag names ------------------------------------------------------------------

QStringList OGTagCollection::tagNames() const
{
    // Filling the cache and registering its observer belong to one branch: a list that is kept has
    // something to drop it.
    if (!m_tagNames) {
        m_tagNames = OGTag::sortedNames(tags());
        // Renames and membership changes drop the cache through this observer.
        auto* self = const_cast<OGTagCollection*>(this);
        self->addSelfObserverForKeyPath(
            QStringLiteral("tags.name"),
            {"invalidateTagNames", [](OGManagedObject& o) { static_cast<OGTagCollection&>(o).invalidateTagNames(); }});
    }
    return *m_tagNames;
}

void OGTagCollection::invalidateTagNames()
{
    willChangeValue(u"tagNames");
    // Reset between the two notices, so an observer that reads the names after the change gets a
    // newly sorted list.
    m_tagNames.reset();
    didChangeValue(u"tagNames");
}

std::expected<void, Error> OGTagCollection::setTagNames(const QStringList& names)
{
    // Names are resolved before the relationship is touched, so an error leaves the present tags
    // in place. An empty list of names takes every tag off the collection.
    auto found = tagsNamed(names, true);
    if (!found)
        return std::unexpected(found.error());
    setTags(*found);
    return {};
}

// Creation happens in the manager's own context and is saved there; the loop then fetches each tag
// as an object of this collection's context. Names that match no tag are left out without an
// error, and names that differ only in case, such as "Work" and "work", give a single tag.
std::expected<ObjectSet, Error> OGTagCollection::tagsNamed(const QStringList& names, bool create) const
{
    auto& manager = OGTagManager::sharedManager();
    if (create) {
        if (auto created = manager.createTagsForNames(names); !created) {
            OGLog(lcModel(), QStringLiteral("Failed to create tags: %1"), created.error());
            return std::unexpected(created.error());
        }
    }
    ObjectSet found;
    for (const auto& name : names) {
        if (auto tag = manager.tagForName(name, context()))
            found.insert(tag);
    }
    return found;
}

// Items ----------------------------------------------------------------------

ObjectSet OGTagCollection::computeItems() const
{
    QElapsedTimer timer;
    timer.start();
    const ObjectSet collectionTags = tags();
    const qint32 behavior = tagCollectionBehavior();
    ObjectSet matching;
    bool first = true;
    for (const ObjectRef& tag : collectionTags) {
        const ObjectSet tagged = tag->value(u"items").value<ObjectSet>();
        // The first tag's items seed the result, because intersecting with an empty set would stay
        // empty. With tags carrying {1,2,3} and {2,3,4}, all-tags leaves {2,3} and any-tag gives
        // {1,2,3,4}.
        if (first) {
            matching = tagged;
            first = false;
        } else if (behavior == AllTagsBehavior) {
            matching.intersect(tagged);
        } else if (behavior == AnyTagBehavior) {
            matching.unite(tagged);
        }
    }
    ObjectSet result;
    result.reserve(matching.size());
    for (const ObjectRef& item : std::as_const(matching)) {
        // A tag's item set may still hold deleted or trashed items, so both are filtered out here.
        // An item with no inTrash value reads as false and stays in.
        if (item && !item->isDeleted() && !item->value(u"inTrash").toBool())
            result.insert(item);
    }
    if (UserDefaults::standardUserDefaults().boolForKey(LogDurationsKey))
        OGLog(lcModel(), QStringLiteral("Fetch request took %1 seconds for tag collection \"%2\"."),
              QString::number(timer.nsecsElapsed() / 1e9, 'f', 4), name());
    return result;
}

ObjectSet OGTagCollection::items() const
{
    noteItemsRead();
    const ObjectSet collectionTags = tags();
    const qint32 behavior = tagCollectionBehavior();
    // The kept set counts only for the tags and behaviour it was computed from; a difference in
    // either forces a new computation.
    if (m_items && m_itemsTags == collectionTags && m_itemsBehavior == behavior)
        return *m_items;
    // Dropped before the early return, so a collection that has lost its tags does not go on
    // holding its old items.
    m_items.reset();
    if (collectionTags.isEmpty())
        return {};
    // Started before the set is kept, since the set relies on change notices to stay right. The
    // call does nothing when already observing.
    startObserving();
    m_items = computeItems();
    m_itemsTags = collectionTags;
    m_itemsBehavior = behavior;
    return *m_items;
}

std::optional<FetchRequest> OGTagCollection::itemsFetchRequest() const
{
    const EntityDescription* entity = itemEntity();
    if (!entity)
        return std::nullopt;
    const ObjectSet collectionTags = tags();
    // Without tags the answer is a query that matches nothing. No query at all is returned only
    // when the item entity is unknown.
    if (collectionTags.isEmpty())
        return FetchRequest(entity, Predicate::falsePredicate());
    QVariantList tagIDs;
    for (const ObjectRef& tag : collectionTags)
        tagIDs.append(QVariant::fromValue(tag->objectID()));
    // An item counts as outside the trash unless its flag says otherwise, as above.
    QList<Predicate> conditions{Predicate::fromFormat(QStringLiteral("NOT (inTrash == TRUE)"))};
    if (tagCollectionBehavior() == AnyTagBehavior) {
        conditions.append(Predicate::fromFormat(QStringLiteral("ANY tags IN %@"), {QVariant(tagIDs)}));
    } else {
        // Each condition asks whether one of the item's tags is this tag, and joining them demands
        // them all: for tags A and B, outside the trash and has A and has B.
        for (const QVariant& tagID : std::as_const(tagIDs))
            conditions.append(Predicate::fromFormat(QStringLiteral("ANY tags == %@"), {tagID}));
    }
    return FetchRequest(entity, Predicate::andPredicate(conditions));
}

void OGTagCollection::refresh()
{
    // With no kept set there is nothing to drop, and observers are not told of a change.
    if (!m_items)
        return;
    willChangeValue(u"itemCount");
    willChangeValue(u"items");
    m_items.reset();
    m_itemsTags.clear();
    didChangeValue(u"items");
    didChangeValue(u"itemCount");
}

// Whether a changed object can change the set. An item that is in the set
// counts as well as one that carries the tags: one that just lost its last
// matching tag no longer shares any with the collection. Whether an item
// carries the tags is asked of the tags' item sets, which are in memory since
// the set was computed, rather than of each item, whose tags may not be loaded.
bool OGTagCollection::affectsItems(const ObjectRef& object, const ObjectSet& collectionTags,
                                   std::optional<ObjectSet>& taggedItems) const
{
    if (!object)
        return false;
    // An edit of the collection itself may alter its tags or behaviour, and an edit of one of its
    // tags may alter that tag's items.
    if (object.get() == this || collectionTags.contains(object))
        return true;
    if (!isItem(object))
        return false;
    // A fault's values are not loaded, so it is taken as affecting the set without looking
    // further. The caller must have made sure that m_items is filled.
    if (object->isFault() || m_items->contains(object))
        return true;
    // Built once per change notice and shared by the caller's loop, so many changed items cost one
    // union.
    if (!taggedItems) {
        taggedItems.emplace();
        for (const ObjectRef& tag : collectionTags)
            taggedItems->unite(tag->value(u"items").value<ObjectSet>());
    }
    return taggedItems->contains(object);
}

void OGTagCollection::contextObjectsDidChange(const ChangeSet& changes)
{
    if (isFault() || !m_items)
        return;
    const ObjectSet collectionTags = tags();
    std::optional<ObjectSet> taggedItems;
    ObjectSet changed = changes.updated;
    changed.unite(changes.refreshed);
    // Merged inserts arrive listed as inserted: a new item may carry the tags.
    changed.unite(changes.inserted);
    for (const ObjectRef& object : std::as_const(changed)) {
        // One object that matters is enough: the whole set is dropped, and the next read computes
        // it anew.
        if (affectsItems(object, collectionTags, taggedItems)) {
            refresh();
            return;
        }
    }
    for (const ObjectRef& object : changes.deleted) {
        // For deleted objects, membership of the kept set decides.
        if (m_items->contains(object)) {
            refresh();
            return;
        }
    }
}

void OGTagCollection::contextWillMergeDeletedObjects(const ObjectSet& deleted)
{
    // Removing items can only shrink the set, so it is trimmed without recomputing: {1,2,3} with 2
    // deleted becomes {1,3}. A later change notice that lists the same items as deleted then finds
    // none of them here.
    if (!context() || isFault() || !m_items || !m_items->intersects(deleted))
        return;
    willChangeValue(u"itemCount");
    willChangeValue(u"items");
    m_items->subtract(deleted);
    didChangeValue(u"items");
    didChangeValue(u"itemCount");
}

void OGTagCollection::startObserving() const
{
    ManagedObjectContext* own = context();
    // Without a context the flag stays false, so a later call can try again.
    if (m_observing || !own)
        return;
    m_observing = true;
    auto* self = const_cast<OGTagCollection*>(this);
    m_changeConnection = QObject::connect(own, &ManagedObjectContext::objectsDidChange,
                                          [self](const ChangeSet& changes) { self->contextObjectsDidChange(changes); });
    m_willMergeDeletedObservation = NotificationCenter::defaultCenter().addObserver(
        OGManagedObjectContextWillMergeDeletedObjectsNotification, own, [self](const Notification& note) {
            self->contextWillMergeDeletedObjects(
                note.userInfo.value(ManagedObjectContext::DeletedObjectsKey).value<ObjectSet>());
        });
}

void OGTagCollection::stopObserving() const
{
    // May be called repeatedly, as when the destructor runs after the object has turned into a
    // fault.
    if (!m_observing)
        return;
    m_observing = false;
    QObject::disconnect(m_changeConnection);
    m_willMergeDeletedObservation.reset();
}

void OGTagCollection::awakeFromInsert()
{
    OGCollection::awakeFromInsert();
    // An incoming cloud object does not observe yet; its first computed items() will start that.
    if (!isIncomingCloudObject())
        startObserving();
}

void OGTagCollection::awakeFromFetch()
{
    OGCollection::awakeFromFetch();
    startObserving();
}

void OGTagCollection::willTurnIntoFault()
{
    // Clears the observing flag as well, so awakeFromFetch() or the next items() can start
    // observing again.
    stopObserving();
    m_items.reset();
    m_itemsTags.clear();
    m_tagNames.reset();
    OGCollection::willTurnIntoFault();
}

Value OGTagCollection::valueForUndefinedKey(QStringView key) const
{
    // These keys are derived rather than stored, so lookups by key are answered here.
    if (key == u"tagNames")
        return tagNames();
    // Observers of the key hear of changes of the kept set: reading it keeps one.
    if (key == u"itemCount")
        return qint64(items().size());
    return OGCollection::valueForUndefinedKey(key);
}

bool OGTagCollection::shouldCopyRelationshipWithName(const QString& name, const OGManagedObject& source) const
{
    // The tags define the collection, so a copy without them would match nothing.
    if (name == u"tags")
        return true;
    return OGCollection::shouldCopyRelationshipWithName(name, source);
}

// Scripting ------------------------------------------------------------------

quint32 OGTagCollection::scriptingTagCollectionBehavior() const
{
    // A stored number other than 1 or 2 reports 0, which the setter below does not accept as a
    // code.
    switch (tagCollectionBehavior()) {
    case AllTagsBehavior:
        return AllTagsScriptCode;
    case AnyTagBehavior:
        return AnyTagScriptCode;
    default:
        return 0;
    }
}

void OGTagCollection::setScriptingTagCollectionBehavior(quint32 code)
{
    if (code == AnyTagScriptCode)
        setTagCollectionBehavior(AnyTagBehavior);
    else if (code == AllTagsScriptCode)
        setTagCollectionBehavior(AllTagsBehavior);
    else
        throw OGException(OperationNotSupportedForKeyException,
                          QStringLiteral("The value %1 is not a tag collection behavior.").arg(code));
}

ObjectSet OGTagCollection::tagsInContext(const QVariantList& given) const
{
    ObjectSet found;
    ManagedObjectContext* own = context();
    for (const QVariant& value : given) {
        ObjectRef object;
        if (value.canConvert<ObjectRef>() && value.value<ObjectRef>()) {
            const ObjectRef candidate = value.value<ObjectRef>();
            // An object from another context is exchanged for its counterpart here by ID. A
            // collection without a context takes objects as they are and cannot resolve bare IDs.
            object = !own || candidate->context() == own ? candidate : own->objectWithID(candidate->objectID());
        } else if (value.canConvert<ManagedObjectID>() && own) {
            object = own->objectWithID(value.value<ManagedObjectID>());
        }
        // Values that gave no object, and objects that are not tags, drop out at this cast.
        if (std::dynamic_pointer_cast<OGTag>(object))
            found.insert(object);
    }
    return found;
}

void OGTagCollection::handleAddScriptCommand(const QVariantList& given)
{
    addTags(tagsInContext(given));
}

void OGTagCollection::handleRemoveScriptCommand(const QVariantList& given)
{
    removeTags(tagsInContext(given));
}

void OGTagCollection::handleAddTagsScriptCommand(const QStringList& names)
{
    // If creation fails the collection stays as it is; tagsNamed() has already logged the error.
    if (auto found = tagsNamed(names, true))
        addTags(*found);
}

void OGTagCollection::handleRemoveTagsScriptCommand(const QStringList& names)
{
    // Passing false skips unknown names, so a removal does not create and save a tag just to take
    // it off.
    if (auto found = tagsNamed(names, false))
        removeTags(*found);
}

std::shared_ptr<OGManagedScriptContainerDescription> OGTagCollection::scriptContainerDescription() const
{
    return ManagedScriptElementDescriptionExtensions::tagCollectionScriptContainerDescription();
}
