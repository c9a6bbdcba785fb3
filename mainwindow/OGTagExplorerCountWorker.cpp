#include "mainwindow/OGTagExplorerCountWorker.h"

#include "model/OGManagedObjectContext.h"
#include "platform/objectstore/DestinationCounts.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"

#include <QPointer>
#include <QThread>

using namespace objectstore;

namespace {

Predicate selfIn(const QList<ManagedObjectID>& ids)
{
    QVariantList list;
    list.reserve(ids.size());
    for (const ManagedObjectID& id : ids)
        list.append(QVariant::fromValue(id));
    return Predicate::fromFormat(QStringLiteral("SELF IN %@"), {QVariant(list)});
}

} // namespace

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
        if (stored.isEmpty())
            return answer;
        items = selfIn(stored);
    }
    const EntityDescription* entity = model->entity(request.itemEntityName);
    if (!entity)
        entity = model->entity(u"Item");
    auto counts = countDestinations(context, FetchRequest(entity, items), QStringLiteral("tags"));
    if (!counts) {
        answer.error = counts.error();
        return answer;
    }
    if (counts->isEmpty())
        return answer;
    FetchRequest names(model->entity(u"Tag"), selfIn(counts->keys()));
    names.propertiesToFetch = {QStringLiteral("name")};
    auto named = context.fetchObjectIDsWithValues(names);
    if (!named) {
        answer.error = named.error();
        return answer;
    }
    answer.entries.reserve(named->size());
    for (const ObjectIDWithValues& row : std::as_const(*named))
        answer.entries.append({row.id, row.values.value(0).toString(), counts->value(row.id)});
    return answer;
}

// The worker thread's half: its own context, made on first use.
class OGTagExplorerCountWorker::Engine : public QObject
{
public:
    Engine(OGTagExplorerCountWorker* owner, std::shared_ptr<PersistentStoreCoordinator> coordinator,
           std::shared_ptr<std::atomic<quint64>> latest)
        : m_owner(owner), m_coordinator(std::move(coordinator)), m_latest(std::move(latest))
    {
    }

    void run(const OGTagExplorerCountRequest& request)
    {
        // Requests queue up behind a long count; only the newest is worth it.
        if (request.generation != m_latest->load())
            return;
        if (!m_context)
            m_context = std::make_unique<OGManagedObjectContext>(m_coordinator);
        OGTagExplorerCountAnswer answer = countTags(*m_context, request);
        // The store rows read stay out of memory between counts.
        m_context->reset();
        if (answer.generation != m_latest->load())
            return;
        QPointer<OGTagExplorerCountWorker> owner = m_owner;
        QMetaObject::invokeMethod(
            m_owner,
            [owner, answer = std::move(answer)] {
                if (owner)
                    owner->deliver(answer);
            },
            Qt::QueuedConnection);
    }

    void stop() { m_context.reset(); }

private:
    OGTagExplorerCountWorker* m_owner;
    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
    std::shared_ptr<std::atomic<quint64>> m_latest;
    std::unique_ptr<ManagedObjectContext> m_context;
};

OGTagExplorerCountWorker::OGTagExplorerCountWorker(std::shared_ptr<PersistentStoreCoordinator> coordinator,
                                                   QObject* parent)
    : QObject(parent), m_coordinator(std::move(coordinator)), m_thread(std::make_unique<QThread>()),
      m_latest(std::make_shared<std::atomic<quint64>>(0))
{
    qRegisterMetaType<OGTagExplorerCountAnswer>();
    m_thread->setObjectName(QStringLiteral("OGTagExplorerCountWorker"));
    m_engine = new Engine(this, m_coordinator, m_latest);
    m_engine->moveToThread(m_thread.get());
    connect(m_thread.get(), &QThread::finished, m_engine, &QObject::deleteLater);
    m_thread->start();
}

OGTagExplorerCountWorker::~OGTagExplorerCountWorker()
{
    m_latest->store(0);
    Engine* engine = m_engine;
    QMetaObject::invokeMethod(
        engine, [engine] { engine->stop(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

quint64 OGTagExplorerCountWorker::count(OGTagExplorerCountRequest request)
{
    static std::atomic<quint64> generations{0};
    if (request.generation == 0)
        request.generation = ++generations;
    m_latest->store(request.generation);
    m_running = request.generation;
    Engine* engine = m_engine;
    QMetaObject::invokeMethod(
        engine, [engine, request = std::move(request)] { engine->run(request); }, Qt::QueuedConnection);
    return m_running;
}

void OGTagExplorerCountWorker::cancel()
{
    m_latest->store(0);
    m_running = 0;
}

void OGTagExplorerCountWorker::deliver(const OGTagExplorerCountAnswer& answer)
{
    if (answer.generation != m_running)
        return;
    m_running = 0;
    emit countFinished(answer);
}
