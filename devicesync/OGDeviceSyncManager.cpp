#include "devicesync/OGDeviceSyncManager.h"

#include "devicesync/DeviceSyncLogging.h"
#include "devicesync/OGDeviceSyncBodyBuilder.h"
#include "devicesync/OGDeviceSyncChunkedSend.h"
#include "devicesync/OGDeviceSyncEvent.h"

#include "BLIP/Network/BLIP/BLIPConnection.h"
#include "BLIP/Network/BLIP/BLIPRequest.h"
#include "BLIP/Network/BLIP/BLIPResponse.h"
#include "BLIP/Network/IP/IPAddress.h"
#include "BLIP/Network/MYUtilities/MYTarget.h"
#include "foundation/OGDebugRuntime.h"
#include "model/OGBlob.h"
#include "model/OGBlobBasedItem.h"
#include "model/OGModelStoreServices.h"
#include "platform/core/KeyedArchive.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStore.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGSavePipeline.h"
#include "store/OGStateManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <atomic>

using namespace objectstore;

namespace {

// Commands and properties of the conversation with the companion.
const QString CommandKey = QStringLiteral("OGDeviceSyncCommandKey");
const QString RequestingInitialSyncCommand = QStringLiteral("OGDeviceSyncDeviceRequestingInitialSyncCommand");
const QString RequestingUpdateSyncCommand = QStringLiteral("OGDeviceSyncDeviceRequestingUpdateSyncCommand");
const QString MetadataCommand = QStringLiteral("OGDeviceSyncMetadataCommand");
const QString InsertItemCommand = QStringLiteral("OGDeviceSyncInsertItemCommand");
const QString UpdateItemCommand = QStringLiteral("OGDeviceSyncUpdateItemCommand");
const QString DeleteItemCommand = QStringLiteral("OGDeviceSyncDeleteItemCommand");
const QString CompleteCommand = QStringLiteral("OGDeviceSyncCompleteCommand");
const QString CommandOK = QStringLiteral("OGDeviceSyncCommandOK");
const QString CommandFailure = QStringLiteral("OGDeviceSyncCommandFailure");
const QString ACKPrefix = QStringLiteral("ACK:");
const QString AffectedItemUUIDKey = QStringLiteral("OGDeviceSyncAffectedItemUUID");
const QString ItemEntityNameKey = QStringLiteral("OGDeviceSyncItemEntityName");
const QString DisplayNameKey = QStringLiteral("OGDeviceSyncDisplayName");
const QString BlobEncryptionKeyUUIDKey = QStringLiteral("OGDeviceSyncBlobEncryptionKeyUUID");

const QString TextRecordEntityName = QStringLiteral("BlobStringRep");

QString ackKey(QString uuid)
{
    return uuid.remove(QLatin1Char(':'));
}

OGDeviceSyncManager* g_sharedManager = nullptr;
OGDeviceSyncManager::SaveBeforeSyncHook g_saveHook;
std::atomic<int> g_replyTimeoutMs = 120000;

// What the capture's save observer reads on whatever thread saved.
struct CaptureInbox
{
    std::atomic<bool> paired = false;
    std::atomic<const PersistentStoreCoordinator*> coordinator = nullptr;
};

// The save's changes as events: inserts and updates by URI (text records
// are not sent), deletes by the uuid the object had.
QList<OGDeviceSyncEvent> eventsForSave(const SaveNotification& save)
{
    QList<OGDeviceSyncEvent> events;
    auto sendable = [](const ManagedObjectID& id) {
        return !id.isTemporary() && id.entity() && id.entity()->name() != TextRecordEntityName;
    };
    for (const ManagedObjectID& id : save.insertedIDs)
        if (sendable(id))
            events.append(OGDeviceSyncEvent::insertItemEventWithObjectURI(id.uri()));
    for (const ManagedObjectID& id : save.updatedIDs)
        if (sendable(id))
            events.append(OGDeviceSyncEvent::updateItemEventWithObjectURI(id.uri()));
    // A blob is sent under its owner's name, and a note's package folder
    // bears it too: renaming a note or an archive changes its blob's change
    // although the blob itself was not saved.
    for (const ObjectRef& owner : save.updated) {
        if (!owner || !dynamic_cast<const OGBlobBasedItem*>(owner.get())
            || !save.changedKeys.value(owner->objectID()).contains(QStringLiteral("name")))
            continue;
        QVariant blob = save.committed.value(owner->objectID()).value(u"blob");
        if (blob.metaType() != QMetaType::fromType<ManagedObjectID>()) {
            // Not among the values written: the saving context has it.
            const ObjectRef current = owner->value(u"blob").value<ObjectRef>();
            blob = current ? QVariant::fromValue(current->objectID()) : QVariant();
        }
        if (blob.metaType() == QMetaType::fromType<ManagedObjectID>() && sendable(blob.value<ManagedObjectID>()))
            events.append(OGDeviceSyncEvent::updateItemEventWithObjectURI(blob.value<ManagedObjectID>().uri()));
    }
    for (const ObjectRef& object : save.deleted) {
        if (!object || !object->entity() || object->entity()->name() == TextRecordEntityName)
            continue;
        if (!object->entity()->property(u"uuid"))
            continue;
        QString uuid;
        if (!object->isFault())
            uuid = object->value(u"uuid").toString();
        // A deleted fault still left its last stored values in the save.
        if (uuid.isEmpty())
            uuid = save.committed.value(object->objectID()).value(u"uuid").toString();
        if (!uuid.isEmpty())
            events.append(OGDeviceSyncEvent::deleteItemEventWithExportedObjectUUID(uuid));
    }
    return events;
}

// The capture's side of its save pipeline: the events are worked out on the
// saving thread and added to the manager's queue on the main thread.
class CaptureHandler : public OGSavePipeline<OGDeviceSyncEvent>::Handler
{
public:
    using Pipeline = OGSavePipeline<OGDeviceSyncEvent>;

    explicit CaptureHandler(std::shared_ptr<const CaptureInbox> inbox) : m_inbox(std::move(inbox)) {}
    // The manager's capture, set before the pipeline starts.
    std::function<void(const QList<OGDeviceSyncEvent>&)> deliver;

