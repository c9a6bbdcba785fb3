#pragma once

#include "mainwindow/OGGenerationWorker.h"
#include "model/OGTagManager.h"

#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/Predicate.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace objectstore {
class ManagedObjectContext;
}

// What the tag explorer asks: the tags of some items with, for each, how
// many of those items carry it. Nothing in it belongs to a context.
struct OGTagExplorerCountRequest
{
    quint64 generation = 0;
    // The items whose tags are counted (the ones the list shows, less the
    // ones the asker counts itself because it has changes the store has not):
    // the query that finds them when the list shows collections whose
    // queries combine into one, else their IDs.
    QString itemEntityName = QStringLiteral("Item");
    std::optional<objectstore::Predicate> itemPredicate;
    QList<objectstore::ManagedObjectID> itemIDs;
};

struct OGTagExplorerCountAnswer
{
    using Entry = OGTagManager::TagCount;

    quint64 generation = 0;
    QList<Entry> entries;
    std::optional<Error> error;
};

Q_DECLARE_METATYPE(OGTagExplorerCountAnswer)

// Counts the tags of the items the list shows on a thread of its own, in a
// context of its own on the library's coordinator: one grouped count over
// the items' tags and one read of the counted tags' names, so that a library
// of any size never makes the window wait and no item is ever made. A newer
// count abandons the one before, whose answer is never delivered.
class OGTagExplorerCountWorker : public OGGenerationWorker
{
    Q_OBJECT

public:
    explicit OGTagExplorerCountWorker(std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator,
                                      QObject* parent = nullptr);
    ~OGTagExplorerCountWorker() override;

    // Answers the generation of the count asked for.
    quint64 count(OGTagExplorerCountRequest request);
    void cancel() { abandon(false); }
    bool isCounting() const { return isRunning(); }

    // The work itself, on whatever thread owns `context` (the worker's, or a
    // test's).
    static OGTagExplorerCountAnswer countTags(objectstore::ManagedObjectContext& context,
                                              const OGTagExplorerCountRequest& request);

signals:
    void countFinished(const OGTagExplorerCountAnswer& answer);

private:
    class Engine;
    void deliver(const OGTagExplorerCountAnswer& answer);

    Engine* m_engine = nullptr;
};
