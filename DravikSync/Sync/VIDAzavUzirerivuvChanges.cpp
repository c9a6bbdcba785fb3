// Change tracking and outgoing batches of the sync engine.
#include "DravikSync/Sync/VIDAzavUzirerivuv.h"

#include "DravikSync/Sync/JSONCoding/CJSONDataSerializer.h"
#include "DravikSync/Sync/ManagedObjectExtensions.h"
#include "DravikSync/Sync/REZEvedavovOvozev.h"
#include "DravikSync/Sync/RIZOvudazIvoderezaz.h"
#include "DravikSync/Sync/ZUVIduvuveRuvivOdazedevizi.h"
#include "DravikSync/TarnquistLib/DAZOva.h"
#include "DravikSync/TarnquistLib/DateExtensions.h"
#include "platform/core/NotificationCenter.h"
#include "platform/objectstore/EntityDescription.h"

#include <QMutexLocker>
#include <QPointer>
#include <QThread>

using namespace objectstore;

// What a save tells the tracker, read on the saving thread (its objects may
// only be read there); the rest happens on the engine's thread.
struct VIDAzavUzirerivuv::TrackedSave
{
    QList<std::pair<QString, ManagedObjectID>> inserted;
    QList<std::pair<QString, ManagedObjectID>> updated;
    QList<std::pair<QString, QString>> deleted;
};

bool VIDAzavUzirerivuv::objectIsSyncable(const ObjectRef& object)
{
    const auto* syncable = dynamic_cast<const REZEvedavovOvozev*>(object.get());
    if (!syncable)
        return false;
    if (const auto expired = syncable->expired())
        return !*expired;
    if (const auto excluded = syncable->doNotSynchronize())
        return !*excluded;
    return true;
}

void VIDAzavUzirerivuv::addReplayContext(const void* context)
{
    QMutexLocker lock(&m_saveFeed->mutex);
    m_saveFeed->replayContexts.insert(context);
}

void VIDAzavUzirerivuv::removeReplayContext(const void* context)
{
    QMutexLocker lock(&m_saveFeed->mutex);
    m_saveFeed->replayContexts.remove(context);
}

// Runs on the saving thread, possibly after the engine is gone: it reads the
// note and the shared feed, and reaches the engine only through the feed.
void VIDAzavUzirerivuv::dataChanged(const std::shared_ptr<SaveFeed>& feed, const SaveNotificationRef& note)
{
    if (!note)
        return;
    {
        QMutexLocker lock(&feed->mutex);
        if (!feed->engine || !feed->coordinator || note->coordinator != feed->coordinator
            || note->context == feed->ownContext || feed->replayContexts.contains(note->context))
            return;
    }
    TrackedSave tracked;
    auto guidsOf = [](const ObjectSet& objects, QList<std::pair<QString, ManagedObjectID>>& out) {
        for (const ObjectRef& object : objects) {
            if (!objectIsSyncable(object))
                continue;
            const QString guid = dynamic_cast<const REZEvedavovOvozev*>(object.get())->guid();
            if (guid.isEmpty()) {
                DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Object of type: %1 is syncable but has no GUID.")
                                               .arg(object->entity()->className()));
                continue;
            }
            out.append({guid, object->objectID()});
        }
    };
    guidsOf(note->inserted, tracked.inserted);
    guidsOf(note->updated, tracked.updated);
    for (const ObjectRef& object : note->deleted) {
        if (!dynamic_cast<const REZEvedavovOvozev*>(object.get()))
            continue;
        const QString guid = object->value(u"guid").toString();
        if (guid.isEmpty()) {
            DAZOVA_LOG(DAZOva::Errors,
                       QStringLiteral("ERROR: Deletion of syncable object of type %1 without a GUID object: %2")
                           .arg(object->entity()->className(), guid.isNull() ? QStringLiteral("(no guid)") : guid));
            continue;
        }
        tracked.deleted.append({object->entity()->className(), guid});
    }
    DAZOVA_LOG(DAZOva::Details, QStringLiteral("Detected changed objects."));
    DAZOVA_LOG(DAZOva::Details, QStringLiteral("Inserted: %1 Updated: %2 Deleted: %3")
                                    .arg(note->inserted.size())
                                    .arg(note->updated.size())
                                    .arg(note->deleted.size()));

    // The pending changes and the engine's context belong to the engine's
    // thread: a save made elsewhere is recorded there.
    const bool observing = feed->observing;
    QMutexLocker lock(&feed->mutex);
    VIDAzavUzirerivuv* engine = feed->engine;
    if (!engine)
        return;
    if (QThread::currentThread() == engine->thread()) {
        // The engine's own thread: nothing can destroy it while this runs,
        // and recording may save, which calls this observer again.
        lock.unlock();
        if (observing)
            engine->recordSave(note, tracked);
        else
            engine->m_ctx->mergeChanges(*note);
        return;
    }
    // Posted while the engine cannot be destroyed (its destructor takes the
    // lock first); a destroyed engine's posted calls are dropped with it.
    QPointer<VIDAzavUzirerivuv> self(engine);
    QMetaObject::invokeMethod(
        engine,
        [self, note, tracked = std::move(tracked), observing] {
            if (!self)
                return;
            if (observing)
                self->recordSave(note, tracked);
            else
                self->m_ctx->mergeChanges(*note);
        },
        Qt::QueuedConnection);
}