    QList<OGDeviceSyncEvent> eventsForSave(const SaveNotificationRef& save) override
    {
        if (!save || !m_inbox->paired || save->coordinator != m_inbox->coordinator.load())
            return {};
        return ::eventsForSave(*save);
    }
    Pipeline::Outcome handleEvent(const OGDeviceSyncEvent& event) override
    {
        handleEvents({event});
        return Pipeline::Outcome::Done;
    }
    void handleEvents(const QList<OGDeviceSyncEvent>& events) override { deliver(events); }

private:
    std::shared_ptr<const CaptureInbox> m_inbox;
};

// An ordered list of events in which each object appears once.
struct EventList
{
    QList<OGDeviceSyncEvent> events;
    QSet<QString> keys;

    bool contains(const OGDeviceSyncEvent& event) const { return keys.contains(event.objectKey()); }
    qsizetype size() const { return events.size(); }
    bool isEmpty() const { return events.isEmpty(); }

    // False when the object already waits here; an insert then still makes
    // the waiting event an insert, since the device may lack the object.
    bool append(const OGDeviceSyncEvent& event)
    {
        if (!keys.contains(event.objectKey())) {
            keys.insert(event.objectKey());
            events.append(event);
            return true;
        }
        if (event.type() == OGDeviceSyncEvent::InsertItem)
            for (OGDeviceSyncEvent& waiting : events)
                if (waiting.objectKey() == event.objectKey()) {
                    waiting.setType(OGDeviceSyncEvent::InsertItem);
                    break;
                }
        return false;
    }
    void remove(const QString& key)
    {
        if (!keys.remove(key))
            return;
        events.removeIf([&](const OGDeviceSyncEvent& event) { return event.objectKey() == key; });
    }
    OGDeviceSyncEvent takeFirst()
    {
        OGDeviceSyncEvent event = events.takeFirst();
        keys.remove(event.objectKey());
        return event;
    }
    void clear()
    {
        events.clear();
        keys.clear();
    }
    // `front` ahead of what is here; an object in both keeps its place in front.
    void prepend(const QList<OGDeviceSyncEvent>& front)
    {
        if (front.isEmpty())
            return;
        EventList merged;
        for (const OGDeviceSyncEvent& event : front)
            merged.append(event);
        // What is here is unique already: only the objects of `front` need
        // looking for, so a long list is not hashed anew.
        merged.events.reserve(merged.events.size() + events.size());
        for (const OGDeviceSyncEvent& event : std::as_const(events)) {
            if (!merged.keys.contains(event.objectKey()))
                merged.events.append(event);
            else if (event.type() == OGDeviceSyncEvent::InsertItem)
                merged.append(event);
        }
        keys.unite(merged.keys);
        events = std::move(merged.events);
    }
};

} // namespace

struct OGDeviceSyncManager::Private
{
    enum class State { Idle, AwaitingMetadata, Pumping, Completing };

    QString eventQueueFilename;
    QString pairedDeviceIDKey;
    QString pairedDeviceNameKey;
    QString lastSyncDateKey;

    std::unique_ptr<OGSyncableDeviceLocator> locator;
    OGResolvedDeviceService service;
    std::shared_ptr<BLIPConnection> connection;
    bool connected = false;
    QDateTime lastSyncDate;

    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> syncContext;
    std::unique_ptr<OGDeviceSyncBodyBuilder> bodies;

    // Changes collected for the next session.
    EventList preQueue;
    // Changes the device refused too often; they wait for the object to change again.
    EventList setAside;

    // The running session.
    State state = State::Idle;
    quint64 session = 0;
    EventList waiting;                         // released, not yet sent
    std::optional<OGDeviceSyncEvent> inFlight; // sent, reply not yet handled
    QHash<QString, OGDeviceSyncEvent> ackList; // uuid without ":" -> event
    QList<OGDeviceSyncEvent> skipped;          // could not be built; back at the session's end
    qsizetype snapshotCount = 0;
    bool completeSent = false;
    bool pumpScheduled = false;
    std::shared_ptr<OGDeviceSyncChunkedSend> chunkedSender;
    std::shared_ptr<Clock> clock = Clock::system();
    std::unique_ptr<Timer> replyTimer;

    // A full resend being queued, a slice per turn of the event loop: the
    // objects in the order they are sent, and how far the queue has got.
    struct Reset
    {
        QList<std::pair<QString, std::optional<SortDescriptor>>> fetches; // not yet read, in order
        QList<ManagedObjectID> ids;
        qsizetype next = 0;
        bool startsSession = false;
    };
    std::optional<Reset> reset;
    quint64 resetGeneration = 0;

    bool started = false;
    std::shared_ptr<CaptureInbox> inbox = std::make_shared<CaptureInbox>();
    CaptureHandler captureHandler{inbox};
    OGSavePipeline<OGDeviceSyncEvent> capture{captureHandler, QStringLiteral("OGDeviceSyncManager"), lcDeviceSync()};
    NotificationCenter::Token sortOrderObserver;
    std::unique_ptr<Timer> queueFileTimer;
    int writesInFlight = 0; // started, their end not yet heard on the main thread
    bool writeAgain = false;
    QThreadPool writer;
};

OGDeviceSyncManager::OGDeviceSyncManager() : d(std::make_unique<Private>())
{
    const QString suffix = OGDebugRuntime::sharedRuntime().useDebugDatabase() ? QStringLiteral("-DEBUG") : QString();
    d->eventQueueFilename = QStringLiteral(".DeviceSyncEvents.queue") + suffix;
    d->pairedDeviceIDKey = QStringLiteral("OGDeviceSyncManagerPairedDeviceID") + suffix;
    d->pairedDeviceNameKey = QStringLiteral("OGDeviceSyncManagerPairedDeviceName") + suffix;
    d->lastSyncDateKey = QStringLiteral("OGDeviceSyncLastSyncDateKey") + suffix;

    const QVariant storedDate = UserDefaults::standardUserDefaults().objectForKey(d->lastSyncDateKey);
    if (storedDate.metaType() == QMetaType::fromType<QDateTime>())
        d->lastSyncDate = storedDate.toDateTime();
    d->inbox->paired = !pairedDeviceName().isEmpty();

    makeTimers();
    // One writer, so the files land in the order they were made.
    d->writer.setMaxThreadCount(1);

    // Tracks a collection's sort order, which is kept outside the store.
    d->sortOrderObserver = NotificationCenter::defaultCenter().addObserver(
        OGCollectionSortOrderChangedNotification, nullptr, [this](const Notification& notification) {
            if (!d->started || !d->inbox->paired || !notification.sender)
                return;
            const auto* collection = static_cast<const ManagedObject*>(notification.sender);
            if (collection->objectID().isTemporary())
                return;
            capture({OGDeviceSyncEvent::updateItemEventWithObjectURI(collection->objectID().uri())}, true);
        });

    d->locator = OGMakeDefaultDeviceLocator();
    d->locator->setDelegate(this);
}

