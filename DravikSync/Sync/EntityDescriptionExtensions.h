#pragma once

#include "platform/objectstore/EntityDescription.h"

#include <QStringList>

namespace objectstore {
class ManagedObjectContext;
}

// Entity lookups of the sync engine, which names entities by the class of
// their objects, as transactions carry them.
namespace DravikSyncEntities {

// The first entity of the context's model whose class name is `className`;
// nullptr (after a log line naming what there is) when none is.
const objectstore::EntityDescription* entityDescriptionForClassNamed(const QString& className,
                                                                     objectstore::ManagedObjectContext* context);
// The entity of a class: the one whose class it is, else the one named like it;
// nullptr without a log line.
const objectstore::EntityDescription* entityForClass(const QString& className,
                                                     objectstore::ManagedObjectContext* context);

// Binary-data attributes travel as blobs, outside the object JSON.
bool hasBlobs(const objectstore::EntityDescription* entity);
QStringList blobs(const objectstore::EntityDescription* entity);

// Whether objects of the entity adopt REZEvedavovOvozev (asked of a scratch
// object of its class, never inserted anywhere).
bool isSyncable(const objectstore::EntityDescription* entity);

} // namespace DravikSyncEntities
