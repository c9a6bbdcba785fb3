// The sync cycle: lock, send the chunks, download and replay what other
// clients sent, compare the hash, unlock.
#include "DravikSync/Sync/VIDAzavUzirerivuv.h"

#include "DravikSync/Sync/JSONCoding/CJSONDataSerializer.h"
#include "DravikSync/Sync/REVIzozivUzeveRariduzev.h"
#include "DravikSync/Sync/ZIVUrovevazIzirarAririz.h"
#include "DravikSync/TarnquistLib/DAZOva.h"
#include "DravikSync/TarnquistLib/DateExtensions.h"
#include "DravikSync/TarnquistLib/RandomNumbers.h"
#include "platform/core/NotificationCenter.h"

#include <QPointer>

using namespace objectstore;

namespace {

void postOnMainQueue(QObject* context, const QString& name, const void* sender)
{
    QMetaObject::invokeMethod(
        context, [name, sender] { NotificationCenter::defaultCenter().post(name, sender); }, Qt::QueuedConnection);
}

} // namespace

JSONWebCommand* VIDAzavUzirerivuv::command(const MutableURLRequest& request, bool authorised)
{
    auto* cmd = new JSONWebCommand(request, this);
    if (authorised)
        cmd->request().addAuthenticationForUsername(m_emailAddress, m_userPassword);
    cmd->request().setTimeoutInterval(m_requestTimeout);
    cmd->setClock(m_clock);
    cmd->setDelegate(this);
    QPointer<JSONWebCommand> guard(cmd);
    auto userFinally = [guard] {
        if (guard)
            guard->deleteLater();
    };
    cmd->setFinallyBlock(userFinally);
    return cmd;
}

MutableURLRequest VIDAzavUzirerivuv::getRequest(const QString& path) const
{
    MutableURLRequest request(QUrl(m_serverUrl + u'/' + path));
    request.setHTTPMethod("GET");
    return request;
}

void VIDAzavUzirerivuv::sendUpdates(Timer* timer)
{
    Q_UNUSED(timer);
    emit cycleRequested();
    if (m_syncInProgress)
        return;
    lockWithContinuation([this] {
        DAZOVA_LOG(DAZOva::Steps, QStringLiteral("Checking for updates..."));
        sendUpdatesWithoutLock();
    });
}

void VIDAzavUzirerivuv::forceSyncWithContinuation(std::function<void()> continuation)
{
    m_loginCallback = nullptr;
    postOnMainQueue(this, StartingSyncNotification, this);
    m_continuation = std::move(continuation);
    if (!m_batch.isEmpty())
        return;
    sendUpdates(nullptr);
}

void VIDAzavUzirerivuv::lockWithContinuation(Continuation continuation, FailureHandler failure)
{
    updateSyncStatusWithMessage(QStringLiteral("Locking user..."), -1);
    setSyncInProgress(true);
    m_lockCredentials = {m_emailAddress, m_userPassword};
    auto* cmd =
        command(getRequest(QStringLiteral("client/v%1/%2/%3/lock.json").arg(ProtocolVersion, m_appId, m_instanceId)));
    // An unlock still on its way (a log-in's, or the last cycle's) could
    // reach the server after this lock and release it under the new cycle,
    // whose transactions would then be refused: the lock goes out once the
    // unlocks before it have been answered.
    const auto send = [cmd] { cmd->start(); };
    cmd->setCompletionBlock([this, continuation = std::move(continuation)](const QVariantMap& reply) {
        DAZOVA_LOG(DAZOva::Steps, QStringLiteral("Locked user..."));
        if (reply.contains(QStringLiteral("user_id")))
            m_userId = reply.value(QStringLiteral("user_id")).toLongLong();
        if (takeServerRefreshInterval(reply.value(QStringLiteral("refresh_interval"))))
            resetTimer();
        if (continuation)
            continuation();
    });
    cmd->setFailureBlock([this, failure = std::move(failure)](const Error& error) {
        setSyncInProgress(false);
        bool reported = false;
        if (error.code() == 401) {
            DAZOVA_LOG(DAZOva::Errors,
                       QStringLiteral("ZOV Error: %1 while verifying user.").arg(error.debugDescription()));
            m_lastError = error;
            if (failure) {
                failure(error);
                reported = true;
            }
        }
        // The credentials were accepted (the account is only busy): a log-in
        // has succeeded, and the cycle is tried again like any busy one.
        if (error.code() == 409 && m_loginCallback && !reported) {
            auto callback = m_loginCallback;
            callback({});
            reported = true;
        }
        DAZOVA_LOG(DAZOva::Steps, QStringLiteral("User busy."));
        const int pause =
            m_randomSeconds ? m_randomSeconds() : int(Tarnquist::numberWithRandomValueBetweenStart(3, 20));
        resetTimerWithInterval(m_refreshInterval + pause);
        postOnMainQueue(this, EndedSyncNotification, this);
        if (auto continuation = std::exchange(m_continuation, nullptr))
            QMetaObject::invokeMethod(this, continuation, Qt::QueuedConnection);
        if (m_loginCallback && !reported) {
            auto callback = m_loginCallback;
            callback(std::unexpected(error));
        }
    });
    if (m_unlocksInFlight > 0)
        m_afterUnlocks.append(send);
    else
        send();
}