void VIDAzavUzirerivuv::recordSave(const SaveNotificationRef& note, const TrackedSave& tracked)
{
    m_ctx->mergeChanges(*note);
    auto objectsFor = [this](const QList<std::pair<QString, ManagedObjectID>>& ids) {
        QList<ObjectRef> objects;
        for (const auto& [guid, id] : ids) {
            auto object = m_ctx->existingObjectWithID(id);
            if (object && *object)
                objects << *object;
            else
                DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Unable to find requested object: %1").arg(guid));
        }
        return objects;
    };
    addChangesOfType(ZERUzedazideru::InsertType, objectsFor(tracked.inserted));
    addChangesOfType(ZERUzedazideru::UpdateType, objectsFor(tracked.updated));
    addDeletesForObjectsWithGuids(tracked.deleted);
    // With no cycle to come (syncing switched off, or not started yet)
    // nothing else writes the queue until the process ends: a change recorded
    // now reaches the queue file at once, so that a crash in a long
    // switched-off spell loses none of it.
    if (m_wantsToSleep && !m_syncInProgress)
        saveQueueWhileAsleep();
}

ObjectRef VIDAzavUzirerivuv::objectForGuid(const QString& guid, ManagedObjectContext* context) const
{
    for (const auto* entity : RIZOvudazIvoderezaz::syncableEntityTypesInCtx(context)) {
        if (auto object = DravikSyncObjects::objectForGuid(entity->className(), guid, context); object && *object)
            return *object;
    }
    return {};
}

QList<ObjectRef> VIDAzavUzirerivuv::objectsForGuids(const QStringList& guids, ManagedObjectContext* context) const
{
    QList<ObjectRef> objects;
    for (const QString& guid : guids) {
        ObjectRef object = objectForGuid(guid, context);
        if (!object)
            DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Unable to find requested object: %1").arg(guid));
        else if (objectIsSyncable(object))
            objects << object;
    }
    return objects;
}

void VIDAzavUzirerivuv::addChangesOfType(const QString& type, const QList<ObjectRef>& objects)
{
    for (const ObjectRef& object : objects) {
        if (!objectIsSyncable(object))
            continue;
        const QString guid = dynamic_cast<const REZEvedavovOvozev*>(object.get())->guid();
        if (guid.isEmpty()) {
            DAZOVA_LOG(DAZOva::Errors, QStringLiteral("ERROR: Syncable object with no GUID!"));
            continue;
        }
        // The server has not heard of an object whose insert is still
        // pending: later updates keep it an insert.
        QString recorded = type;
        if (type == ZERUzedazideru::UpdateType) {
            const auto pending = m_changes.constFind(guid);
            if (pending != m_changes.cend() && (*pending)->type() == ZERUzedazideru::InsertType)
                recorded = ZERUzedazideru::InsertType;
        }
        m_changes.insert(guid, ZERUzedazideru::transactionOfType(recorded, object));
        m_unsavedGuids.insert(guid);
    }
}

void VIDAzavUzirerivuv::addDeletesForObjectsWithGuids(const QList<std::pair<QString, QString>>& deletions)
{
    for (const auto& [className, guid] : deletions) {
        m_changes.insert(guid, ZERUzedazideru::deleteTransactionForObjectOfType(className, guid, m_ctx.get()));
        m_unsavedGuids.insert(guid);
    }
}

void VIDAzavUzirerivuv::createTransactionsForObjectsFromJSON(const QStringList& guids)
{
    addChangesOfType(ZERUzedazideru::InsertType, objectsForGuids(guids, m_ctx.get()));
}

// ---- outgoing batches

