/*
 * Runs a fetch on a worker thread and brings the IDs and column values back as one
 * OGItemsFetchAnswer. fetch() hands the request to begin(), which supplies a generation number;
 * Engine::run() reads the rows and posts the answer to the owner, where deliver() emits it. The
 * generation is checked before the read, after it and on delivery, so that an outdated fetch drops
 * out at the next of these points.
 */
#include "mainwindow/items/OGItemsFetchWorker.h"

#include "platform/objectstore/Comparison.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/ui/ArrayController.h"

using namespace objectstore;

class OGItemsFetchWorker::Engine : public OGWorkerEngine
{
public:
    Engine(OGItemsFetchWorker* owner, std::shared_ptr<PersistentStoreCoordinator> coordinator,
           std::shared_ptr<const std::atomic<quint64>> latest)
        : OGWorkerEngine(owner, std::move(coordinator), std::move(latest)), m_owner(owner)
    {
    }

    // Worker thread.
    void run(quint64 generation, const FetchRequest& request)
    {
        if (isStale(generation))
            return;
        OGItemsFetchAnswer answer;
        answer.generation = generation;
        std::vector<std::vector<QVariant>*> columns;
        for (const QString& key : request.propertiesToFetch)
            answer.columns.insert(key, {});
        // A second loop, because inserting into a QHash may move the values already in it. The
        // addresses are taken only when all keys are in.
        for (const QString& key : request.propertiesToFetch)
            columns.push_back(&answer.columns[key]);
        // Each row goes into the IDs and the columns as the store reads it.
        auto fetched =
            context().fetchObjectIDsWithValues(request, [&](const ManagedObjectID& id, std::span<Value> row) {
                answer.ids.append(id);
                // A row with fewer values than keys is filled up with empty ones, so that entry i
                // of every column belongs to entry i of the IDs.
                for (size_t k = 0; k < columns.size(); ++k)
                    columns[k]->push_back(k < row.size() ? Comparison::normalised(row[k]) : QVariant());
            });
        // Nothing of the rows read stays in the worker's context.
        resetContext();
        // Dropped here, an outdated answer is spared the walk through all its rows that checks
        // their order.
        if (isStale(generation))
            return;
        if (!fetched) {
            // The rows read before a failure are thrown away, so an answer with an error carries
            // no partial content.
            answer = OGItemsFetchAnswer{generation, {}, {}, {}, fetched.error()};
        } else if (!request.sortDescriptors.isEmpty()
                   && ui::ArrayController::columnsInOrder(request.sortDescriptors, answer.columns, answer.ids.size())) {
            // Checked here, so that the UI thread need not sort again.
            answer.arrangedBy = request.sortDescriptors;
        }
        postToOwner([owner = m_owner, answer = std::move(answer)] { owner->deliver(answer); });
    }

private:
    OGItemsFetchWorker* m_owner;
};

OGItemsFetchWorker::OGItemsFetchWorker(std::shared_ptr<PersistentStoreCoordinator> coordinator, QObject* parent)
    : OGGenerationWorker(std::move(coordinator), QStringLiteral("OGItemsFetchWorker"), parent)
{
    qRegisterMetaType<OGItemsFetchAnswer>();
    m_engine = new Engine(this, this->coordinator(), latest());
    startEngine(m_engine);
}

OGItemsFetchWorker::~OGItemsFetchWorker()
{
    // The engine holds a plain pointer to this object and calls deliver() on it, so it is stopped
    // while this class's part still stands.
    stopEngine();
}

quint64 OGItemsFetchWorker::fetch(const FetchRequest& request)
{
    Engine* engine = m_engine;
    // The request is captured by value, as the caller's may be gone by the time the worker thread
    // runs.
    return begin(0, [engine, request](quint64 generation) { engine->run(generation, request); });
}

void OGItemsFetchWorker::cancel()
{
    if (isRunning())
        abandon(false);
}

void OGItemsFetchWorker::deliver(const OGItemsFetchAnswer& answer)
{
    if (accepts(answer.generation, true))
        emit fetchFinished(answer);
}
