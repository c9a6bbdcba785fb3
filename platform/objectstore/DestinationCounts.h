#pragma once

#include "platform/core/Error.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QHash>
#include <expected>

namespace objectstore {

class ManagedObjectContext;

// How many of the rows `request` matches reach each destination of their
// to-many relationship `relationshipKey` (for items and "tags": how many of
// the items carry each tag). An SQLite store answers it with one grouped
// count over the relationship, without making any object; other stores read
// each row's relationship. Store rows only: pending changes of the context
// are not seen, so that any thread's context may ask.
std::expected<QHash<ManagedObjectID, qint64>, Error>
countDestinations(ManagedObjectContext& context, const FetchRequest& request, const QString& relationshipKey);

} // namespace objectstore
