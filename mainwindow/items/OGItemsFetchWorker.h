#pragma once

#include "mainwindow/OGGenerationWorker.h"

#include "platform/core/Error.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/SortDescriptor.h"

#include <QHash>
#include <QList>
#include <QVariant>
#include <optional>
#include <vector>

// What a fetch of the items list read: the IDs that match, in the request's
// order, and the values of its propertiesToFetch, a column per key in the
// order of the IDs and normalised for comparison, as the list takes them.
struct OGItemsFetchAnswer
{
    quint64 generation = 0;
    QList<objectstore::ManagedObjectID> ids;
    QHash<QString, std::vector<QVariant>> columns;
    // The sort descriptors the IDs are known to be in the order of, as the
    // list compares them; empty when not known to be.
    QList<objectstore::SortDescriptor> arrangedBy;
    std::optional<Error> error;
};

Q_DECLARE_METATYPE(OGItemsFetchAnswer)

// Reads a large content of the items list on a thread of its own, in a
// context of its own on the library's coordinator, while the window shows
// its first rows: the window opens without waiting for a hundred thousand
// rows. At most one fetch runs; a new one, or cancel(), abandons the one
// before, whose answer is never delivered.
class OGItemsFetchWorker : public OGGenerationWorker
{
    Q_OBJECT

public:
    explicit OGItemsFetchWorker(std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator,
                                QObject* parent = nullptr);
    ~OGItemsFetchWorker() override;

    // `request`: its entity from the coordinator's model, and the keys to
    // read with the IDs in propertiesToFetch. Answers its generation.
    quint64 fetch(const objectstore::FetchRequest& request);
    void cancel();
    bool isFetching() const { return isRunning(); }

signals:
    void fetchFinished(const OGItemsFetchAnswer& answer);

private:
    class Engine;
    void deliver(const OGItemsFetchAnswer& answer);

    Engine* m_engine = nullptr;
};