void VIDAzavUzirerivuv::sendUpdatesWithoutLock()
{
    if (m_processingObjectListing || !m_batch.isEmpty())
        return;
    if (m_emailAddress.isEmpty() || m_userPassword.isEmpty()) {
        // The lock is held (credentials dropped by a log-out meanwhile): end
        // the cycle properly, or the account would stay locked and the engine
        // busy for good.
        syncEnded();
        return;
    }
    postOnMainQueue(this, StartingSyncNotification, this);
    const QByteArray body = batchCurrentChanges();
    if (!m_userId)
        launchVerifyCommandForJSON(body);
    else
        launchChangesCommandWithJSON(body);
}

void VIDAzavUzirerivuv::launchVerifyCommandForJSON(const QByteArray& body)
{
    updateSyncStatusWithMessage(QStringLiteral("Verifying credentials..."), -1);
    auto* cmd = command(getRequest(QStringLiteral("transactions/verify.json")));
    cmd->setCompletionBlock([this, body](const QVariantMap& reply) {
        m_userId = reply.value(QStringLiteral("user_id")).toLongLong();
        takeServerRefreshInterval(reply.value(QStringLiteral("refresh_interval")));
        launchChangesCommandWithJSON(body);
        if (auto callback = m_loginCallback)
            callback({});
    });
    cmd->setFailureBlock([this](const Error& error) {
        DAZOVA_LOG(DAZOva::Errors, QStringLiteral("ZOV Error: %1 while verifying user.").arg(error.debugDescription()));
        m_lastError = error;
        resetBatch();
        resetTimer();
        syncEnded();
        if (auto callback = m_loginCallback)
            callback(std::unexpected(error));
    });
    cmd->start();
}

void VIDAzavUzirerivuv::launchChangesCommandWithJSON(const QByteArray& body)
{
    updateSyncStatusWithMessage(QStringLiteral("Sending changes..."), -1);
    auto request = MutableURLRequest::postRequestForURL(
        QUrl(m_serverUrl + QStringLiteral("/users/%1/transactions.json").arg(*m_userId)), QString::fromUtf8(body));
    auto* cmd = command(request);
    cmd->setCompletionBlock([this](const QVariantMap& reply) {
        // Nothing runs before the reply is in.
        if (!m_pendingBlobUploads.isEmpty()) {
            // The chunk's blobs go first; the reply waits for them.
            m_latestSyncResult = reply;
            m_totalObjectsToUpload = m_pendingBlobUploads.size();
            processPendingBlobUploads();
            return;
        }
        continueWithChangesReply(reply);
    });
    cmd->setFailureBlock([this](const Error& error) { handleFailedChangesCommandWithError(error); });
    cmd->start();
}

void VIDAzavUzirerivuv::continueWithChangesReply(const QVariantMap& reply)
{
    if (reply.contains(QStringLiteral("batched_download_identifier"))) {
        QVariantMap first = reply;
        first.insert(QStringLiteral("new_xactions"), QVariantList());
        downloadPage(
            1, first, {}, true, [this](const QVariantMap& all) { handleCompletedChangesCommandWithResult(all); },
            [this](const Error& error) { handleFailedChangesCommandWithError(error); });
    } else {
        handleCompletedChangesCommandWithResult(reply);
    }
}

