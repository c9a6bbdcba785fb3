#include "devicesync/OGDeviceSyncNoteBodyWorker.h"

#include "foundation/OGMainThreadInvoker.h"
#include "platform/core/SerialWorkQueue.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QHash>
#include <QMutex>
#include <QScopeGuard>
#include <atomic>
#include <deque>
#include <exception>

using namespace objectstore;

// What the main thread and the worker share for one session's events.
struct OGDeviceSyncNoteBodyWorker::Run
{
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    QList<QUrl> objects;
    TextAttributes defaultFont;
    std::shared_ptr<std::atomic<quint64>> built;
    std::atomic<bool> stopped = false;
    // While the worker is on it: stop() waits for this to clear.
    std::atomic<bool> busy = false;
    // Events the session has taken; the one at this place it builds itself.
    std::atomic<qsizetype> taken = 0;
    // The worker's own: the place it looks at next.
    qsizetype next = 0;

    QMutex mutex;
    struct Waiting
    {
        qsizetype place = 0;
        NoteBody body;
    };
    QHash<ManagedObjectID, Waiting> waiting;
    // The bodies' places in the order they were built, to drop those passed.
    std::deque<std::pair<qsizetype, ManagedObjectID>> order;
    qsizetype waitingBytes = 0;
    qsizetype maximumWaitingBytes = 0;
    // Stopped at the limit, until the session takes some.
    bool parked = false;

    // Under the mutex: whether the worker, parked, goes on now that bodies were taken.
    bool unpark()
    {
        if (!parked || waitingBytes >= maximumWaitingBytes)
            return false;
        parked = false;
        return true;
    }
};

OGDeviceSyncNoteBodyWorker::OGDeviceSyncNoteBodyWorker(std::shared_ptr<PersistentStoreCoordinator> coordinator,
                                                       qsizetype maximumWaitingBytes)
    : m_coordinator(std::move(coordinator)), m_maximumWaitingBytes(maximumWaitingBytes),
      m_built(std::make_shared<std::atomic<quint64>>(0))
{
}

OGDeviceSyncNoteBodyWorker::~OGDeviceSyncNoteBodyWorker()
{
    stop();
    if (m_queue)
        m_queue->shutdown();
}

void OGDeviceSyncNoteBodyWorker::start(const QList<QUrl>& objects, const TextAttributes& defaultFont)
{
    stop();
    // The first the session builds itself.
    if (!m_coordinator || objects.size() < 2)
        return;
    // The thread is made for the first session that has notes to build.
    if (!m_queue)
        m_queue = std::make_unique<SerialWorkQueue>(QStringLiteral("com.orlenwick.varnoth.devicesync-bodies"));
    m_owner = std::make_unique<WorkOwner>();
    m_run = std::make_shared<Run>();
    m_run->coordinator = m_coordinator;
    m_run->objects = objects;
    m_run->defaultFont = defaultFont;
    m_run->built = m_built;
    m_run->maximumWaitingBytes = m_maximumWaitingBytes;
    resume();
}

void OGDeviceSyncNoteBodyWorker::resume()
{
    m_queue->async(*m_owner, [run = m_run] { work(run); });
}

void OGDeviceSyncNoteBodyWorker::advance()
{
    if (!m_run)
        return;
    const qsizetype taken = ++m_run->taken;
    bool resumes = false;
    {
        QMutexLocker lock(&m_run->mutex);
        while (!m_run->order.empty() && m_run->order.front().first < taken) {
            const auto [place, id] = m_run->order.front();
            m_run->order.pop_front();
            if (const auto waiting = m_run->waiting.constFind(id);
                waiting != m_run->waiting.cend() && waiting->place == place) {
                m_run->waitingBytes -= waiting->body.body.size();
                m_run->waiting.erase(waiting);
            }
        }
        resumes = m_run->unpark();
    }
    if (resumes)
        resume();
}

std::optional<OGDeviceSyncNoteBodyWorker::NoteBody> OGDeviceSyncNoteBodyWorker::take(const ManagedObjectID& blob)
{
    if (!m_run)
        return std::nullopt;
    std::optional<NoteBody> body;
    bool resumes = false;
    {
        QMutexLocker lock(&m_run->mutex);
        const auto waiting = m_run->waiting.find(blob);
        if (waiting == m_run->waiting.end())
            return std::nullopt;
        m_run->waitingBytes -= waiting->body.body.size();
        body = std::move(waiting->body);
        m_run->waiting.erase(waiting);
        resumes = m_run->unpark();
    }
    if (resumes)
        resume();
    return body;
}

void OGDeviceSyncNoteBodyWorker::stop()
{
    if (!m_run)
        return;
    // The worker stops after the note it is on. Waiting for it serves the
    // calls workers hand the main thread, as every wait here must.
    m_run->stopped = true;
    OGMainThreadInvoker::waitUntil([run = m_run] { return !run->busy; });
    m_owner->end();
    m_owner.reset();
    m_run.reset();
}

quint64 OGDeviceSyncNoteBodyWorker::bodiesBuilt() const
{
    return m_built->load();
}

void OGDeviceSyncNoteBodyWorker::work(const std::shared_ptr<Run>& run)
{
    run->busy = true;
    const auto idle = qScopeGuard([&] { run->busy = false; });
    if (run->stopped)
        return;
    const EntityDescription* noteBlob = run->coordinator->model()->entity(u"NoteBlob");
    if (!noteBlob)
        return;
    ManagedObjectContext context(run->coordinator);
    while (!run->stopped) {
        {
            QMutexLocker lock(&run->mutex);
            if (run->waitingBytes >= run->maximumWaitingBytes) {
                run->parked = true;
                return;
            }
        }
        const qsizetype place = std::max(run->next, run->taken.load() + 1);
        if (place >= run->objects.size())
            return;
        run->next = place + 1;
        const QUrl& uri = run->objects.at(place);
        if (uri.isEmpty())
            continue;
        const std::optional<ManagedObjectID> id = run->coordinator->objectIDForURI(uri);
        if (!id || !id->entity() || !id->entity()->isKindOf(noteBlob))
            continue;

        std::optional<NoteBody> body;
        try {
            if (auto object = context.existingObjectWithID(*id); object && *object)
                body = OGDeviceSyncBodyBuilder::plainNoteBody(**object, run->defaultFont);
        } catch (const std::exception&) {
            // Left to the send, which builds it again and says what went wrong.
        }
        // One note at a time in memory.
        context.reset();
        if (!body)
            continue;
        ++*run->built;
        QMutexLocker lock(&run->mutex);
        if (place < run->taken.load())
            continue;
        run->waitingBytes += body->body.size();
        run->order.emplace_back(place, *id);
        run->waiting.insert(*id, Run::Waiting{place, std::move(*body)});
    }
}