OGDeviceSyncManager::~OGDeviceSyncManager()
{
    d->writer.waitForDone();
    shutdown();
    d->sortOrderObserver.reset();
    if (d->locator)
        d->locator->setDelegate(nullptr);
    dropConnection();
}

OGDeviceSyncManager* OGDeviceSyncManager::sharedManager()
{
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    if (!g_sharedManager)
        g_sharedManager = new OGDeviceSyncManager;
    return g_sharedManager;
}

void OGDeviceSyncManager::makeTimers()
{
    d->replyTimer = d->clock->createTimer(Clock::TimerKind::SingleShot, this, [this] {
        OGLog(lcDeviceSync(), "No reply from the device in %1 s; closing the connection", replyTimeout() / 1000.0);
        dropConnection();
    });
    d->queueFileTimer =
        d->clock->createTimer(Clock::TimerKind::SingleShot, this, [this] { writeQueueFileSoon(false); });
}

void OGDeviceSyncManager::setClock(std::shared_ptr<Clock> clock)
{
    const bool awaitingReply = d->replyTimer->isActive();
    const bool writeScheduled = d->queueFileTimer->isActive();
    d->clock = clock ? std::move(clock) : Clock::system();
    makeTimers();
    if (awaitingReply)
        d->replyTimer->start(replyTimeout());
    if (writeScheduled)
        d->queueFileTimer->start(QueueFileWriteDelayMs);
}

void OGDeviceSyncManager::resetSharedManagerForTesting()
{
    delete g_sharedManager;
    g_sharedManager = nullptr;
}

bool OGDeviceSyncManager::isEnabled()
{
    return OGDebugRuntime::sharedRuntime().deviceSyncEnabled();
}

void OGDeviceSyncManager::setReplyTimeout(int milliseconds)
{
    g_replyTimeoutMs = qMax(1, milliseconds);
}

int OGDeviceSyncManager::replyTimeout()
{
    return g_replyTimeoutMs;
}

void OGDeviceSyncManager::setSaveBeforeSyncHook(SaveBeforeSyncHook hook)
{
    g_saveHook = std::move(hook);
}

// ---------------------------------------------------------------- start and stop

bool OGDeviceSyncManager::ensureSyncContext()
{
    if (d->syncContext)
        return true;
    d->coordinator = OGModelStoreServices::sharedCoordinator();
    if (!d->coordinator)
        return false;
    d->syncContext = std::make_unique<ManagedObjectContext>(d->coordinator);
    d->syncContext->setMergePolicy(OGModelStoreServices::current().defaultMergePolicy);
    d->bodies = std::make_unique<OGDeviceSyncBodyBuilder>(*d->syncContext);
    d->inbox->coordinator = d->coordinator.get();
    return true;
}

void OGDeviceSyncManager::performPerLaunchActions()
{
    startup();
    startLocating();
}

void OGDeviceSyncManager::startup()
{
    if (d->started)
        return;
    if (!ensureSyncContext()) {
        OGLog(lcDeviceSync(), "Device sync cannot start: the library is not open");
        return;
    }
    d->started = true;
    readQueueFile();

    d->captureHandler.deliver = [this](const QList<OGDeviceSyncEvent>& events) { capture(events, true); };
    d->capture.startDeliveringTo(this);
    if (auto* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &OGDeviceSyncManager::shutdown,
                Qt::UniqueConnection);
}

void OGDeviceSyncManager::shutdown()
{
    if (!d->started)
        return;
    // Saves made on other threads until now still count: the stop delivers them.
    d->capture.stop();
    if (auto* application = QCoreApplication::instance())
        disconnect(application, &QCoreApplication::aboutToQuit, this, &OGDeviceSyncManager::shutdown);

    cleanupInterruptedSync();
    if (d->locator)
        d->locator->stopLocating();
    dropConnection();
    d->started = false;
    writeQueueFileNow();
    d->writer.waitForDone();
}

// ---------------------------------------------------------------- pairing

bool OGDeviceSyncManager::isPairedWithDevice() const
{
    return d->inbox->paired;
}

QString OGDeviceSyncManager::pairedDeviceName() const
{
    return UserDefaults::standardUserDefaults().stringForKey(d->pairedDeviceNameKey);
}

QString OGDeviceSyncManager::pairedDeviceID() const
{
    return UserDefaults::standardUserDefaults().stringForKey(d->pairedDeviceIDKey);
}

void OGDeviceSyncManager::pairedWithDeviceID(const QString& deviceID, const QString& deviceName)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setString(d->pairedDeviceNameKey, deviceName);
    defaults.setString(d->pairedDeviceIDKey, deviceID);
    defaults.synchronize();
    d->inbox->paired = !deviceName.isEmpty();
}

void OGDeviceSyncManager::deviceWasUnpaired()
{
    if (d->locator)
        d->locator->stopLocating();
    dropConnection();
    resetSyncState();
    if (d->lastSyncDate.isValid()) {
        d->lastSyncDate = QDateTime();
        emit lastSyncDateChanged(d->lastSyncDate);
    }
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.removeObject(d->pairedDeviceIDKey);
    defaults.removeObject(d->pairedDeviceNameKey);
    defaults.removeObject(d->lastSyncDateKey);
    defaults.synchronize();
    d->inbox->paired = false;
}

void OGDeviceSyncManager::startLocating()
{
    const QString deviceID = pairedDeviceID();
    if (!deviceID.isEmpty() && d->locator)
        d->locator->startLocating(deviceID);
}

void OGDeviceSyncManager::setDeviceLocator(std::unique_ptr<OGSyncableDeviceLocator> locator)
{
    if (d->locator) {
        d->locator->stopLocating();
        d->locator->setDelegate(nullptr);
    }
    d->locator = std::move(locator);
    if (d->locator)
        d->locator->setDelegate(this);
}

OGSyncableDeviceLocator* OGDeviceSyncManager::deviceLocator() const
{
    return d->locator.get();
}

bool OGDeviceSyncManager::connected() const
{
    return d->connected;
}

