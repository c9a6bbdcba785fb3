/*
 * Counts tags on a worker thread and brings the result back to the object that asked. count()
 * gives a request its generation and runs it on the engine, which calls countTags() and posts the
 * answer to deliver(), where it is announced by countFinished. The generation travels with request
 * and answer, and a count that is out of date can be dropped before the work, after it, or on
 * arrival.
 */
#include "mainwindow/OGTagExplorerCountWorker.h"

#include "model/OGManagedObjectContext.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"

using namespace objectstore;

namespace {

Predicate selfIn(const QList<ManagedObjectID>& ids)
{
    QVariantList list;
    list.reserve(ids.size());
    for (const ManagedObjectID& id : ids)
        list.append(QVariant::fromValue(id));
    // The braces build an argument list of one element, the whole ID list, so the single
    // placeholder takes every ID at once.
    return Predicate::fromFormat(QStringLiteral("SELF IN %@"), {QVariant(list)});
}

} // namespace

// A predicate in the request wins, and the item IDs are then not looked at. A failed count comes
// back with its error set and no entries.
OGTagExplorerCountAnswer OGTagExplorerCountWorker::countTags(ManagedObjectContext& context,
                                                             const OGTagExplorerCountRequest& request)
{
    OGTagExplorerCountAnswer answer;
    answer.generation = request.generation;
    const ManagedObjectModel* model = context.coordinator()->model().get();
    std::optional<Predicate> items = request.itemPredicate;
    if (!items) {
        QList<ManagedObjectID> stored;
        stored.reserve(request.itemIDs.size());
        for (const ManagedObjectID& id : request.itemIDs) {
            // Items not saved yet have no rows to count.
            if (!id.isTemporary())
                stored.append(id);
        }
        // With nothing saved the answer has neither entries nor error, and the store is not asked:
        // three temporary IDs, for example, end here.
        if (stored.isEmpty())
            return answer;
        items = selfIn(stored);
    }
    const EntityDescription* entity = model->entity(request.itemEntityName);
    if (!entity)
        entity = model->entity(u"Item");
    auto counted = OGTagManager::countTagsOfItems(context, FetchRequest(entity, items), false);
    if (!counted) {
        answer.error = counted.error();
        return answer;
    }
    answer.entries = std::move(*counted);
    return answer;
}

// The worker thread's half.
class OGTagExplorerCountWorker::Engine : public OGWorkerEngine
{
public:
    using OGWorkerEngine::OGWorkerEngine;

    void run(OGTagExplorerCountWorker* owner, const OGTagExplorerCountRequest& request)
    {
        // Requests queue up behind a long count; only the newest is worth it.
        if (isStale(request.generation))
            return;
        OGTagExplorerCountAnswer answer = countTags(context(), request);
        // The store rows read stay out of memory between counts.
        resetContext();
        // A newer request may have come in during the count, so staleness is checked a second
        // time.
        if (isStale(answer.generation))
            return;
        postToOwner([owner, answer = std::move(answer)] { owner->deliver(answer); });
    }
};

OGTagExplorerCountWorker::OGTagExplorerCountWorker(std::shared_ptr<PersistentStoreCoordinator> coordinator,
                                                   QObject* parent)
    : OGGenerationWorker(std::move(coordinator), QStringLiteral("OGTagExplorerCountWorker"), parent)
{
    qRegisterMetaType<OGTagExplorerCountAnswer>();
    // The parameter was moved from above and may be empty, hence the base's coordinator().
    m_engine = new Engine(this, this->coordinator(), latest());
    startEngine(m_engine);
}

OGTagExplorerCountWorker::~OGTagExplorerCountWorker()
{
    // The engine holds a pointer to this object and calls deliver() on it, so it is stopped while
    // this part of the object still exists.
    stopEngine();
}

quint64 OGTagExplorerCountWorker::count(OGTagExplorerCountRequest request)
{
    Engine* engine = m_engine;
    // Moving the request leaves its generation, a plain number, readable, so the order in which
    // the two arguments are evaluated does not matter.
    return begin(request.generation, [this, engine, request = std::move(request)](quint64 generation) mutable {
        request.generation = generation;
        engine->run(this, request);
    });
}

void OGTagExplorerCountWorker::deliver(const OGTagExplorerCountAnswer& answer)
{
    if (accepts(answer.generation, true))
        emit countFinished(answer);
}
