#pragma once

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QDateTime>

// The test model (tests/data/objectstore/TestModel.json), stacks on it and a
// fixture data set with the values that make predicates interesting: nil
// values, Unicode case and diacritics, LIKE wildcards in names, numbers as text.
namespace ObjectStoreFixture {

std::shared_ptr<objectstore::ManagedObjectModel> model();

struct Stack
{
    std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator;
    objectstore::PersistentStore* store = nullptr;
    std::unique_ptr<objectstore::ManagedObjectContext> context;
    Error error;
    explicit operator bool() const { return store != nullptr; }
};
Stack open(const QString& path, const objectstore::StoreOptions& options = {},
           std::shared_ptr<objectstore::ManagedObjectModel> model = ObjectStoreFixture::model());

// Inserts the fixture objects (about twenty items with tags, labels, blobs) into the context.
void populate(objectstore::ManagedObjectContext& context);

QDateTime date(int year, int month, int day);

} // namespace ObjectStoreFixture