QDateTime OGDeviceSyncManager::lastSyncDate() const
{
    return d->lastSyncDate;
}

int OGDeviceSyncManager::setAsideCount() const
{
    return int(d->setAside.size());
}

// ---------------------------------------------------------------- capture

void OGDeviceSyncManager::drainCapturedEvents()
{
    d->capture.deliverPending();
}

void OGDeviceSyncManager::capture(const QList<OGDeviceSyncEvent>& events, bool edited)
{
    if (!d->inbox->paired)
        return;
    bool setAsideChanged = false;
    for (const OGDeviceSyncEvent& event : events) {
        if (d->setAside.contains(event)) {
            // Only a new edit gives a change that was set aside another chance.
            if (!edited)
                continue;
            d->setAside.remove(event.objectKey());
            setAsideChanged = true;
        }
        // A change of an object whose event still waits adds nothing: the
        // body is built when the event is sent, so it carries this change.
        if (d->waiting.contains(event)) {
            d->waiting.append(event);
            continue;
        }
        if (!d->preQueue.append(event) && edited) {
            // The object changed since the device refused it: a new state counts afresh.
            for (OGDeviceSyncEvent& waiting : d->preQueue.events)
                if (waiting.objectKey() == event.objectKey())
                    waiting.setRefusals(0);
        }
    }
    if (setAsideChanged)
        emit setAsideCountChanged(setAsideCount());
    scheduleQueueFileWrite();
}

// ---------------------------------------------------------------- full resend

void OGDeviceSyncManager::resetSyncState()
{
    ++d->resetGeneration;
    d->reset.reset();
    endSession();
    QFile::remove(eventQueueFilePath());
    d->preQueue.clear();
    d->snapshotCount = 0;
    const bool hadSetAside = !d->setAside.isEmpty();
    d->setAside.clear();
    if (hadSetAside)
        emit setAsideCountChanged(0);
    d->queueFileTimer->stop();
}

void OGDeviceSyncManager::performDeviceReset(QObject* sender)
{
    resetSyncState();
    if (!ensureSyncContext())
        return;
    Private::Reset reset;
    reset.fetches = {{QStringLiteral("FolderCollection"), std::nullopt},
                     {QStringLiteral("Tag"), std::nullopt},
                     {QStringLiteral("TagCollection"), std::nullopt},
                     {QStringLiteral("Label"), std::nullopt},
                     {QStringLiteral("Item"), SortDescriptor(QStringLiteral("dateModified"), false)},
                     {QStringLiteral("Blob"), std::nullopt}};
    reset.startsSession = sender == this;
    d->reset = std::move(reset);
    continueDeviceReset(false);
}

void OGDeviceSyncManager::continueDeviceReset(bool finish)
{
    if (!d->reset)
        return;
    // Queued a slice at a time, so that the interface runs in between: the
    // IDs of one entity, or events for as many objects as fit in a slice.
    // The queue file is not written until the whole library is in the
    // queue: a partial file would tell the next launch that the rest was sent.
    Private::Reset& reset = *d->reset;
    QElapsedTimer clock;
    clock.start();
    bool fetched = false;
    for (;;) {
        if (reset.next < reset.ids.size()) {
            d->preQueue.append(OGDeviceSyncEvent::updateItemEventWithObjectURI(reset.ids.at(reset.next++).uri()));
            if (!finish && reset.next % 64 == 0 && clock.elapsed() >= ResetSliceMs)
                break;
            continue;
        }
        // A fetch has a turn of its own (but for the few events before it).
        if (reset.fetches.isEmpty() || (!finish && (fetched || clock.elapsed() >= ResetSliceMs / 5)))
            break;
        const auto [entityName, sort] = reset.fetches.takeFirst();
        fetched = true;
        // A context of its own: the IDs are all it reads.
        ManagedObjectContext context(d->coordinator);
        const EntityDescription* entity = d->coordinator->model()->entity(entityName);
        if (!entity)
            continue;
        FetchRequest request(entity);
        request.resultType = FetchRequest::ResultType::ObjectIDs;
        request.includesPropertyValues = false;
        if (sort)
            request.sortDescriptors = {*sort};
        auto ids = context.fetchObjectIDs(request);
        if (!ids) {
            OGLog(lcDeviceSync(), "Error in %1 - %2", "performDeviceReset", ids.error().localizedDescription());
            continue;
        }
        // Only read once the IDs before them are all queued; their events
        // start at the next turn, the fetch having had this one.
        d->preQueue.keys.reserve(d->preQueue.keys.size() + ids->size());
        reset.ids = std::move(*ids);
        reset.next = 0;
        if (!finish)
            break;
    }
    const quint64 generation = d->resetGeneration;
    if (reset.next < reset.ids.size() || !reset.fetches.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == d->resetGeneration)
                    continueDeviceReset(false);
            },
            Qt::QueuedConnection);
        return;
    }
    const bool startsSession = reset.startsSession;
    d->reset.reset();
    if (!finish)
        scheduleQueueFileWrite();
    if (!startsSession)
        return;
    if (!finish) {
        if (d->connected)
            startSync();
        return;
    }
    // Finished at once for a queue file written now (closing, a dropped
    // connection): a session still wanted starts from the event loop.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation == d->resetGeneration && d->started && d->connected)
                startSync();
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------- reconciliation

void OGDeviceSyncManager::reconcileThenSync(const QByteArray& body)
{
    if (body.isEmpty() || !ensureSyncContext()) {
        startSync();
        return;
    }
    auto root = KeyedArchive::unarchive(body);
    // Anything but a set of strings is no set.
    bool isSet = root && root->metaType() == QMetaType::fromType<ArchivedSet>();
    QSet<QString> known;
    if (isSet) {
        const QVariantList values = root->value<ArchivedSet>().values;
        known.reserve(values.size());
        for (const QVariant& value : values) {
            if (value.metaType() != QMetaType::fromType<QString>()) {
                isSet = false;
                break;
            }
            known.insert(value.toString());
        }
    }
    if (!isSet) {
        OGLog(lcDeviceSync(), "The device's list of items is not a set of uuids; nothing is reconciled");
        startSync();
        return;
    }
    // The items, then their blobs, each in a turn of the event loop of its
    // own, so that the interface runs in between.
    QMetaObject::invokeMethod(
        this, [this, known = std::move(known)] { reconcileItems(known); }, Qt::QueuedConnection);
}