void VIDAzavUzirerivuv::resetBatch()
{
    // The chunk's blob operations go with it; the chunk plans them again when it is next sent.
    dropPendingBlobUploads();
    if (m_batch.isEmpty())
        return;
    ChangeMap merged = m_batch;
    // A change recorded while the chunk was out is newer than the chunk's.
    for (auto it = m_changes.cbegin(); it != m_changes.cend(); ++it)
        merged.insert(it.key(), it.value());
    m_changes = std::move(merged);
    m_batch.clear();
}

void VIDAzavUzirerivuv::readyCurrentChunk()
{
    updateSyncStatusWithMessage(QStringLiteral("Uploading..."), -1);
    m_failedBlobUploadCount = 0;
    dropPendingBlobUploads();
    ChangeMap chunk;
    for (auto it = m_changes.cbegin(); it != m_changes.cend(); ++it) {
        if (m_enableChunking && chunk.size() == ChunkSize)
            break;
        chunk.insert(it.key(), it.value());
    }
    for (auto it = chunk.cbegin(); it != chunk.cend(); ++it)
        m_changes.remove(it.key());
    m_batch = std::move(chunk);
}

// A transaction keeps its object; one deleted since (in its context or
// merged out of it) is gone all the same.
static bool objectStillExists(const ObjectRef& object)
{
    return object && !object->isDeleted() && object->context();
}

void VIDAzavUzirerivuv::removeBadTransactionsFromBatch(ChangeMap& batch)
{
    for (auto it = batch.begin(); it != batch.end();) {
        const auto& transaction = *it;
        const bool generic = dynamic_cast<const ZUVIduvuveRuvivOdazedevizi*>(transaction.get());
        if (!generic && transaction->type() != ZERUzedazideru::DeleteType && !objectStillExists(transaction->obj())) {
            DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Removing bad transaction for: %1").arg(it.key()));
            m_unsavedGuids.insert(it.key());
            it = batch.erase(it);
        } else {
            ++it;
        }
    }
}

QByteArray VIDAzavUzirerivuv::batchCurrentChanges()
{
    updateSyncStatusWithMessage(QStringLiteral("Batching changes..."), -1);
    if (dataToBeSent()) {
        QPointer<VIDAzavUzirerivuv> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self)
                    NotificationCenter::defaultCenter().post(StartingSyncNotification, self.data());
            },
            Qt::QueuedConnection);
    }
    readyCurrentChunk();
    const qsizetype remaining = m_changes.size();
    // Unusable transactions go before anything is planned from the chunk: a
    // vanished object would otherwise have an empty blob stored under its name.
    removeBadTransactionsFromBatch(m_batch);
    for (const auto& transaction : std::as_const(m_batch)) {
        // Asked of the engine's context, which every transaction's class is in.
        if (!dynamic_cast<const ZUVIduvuveRuvivOdazedevizi*>(transaction.get()))
            addBlobUploadOperationForTransaction(transaction);
    }

    QVariantMap xactions;
    for (auto it = m_batch.cbegin(); it != m_batch.cend(); ++it)
        xactions.insert(it.key(), QVariant::fromValue(JSONRepresentablePtr(*it)));
    QVariantMap body{
        {QStringLiteral("xactions"), xactions},
        {HighestXactionKey, highestXaction()},
        {QStringLiteral("current_time"), QDateTime::currentDateTime()},
        {QStringLiteral("protocol_version"), ProtocolVersion},
        {QStringLiteral("model_version"), m_latestModelVersion},
        {QStringLiteral("instance_id"), m_instanceId},
        {QStringLiteral("multi_part"), remaining > 0},
        {QStringLiteral("client_date"), Tarnquist::todayAtMidnight()},
    };
    if (!m_appId.isEmpty())
        body.insert(QStringLiteral("app_id"), m_appId);
    if (!m_apiKey.isEmpty())
        body.insert(QStringLiteral("api_key"), m_apiKey);
    if (remaining > 0)
        body.insert(QStringLiteral("parts_remaining"), qint64(remaining / ChunkSize));
    if (m_syncState.value(LastSchemaSentKey).toString() != m_latestModelVersion)
        body.insert(QStringLiteral("schema"), RIZOvudazIvoderezaz(m_ctx.get()).asJSON());
    auto text = CJSONDataSerializer::serializer().serializeDictionary(body);
    if (!text) {
        DAZOVA_LOG(
            DAZOva::Errors,
            QStringLiteral("The transactions could not be written as JSON: %1").arg(text.error().debugDescription()));
        return {};
    }
    DAZOVA_LOG(DAZOva::Payloads, QStringLiteral("Sending data to server: %1").arg(QString::fromUtf8(*text)));
    return *text;
}
