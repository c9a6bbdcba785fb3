#include "store/search/OGManagedSearchIndex.h"

#include "store/OGLockFile.h"
#include "store/OGPersistentStoreManager.h"
#include "store/search/OGDocumentObjectIDCache.h"
#include "store/search/SearchLogging.h"

#include "foundation/OGDebugRuntime.h"
#include "foundation/OGLog.h"
#include "model/OGBlob.h"
#include "model/OGManagedObjectContext.h"
#include "platform/core/Clock.h"
#include "platform/core/EventLoop.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/OGException.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStore.h"
#include "platform/objectstore/Predicate.h"
#include "platform/textindex/TextIndex.h"
#include "platform/textindex/TextIndexError.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QScopeGuard>
#include <QThread>

using objectstore::FetchRequest;
using objectstore::ManagedObjectID;
using objectstore::Predicate;

namespace {

struct Registry
{
    QMutex mutex;
    QHash<QString, std::shared_ptr<OGManagedSearchIndex>> indexes;
};

Registry& registry()
{
    static Registry shared;
    return shared;
}

struct Hooks
{
    QMutex mutex;
    OGManagedSearchIndex::ProgressHandler progress;
};

Hooks& hooks()
{
    static Hooks shared;
    return shared;
}

// Observers hear of the worker's progress at most this often while a backlog lasts.
constexpr qint64 UpdateNoticeIntervalMs = 2000;
// Changed documents after which the index is merged as soon as the queue runs
// dry; fewer wait for a quiet moment, so that a note saved every few seconds
// while it is typed does not have the whole index rewritten each time.
constexpr qint64 MergeAfterDocuments = 100;
// How long after opening a stale index its rebuild starts, so that start-up finishes first.
constexpr int DelayedRebuildMs = 2000;
// The pause before another try at a write the disk refused, doubling from
// the first to the last: each try indexes again what the index lost, and
// space that comes back is used within the last pause (a save tries at once).
constexpr qint64 FirstRetryDelayMs = 1000;
constexpr qint64 LongestRetryDelayMs = 16000;

void logFailure(const char* method, const Error& error)
{
    OGLog(lcSearch(), QStringLiteral("Error in %1 - %2").arg(QLatin1String(method), error.debugDescription()));
}

// Polls `done` until it holds or the time runs out, serving the main thread's events meanwhile.
bool waitFor(int timeoutMs, const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        if (QCoreApplication::instance() && EventLoop::isMainThread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

[[noreturn]] void raiseGeneric(const QString& reason)
{
    throw OGException(OGException::GenericException, reason);
}

Error indexError(qint64 code, const QString& description, const std::optional<Error>& underlying = std::nullopt)
{
    Error error = Error::withDescription(OGErrorDomain, code, description);
    return underlying ? error.withUnderlyingError(*underlying) : error;
}

} // namespace

OGManagedSearchIndex::OGManagedSearchIndex()
    : m_clock(Clock::system()), m_pipeline(*this, QStringLiteral("OGManagedSearchIndex"), lcSearch())
{
}

OGManagedSearchIndex::~OGManagedSearchIndex()
{
    if (isOpen()) {
        if (auto closed = close(); !closed)
            OGLog(lcSearch(), QStringLiteral("Error closing search index: %1").arg(closed.error().debugDescription()));
    }
}

std::shared_ptr<OGManagedSearchIndex> OGManagedSearchIndex::searchIndexForIdentifier(const QString& identifier)
{
    Registry& shared = registry();
    QMutexLocker locker(&shared.mutex);
    return shared.indexes.value(identifier);
}

void OGManagedSearchIndex::setSearchIndex(std::shared_ptr<OGManagedSearchIndex> index, const QString& identifier)
{
    Registry& shared = registry();
    std::shared_ptr<OGManagedSearchIndex> previous;
    QMutexLocker locker(&shared.mutex);
    if (index)
        previous = std::exchange(shared.indexes[identifier], std::move(index));
    else
        previous = shared.indexes.take(identifier);
    locker.unlock();
    // An index released here may close itself: never under the registry's lock.
    previous.reset();
}

void OGManagedSearchIndex::setProgressHandler(ProgressHandler handler)
{
    QMutexLocker locker(&hooks().mutex);
    hooks().progress = std::move(handler);
}

void OGManagedSearchIndex::requireConfigurable() const
{
    if (m_flags.load() & (OpenFlag | RebuildingFlag))
        raiseGeneric(QStringLiteral("Search index cannot be reconfigured while it is open or being regenerated."));
}

void OGManagedSearchIndex::setPersistentStoreCoordinator(
    std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator)
{
    std::lock_guard guard(m_lock);
    if (coordinator == m_coordinator)
        return;
    requireConfigurable();
    m_coordinator = std::move(coordinator);
}

void OGManagedSearchIndex::setFileURL(const QUrl& fileURL)
{
    std::lock_guard guard(m_lock);
    if (fileURL == m_fileURL)
        return;
    requireConfigurable();
    if (!fileURL.isLocalFile())
        throw OGException(OGException::InvalidArgumentException, QStringLiteral("-setFileURL requires a file url."));
    m_fileURL = fileURL;
}

void OGManagedSearchIndex::setClock(std::shared_ptr<Clock> clock)
{
    std::lock_guard guard(m_lock);
    if (clock == m_clock)
        return;
    requireConfigurable();
    m_clock = clock ? std::move(clock) : Clock::system();
}

void OGManagedSearchIndex::setIndexingPolicy(std::shared_ptr<OGEntityIndexingPolicy> policy)
{
    std::lock_guard guard(m_lock);
    if (policy == m_policy)
        return;
    requireConfigurable();
    m_policy = std::move(policy);
}

QString OGManagedSearchIndex::sideFilePath(const QString& indexPath, const QString& suffix)
{
    const QFileInfo file(indexPath);
    return file.dir().filePath(QStringLiteral(".%1.%2").arg(file.completeBaseName(), suffix));
}

QVariantMap OGManagedSearchIndex::standardOpenOptions()
{
    return {{AutomaticallyRebuildIndexOption, true}, {RebuildIndexInBackgroundOption, true}};
}

QVariantMap OGManagedSearchIndex::currentVersionDictionary() const
{
    QVariantList storeIdentifiers;
    for (const objectstore::PersistentStore* store : m_coordinator->stores()) {
        if (store->type() != objectstore::PersistentStore::InMemoryType)
            storeIdentifiers.append(store->identifier());
    }
    return {{PolicyVersionHashKey, m_policy->policyVersionHash()}, {StoreIdentifiersKey, storeIdentifiers}};
}

std::expected<void, Error> OGManagedSearchIndex::writeVersionFile() const
{
    return PropertyList::writeFile(versionFilePath(), currentVersionDictionary(), PropertyList::Format::XML);
}

void OGManagedSearchIndex::releaseLock()
{
    if (m_lockFile && m_lockFile->locked()) {
        if (auto unlocked = m_lockFile->unlock(); !unlocked)
            logFailure("-[OGManagedSearchIndex releaseLock]", unlocked.error());
    }
    m_lockFile.reset();
}

std::expected<void, Error> OGManagedSearchIndex::openWithOptions(const QVariantMap& options)
{
    std::lock_guard guard(m_lock);
    if (!m_coordinator)
        raiseGeneric(QStringLiteral("OGManagedSearchIndex needs a persistent store coordinator."));
    if (m_fileURL.isEmpty())
        raiseGeneric(QStringLiteral("OGManagedSearchIndex needs a file URL."));
    if (!m_policy)
        raiseGeneric(QStringLiteral("OGManagedSearchIndex needs an entity indexing policy."));
    if (m_flags.load() & (OpenFlag | RebuildingFlag))
        raiseGeneric(QStringLiteral("Search index cannot be opend if it is already open or being regenerated."));
    m_entity = m_policy->entity() ? m_coordinator->model()->entity(m_policy->entity()->name()) : nullptr;
    if (!m_entity)
        throw OGException(OGException::InvalidArgumentException,
                          QStringLiteral("The indexing policy's entity is not part of the coordinator's model."));

    const auto option = [&](const QString& key) { return options.value(key).toBool(); };
    const bool automaticRebuild = option(AutomaticallyRebuildIndexOption);

    // 1. The lock beside the index.
    m_lockFile = std::make_unique<OGLockFile>(lockFilePath());
    QVariantMap holder;
    Error lockFailure;
    bool locked = m_lockFile->tryLock(&holder, &lockFailure);
    // The lock's last holder did not close the index: it may miss that
    // holder's last changes or keep text since taken out of the library.
    bool tookOver = locked && m_lockFile->brokeStaleLock();
    if (!locked && lockFailure.isNull() && option(OverrideSearchIndexLockfileOption)) {
        if (auto broken = m_lockFile->breakLock(); !broken)
            logFailure("-[OGManagedSearchIndex openWithOptions:error:]", broken.error());
        holder.clear();
        // A live holder's index is shared, as SQLite allows, not rebuilt under it.
        locked = m_lockFile->tryLock(&holder, &lockFailure);
        tookOver = locked && m_lockFile->brokeStaleLock();
    }
    if (!locked) {
        m_lockFile.reset();
        if (!lockFailure.isNull())
            return std::unexpected(indexError(CannotOpenIndexError,
                                              QStringLiteral("The content index's lock could not be taken: %1")
                                                  .arg(lockFailure.localizedDescription()),
                                              lockFailure));
        QVariantMap userInfo{
            {Error::FilePathKey, lockFilePath()},
            {Error::LocalizedDescriptionKey, QStringLiteral("The content index is in use by another program.")}};
        if (!holder.isEmpty())
            userInfo.insert(DissenterKey, holder);
        return std::unexpected(Error(Error::CocoaDomain, LockHeldError, userInfo));
    }

    // 2. Whether the index must be built again.
    const QString path = filePath();
    bool rebuild = tookOver || !QFileInfo::exists(path);
    if (tookOver)
        OGLog(lcSearch(),
              QStringLiteral("Search index %1 was not closed by its last user and will be rebuilt").arg(path));
    if (!rebuild) {
        const auto version = PropertyList::readFile(versionFilePath());
        rebuild = !version || version->toMap() != currentVersionDictionary();
    }
    bool recompute = false;
    if (!rebuild)
        rebuild = recompute = UserDefaults::standardUserDefaults().boolForKey(RebuildSearchIndexAtLaunchKey);
    if (rebuild && !automaticRebuild) {
        releaseLock();
        return std::unexpected(indexError(RebuildNeededError, QStringLiteral("The content index must be rebuilt.")));
    }
    const auto removeIndexFiles = [&] {
        if (auto removed = TextIndex::removeFiles(path); !removed)
            logFailure("-[OGManagedSearchIndex openWithOptions:error:]", removed.error());
        QFile::remove(queueFilePath());
        QFile::remove(versionFilePath());
    };
    if (rebuild)
        removeIndexFiles();

    // 3. The index file itself.
    std::expected<std::unique_ptr<TextIndex>, Error> index = std::unexpected(Error());
    if (QFileInfo::exists(path)) {
        index = TextIndex::open(path);
        // A damaged file would fail every start: with automatic rebuilding it is made anew.
        if (!index && TextIndexError::needsRebuild(index.error()) && automaticRebuild) {
            OGLog(lcSearch(), QStringLiteral("Search index %1 is damaged and will be rebuilt: %2")
                                  .arg(path, index.error().debugDescription()));
            removeIndexFiles();
            rebuild = true;
            recompute = false;
        }
    }
    if (!QFileInfo::exists(path))
        index = TextIndex::create(path);
    if (!index) {
        releaseLock();
        return std::unexpected(
            indexError(CannotOpenIndexError, QStringLiteral("The content index could not be opened."), index.error()));
    }
    m_index = std::move(*index);
    m_objectIDs = std::make_shared<OGDocumentObjectIDCache>();
    m_recomputeText = recompute;
    m_writeFailed.store(false);
    m_versionPending = false;
    m_optimizeWhenIdle = false;
    m_unmergedChanges.store(0);
    m_unflushed.clear();
    m_flushedCounts = m_index->writeCounts();
    m_retryDelayMs = FirstRetryDelayMs;

    // 4. Open: the worker starts with what the last session left pending.
    m_flags.fetch_or(OpenFlag);
    m_pipeline.setClock(m_clock);
    // An index kept from the last session has its documents read first, on
    // the worker: at start-up that is milliseconds (seconds from a cold
    // disk) the library window need not wait for.
    QList<OGSearchIndexEvent> pending;
    if (!rebuild) {
        pending.append(OGSearchIndexEvent(OGSearchIndexEvent::CheckDocuments));
        pending.append(loadQueueFile());
    }
    m_pipeline.start(pending);

    if (!rebuild)
        return {};
    if (!recompute && option(RebuildIndexInBackgroundOption)) {
        // The rebuild overtakes what saves queued meanwhile.
        m_pipeline.scheduleEvent(OGSearchIndexEvent(OGSearchIndexEvent::RebuildAll), DelayedRebuildMs, true);
        return {};
    }
    if (auto rebuilt = rebuildNow(recompute); !rebuilt) {
        if (auto closed = close(); !closed)
            logFailure("-[OGManagedSearchIndex openWithOptions:error:]", closed.error());
        return std::unexpected(rebuilt.error());
    }
    return {};
}

QList<OGSearchIndexEvent> OGManagedSearchIndex::loadQueueFile()
{
    const QString path = queueFilePath();
    if (!QFileInfo::exists(path))
        return {};
    QList<OGSearchIndexEvent> pending;
    auto events = OGSearchIndexEvent::readQueueFile(path);
    if (events) {
        for (const OGSearchIndexEvent& event : *events) {
            // A terminate event has no business in a saved queue: it would stop the new worker.
            if (event.type() != OGSearchIndexEvent::Terminate)
                pending.append(event);
        }
    } else {
        // The changes it held are lost: bring every document up to date instead.
        OGLog(lcSearch(), QStringLiteral("Unreadable search index queue %1, rebuilding instead: %2")
                              .arg(path, events.error().debugDescription()));
        pending.append(OGSearchIndexEvent(OGSearchIndexEvent::RebuildAll));
    }
    QFile::remove(path);
    return pending;
}

std::expected<void, Error> OGManagedSearchIndex::close()
{
    std::lock_guard guard(m_lock);
    if (!(m_flags.load() & OpenFlag))
        raiseGeneric(QStringLiteral("Cannot close search index which is not open."));
    const QList<OGSearchIndexEvent> unhandled = m_pipeline.stop();

    std::optional<Error> failure;
    QList<OGSearchIndexEvent> remaining;
    // What the worker changed but could not make durable is kept with the rest.
    auto flushed = m_index->flush();
    if (!flushed)
        logFailure("-[OGManagedSearchIndex close:]", flushed.error());
    if (!flushed || m_index->writeCounts().losses != m_flushedCounts.losses)
        remaining = m_unflushed;
    m_unflushed.clear();
    remaining += unhandled;
    if (!remaining.isEmpty()) {
        if (auto written = OGSearchIndexEvent::writeQueueFile(queueFilePath(), remaining); !written) {
            failure = written.error();
            markForRebuild("-[OGManagedSearchIndex close:]", written.error());
        }
    }
    if (auto closed = m_index->close(); !closed) {
        if (!failure)
            failure = closed.error();
        markForRebuild("-[OGManagedSearchIndex close:]", closed.error());
    }
    // A rebuild cut short by the close: the queue file holds the rest of it.
    if (m_versionPending && !m_writeFailed.load()) {
        if (auto written = writeVersionFile(); !written)
            logFailure("-[OGManagedSearchIndex close:]", written.error());
    }
    m_versionPending = false;
    m_index.reset();
    m_objectIDs.reset();
    releaseLock();
    m_flags.fetch_and(~OpenFlag);
    if (failure)
        return std::unexpected(*failure);
    return {};
}

QList<OGSearchIndexEvent> OGManagedSearchIndex::eventsForSave(const objectstore::SaveNotificationRef& note)
{
    QList<OGSearchIndexEvent> events;
    if (!note || note->coordinator != m_coordinator.get() || note->context == m_ignoredContext.load())
        return events;
    const auto add = [&](const QSet<ManagedObjectID>& ids, qint32 type) {
        for (const ManagedObjectID& id : ids) {
            if (id.entity() && id.entity()->isKindOf(m_entity))
                events.append(OGSearchIndexEvent(type, id.uri()));
        }
    };
    add(note->insertedIDs, OGSearchIndexEvent::Insert);
    add(note->updatedIDs, OGSearchIndexEvent::Update);
    add(note->deletedIDs, OGSearchIndexEvent::Delete);
    return events;
}

void OGManagedSearchIndex::suspendProcessing()
{
    m_pipeline.suspend();
}

void OGManagedSearchIndex::resumeProcessing()
{
    m_pipeline.resume();
}

QList<OGSearchIndexEvent> OGManagedSearchIndex::pendingEvents() const
{
    return m_pipeline.pendingEvents();
}

bool OGManagedSearchIndex::waitUntilIdle(int timeoutMs)
{
    return waitFor(timeoutMs, [&] { return m_pipeline.isIdle(); });
}

void OGManagedSearchIndex::workerWillStart()
{
    m_context = std::make_unique<OGManagedObjectContext>(m_coordinator);
    m_noticeMark.invalidate();
}

void OGManagedSearchIndex::workerDidFinish()
{
    m_context.reset();
}

std::optional<std::chrono::milliseconds> OGManagedSearchIndex::idleWorkDelay()
{
    // Changes not merged yet: merged once the queue has been dry for a
    // while, or at once after many.
    const qint64 unmerged = m_unmergedChanges.load();
    if (unmerged == 0)
        return std::nullopt;
    return unmerged >= MergeAfterDocuments ? std::chrono::milliseconds(0) : m_idleMergeDelay.load();
}

OGManagedSearchIndex::Pipeline::Outcome OGManagedSearchIndex::handleEvent(const OGSearchIndexEvent& event)
{
    // A bad object costs its own event only.
    std::expected<void, Error> handled;
    try {
        handled = handleEvent(event, *m_context);
    } catch (const OGException& exception) {
        OGLog(lcSearch(),
              QStringLiteral("Error in %1 - %2: %3")
                  .arg(QStringLiteral("-[OGManagedSearchIndex workerMain]"), exception.name(), exception.reason()));
    } catch (const std::exception& exception) {
        OGLog(lcSearch(),
              QStringLiteral("Error in %1 - %2")
                  .arg(QStringLiteral("-[OGManagedSearchIndex workerMain]"), QString::fromUtf8(exception.what())));
    }
    if (!m_noticeMark.isValid())
        m_noticeMark.start();
    if (handled) {
        noteHandled(event);
        return Pipeline::Outcome::Done;
    }
    return keepForRetry("-[OGManagedSearchIndex workerMain]", handled.error(), &event) ? Pipeline::Outcome::Retry
                                                                                       : Pipeline::Outcome::Done;
}

OGManagedSearchIndex::Pipeline::Outcome OGManagedSearchIndex::eventDidEnd(const OGSearchIndexEvent&, bool drained)
{
    bool retry = false;
    if (drained) {
        if (auto flushed = m_index->flush(); !flushed) {
            retry = keepForRetry("-[OGManagedSearchIndex workerMain]", flushed.error());
        } else if (m_index->writeCounts().losses != m_flushedCounts.losses) {
            // A search's flush failed and took this thread's changes with it.
            requeueUnflushed();
        } else {
            m_unflushed.clear();
            m_flushedCounts = m_index->writeCounts();
            m_retryDelayMs = FirstRetryDelayMs;
            if (m_optimizeWhenIdle) {
                // After a rebuild, the index is in many segments, each of
                // which every search would visit. Merging is only for
                // speed: the index is whole without it.
                if (auto optimized = m_index->optimize(); !optimized)
                    logFailure("-[OGManagedSearchIndex workerMain]", optimized.error());
                m_unmergedChanges.store(0);
                m_optimizeWhenIdle = false;
            }
            // Every update of the rebuild is applied and on disk.
            if (m_versionPending && !m_writeFailed.load()) {
                if (auto written = writeVersionFile(); !written)
                    logFailure("-[OGManagedSearchIndex workerMain]", written.error());
            }
            m_versionPending = false;
        }
    }
    if (drained || (m_noticeMark.isValid() && m_noticeMark.elapsed() > UpdateNoticeIntervalMs)) {
        const void* sender = this;
        EventLoop::postToMainThread(
            [sender] { NotificationCenter::defaultCenter().post(DidUpdateNotification, sender); });
        m_noticeMark.invalidate();
    }
    m_context->reset();
    if (!m_optimizeWhenIdle)
        m_unmergedChanges.fetch_add(1);
    return retry ? Pipeline::Outcome::Retry : Pipeline::Outcome::Done;
}

void OGManagedSearchIndex::mergeWhileIdle()
{
    // Bounded steps, each short enough that a search waiting for the
    // writer or a save's event hardly notices; any work (or a close)
    // interrupts, and the rest waits for the next quiet moment.
    while (!m_pipeline.shouldYield()) {
        auto stepped = m_index->mergeStep();
        if (!stepped) {
            // Merging is only for speed: the index is still whole.
            logFailure("-[OGManagedSearchIndex mergeWhileIdle]", stepped.error());
            m_unmergedChanges.store(0);
            return;
        }
        if (!*stepped) {
            m_unmergedChanges.store(0);
            return;
        }
    }
}

bool OGManagedSearchIndex::waitUntilMerged(int timeoutMs)
{
    return waitFor(timeoutMs, [&] { return waitUntilIdle(0) && m_unmergedChanges.load() == 0; });
}

std::expected<void, Error> OGManagedSearchIndex::handleEvent(const OGSearchIndexEvent& event,
                                                             objectstore::ManagedObjectContext& context)
{
    switch (event.type()) {
    case OGSearchIndexEvent::Insert:
    case OGSearchIndexEvent::Update:
        return indexObjectAtURI(event.objectURI(), context);
    case OGSearchIndexEvent::Delete: {
        std::optional<ManagedObjectID> id;
        {
            m_coordinator->lock();
            auto unlock = qScopeGuard([this] { m_coordinator->unlock(); });
            id = m_coordinator->objectIDForURI(event.objectURI());
        }
        // Documents are keyed by the URI in the form the ID gives it.
        const QString url = id ? id->uri().toString() : event.objectURI().toString();
        if (auto removed = m_index->removeDocument(url); !removed)
            return std::unexpected(removed.error());
        break;
    }
    case OGSearchIndexEvent::RebuildAll:
        rebuildAll(context);
        break;
    case OGSearchIndexEvent::CheckDocuments:
        if (auto read = m_index->documentCount(); !read)
            return std::unexpected(read.error());
        break;
    default:
        OGLog(lcSearch(), QStringLiteral("Search index: unknown event type %1 dropped").arg(event.type()));
        break;
    }
    return {};
}

void OGManagedSearchIndex::noteHandled(const OGSearchIndexEvent& event)
{
    const TextIndex::WriteCounts counts = m_index->writeCounts();
    if (counts.losses != m_flushedCounts.losses) {
        // A search's flush failed and took this thread's changes with it.
        requeueUnflushed(&event);
        return;
    }
    // Made durable along the way (a long rebuild commits as it goes); this
    // event's own change may have come after.
    if (counts.commits != m_flushedCounts.commits) {
        m_unflushed.clear();
        m_flushedCounts = counts;
    }
    switch (event.type()) {
    case OGSearchIndexEvent::Insert:
    case OGSearchIndexEvent::Update:
    case OGSearchIndexEvent::Delete:
        m_unflushed.append(event);
        break;
    default:
        break;
    }
}

bool OGManagedSearchIndex::keepForRetry(const char* method, const Error& error, const OGSearchIndexEvent* failed)
{
    if (!TextIndexError::mayPassLater(error)) {
        markForRebuild(method, error);
        return false;
    }
    logFailure(method, error);
    // The failed write may have kept some of the changes since the last
    // flush and lost others: all of them are made again.
    m_index->discardChanges();
    requeueUnflushed(failed);
    return true;
}

void OGManagedSearchIndex::requeueUnflushed(const OGSearchIndexEvent* failed)
{
    // Every event is redone from the library as it is then, so one done
    // twice (durable before the loss after all) costs time only.
    QList<OGSearchIndexEvent> lost = std::exchange(m_unflushed, {});
    if (failed)
        lost.append(*failed);
    m_pipeline.enqueue(lost, true);
    m_flushedCounts = m_index->writeCounts();
}

std::chrono::milliseconds OGManagedSearchIndex::retryDelay()
{
    const qint64 delay = m_retryDelayMs;
    m_retryDelayMs = std::min(delay * 2, LongestRetryDelayMs);
    OGLog(lcSearch(),
          QStringLiteral("Search index %1 could not write its changes and tries again in %2 s (%3 events wait)")
              .arg(filePath())
              .arg(delay / 1000)
              .arg(m_pipeline.pendingCount()));
    return std::chrono::milliseconds(delay);
}

std::expected<void, Error> OGManagedSearchIndex::indexObjectAtURI(const QUrl& uri,
                                                                  objectstore::ManagedObjectContext& context)
{
    std::optional<ManagedObjectID> id;
    {
        m_coordinator->lock();
        auto unlock = qScopeGuard([this] { m_coordinator->unlock(); });
        id = m_coordinator->objectIDForURI(uri);
    }
    if (!id)
        return {};
    FetchRequest request(m_entity, Predicate::fromFormat(QStringLiteral("SELF == %@"), {QVariant::fromValue(*id)}));
    request.fetchLimit = 1;
    auto objects = context.fetchObjects(request);
    if (!objects) {
        logFailure("-[OGManagedSearchIndex indexObject]", objects.error());
        return {};
    }
    // A deleted object is simply not found; its delete event removes the document.
    if (!objects->isEmpty())
        return addObject(*objects->first());
    return {};
}

std::expected<void, Error> OGManagedSearchIndex::addObject(const objectstore::ManagedObject& object)
{
    const ManagedObjectID id = object.objectID();
    if (id.isNull() || id.isTemporary())
        return {};
    const QString url = id.uri().toString();
    if (url.isEmpty())
        return {};
    if (auto added = m_index->addDocumentWithText(url, m_policy->stringRepresentationForObject(object)); !added)
        return std::unexpected(added.error());
    if (const auto properties = m_policy->userInfoForObject(object)) {
        if (auto set = m_index->setDocumentProperties(url, *properties); !set)
            return std::unexpected(set.error());
    }
    return {};
}

void OGManagedSearchIndex::markForRebuild(const char* method, const Error& error)
{
    logFailure(method, error);
    if (m_writeFailed.exchange(true))
        return;
    OGLog(lcSearch(), QStringLiteral("Search index %1 will be rebuilt at the next start").arg(filePath()));
    if (QFile version(versionFilePath()); version.exists() && !version.remove())
        OGLog(lcSearch(), QStringLiteral("Search index version file %1 could not be removed: %2")
                              .arg(versionFilePath(), version.errorString()));
}

void OGManagedSearchIndex::rebuildAll(objectstore::ManagedObjectContext& context)
{
    FetchRequest request(m_entity);
    request.resultType = FetchRequest::ResultType::ObjectIDs;
    request.includesPropertyValues = false;
    auto ids = context.fetchObjectIDs(request);
    if (!ids) {
        logFailure("-[OGManagedSearchIndex rebuildAll]", ids.error());
        return;
    }
    QList<OGSearchIndexEvent> events;
    events.reserve(ids->size());
    for (const ManagedObjectID& id : *ids)
        events.append(OGSearchIndexEvent(OGSearchIndexEvent::Update, id.uri()));
    m_pipeline.enqueue(events);
    m_optimizeWhenIdle = true;
    m_versionPending = true;
}

std::expected<void, Error> OGManagedSearchIndex::rebuildNow(bool recomputeText)
{
    m_flags.fetch_or(RebuildingFlag);
    OGManagedObjectContext context(m_coordinator);
    m_ignoredContext.store(&context);
    auto cleanUp = qScopeGuard([&] {
        m_ignoredContext.store(nullptr);
        m_flags.fetch_and(~RebuildingFlag);
    });
    QFile::remove(queueFilePath());
    QFile::remove(versionFilePath());

    ProgressHandler progress;
    {
        QMutexLocker locker(&hooks().mutex);
        progress = hooks().progress;
    }
    const auto report = [&](const QString& message, qint64 value, qint64 maximum) {
        return !progress || progress(message, value, maximum);
    };
    const auto eachObject =
        [&](const objectstore::EntityDescription* entity, const QString& message,
            const std::function<void(objectstore::ManagedObject&)>& work) -> std::expected<bool, Error> {
        FetchRequest request(entity);
        request.resultType = FetchRequest::ResultType::ObjectIDs;
        request.includesPropertyValues = false;
        auto ids = context.fetchObjectIDs(request);
        if (!ids)
            return std::unexpected(ids.error());
        const qint64 count = ids->size();
        if (!report(message, 0, count))
            return false;
        for (qint64 i = 0; i < count; ++i) {
            try {
                if (auto object = context.existingObjectWithID(ids->at(i)); object && *object)
                    work(**object);
            } catch (const std::exception& exception) {
                OGLog(lcSearch(), QStringLiteral("Search index rebuild skipped an object: %1")
                                      .arg(QString::fromUtf8(exception.what())));
            }
            context.reset();
            if (!report(message, i + 1, count))
                return false;
        }
        return true;
    };

    bool complete = true;
    if (recomputeText) {
        if (const objectstore::EntityDescription* blobEntity = m_coordinator->model()->entity(u"Blob")) {
            auto done =
                eachObject(blobEntity,
                           QCoreApplication::translate("OGManagedSearchIndex", "Recalculating text representations..."),
                           [&](objectstore::ManagedObject& object) {
                               // Encrypted blobs have no text record, and keep none.
                               auto* blob = dynamic_cast<OGBlob*>(&object);
                               if (!blob || !blob->hasStringRepresentation() || blob->isEncrypted())
                                   return;
                               blob->updateStringRepresentation();
                               if (auto saved = context.save(); !saved)
                                   logFailure("-[OGManagedSearchIndex rebuildNow]", saved.error());
                           });
            if (!done)
                return std::unexpected(done.error());
            complete = *done;
        }
    }
    if (complete) {
        auto done =
            eachObject(m_entity, QCoreApplication::translate("OGManagedSearchIndex", "Rebuilding search index..."),
                       [&](objectstore::ManagedObject& object) {
                           if (auto added = addObject(object); !added)
                               markForRebuild("-[OGManagedSearchIndex addObject]", added.error());
                       });
        if (!done)
            return std::unexpected(done.error());
        complete = *done;
    }
    if (auto flushed = m_index->flush(); !flushed)
        return std::unexpected(flushed.error());
    // A rebuild stopped half-way, or one that could not write every
    // document, must not pass for a whole one at the next start.
    if (!complete || m_writeFailed.load())
        return {};
    // The rebuild left the index in many segments, each of which every
    // search would visit.
    if (auto optimized = m_index->optimize(); !optimized)
        logFailure("-[OGManagedSearchIndex rebuildNow]", optimized.error());
    if (auto written = writeVersionFile(); !written)
        return std::unexpected(written.error());
    m_recomputeText = false;
    UserDefaults::standardUserDefaults().removeObject(RebuildSearchIndexAtLaunchKey);
    return {};
}

std::expected<QSet<ManagedObjectID>, Error> OGManagedSearchIndex::executeQuery(const OGSearchIndexQuery& query)
{
    QSet<ManagedObjectID> result;
    auto done = runQuery(query, {}, {}, &result);
    if (!done)
        return std::unexpected(done.error());
    return result;
}

std::expected<void, Error> OGManagedSearchIndex::executeQuery(
    const OGSearchIndexQuery& query, const std::function<void(QSet<ManagedObjectID>)>& batch,
    const std::function<void(std::shared_ptr<TextIndexSearch>)>& searchOut, std::chrono::milliseconds interval)
{
    return runQuery(query, batch, searchOut, nullptr, interval);
}

std::expected<void, Error>
OGManagedSearchIndex::runQuery(const OGSearchIndexQuery& query, const std::function<void(QSet<ManagedObjectID>)>& batch,
                               const std::function<void(std::shared_ptr<TextIndexSearch>)>& searchOut,
                               QSet<ManagedObjectID>* all, std::chrono::milliseconds interval)
{
    std::shared_ptr<TextIndexSearch> search;
    std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<OGDocumentObjectIDCache> objectIDs;
    {
        std::lock_guard guard(m_lock);
        if (!(m_flags.load() & OpenFlag))
            raiseGeneric(QStringLiteral("Cannot search a search index which is not open."));
        // What the worker added but has not flushed yet is found too. A
        // failure the worker can overcome is left to it: it sees what was lost.
        if (auto flushed = m_index->flush(); !flushed) {
            if (TextIndexError::mayPassLater(flushed.error()))
                logFailure("-[OGManagedSearchIndex executeQuery:error:]", flushed.error());
            else
                markForRebuild("-[OGManagedSearchIndex executeQuery:error:]", flushed.error());
        }
        auto created =
            m_index->createSearch(query.queryString(), query.options() | OGSearchIndexQuery::NoRelevanceScoresOption);
        if (!created)
            return std::unexpected(Error::withDescription(OSStatusErrorDomain, CannotCreateSearchError,
                                                          QStringLiteral("The search could not be started."))
                                       .withUnderlyingError(created.error()));
        search = std::move(*created);
        coordinator = m_coordinator;
        objectIDs = m_objectIDs;
    }
    if (searchOut)
        searchOut(search);
    struct
    {
        QString text;
        std::optional<ManagedObjectID> sample;
    } prefix;
    // The search reads its own snapshot: closing the index meanwhile does not disturb it.
    const bool paced = !all && interval.count() > 0;
    auto nextBatch = std::chrono::steady_clock::now() + interval;
    while (true) {
        auto found = paced ? search->findMatchingDocumentIDs(SearchBatchSize,
                                                             std::max(std::chrono::steady_clock::duration::zero(),
                                                                      nextBatch - std::chrono::steady_clock::now()))
                           : search->findMatchingDocumentIDs(SearchBatchSize);
        if (paced)
            nextBatch = std::chrono::steady_clock::now() + interval;
        if (!found)
            return std::unexpected(found.error());
        // Straight into the whole answer when one is wanted: a set per batch
        // would be hashed twice.
        QSet<ManagedObjectID> batchIDs;
        QSet<ManagedObjectID>& ids = all ? *all : batchIDs;
        if (!all)
            ids.reserve(found->documentIDs.size());
        else if (ids.isEmpty())
            ids.reserve(search->matchCount());
        QList<qint64> unknown;
        objectIDs->lookUp(found->documentIDs, ids, unknown);
        if (!unknown.isEmpty()) {
            auto named = search->documentURLs(unknown);
            if (!named)
                return std::unexpected(named.error());
            QList<std::pair<qint64, ManagedObjectID>> learnt;
            learnt.reserve(named->documentIDs.size());
            coordinator->lock();
            auto unlock = qScopeGuard([&] { coordinator->unlock(); });
            for (qsizetype i = 0; i < named->documentURLs.size(); ++i) {
                const QString& url = named->documentURLs[i];
                // Documents of one entity and store share everything up to
                // "/p<key>": that part is resolved once, and only the key is
                // read from the others, sparing a URL parse per match.
                const qsizetype slash = url.lastIndexOf(QLatin1Char('/'));
                std::optional<ManagedObjectID> id;
                if (slash > 0 && slash + 2 < url.size() && url.at(slash + 1) == QLatin1Char('p') && prefix.sample
                    && QStringView(url).left(slash) == prefix.text) {
                    bool ok = false;
                    const qint64 key = QStringView(url).mid(slash + 2).toLongLong(&ok);
                    if (ok && key > 0)
                        id = ManagedObjectID::permanent(prefix.sample->entity(), prefix.sample->storeUUID(), key);
                }
                // A document of a store no longer in the library names nothing.
                if (!id) {
                    id = coordinator->objectIDForURI(QUrl(url));
                    if (id && slash > 0) {
                        prefix.text = url.left(slash);
                        prefix.sample = id;
                    }
                }
                if (id) {
                    ids.insert(*id);
                    learnt.append({named->documentIDs[i], *id});
                }
            }
            objectIDs->store(learnt);
        }
        if (!all && !ids.isEmpty())
            batch(std::move(ids));
        if (!found->more)
            break;
    }
    return {};
}