void OGDeviceSyncManager::reconcileItems(const QSet<QString>& known)
{
    const EntityDescription* itemEntity = d->coordinator->model()->entity(u"Item");
    if (!itemEntity) {
        startSync();
        return;
    }
    ManagedObjectContext context(d->coordinator);
    FetchRequest items(itemEntity);
    items.propertiesToFetch = {QStringLiteral("uuid")};
    auto rows = context.fetchObjectIDsWithValues(items);
    if (!rows) {
        OGLog(lcDeviceSync(), "Ignored exception in %1: %2", "reconcileKnownItems",
              rows.error().localizedDescription());
        startSync();
        return;
    }
    // Every item the device lacks goes, whatever the counts say.
    QList<ManagedObjectID> missing;
    for (const ObjectIDWithValues& row : std::as_const(*rows))
        if (!known.contains(row.values.value(0).toString()))
            missing.append(row.id);
    if (missing.isEmpty()) {
        startSync();
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, missing = std::move(missing)] { reconcileBlobs(missing); }, Qt::QueuedConnection);
}

void OGDeviceSyncManager::reconcileBlobs(const QList<ManagedObjectID>& missing)
{
    // Each blob by its owner's side of the relationship: the blobs' own
    // rows hold their content, which a scan of them would read through.
    QHash<ManagedObjectID, ManagedObjectID> blobOfOwner;
    if (const EntityDescription* ownerEntity = d->coordinator->model()->entity(u"BlobBasedItem")) {
        ManagedObjectContext context(d->coordinator);
        FetchRequest owners(ownerEntity);
        owners.propertiesToFetch = {QStringLiteral("blob")};
        auto rows = context.fetchObjectIDsWithValues(owners);
        if (!rows) {
            OGLog(lcDeviceSync(), "Ignored exception in %1: %2", "reconcileKnownItems",
                  rows.error().localizedDescription());
            startSync();
            return;
        }
        for (const ObjectIDWithValues& row : std::as_const(*rows)) {
            const QVariant blob = row.values.value(0);
            if (blob.metaType() == QMetaType::fromType<ManagedObjectID>())
                blobOfOwner.insert(row.id, blob.value<ManagedObjectID>());
        }
    }
    // Each missing item, and its content right after it.
    for (const ManagedObjectID& item : missing) {
        capture({OGDeviceSyncEvent::insertItemEventWithObjectURI(item.uri())}, false);
        if (auto blob = blobOfOwner.constFind(item); blob != blobOfOwner.constEnd())
            capture({OGDeviceSyncEvent::insertItemEventWithObjectURI(blob->uri())}, false);
    }
    startSync();
}

// ---------------------------------------------------------------- sessions

void OGDeviceSyncManager::startSync()
{
    // A full resend still being queued starts the session once it is complete.
    if (d->reset) {
        d->reset->startsSession = true;
        return;
    }
    if (g_saveHook) {
        if (auto saved = g_saveHook(); !saved)
            OGDebugLog(lcDeviceSync(), "Error saving before sync: %1", saved.error().localizedDescription());
    }
    // The save just made (and any other) joins this session.
    drainCapturedEvents();
    if (!d->connected || !d->connection || !ensureSyncContext())
        return;
    // A session the device abandoned by asking again returns its events first.
    if (d->state != Private::State::Idle)
        cleanupInterruptedSync();
    ++d->session;
    d->completeSent = false;
    d->bodies->resetSessionState();

    // Keys travel first, so that everything needing one finds it on the device.
    QList<OGDeviceSyncEvent> keys;
    if (const EntityDescription* keyEntity = d->coordinator->model()->entity(u"EncryptionKey")) {
        FetchRequest request(keyEntity);
        request.resultType = FetchRequest::ResultType::ObjectIDs;
        request.includesPropertyValues = false;
        ManagedObjectContext context(d->coordinator);
        if (auto ids = context.fetchObjectIDs(request))
            for (const ManagedObjectID& id : *ids)
                keys.append(OGDeviceSyncEvent::updateItemEventWithObjectURI(id.uri()));
    }
    for (const OGDeviceSyncEvent& key : keys)
        d->preQueue.remove(key.objectKey());
    d->preQueue.prepend(keys);

    if (d->preQueue.isEmpty()) {
        d->state = Private::State::Pumping;
        sendComplete();
        return;
    }
    quint64 storeSize = 0;
    for (PersistentStore* store : d->coordinator->stores())
        if (!store->path().isEmpty()) {
            storeSize = quint64(QFileInfo(store->path()).size());
            break;
        }
    auto metadata = d->bodies->metadataBody(quint64(d->preQueue.size()), storeSize);
    if (!metadata) {
        OGLog(lcDeviceSync(), "Metadata send failed: %1", metadata.error().localizedDescription());
        return;
    }
    d->state = Private::State::AwaitingMetadata;
    const quint64 session = d->session;
    sendRequest(*metadata, {{CommandKey, MetadataCommand}},
                [this, session](BLIPResponse* response) { metadataSent(session, response); });
}

void OGDeviceSyncManager::metadataSent(quint64 session, BLIPResponse* response)
{
    if (session != d->session || d->state != Private::State::AwaitingMetadata)
        return;
    const QString reply = replyText(response);
    if (reply != CommandOK) {
        OGDebugLog(lcDeviceSync(), "Metadata send failed: %1", describeReply(response));
        d->state = Private::State::Idle;
        return;
    }
    d->waiting = std::move(d->preQueue);
    d->preQueue.clear();
    d->snapshotCount = d->waiting.size();
    d->state = Private::State::Pumping;
    schedulePump();
}

void OGDeviceSyncManager::schedulePump()
{
    if (d->pumpScheduled)
        return;
    d->pumpScheduled = true;
    const quint64 session = d->session;
    QMetaObject::invokeMethod(
        this,
        [this, session] {
            if (session != d->session)
                return;
            d->pumpScheduled = false;
            pumpNext();
        },
        Qt::QueuedConnection);
}

void OGDeviceSyncManager::pumpNext()
{
    if (d->state != Private::State::Pumping || d->inFlight || !d->ackList.isEmpty())
        return;
    if (d->waiting.isEmpty()) {
        checkCompletion();
        return;
    }
    OGDeviceSyncEvent event = d->waiting.takeFirst();
    const bool sent = event.type() == OGDeviceSyncEvent::DeleteItem ? sendDelete(event) : sendInsertOrUpdate(event);
    if (!sent) {
        // Skipped: the next event starts from the event loop.
        checkCompletion();
        schedulePump();
    }
}

