/*
 * Counts the items of the tags on a worker thread: count() begins a generation, the engine reads
 * the counts through its coordinator, and the answer is posted back to deliver(), which passes it
 * to the callback only if its generation is accepted.
 */
#include "mainwindow/OGTagCountsWorker.h"

using namespace objectstore;

// The worker thread's half.
class OGTagCountsWorker::Engine : public OGWorkerEngine
{
public:
    using OGWorkerEngine::OGWorkerEngine;

    void run(OGTagCountsWorker* owner, quint64 generation)
    {
        // Counts asked for while one ran queue up behind it; only the newest is worth it.
        if (isStale(generation))
            return;
        Counts counts = OGTagManager::itemCountsOfTags(coordinator());
        // The count may have taken long enough for a newer one to begin, so the check is repeated
        // before posting.
        if (isStale(generation))
            return;
        postToOwner([owner, generation, counts = std::move(counts)]() mutable {
            owner->deliver(generation, std::move(counts));
        });
    }
};

OGTagCountsWorker::OGTagCountsWorker(std::shared_ptr<PersistentStoreCoordinator> coordinator,
                                     std::function<void(Counts)> finished, QObject* parent)
    : OGGenerationWorker(std::move(coordinator), QStringLiteral("OGTagCountsWorker"), parent),
      m_finished(std::move(finished))
{
    m_engine = new Engine(this, this->coordinator(), latest());
    startEngine(m_engine);
}

OGTagCountsWorker::~OGTagCountsWorker()
{
    // Stopped here, while m_finished still exists, and not left to the base class.
    stopEngine();
}

void OGTagCountsWorker::count()
{
    Engine* engine = m_engine;
    begin(0, [this, engine](quint64 generation) { engine->run(this, generation); });
}

void OGTagCountsWorker::deliver(quint64 generation, Counts counts)
{
    if (accepts(generation, true) && m_finished)
        m_finished(std::move(counts));
}
