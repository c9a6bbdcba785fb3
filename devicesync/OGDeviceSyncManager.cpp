#include "devicesync/OGDeviceSyncManager.h"

#include "devicesync/DeviceSyncLogging.h"
#include "devicesync/OGDeviceSyncEvent.h"
#include "devicesync/OGDeviceSyncEventList.h"
#include "devicesync/OGDeviceSyncQueueFile.h"
#include "devicesync/OGDeviceSyncSession.h"
#include "platform/core/SharedInstance.h"

#include "BLIP/Network/BLIP/BLIPConnection.h"
#include "BLIP/Network/BLIP/BLIPRequest.h"
#include "BLIP/Network/IP/IPAddress.h"
#include "foundation/OGDebugRuntime.h"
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
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <atomic>

using namespace objectstore;

namespace {

// The companion's requests; the session speaks the rest of the conversation.
const QString RequestingInitialSyncCommand = QStringLiteral("OGDeviceSyncDeviceRequestingInitialSyncCommand");
const QString RequestingUpdateSyncCommand = QStringLiteral("OGDeviceSyncDeviceRequestingUpdateSyncCommand");

const QString TextRecordEntityName = QStringLiteral("BlobStringRep");

// Its worker thread ends with the other shared services, before the application object.
constinit SharedInstance<OGDeviceSyncManager> g_sharedManager;
OGDeviceSyncManager::SaveBeforeSyncHook g_saveHook;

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

} // namespace

struct OGDeviceSyncManager::Private : OGDeviceSyncSessionDelegate
{
    Private(OGDeviceSyncManager& manager, const QString& suffix)
        : manager(manager), queueFile(QStringLiteral(".DeviceSyncEvents.queue") + suffix)
    {
    }

    OGDeviceSyncManager& manager;
    QString pairedDeviceIDKey;
    QString pairedDeviceNameKey;
    QString lastSyncDateKey;

    std::unique_ptr<OGSyncableDeviceLocator> locator;
    OGResolvedDeviceService service;
    std::shared_ptr<BLIPConnection> connection;
    bool connected = false;
    QDateTime lastSyncDate;

    std::shared_ptr<PersistentStoreCoordinator> coordinator;

    // Changes collected for the next session.
    OGDeviceSyncEventList preQueue;
    // Changes the device refused too often; they wait for the object to change again.
    OGDeviceSyncEventList setAside;
    // The conversation with the companion, over the two lists above.
    OGDeviceSyncSession session{preQueue, setAside, *this};
    // What is not yet acknowledged, kept across launches.
    OGDeviceSyncQueueFile queueFile;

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

    // OGDeviceSyncSessionDelegate
    std::shared_ptr<BLIPConnection> sessionConnection() override { return connection; }
    void sessionQueueChanged(bool writeNow) override
    {
        if (writeNow)
            manager.writeQueueFileNow();
        else
            manager.scheduleQueueFileWrite();
    }
    void sessionTimedOut() override { manager.dropConnection(); }
    void sessionCompleted() override
    {
        lastSyncDate = QDateTime::currentDateTimeUtc();
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.setObject(lastSyncDateKey, lastSyncDate);
        defaults.synchronize();
        emit manager.lastSyncDateChanged(lastSyncDate);
    }
    void sessionSetAsideChanged() override { emit manager.setAsideCountChanged(manager.setAsideCount()); }
};

OGDeviceSyncManager::OGDeviceSyncManager()
{
    const QString suffix = OGDebugRuntime::sharedRuntime().useDebugDatabase() ? QStringLiteral("-DEBUG") : QString();
    d = std::make_unique<Private>(*this, suffix);
    d->pairedDeviceIDKey = QStringLiteral("OGDeviceSyncManagerPairedDeviceID") + suffix;
    d->pairedDeviceNameKey = QStringLiteral("OGDeviceSyncManagerPairedDeviceName") + suffix;
    d->lastSyncDateKey = QStringLiteral("OGDeviceSyncLastSyncDateKey") + suffix;

    const QVariant storedDate = UserDefaults::standardUserDefaults().objectForKey(d->lastSyncDateKey);
    if (storedDate.metaType() == QMetaType::fromType<QDateTime>())
        d->lastSyncDate = storedDate.toDateTime();
    d->inbox->paired = !pairedDeviceName().isEmpty();

    d->queueFile.setContents(
        [this] { return d->inbox->paired ? d->session.pendingEvents() : QList<OGDeviceSyncEvent>(); });
    d->queueFile.setReadiness([this](bool now) {
        // A full resend being queued writes the file when it is complete; one
        // that must be written now completes it first.
        if (d->reset) {
            if (!now)
                return false;
            continueDeviceReset(true);
        }
        return true;
    });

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
    d->queueFile.waitForWrites();
    shutdown();
    d->sortOrderObserver.reset();
    if (d->locator)
        d->locator->setDelegate(nullptr);
    dropConnection();
}