bool OGDeviceSyncManager::sendInsertOrUpdate(const OGDeviceSyncEvent& event)
{
    if (event.type() != OGDeviceSyncEvent::InsertItem && event.type() != OGDeviceSyncEvent::UpdateItem)
        return false;
    const std::optional<ManagedObjectID> id = d->coordinator->objectIDForURI(event.objectURI());
    if (!id)
        return false;
    auto object = d->syncContext->existingObjectWithID(*id);
    if (!object || !*object) // deleted since
        return false;

    std::expected<OGDeviceSyncChange, Error> change;
    try {
        change = d->bodies->changeForObject(**object);
    } catch (const std::exception& exception) {
        change = std::unexpected(
            Error::withDescription(OGDeviceSyncBodyBuilder::ErrorDomain, 0, QString::fromUtf8(exception.what())));
    }
    if (!change || change->uuid.isEmpty()) {
        // Never send an empty or stale body in its place: the device keeps
        // what it has until a later session can build this one.
        OGLog(lcDeviceSync(), "Skipped until the next session: %1 (%2)", event.description(),
              change ? QStringLiteral("no uuid") : change.error().localizedDescription());
        d->skipped.append(event);
        releaseObjects();
        return false;
    }

    BLIPProperties::Dictionary properties{
        {CommandKey, event.type() == OGDeviceSyncEvent::InsertItem ? InsertItemCommand : UpdateItemCommand},
        {AffectedItemUUIDKey, change->uuid},
        {ItemEntityNameKey, change->entityName},
        {DisplayNameKey, change->displayName},
    };
    if (!change->encryptionKeyUUID.isEmpty())
        properties.insert(BlobEncryptionKeyUUIDKey, change->encryptionKeyUUID);
    QByteArray body = std::move(change->body);
    const QString uuid = change->uuid;
    // One body at a time: the object goes back to a fault before the send.
    releaseObjects();
    return sendChange(event, uuid, std::move(body), properties);
}

bool OGDeviceSyncManager::sendDelete(const OGDeviceSyncEvent& event)
{
    if (event.objectUUID().isEmpty())
        return false;
    auto body = KeyedArchive::archive(event.objectUUID());
    if (!body)
        return false;
    return sendChange(event, event.objectUUID(), *body,
                      {{CommandKey, DeleteItemCommand}, {AffectedItemUUIDKey, event.objectUUID()}});
}

bool OGDeviceSyncManager::sendChange(const OGDeviceSyncEvent& event, const QString& uuid, QByteArray body,
                                     const BLIPProperties::Dictionary& properties)
{
    d->inFlight = event;
    d->ackList.insert(ackKey(uuid), event);
    const quint64 session = d->session;
    auto replied = [this, session](BLIPResponse* response) { changeSent(session, response); };
    if (body.size() > OGDeviceSyncChunkedSend::LargestSingleBody) {
        d->chunkedSender = OGDeviceSyncChunkedSend::create(std::move(body), properties, d->connection, replied);
        d->chunkedSender->setChunkReplyHandler([this] { d->replyTimer->start(replyTimeout()); });
        d->replyTimer->start(replyTimeout());
        if (!d->chunkedSender->start())
            failSession(QStringLiteral("the connection refused the request"));
        return true;
    }
    sendRequest(body, properties, replied);
    return true;
}

void OGDeviceSyncManager::sendRequest(const QByteArray& body, const BLIPProperties::Dictionary& properties,
                                      std::function<void(BLIPResponse*)> replied)
{
    if (!d->connection) {
        failSession(QStringLiteral("no connection"));
        return;
    }
    auto request = d->connection->requestWithBody(body, properties);
    QPointer<OGDeviceSyncManager> self(this);
    auto target = MYTarget::targetWithFunction(this, QStringLiteral("replied"),
                                               [self, replied = std::move(replied)](QObject* sender) {
                                                   if (self) {
                                                       self->d->replyTimer->stop();
                                                       replied(qobject_cast<BLIPResponse*>(sender));
                                                   }
                                                   return QVariant();
                                               });
    d->replyTimer->start(replyTimeout());
    if (!request->sendWithCallback(target))
        failSession(QStringLiteral("the connection refused the request"));
}

void OGDeviceSyncManager::changeSent(quint64 session, BLIPResponse* response)
{
    // A reply of an earlier session (or one whose session was reset) changes nothing.
    if (session != d->session || d->state != Private::State::Pumping || !d->inFlight)
        return;
    d->chunkedSender.reset();
    d->replyTimer->stop();
    const QString reply = replyText(response);
    if (reply.startsWith(ACKPrefix)) {
        const OGDeviceSyncEvent event = *d->inFlight;
        d->inFlight.reset();
        d->ackList.remove(ackKey(reply.mid(ACKPrefix.size())));
        if (!d->ackList.isEmpty()) {
            // The device acknowledged something it was not sent: the change
            // in flight is not known to have arrived.
            failSession(QStringLiteral("unknown acknowledgement \"%1\"").arg(reply));
            return;
        }
        scheduleQueueFileWrite();
        checkCompletion();
        schedulePump();
        return;
    }
    if (reply == CommandFailure) {
        OGDebugLog(lcDeviceSync(), "Send failed: %1", d->inFlight->description());
        OGDeviceSyncEvent refused = *d->inFlight;
        refused.setRefusals(refused.refusals() + 1);
        d->ackList.clear();
        d->inFlight.reset();
        if (refused.refusals() >= RefusalsBeforeSettingAside) {
            OGLog(lcDeviceSync(), "The device refused %1 in %2 sessions running; set aside until it changes again",
                  refused.description(), refused.refusals());
            refused.setSetAside(true);
            d->setAside.append(refused);
            emit setAsideCountChanged(setAsideCount());
        } else {
            d->skipped.prepend(refused);
        }
        cleanupInterruptedSync();
        return;
    }
    failSession(QStringLiteral("unexpected reply %1").arg(describeReply(response)));
}

void OGDeviceSyncManager::checkCompletion()
{
    if (d->state == Private::State::Pumping && !d->completeSent && d->waiting.isEmpty() && !d->inFlight
        && d->ackList.isEmpty())
        sendComplete();
}

