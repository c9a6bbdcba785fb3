/*
 * Gives the commands their common view of a selection: its items, folders and shared kind, a count
 * made by the store, and the test for a cancelled operation. Apart from the log entry for a failed
 * count, these helpers only read and change no object.
 */
#include "mainwindow/commands/OGCommandSupport.h"

#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "foundation/OGLog.h"
#include "model/OGCollection.h"
#include "model/OGItem.h"
#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/ui/Strings.h"

using namespace objectstore;

QList<std::shared_ptr<OGItem>> OGCommandItems(const QList<ObjectRef>& objects)
{
    QList<std::shared_ptr<OGItem>> items;
    items.reserve(objects.size());
    for (const ObjectRef& object : objects) {
        // Null references and objects of other classes fail the cast and are left out, so the
        // result can be shorter than the input and positions need not match.
        if (auto item = std::dynamic_pointer_cast<OGItem>(object))
            items.append(item);
    }
    return items;
}

Predicate OGPredicateForObjectIDs(const QList<ManagedObjectID>& ids)
{
    QVariantList list;
    list.reserve(ids.size());
    for (const ManagedObjectID& id : ids)
        list.append(QVariant::fromValue(id));
    return Predicate::fromFormat(QStringLiteral("SELF IN %@"), {QVariant(list)});
}

std::optional<qint64> OGCountOfSelectedItems(const OGItemsSelectionContext& context, const Predicate& predicate)
{
    const QList<ManagedObjectID> selected = context.selectedItemIDs();
    // An empty selection is answered without asking the store. Callers must tell this 0 from the
    // empty optional, which means the count failed.
    if (selected.isEmpty())
        return 0;
    ManagedObjectContext* objects = context.managedObjectContext();
    const FetchRequest request(objects->coordinator()->model()->entity(u"Item"),
                               Predicate::andPredicate({OGPredicateForObjectIDs(selected), predicate}));
    const auto counted = objects->count(request);
    if (!counted) {
        OGLog(QStringLiteral("Error counting the selected items: %1"), counted.error().debugDescription());
        return std::nullopt;
    }
    return *counted;
}

QList<ObjectRef> OGSelectedFolderCollections(const OGItemsSelectionContext& context)
{
    QList<ObjectRef> folders;
    for (const auto& collection : context.selectedCollections()) {
        if (collection && collection->kind() == OGCollection::FolderCollectionKind)
            folders.append(collection);
    }
    return folders;
}

// A null collection counts as kind 0. Two folders give the folder kind, a folder with a tag
// collection gives 1, and a folder with a null entry gives 1 as well.
int OGSelectedCollectionsKind(const OGItemsSelectionContext& context)
{
    const QList<std::shared_ptr<OGCollection>> collections = context.selectedCollections();
    if (collections.isEmpty())
        return 0;
    const auto kindOf = [](const std::shared_ptr<OGCollection>& collection) {
        return collection ? collection->kind() : 0;
    };
    const int kind = kindOf(collections.first());
    for (const auto& collection : collections) {
        if (kindOf(collection) != kind)
            return 1;
    }
    return kind;
}

bool OGIsCancellation(const Error& error)
{
    // Both parts must match: the same code in another domain is a real error.
    return error.domain() == Error::CocoaDomain && error.code() == 3072;
}

QString OGCommandText(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english));
}