namespace {

// The log number the server sends with each transaction, or nullopt.
std::optional<qint64> entryNumber(const QVariant& entry)
{
    bool ok = false;
    const qint64 number = entry.toMap().value(QStringLiteral("id")).toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

// How far the log is applied after a saved page: up to its last transaction,
// but short of the first one whose relationships still wait for a destination,
// so that the next cycle fetches that one again should this download break off.
std::optional<qint64> appliedThrough(const QVariantList& page, const QVariantList& unresolved)
{
    if (page.isEmpty())
        return std::nullopt;
    std::optional<qint64> through = entryNumber(page.last());
    for (const QVariant& entry : unresolved) {
        const auto number = entryNumber(entry);
        if (!number || !through)
            return std::nullopt;
        through = std::min(*through, *number - 1);
    }
    return through;
}

} // namespace

void VIDAzavUzirerivuv::downloadPage(int page, QVariantMap reply, QVariantList carried, bool advanceHighest,
                                     std::function<void(const QVariantMap&)> done, FailureHandler failed)
{
    DAZOVA_LOG(DAZOva::Details, QStringLiteral("Downloading page: %1 of transactions.").arg(page));
    updateSyncStatusWithMessage(QStringLiteral("Downloading page: %1").arg(page), -1);
    const QString identifier = reply.value(QStringLiteral("batched_download_identifier")).toString();
    MutableURLRequest request(MutableURLRequest::urlWithQuery(
        m_serverUrl + QStringLiteral("/users/%1/batchdownload.json").arg(*m_userId),
        {{QStringLiteral("page"), QString::number(page)}, {QStringLiteral("identifier"), identifier}}));
    request.setHTTPMethod("GET");
    auto* cmd = command(request);
    cmd->setCompletionBlock([this, page, reply, carried, advanceHighest, done, failed](const QVariantMap& pageReply) {
        const QVariantList entries = pageReply.value(QStringLiteral("new_xactions")).toList();
        if (entries.isEmpty()) {
            // Relationships still unresolved now name objects the server no
            // longer has; a whole-reply replay would have dropped them too.
            done(reply);
            return;
        }
        updateSyncStatusWithMessage(QStringLiteral("Saving changes..."), -1);
        const QVariantMap slice{{QStringLiteral("new_xactions"), entries}};
        runChangeWriteOperation(slice, carried,
                                [this, page, reply, entries, advanceHighest, done,
                                 failed](const std::expected<void, Error>& outcome, const QVariantList& unresolved) {
                                    if (!outcome) {
                                        failed(outcome.error());
                                        return;
                                    }
                                    if (advanceHighest) {
                                        const auto through = appliedThrough(entries, unresolved);
                                        bool ok = false;
                                        const qint64 stored = m_syncState.value(HighestXactionKey).toLongLong(&ok);
                                        if (through && (!ok || *through > stored)) {
                                            m_syncState.insert(HighestXactionKey, *through);
                                            saveSyncState();
                                        }
                                    }
                                    // Queued: the finished operation and its context go first.
                                    QMetaObject::invokeMethod(
                                        this,
                                        [this, page, reply, unresolved, advanceHighest, done, failed] {
                                            downloadPage(page + 1, reply, unresolved, advanceHighest, done, failed);
                                        },
                                        Qt::QueuedConnection);
                                });
    });
    cmd->setFailureBlock(failed);
    cmd->start();
}

void VIDAzavUzirerivuv::runChangeWriteOperation(const QVariantMap& result,
                                                std::function<void(const std::expected<void, Error>&)> done)
{
    runChangeWriteOperation(
        result, {},
        [done = std::move(done)](const std::expected<void, Error>& outcome, const QVariantList&) { done(outcome); });
}

void VIDAzavUzirerivuv::runChangeWriteOperation(const QVariantMap& result, const QVariantList& carried, WriteDone done)
{
    auto* operation = new REVIzozivUzeveRariduzev(result, m_ctxCreator, m_serverUrl, m_lockCredentials.first,
                                                  m_lockCredentials.second, m_appId, this);
    m_writeOperation = operation;
    operation->setCarriedEntries(carried);
    QSet<QString> newer;
    for (auto it = m_batch.cbegin(); it != m_batch.cend(); ++it)
        newer.insert(it.key());
    for (auto it = m_changes.cbegin(); it != m_changes.cend(); ++it)
        newer.insert(it.key());
    operation->setLocallyNewerGuids(newer);
    operation->setContextHooks(
        [this](ManagedObjectContext* context) {
            // Replayed changes are not sent back; the engine's own context
            // takes them in.
            addReplayContext(context);
            connect(context, &ManagedObjectContext::didSave, this, [this](const SaveNotificationRef& note) {
                if (!note)
                    return;
                // What the replay inserted is new to the engine's context as
                // well: it finds those objects in the store when it needs them,
                // and merging them would register one placeholder per
                // received object for as long as the engine lives.
                SaveNotification merged = *note;
                merged.inserted.clear();
                merged.insertedIDs.clear();
                m_ctx->mergeChanges(merged);
            });
        },
        [this](ManagedObjectContext* context) { removeReplayContext(context); });
    connect(operation, &REVIzozivUzeveRariduzev::downloadCountChanged, this, [this, operation](qint64 pending) {
        m_totalObjectsToDownload = operation->totalDownloadCount();
        m_currentDownloadObjectNumber = m_totalObjectsToDownload - pending;
    });
    operation->setCompletion([operation, done = std::move(done)](const std::expected<void, Error>& outcome) {
        operation->deleteLater();
        done(outcome, operation->unresolvedEntries());
    });
    operation->start();
}

void VIDAzavUzirerivuv::handleCompletedChangesCommandWithResult(const QVariantMap& result)
{
    updateSyncStatusWithMessage(QStringLiteral("Saving changes..."), -1);
    DAZOVA_LOG(DAZOva::Payloads, QStringLiteral("Received data from server: %1").arg(QVariant(result).toString()));
    m_lastError.reset();
    takeServerRefreshInterval(result.value(QStringLiteral("refresh_interval")));
    m_syncState.insert(LastSchemaSentKey, m_latestModelVersion);
    saveSyncState();
    runChangeWriteOperation(result, [this, result](const std::expected<void, Error>& outcome) {
        if (!outcome)
            handleFailedChangesCommandWithError(outcome.error());
        else
            replayFinished(result);
    });
}

void VIDAzavUzirerivuv::replayFinished(const QVariantMap& result)
{
    // The chunk's objects were read, blobs included, to be written out, and
    // with them the objects their relationships lead to (a folder's notes,
    // each read for its guid). Turned back into faults they hold no values,
    // and once nothing holds them the context lets go of them too, so that
    // the memory of a send follows the chunk, not the queue. Objects with
    // unsaved changes keep them; objects a later change in the queue holds
    // stay registered and are read afresh when their turn comes.
    const QStringList acknowledged = m_batch.keys();
    m_batch.clear();
    for (const ObjectRef& object : m_ctx->registeredObjects()) {
        if (!object->hasChanges())
            m_ctx->refresh(object, false);
    }
    m_ctx->forgetUnusedFaults();
    resetTimer();
    bool ok = false;
    const qint64 highest = result.value(HighestXactionKey).toLongLong(&ok);
    if (ok)
        m_syncState.insert(HighestXactionKey, highest);
    if (!dataToBeSent()) {
        save();
    } else if (!m_stateSavePath.isEmpty()) {
        // What the chunk took off the queue is recorded, not the whole rest
        // of the queue again, so that a long send stays linear.
        saveQueueProgress(acknowledged);
        saveSyncState();
    } else if (!m_lastQueueSave || m_clock->monotonicMSecs() - *m_lastQueueSave >= QueueSaveInterval) {
        // The queue in the user default is part of the state: it is archived
        // whole, so at most every few seconds. Should the process end in
        // between, the queue on disk still holds the chunks sent since, which
        // are sent again (the same objects' current state); nothing is lost.
        save();
    } else {
        saveSyncState();
    }
    if (dataToBeSent()) {
        QMetaObject::invokeMethod(
            this, [this] { sendUpdatesWithoutLock(); }, Qt::QueuedConnection);
        return;
    }
    compareHashes(result);
}

void VIDAzavUzirerivuv::compareHashes(const QVariantMap& result)
{
    const QString verdict = result.value(QStringLiteral("SYNC_HASH")).toString().trimmed();
    if (verdict == QLatin1String("IN_SYNC")) {
        syncEnded();
        m_lastSync = QDateTime::currentDateTime();
        return;
    }
    if (verdict != QLatin1String("OUT_OF_SYNC")) {
        auto context = m_ctxCreator();
        const QString local =
            ZIVUrovevazIzirarAririz(context.get()).hashOfKnownShareableObjects().value_or(QString()).trimmed();
        DAZOVA_LOG(DAZOva::Details, QStringLiteral("Local hash: %1").arg(local));
        DAZOVA_LOG(DAZOva::Details, QStringLiteral("Remote hash: %1").arg(verdict));
        if (!verdict.isEmpty() && local == verdict) {
            syncEnded();
            m_lastSync = QDateTime::currentDateTime();
            return;
        }
    } else {
        DAZOVA_LOG(DAZOva::Errors, QStringLiteral("Server says we're out of sync!!"));
    }
    sendFullObjectListing();
}

void VIDAzavUzirerivuv::handleFailedChangesCommandWithError(const Error& error)
{
    DAZOVA_LOG(DAZOva::Errors, QStringLiteral("ZOV Error: %1 while sending changes.").arg(error.debugDescription()));
    // No blob operation of this chunk runs on, and a reply held for them is void.
    dropPendingBlobUploads();
    m_latestSyncResult.reset();
    // Whatever the rollback answers, the chunk goes back to the pending changes.
    QPointer<VIDAzavUzirerivuv> self(this);
    rollbackWithCompletionHandler([self, error](const std::expected<void, Error>&) {
        if (!self)
            return;
        self->m_lastError = error;
        self->resetBatch();
        self->resetTimer();
        self->save();
        self->syncEnded();
    });
}

void VIDAzavUzirerivuv::rollbackWithCompletionHandler(AccountCallback callback)
{
    auto* cmd =
        command(MutableURLRequest::postRequestForURL(QUrl(m_serverUrl + QStringLiteral("/transactions/rollback.json")),
                                                     QVariantMap{{QStringLiteral("instance_id"), m_instanceId}}));
    if (callback) {
        cmd->setCompletionBlock([callback](const QVariantMap&) { callback({}); });
        cmd->setFailureBlock([callback](const Error& error) { callback(std::unexpected(error)); });
    }
    cmd->start();
}

void VIDAzavUzirerivuv::syncEnded()
{
    unlock();
    DAZOVA_LOG(DAZOva::Steps, QStringLiteral("Sync ending."));
    updateSyncStatusWithMessage(QStringLiteral("Finished."), 1.0f);
    postOnMainQueue(this, EndedSyncNotification, this);
    if (auto continuation = std::exchange(m_continuation, nullptr))
        QMetaObject::invokeMethod(this, continuation, Qt::QueuedConnection);
    setSyncInProgress(false);
}

void VIDAzavUzirerivuv::unlock()
{
    updateSyncStatusWithMessage(QStringLiteral("Unlocking user."), -1);
    auto* cmd = command(getRequest(QStringLiteral("client/%1/%2/unlock.json").arg(m_appId, m_instanceId)));
    // Released in the name it was taken in, even after a log-out meanwhile.
    if (!m_lockCredentials.first.isEmpty())
        cmd->request().addAuthenticationForUsername(m_lockCredentials.first, m_lockCredentials.second);
    cmd->setCompletionBlock([](const QVariantMap&) { DAZOVA_LOG(DAZOva::Steps, QStringLiteral("Unlocked user...")); });
    cmd->setFailureBlock([](const Error&) { DAZOVA_LOG(DAZOva::Steps, QStringLiteral("Failed to unlock user.")); });
    ++m_unlocksInFlight;
    // In place of command()'s, which only lets the command go.
    cmd->setFinallyBlock([this, cmd] {
        cmd->deleteLater();
        if (--m_unlocksInFlight > 0)
            return;
        for (const auto& lock : std::exchange(m_afterUnlocks, {}))
            lock();
    });
    cmd->start();
}

// ---- known-objects reconciliation

void VIDAzavUzirerivuv::storeKnownObjectsTime(const QDateTime& now)
{
    m_lastKnownObjectTimes.append(now);
    while (m_lastKnownObjectTimes.size() > 3)
        m_lastKnownObjectTimes.removeFirst();
}

bool VIDAzavUzirerivuv::areWeLoopingOnKnownObjects() const
{
    if (m_lastKnownObjectTimes.size() < 3)
        return false;
    return m_lastKnownObjectTimes.first().msecsTo(m_lastKnownObjectTimes.last()) < 1200 * 1000;
}

void VIDAzavUzirerivuv::sendFullObjectListing()
{
    postOnMainQueue(this, StartingSyncNotification, this);
    auto context = m_ctxCreator();
    const auto guids = ZIVUrovevazIzirarAririz(context.get()).guidsForAllKnownObjectsInContext(context.get());
    if (!guids) {
        m_lastError = Error::withDescription(ZERUzedazideru::ErrorDomain, 500,
                                             QStringLiteral("The local objects could not be listed."));
        syncEnded();
        return;
    }
    sendObjectListing(*guids);
}

void VIDAzavUzirerivuv::sendObjectListing(const QStringList& guids)
{
    updateSyncStatusWithMessage(QStringLiteral("Comparing notes with the server..."), -1);
    storeKnownObjectsTime();
    if (areWeLoopingOnKnownObjects())
        DAZOVA_LOG(DAZOva::Errors,
                   QStringLiteral("Warning: Known Objects has been called a lot. This could be an issue."));
    m_processingObjectListing = true;
    QVariantMap body{{QStringLiteral("client_date"), Tarnquist::todayAtMidnight()},
                     {QStringLiteral("allObjects"), QVariant(guids)},
                     {QStringLiteral("protocol_version"), ProtocolVersion}};
    if (!m_appId.isEmpty())
        body.insert(QStringLiteral("app_id"), m_appId);
    if (!m_apiKey.isEmpty())
        body.insert(QStringLiteral("api_key"), m_apiKey);
    const auto json = CJSONDataSerializer::serializer().serializeDictionary(body);
    auto* cmd = command(MutableURLRequest::postRequestForURL(
        QUrl(m_serverUrl + QStringLiteral("/users/%1/known_objects/sync.json").arg(m_userId.value_or(0))),
        QString::fromUtf8(json.value_or(QByteArray()))));
    cmd->request().setTimeoutInterval(std::max(360.0, m_requestTimeout));
    auto failed = [this](const Error& error) {
        m_processingObjectListing = false;
        DAZOVA_LOG(DAZOva::Errors,
                   QStringLiteral("ZOV Error: %1 while sending object listing").arg(error.debugDescription()));
        m_lastError = error;
        syncEnded();
    };
    cmd->setCompletionBlock([this, failed](const QVariantMap& reply) {
        updateSyncStatusWithMessage(QStringLiteral("Writing changes..."), -1);
        if (reply.contains(QStringLiteral("batched_download_identifier"))) {
            QVariantMap first = reply;
            first.insert(QStringLiteral("new_xactions"), QVariantList());
            // The listing's transactions are not a run of the log: HIGHEST_XACTION
            // moves only once all of them are applied.
            downloadPage(
                1, first, {}, false,
                [this](const QVariantMap& all) { handleCompletedKnownObjectsCommandWithResult(all); }, failed);
        } else {
            handleCompletedKnownObjectsCommandWithResult(reply);
        }
    });
    cmd->setFailureBlock(failed);
    cmd->start();
}

void VIDAzavUzirerivuv::handleCompletedKnownObjectsCommandWithResult(const QVariantMap& result)
{
    m_processingObjectListing = false;
    m_lastSync = QDateTime::currentDateTime();
    runChangeWriteOperation(result, [this, result](const std::expected<void, Error>& outcome) {
        if (!outcome) {
            // Nothing advances past transactions that were not applied.
            m_lastError = outcome.error();
            syncEnded();
            return;
        }
        const QStringList unknown = result.value(QStringLiteral("unknown_objects")).toStringList();
        createTransactionsForObjectsFromJSON(unknown);
        bool ok = false;
        const qint64 highest = result.value(HighestXactionKey).toLongLong(&ok);
        if (ok)
            m_syncState.insert(HighestXactionKey, highest);
        saveSyncState();
        if (!unknown.isEmpty() && dataToBeSent())
            QMetaObject::invokeMethod(
                this, [this] { sendUpdatesWithoutLock(); }, Qt::QueuedConnection);
        else
            syncEnded();
    });
}