void OGDeviceSyncManager::sendComplete()
{
    if (d->completeSent)
        return;
    d->completeSent = true;
    d->state = Private::State::Completing;
    const quint64 session = d->session;
    sendRequest({}, {{CommandKey, CompleteCommand}},
                [this, session](BLIPResponse* response) { syncCompleted(session, response); });
}

void OGDeviceSyncManager::syncCompleted(quint64 session, BLIPResponse* response)
{
    if (session != d->session || d->state != Private::State::Completing)
        return;
    if (replyText(response) == CommandOK) {
        d->lastSyncDate = QDateTime::currentDateTimeUtc();
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.setObject(d->lastSyncDateKey, d->lastSyncDate);
        defaults.synchronize();
        emit lastSyncDateChanged(d->lastSyncDate);
        d->snapshotCount = 0;
    } else {
        OGDebugLog(lcDeviceSync(), "Send failed: %1", describeReply(response));
    }
    // What could not be sent waits for the next session.
    d->preQueue.prepend(d->skipped);
    d->skipped.clear();
    d->state = Private::State::Idle;
    writeQueueFileNow();
}

void OGDeviceSyncManager::failSession(const QString& why)
{
    OGLog(lcDeviceSync(), "Send failed: %1", why);
    cleanupInterruptedSync();
}

void OGDeviceSyncManager::cleanupInterruptedSync()
{
    // What the device has not acknowledged, and what was not sent, goes
    // back ahead of the changes collected since.
    QList<OGDeviceSyncEvent> returning;
    for (const OGDeviceSyncEvent& event : std::as_const(d->ackList))
        returning.append(event);
    if (d->inFlight)
        returning.append(*d->inFlight);
    returning.append(d->skipped);
    returning.append(d->waiting.events);
    endSession();
    if (!returning.isEmpty()) {
        d->preQueue.prepend(returning);
        writeQueueFileNow();
    }
}

void OGDeviceSyncManager::endSession()
{
    ++d->session;
    d->state = Private::State::Idle;
    d->waiting.clear();
    d->inFlight.reset();
    d->ackList.clear();
    d->skipped.clear();
    d->completeSent = false;
    d->pumpScheduled = false;
    if (d->chunkedSender) {
        d->chunkedSender->cancel();
        d->chunkedSender.reset();
    }
    d->replyTimer->stop();
}

void OGDeviceSyncManager::releaseObjects()
{
    if (!d->syncContext)
        return;
    for (const ObjectRef& object : d->syncContext->registeredObjects()) {
        if (auto* blob = dynamic_cast<OGBlob*>(object.get()))
            blob->discardCleartextDataCache();
        if (!object->isFault())
            d->syncContext->refresh(object, false);
    }
    d->syncContext->forgetUnusedFaults();
}

QString OGDeviceSyncManager::replyText(BLIPResponse* response)
{
    if (!response || !response->error().isNull())
        return {};
    return QString::fromUtf8(response->body());
}

QString OGDeviceSyncManager::describeReply(BLIPResponse* response)
{
    if (!response)
        return QStringLiteral("no reply");
    if (!response->error().isNull())
        return response->error().debugDescription();
    return QStringLiteral("\"%1\"").arg(QString::fromUtf8(response->body().left(200)));
}

// ---------------------------------------------------------------- queue file

QString OGDeviceSyncManager::eventQueueFilePath() const
{
    const QString folder = OGPersistentStoreManager::sharedManager().applicationDataFolder();
    if (folder.isEmpty())
        return {};
    return QDir(folder).filePath(d->eventQueueFilename);
}

QList<OGDeviceSyncEvent> OGDeviceSyncManager::pendingEvents() const
{
    // Each object once, in its first place (an insert after it makes it an
    // insert). The short lists are merged by key; the session's and the next
    // session's lists hold each object once already, so their events are
    // only looked up, never hashed into a new set: this runs twice a second
    // while a full resend is under way.
    EventList head;
    for (const OGDeviceSyncEvent& event : std::as_const(d->ackList))
        head.append(event);
    if (d->inFlight)
        head.append(*d->inFlight);
    for (const OGDeviceSyncEvent& event : d->skipped)
        head.append(event);
    QList<OGDeviceSyncEvent> events = std::move(head.events);
    // Where each object's event stands: made only when an insert meets an
    // object already listed, which is rare.
    QHash<QString, qsizetype> positions;
    auto merge = [&](const OGDeviceSyncEvent& event) {
        if (event.type() != OGDeviceSyncEvent::InsertItem)
            return;
        for (qsizetype i = positions.size(); i < events.size(); ++i)
            positions.insert(events.at(i).objectKey(), i);
        if (const auto at = positions.constFind(event.objectKey()); at != positions.cend())
            events[*at].setType(OGDeviceSyncEvent::InsertItem);
    };
    events.reserve(events.size() + d->waiting.size() + d->preQueue.size() + d->setAside.size());
    for (const OGDeviceSyncEvent& event : d->waiting.events) {
        if (head.keys.contains(event.objectKey()))
            merge(event);
        else
            events.append(event);
    }
    for (const OGDeviceSyncEvent& event : d->preQueue.events) {
        if (head.keys.contains(event.objectKey()) || d->waiting.contains(event))
            merge(event);
        else
            events.append(event);
    }
    events.append(d->setAside.events);
    return events;
}

void OGDeviceSyncManager::readQueueFile()
{
    const QString path = eventQueueFilePath();
    if (path.isEmpty() || !QFile::exists(path))
        return;
    if (!d->inbox->paired) {
        QFile::remove(path);
        return;
    }
    auto events = OGDeviceSyncEvent::readQueueFile(path);
    if (!events) {
        // Kept for a look, never read again; everything is sent anew instead.
        QString aside = path + QStringLiteral(".damaged");
        for (int n = 2; QFile::exists(aside); ++n)
            aside = path + QStringLiteral(".damaged-%1").arg(n);
        QFile::rename(path, aside);
        OGLog(lcDeviceSync(),
              "The device sync queue could not be read (%1); it was moved to %2 and the whole "
              "library will be sent again",
              events.error().localizedDescription(), aside);
        performDeviceReset(nullptr);
        return;
    }
    bool setAsideChanged = false;
    for (const OGDeviceSyncEvent& event : *events) {
        if (event.type() != OGDeviceSyncEvent::InsertItem && event.type() != OGDeviceSyncEvent::UpdateItem
            && event.type() != OGDeviceSyncEvent::DeleteItem)
            continue;
        if (event.isSetAside()) {
            d->setAside.append(event);
            setAsideChanged = true;
        } else {
            d->preQueue.append(event);
        }
    }
    if (setAsideChanged)
        emit setAsideCountChanged(setAsideCount());
}

