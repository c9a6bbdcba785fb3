/*
 * Builds the element descriptions through which scripts reach items, labels, tags and collections,
 * and joins them into container descriptions for the application, an item, a collection and a tag
 * collection. Fetched descriptions name an entity to fetch; data source ones name a key of the
 * owner to read. Each public getter keeps its result in a function-local static, so asking for a
 * container builds the lists it needs on the first call and later calls answer the same objects.
 * The collection lists also depend on a resolver for computed values, installed while they are
 * built.
 */
#include "model/ManagedScriptElementDescriptionExtensions.h"

#include "model/OGCollection.h"
#include "model/OGLabelManager.h"
#include "model/OGTagManager.h"

#include "platform/objectstore/ComputedValues.h"
#include "platform/objectstore/Predicate.h"
#include "platform/scripting/OGManagedScriptDataSourceElementDescription.h"
#include "platform/scripting/OGManagedScriptFetchedElementDescription.h"

using objectstore::Predicate;
using objectstore::SortDescriptor;

namespace ManagedScriptElementDescriptionExtensions {

namespace {

using Element = OGManagedScriptElementDescription;

// Scripting key and entity of every item list: all items, then one per kind.
const QList<std::pair<QString, QString>>& itemKeysAndEntities()
{
    // Both the fetched and the data source item lists are made from this table, so a pair added
    // here appears in the application, in collections and in tag collections alike, in this order.
    static const QList<std::pair<QString, QString>> keys{
        {QStringLiteral("orderedDatabaseItems"), QStringLiteral("Item")},
        {QStringLiteral("orderedBookmarkItems"), QStringLiteral("WebBookmark")},
        {QStringLiteral("orderedImageItems"), QStringLiteral("ImageArchive")},
        {QStringLiteral("orderedNoteItems"), QStringLiteral("Note")},
        {QStringLiteral("orderedPasswordItems"), QStringLiteral("Password")},
        {QStringLiteral("orderedPDFArchiveItems"), QStringLiteral("PDFArchive")},
        {QStringLiteral("orderedSerialNumberItems"), QStringLiteral("SerialNumber")},
        {QStringLiteral("orderedWebArchiveItems"), QStringLiteral("WebArchive")},
    };
    return keys;
}

// What collections compute instead of storing, for the in-memory filter and
// sort of the collection lists.
std::optional<objectstore::Value> collectionComputedValue(const objectstore::ManagedObject& object, QStringView key)
{
    // Objects of other classes and keys other than the two below get nullopt, which is different
    // from an answer of false or 0.
    const auto* collection = dynamic_cast<const OGCollection*>(&object);
    if (!collection)
        return std::nullopt;
    if (key == u"hidden")
        return collection->isHidden();
    if (key == u"sortPriority")
        return collection->sortPriority();
    return std::nullopt;
}

ElementList concatenated(std::initializer_list<const ElementList*> lists)
{
    // The elements are shared pointers, so the joined list refers to the same description objects
    // as the lists it was made from.
    ElementList all;
    for (const ElementList* list : lists)
        all += *list;
    return all;
}

} // namespace

const QList<SortDescriptor>& itemSortDescriptors()
{
    static const QList<SortDescriptor> descriptors{SortDescriptor(QStringLiteral("dateCreated"), true)};
    return descriptors;
}

const QList<SortDescriptor>& collectionSortDescriptors()
{
    // Order matters: names are compared only between collections of equal priority. The numeric
    // comparison puts "List 2" before "List 10", where a plain character comparison would do the
    // reverse. Since "sortPriority" is a computed value, sorting with these descriptors relies on
    // collectionComputedValue().
    static const QList<SortDescriptor> descriptors{
        SortDescriptor(QStringLiteral("sortPriority"), true),
        SortDescriptor(QStringLiteral("name"), true, SortDescriptor::Comparator::LocalizedCaseInsensitiveNumeric)};
    return descriptors;
}

const ElementList& fetchedItemElementDescriptions()
{
    static const ElementList descriptions = [] {
        ElementList list;
        // No predicate and no in-memory options, unlike the label, tag and collection lists below.
        for (const auto& [key, entity] : itemKeysAndEntities())
            list.append(Element::fetchedElementDescription(key, entity, itemSortDescriptors(), std::nullopt, 0));
        return list;
    }();
    return descriptions;
}

const ElementList& fetchedLabelElementDescriptions()
{
    // The order comes from OGLabelManager, so a change there reaches scripts too. Only the sort is
    // asked to run in memory, as there is no predicate to filter by.
    static const ElementList descriptions{
        Element::fetchedElementDescription(QStringLiteral("orderedLabels"), QStringLiteral("Label"),
                                           OGLabelManager::sortDescriptors(), std::nullopt, Element::SortInMemory)};
    return descriptions;
}

const ElementList& fetchedTagElementDescriptions()
{
    // Built like the label list, with the order OGTagManager defines.
    static const ElementList descriptions{
        Element::fetchedElementDescription(QStringLiteral("orderedTags"), QStringLiteral("Tag"),
                                           OGTagManager::sortDescriptors(), std::nullopt, Element::SortInMemory)};
    return descriptions;
}

const ElementList& fetchedCollectionElementDescriptions()
{
    // Installing the resolver inside the initialiser makes it happen once, and before any caller
    // holds a description whose filter and sort need it.
    static const ElementList descriptions = [] {
        // "hidden" and "sortPriority" are the classes' answers, not stored on
        // every collection: both sort and filter run in memory.
        objectstore::setComputedValueResolver(&collectionComputedValue);
        // Reads "hidden" through the resolver, so it keeps the collections whose isHidden()
        // answers false.
        const Predicate shown = Predicate::fromFormat(QStringLiteral("hidden == 0"));
        const quint64 inMemory = Element::SortInMemory | Element::FilterInMemory;
        ElementList list;
        const QList<std::pair<QString, QString>> keys{
            {QStringLiteral("orderedCollections"), QStringLiteral("Collection")},
            {QStringLiteral("orderedTagCollections"), QStringLiteral("TagCollection")},
            {QStringLiteral("orderedFolderCollections"), QStringLiteral("FolderCollection")},
            {QStringLiteral("orderedSmartCollections"), QStringLiteral("SmartCollection")},
            {QStringLiteral("orderedBuiltInSmartCollections"), QStringLiteral("BuiltInSmartCollection")},
        };
        // The same predicate goes to every key, so a hidden smart collection is missing from
        // "orderedSmartCollections" as well as from "orderedCollections".
        for (const auto& [key, entity] : keys)
            list.append(Element::fetchedElementDescription(key, entity, collectionSortDescriptors(), shown, inMemory));
        return list;
    }();
    return descriptions;
}

const ElementList& dataSourceItemElementDescriptions()
{
    static const ElementList descriptions = [] {
        ElementList list;
        // All keys read the owner's one "items" value and differ in the entity: "orderedNoteItems"
        // is "items" with the entity "Note".
        for (const auto& [key, entity] : itemKeysAndEntities())
            list.append(
                Element::dataSourceElementDescription(key, QStringLiteral("items"), entity, itemSortDescriptors()));
        return list;
    }();
    return descriptions;
}

const ElementList& dataSourceTagElementDescriptions()
{
    // Uses the same scripting key as the fetched tag list, but reads the tags of one owner instead
    // of fetching them.
    static const ElementList descriptions{Element::dataSourceElementDescription(
        QStringLiteral("orderedTags"), QStringLiteral("tags"), QStringLiteral("Tag"), OGTagManager::sortDescriptors())};
    return descriptions;
}

std::shared_ptr<OGManagedScriptContainerDescription> applicationScriptContainerDescription()
{
    // This is the one container that includes the collection lists, so building it also installs
    // the computed value resolver.
    static const auto description = OGManagedScriptContainerDescription::scriptContainerDescriptionWithElements(
        concatenated({&fetchedItemElementDescriptions(), &fetchedLabelElementDescriptions(),
                      &fetchedTagElementDescriptions(), &fetchedCollectionElementDescriptions()}));
    return description;
}

std::shared_ptr<OGManagedScriptContainerDescription> itemScriptContainerDescription()
{
    // An item offers its tags and no nested items.
    static const auto description =
        OGManagedScriptContainerDescription::scriptContainerDescriptionWithElements(dataSourceTagElementDescriptions());
    return description;
}

std::shared_ptr<OGManagedScriptContainerDescription> collectionScriptContainerDescription()
{
    // A plain collection offers items but no tags; tagCollectionScriptContainerDescription() adds
    // them.
    static const auto description = OGManagedScriptContainerDescription::scriptContainerDescriptionWithElements(
        dataSourceItemElementDescriptions());
    return description;
}

std::shared_ptr<OGManagedScriptContainerDescription> tagCollectionScriptContainerDescription()
{
    // Reuses the descriptions already given to the item and collection containers, so one
    // description object can belong to several containers. Changing one would show in all of them.
    static const auto description = OGManagedScriptContainerDescription::scriptContainerDescriptionWithElements(
        concatenated({&dataSourceItemElementDescriptions(), &dataSourceTagElementDescriptions()}));
    return description;
}

} // namespace ManagedScriptElementDescriptionExtensions