OGDeviceSyncManager* OGDeviceSyncManager::sharedManager()
{
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    return g_sharedManager.get([] { return std::unique_ptr<OGDeviceSyncManager>(new OGDeviceSyncManager); });
}

void OGDeviceSyncManager::setClock(std::shared_ptr<Clock> clock)
{
    d->session.setClock(clock);
    d->queueFile.setClock(std::move(clock));
}

void OGDeviceSyncManager::resetSharedManagerForTesting()
{
    g_sharedManager.reset();
}

bool OGDeviceSyncManager::isEnabled()
{
    return OGDebugRuntime::sharedRuntime().deviceSyncEnabled();
}

void OGDeviceSyncManager::setReplyTimeout(int milliseconds)
{
    OGDeviceSyncSession::setReplyTimeout(milliseconds);
}

int OGDeviceSyncManager::replyTimeout()
{
    return OGDeviceSyncSession::replyTimeout();
}

void OGDeviceSyncManager::setSaveBeforeSyncHook(SaveBeforeSyncHook hook)
{
    g_saveHook = std::move(hook);
}

// ---------------------------------------------------------------- start and stop

bool OGDeviceSyncManager::ensureSyncContext()
{
    if (d->session.hasLibrary())
        return true;
    d->coordinator = OGModelStoreServices::sharedCoordinator();
    if (!d->coordinator)
        return false;
    auto syncContext = std::make_unique<ManagedObjectContext>(d->coordinator);
    syncContext->setMergePolicy(OGModelStoreServices::current().defaultMergePolicy);
    d->session.setLibrary(d->coordinator, std::move(syncContext));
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

    d->session.interrupt();
    if (d->locator)
        d->locator->stopLocating();
    dropConnection();
    d->started = false;
    writeQueueFileNow();
    d->queueFile.waitForWrites();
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
        if (d->session.absorb(event))
            continue;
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
    d->session.reset();
    d->queueFile.remove();
    d->preQueue.clear();
    const bool hadSetAside = !d->setAside.isEmpty();
    d->setAside.clear();
    if (hadSetAside)
        emit setAsideCountChanged(0);
    d->queueFile.cancelScheduledWrite();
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
    d->session.start();
}

// ---------------------------------------------------------------- queue file

QString OGDeviceSyncManager::eventQueueFilePath() const
{
    return d->queueFile.path();
}

void OGDeviceSyncManager::readQueueFile()
{
    if (!d->inbox->paired) {
        d->queueFile.remove();
        return;
    }
    auto events = d->queueFile.read();
    if (!events) {
        // Set aside by the queue file; everything is sent anew instead.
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
    if (d->started)
        d->queueFile.scheduleWrite();
}

void OGDeviceSyncManager::writeQueueFileNow()
{
    d->queueFile.writeNow();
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
    d->session.interrupt();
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
    d->session.interrupt();
    // The peer may be the reason: do not wait long for its goodbye.
    connection->closeWithTimeout(1.0);
}

bool OGDeviceSyncManager::connectionReceivedRequest(BLIPConnection* connection, BLIPRequest* request)
{
    if (connection != d->connection.get())
        return true;
    const QString command = request->valueOfProperty(OGDeviceSyncSession::CommandKey);
    if (command == RequestingInitialSyncCommand) {
        request->respondWithString(OGDeviceSyncSession::CommandOK);
        QMetaObject::invokeMethod(
            this, [this] { performDeviceReset(this); }, Qt::QueuedConnection);
    } else if (command == RequestingUpdateSyncCommand) {
        request->respondWithString(OGDeviceSyncSession::CommandOK);
        QMetaObject::invokeMethod(
            this, [this, body = request->body()] { reconcileThenSync(body); }, Qt::QueuedConnection);
    }
    // Anything else gets the default empty reply.
    return true;
}

// ---------------------------------------------------------------- diagnostics

qsizetype OGDeviceSyncManager::snapshotCount() const
{
    return d->session.snapshotCount();
}

qsizetype OGDeviceSyncManager::queueDepth() const
{
    return d->session.queueDepth();
}

qsizetype OGDeviceSyncManager::suspendedCount() const
{
    return d->session.suspendedCount();
}

qsizetype OGDeviceSyncManager::pendingACKCount() const
{
    return d->session.pendingACKCount();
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