void OGDeviceSyncManager::scheduleQueueFileWrite()
{
    if (d->started && !d->queueFileTimer->isActive())
        d->queueFileTimer->start(QueueFileWriteDelayMs);
}

void OGDeviceSyncManager::writeQueueFileNow()
{
    d->queueFileTimer->stop();
    writeQueueFileSoon(true);
}

void OGDeviceSyncManager::writeQueueFileSoon(bool wait)
{
    // A full resend being queued writes the file when it is complete; one
    // that must be written now completes it first.
    if (d->reset) {
        if (!wait)
            return;
        continueDeviceReset(true);
    }
    const QString path = eventQueueFilePath();
    if (path.isEmpty())
        return;
    // One write at a time: while one is under way, later changes wait for
    // it and then go in a single write of the queue as it is by then. Writes
    // queued one behind another would each hold a copy of the queue, and a
    // full resend changes it at every acknowledgement.
    if (d->writesInFlight > 0 && !wait) {
        d->writeAgain = true;
        return;
    }
    d->writeAgain = false;
    QList<OGDeviceSyncEvent> events;
    if (d->inbox->paired)
        events = pendingEvents();
    ++d->writesInFlight;
    // Archived and written off the main thread: a large queue takes a while.
    d->writer.start([this, path, events = std::move(events)] {
        if (events.isEmpty())
            QFile::remove(path);
        else if (auto written = OGDeviceSyncEvent::writeQueueFile(path, events); !written)
            OGLog(lcDeviceSync(), "Error writing the device sync queue: %1", written.error().localizedDescription());
        // The manager outlives its writer: the pool is waited for before the manager goes.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (--d->writesInFlight == 0 && d->writeAgain)
                    writeQueueFileSoon(false);
            },
            Qt::QueuedConnection);
    });
    if (wait)
        d->writer.waitForDone();
}

// ---------------------------------------------------------------- connection

void OGDeviceSyncManager::didLocateDevice(const OGResolvedDeviceService& service)
{
    if (d->connection || !d->inbox->paired)
        return;
    auto address = IPAddress::addressWithHostname(service.host, service.port);
    auto connection = address ? TCPConnection::create<BLIPConnection>(address) : nullptr;
    if (!connection) {
        OGDebugLog(lcDeviceSync(), "Connection failed to open: %1", service.host);
        return;
    }
    d->service = service;
    d->connection = connection;
    connection->setMaxIncomingMessageSize(MaxIncomingMessageSize);
    connection->setDelegate(this);
    connection->open();
}

void OGDeviceSyncManager::didLoseDevice(const OGResolvedDeviceService& service)
{
    if (d->connection && service == d->service)
        dropConnection();
}

void OGDeviceSyncManager::connectionDidOpen(TCPConnection* connection)
{
    if (connection != d->connection.get())
        return;
    d->connected = true;
    emit connectedChanged(true);
    if (d->locator)
        d->locator->connectionStateChanged(true);
}

void OGDeviceSyncManager::connectionFailedToOpen(TCPConnection* connection, const Error& error)
{
    if (connection != d->connection.get())
        return;
    OGDebugLog(lcDeviceSync(), "Connection failed to open: %1", error.localizedDescription());
    cleanupConnection();
}

void OGDeviceSyncManager::connectionDidClose(TCPConnection* connection)
{
    if (connection != d->connection.get())
        return;
    cleanupConnection();
    cleanupInterruptedSync();
}

void OGDeviceSyncManager::cleanupConnection()
{
    if (d->connection) {
        d->connection->setDelegate(nullptr);
        d->connection.reset();
    }
    const bool wasConnected = d->connected;
    d->connected = false;
    if (wasConnected)
        emit connectedChanged(false);
    if (d->locator)
        d->locator->connectionStateChanged(false);
}

void OGDeviceSyncManager::dropConnection()
{
    std::shared_ptr<BLIPConnection> connection = d->connection;
    if (!connection)
        return;
    cleanupConnection();
    cleanupInterruptedSync();
    // The peer may be the reason: do not wait long for its goodbye.
    connection->closeWithTimeout(1.0);
}

bool OGDeviceSyncManager::connectionReceivedRequest(BLIPConnection* connection, BLIPRequest* request)
{
    if (connection != d->connection.get())
        return true;
    const QString command = request->valueOfProperty(CommandKey);
    if (command == RequestingInitialSyncCommand) {
        request->respondWithString(CommandOK);
        QMetaObject::invokeMethod(
            this, [this] { performDeviceReset(this); }, Qt::QueuedConnection);
    } else if (command == RequestingUpdateSyncCommand) {
        request->respondWithString(CommandOK);
        QMetaObject::invokeMethod(
            this, [this, body = request->body()] { reconcileThenSync(body); }, Qt::QueuedConnection);
    }
    // Anything else gets the default empty reply.
    return true;
}

// ---------------------------------------------------------------- diagnostics

qsizetype OGDeviceSyncManager::snapshotCount() const
{
    return d->snapshotCount;
}

qsizetype OGDeviceSyncManager::queueDepth() const
{
    return d->inFlight ? 0 : d->waiting.size();
}

qsizetype OGDeviceSyncManager::suspendedCount() const
{
    return d->inFlight ? d->waiting.size() : 0;
}

qsizetype OGDeviceSyncManager::pendingACKCount() const
{
    return d->ackList.size();
}

qsizetype OGDeviceSyncManager::preQueueCount() const
{
    return d->preQueue.size();
}

QString OGDeviceSyncManager::debugPrint() const
{
    auto yesNo = [](bool value) { return value ? QStringLiteral("YES") : QStringLiteral("NO"); };
    return QStringList{
        QStringLiteral("      Enabled: %1").arg(yesNo(isEnabled())),
        QStringLiteral("    Connected: %1").arg(yesNo(d->connected)),
        QStringLiteral("=================="),
        QStringLiteral("Messages in this session: %1").arg(snapshotCount()),
        QStringLiteral("Messages in active queue: %1").arg(queueDepth()),
        QStringLiteral("Messages in suspended queue: %1").arg(suspendedCount()),
        QStringLiteral("Deferred ACKs: %1").arg(pendingACKCount()),
    }
        .join(QLatin1Char('\n'));
}
