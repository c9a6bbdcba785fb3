#pragma once

#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/Predicate.h"
#include "platform/objectstore/Value.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

class Error;
class OGItem;
class OGItemsSelectionContext;

// What the commands of the library share.

// The items among the objects, in their order.
QList<std::shared_ptr<OGItem>> OGCommandItems(const QList<objectstore::ObjectRef>& objects);
// "SELF IN" the IDs.
objectstore::Predicate OGPredicateForObjectIDs(const QList<objectstore::ManagedObjectID>& ids);
// How many selected items match `predicate`, counted by the store with the
// pending changes, so that a selection of the whole Library makes no objects;
// none on an error (logged).
std::optional<qint64> OGCountOfSelectedItems(const OGItemsSelectionContext& context,
                                             const objectstore::Predicate& predicate);
// The folders among the selected collections: where new items, imports and
// copies go.
QList<objectstore::ObjectRef> OGSelectedFolderCollections(const OGItemsSelectionContext& context);
// The kind the selected collections share: none selected 0, mixed 1
// (as the collections list counts them).
int OGSelectedCollectionsKind(const OGItemsSelectionContext& context);
// The user cancelled (a panel, a password): nothing to present.
bool OGIsCancellation(const Error& error);
// A command's text from the English table.
QString OGCommandText(const char* english);
