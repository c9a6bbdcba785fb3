/*
 * Builds and tears down the sync engine and keeps what outlasts a single cycle: the persisted
 * state, the pending transactions, the poll timer and the status a host observes. The constructor
 * reads the state before it makes the context, then hooks the engine up to saves and to blob
 * transfer progress. A later load() merges the stored queue into the changes already pending, and
 * save() writes queue and state back. Tracking runs through m_saveFeed, which the save observer
 * shares with the engine, so a save on another thread never depends on the engine's lifetime. The
 * timer stays unarmed until start() clears m_wantsToSleep.
 */
#include "DravikSync/Sync/VIDAzavUzirerivuv.h"

#include "DravikSync/Sync/DEDUrudOruzirod.h"
#include "DravikSync/Sync/REVIzozivUzeveRariduzev.h"
#include "DravikSync/Sync/RIZOvudazIvoderezaz.h"
#include "DravikSync/Sync/VUZAdidEdozuduvar.h"
#include "DravikSync/TarnquistLib/DAZOva.h"
#include "DravikSync/TarnquistLib/RandomNumbers.h"
#include "platform/core/KeyedArchive.h"
#include "platform/core/OGException.h"
#include "platform/core/PropertyList.h"
#include "platform/core/SharedInstance.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityDescription.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QUuid>

namespace {

// Its timers live on the main thread's event loop: it ends with the other
// shared services, before the application object.
constinit SharedInstance<VIDAzavUzirerivuv> globalEngine;

} // namespace

// The check comes before the creation so that a second caller hears of it through the exception,
// instead of receiving an engine that was set up with another server URL and creator.
VIDAzavUzirerivuv& VIDAzavUzirerivuv::globalInstanceWithServerURL(const QString& serverUrl, ContextCreator creator)
{
    if (globalEngine.existing())
        throw OGException(
            AlreadyInitializedException,
            QStringLiteral("The SyncController has already been initialized and may not be initialized again. "
                           "Use +globalInstance to get the current instance."));
    return *globalEngine.get([&] { return std::make_unique<VIDAzavUzirerivuv>(serverUrl, std::move(creator)); });
}

VIDAzavUzirerivuv& VIDAzavUzirerivuv::globalInstance()
{
    // Only looks the engine up: a caller that comes too early gets an exception, never an engine
    // made without a URL.
    VIDAzavUzirerivuv* engine = globalEngine.existing();
    if (!engine)
        throw OGException(
            OGException::InternalInconsistencyException,
            QStringLiteral("SyncController has not been initialized.  Call -globalInstanceWithContextCreator first!"));
    return *engine;
}

void VIDAzavUzirerivuv::resetGlobalInstanceForTesting()
{
    globalEngine.reset();
}

VIDAzavUzirerivuv::VIDAzavUzirerivuv(const QString& serverUrl, ContextCreator creator, QObject* parent)
    : QObject(parent), m_serverUrl(serverUrl), m_appId(UserDefaults::ApplicationDomain),
      m_ctxCreator(std::move(creator))
{
    // Checked here because the creator is called further down, where an empty function would throw
    // std::bad_function_call instead.
    if (!m_ctxCreator)
        throw OGException(OGException::InvalidArgumentException,
                          QStringLiteral("The sync engine needs a context creator."));
    Tarnquist::seedRandomNumberGenerator();
    // No path is set yet: the user default (or the legacy keys) is read.
    loadSyncState();
    // Request paths can then be joined with one slash of their own: a URL ending in two slashes
    // loses both.
    while (m_serverUrl.endsWith(u'/'))
        m_serverUrl.chop(1);
    // The creator may answer null. The engine is still built then, but the feed's coordinator and
    // own context stay null and no entities are logged.
    m_ctx = m_ctxCreator();
    enableObserving();
    if (m_ctx) {
        m_saveFeed->coordinator = m_ctx->coordinator().get();
        m_saveFeed->ownContext = m_ctx.get();
    }
    // Set before the observer is registered, so the first save it hears already finds the engine.
    // The observer's lambda captures the shared feed and not this, which keeps the feed alive for
    // a save still running while the engine is destroyed.
    m_saveFeed->engine = this;
    m_saveObserver = objectstore::ManagedObjectContext::addDidSaveObserver(
        [feed = m_saveFeed](const objectstore::SaveNotificationRef& note) { dataChanged(feed, note); });
    // A fresh identifier is only the fallback: it also replaces what loadSyncState put in
    // m_instanceId, so the stored one is read again right after. That read covers the legacy keys
    // too, for which loadSyncState returns before it reaches the identifier. A new identifier
    // reaches the stored state with the next save().
    m_instanceId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (const QVariant stored = m_syncState.value(InstanceIdentifierKey);
        stored.isValid() && !stored.toString().isEmpty())
        m_instanceId = stored.toString();
    DAZOVA_LOG(DAZOva::Steps, QStringLiteral("Dravik Sync System initialized."));
    logSyncableEntities();

    // Progress of blob transfers, turned into status texts.
    auto& center = NotificationCenter::defaultCenter();
    m_uploadProgressObserver =
        center.addObserver(DEDUrudOruzirod::DidUploadDataNotification, nullptr, [this](const Notification& note) {
            // Moves the work to the engine's thread, whichever thread posted the notification. The
            // user info is captured by value because the notification may be gone when a queued
            // call runs. The counter starts at 0, hence the + 1: the first of three objects reads
            // 1/3.
            QMetaObject::invokeMethod(this, [this, info = note.userInfo] {
                setSyncStatusMessage(
                    QStringLiteral("Uploading object %1/%2 (%3/%4)...")
                        .arg(m_currentUploadObjectNumber + 1)
                        .arg(m_totalObjectsToUpload)
                        .arg(formatByteCount(info.value(DEDUrudOruzirod::BytesUploadedKey).toLongLong()),
                             formatByteCount(info.value(DEDUrudOruzirod::TotalBytesKey).toLongLong())));
            });
        });
    m_downloadProgressObserver =
        center.addObserver(VUZAdidEdozuduvar::DidDownloadDataNotification, nullptr, [this](const Notification& note) {
            QMetaObject::invokeMethod(this, [this, info = note.userInfo] {
                setSyncStatusMessage(
                    QStringLiteral("Downloading object %1/%2 (%3/%4)...")
                        .arg(m_currentDownloadObjectNumber + 1)
                        .arg(m_totalObjectsToDownload)
                        .arg(formatByteCount(info.value(VUZAdidEdozuduvar::BytesDownloadedKey).toLongLong()),
                             formatByteCount(info.value(VUZAdidEdozuduvar::TotalBytesKey).toLongLong())));
            });
        });
}

VIDAzavUzirerivuv::~VIDAzavUzirerivuv()
{
    // A save running its observers on another thread now leaves the engine alone.
    {
        QMutexLocker lock(&m_saveFeed->mutex);
        m_saveFeed->engine = nullptr;
    }
    // Its context leaves the replay set, which must still be there.
    delete m_writeOperation.data();
    m_saveObserver.reset();
    // Both progress callbacks and the timer's callback capture this, so they are let go while the
    // engine's members still exist.
    m_uploadProgressObserver.reset();
    m_downloadProgressObserver.reset();
    m_pollTimer.reset();
    DAZOVA_LOG(DAZOva::Steps, QStringLiteral("Sync engine deallocated."));
}

void VIDAzavUzirerivuv::logSyncableEntities()
{
    DAZOVA_LOG(DAZOva::Steps, QStringLiteral("Syncable entities detected:"));
    // Returns early when the level is not logged, which spares the walk through the model.
    if (!m_ctx || !DAZOva::sharedInstance().isLoggingEnabledOfType(DAZOva::Steps))
        return;
    for (const auto* entity : RIZOvudazIvoderezaz::syncableEntityTypesInCtx(m_ctx.get()))
        DAZOva::sharedInstance().logMessageAtLevel(DAZOva::Steps, QStringLiteral("\t") + entity->name());
}

void VIDAzavUzirerivuv::setLogLevel(int level)
{
    // The level changes first, so the lines below are already filtered by the new one. The
    // entities are listed again because the constructor's listing is skipped while this kind of
    // logging is off.
    DAZOva::sharedInstance().setLogLevel(level);
    DAZOVA_LOG(DAZOva::Steps, QStringLiteral("Dravik Sync Logging set to: %1").arg(level));
    logSyncableEntities();
}

int VIDAzavUzirerivuv::logLevel() const
{
    return DAZOva::sharedInstance().logLevel();
}

bool VIDAzavUzirerivuv::takeServerRefreshInterval(const QVariant& value)
{
    bool ok = false;
    const float seconds = value.toFloat(&ok);
    // Written as a negated comparison so that NaN is refused as well, since it compares false with
    // everything. Thus 30 is taken, while 0, -5 and text that is no number leave the interval
    // alone. A running timer keeps its old interval until resetTimer.
    if (!ok || !(seconds > 0))
        return false;
    m_refreshInterval = seconds;
    return true;
}

// ---- persisted state

qint64 VIDAzavUzirerivuv::highestXaction() const
{
    bool ok = false;
    // A missing or unreadable value gives -1, the same number loadSyncState stores in a state that
    // has none.
    const qint64 value = m_syncState.value(HighestXactionKey).toLongLong(&ok);
    return ok ? value : -1;
}

bool VIDAzavUzirerivuv::loadLegacyDefaults()
{
    auto& defaults = UserDefaults::standardUserDefaults();
    // This one key decides whether legacy defaults exist; without it the other two are not looked
    // at. Each key found is moved, so its value is in m_syncState afterwards and no longer in the
    // defaults.
    if (!defaults.persistentContains(HighestXactionKey))
        return false;
    for (const QString& key : {HighestXactionKey, InstanceIdentifierKey, TransactionQueueKey}) {
        if (!defaults.persistentContains(key))
            continue;
        m_syncState.insert(key, defaults.objectForKey(key));
        defaults.removeObject(key);
    }
    return true;
}

void VIDAzavUzirerivuv::loadSyncState()
{
    // The state in memory is replaced, not merged. The sources are tried in a fixed order: legacy
    // keys first, then the state file if a path is set, and the user default only without a path.
    m_syncState.clear();
    if (loadLegacyDefaults())
        return;
    if (!m_stateSavePath.isEmpty()) {
        DAZOVA_LOG(DAZOva::Details, QStringLiteral("Loading state from: %1").arg(m_stateSavePath));
        if (QFileInfo::exists(m_stateSavePath)) {
            const auto read = PropertyList::readFile(m_stateSavePath);
            // A file that does not read as a dictionary is left where it is
            // (the next save replaces it); the state starts empty and usable.
            if (read && read->typeId() == QMetaType::QVariantMap)
                m_syncState = read->toMap();
            else
                DAZOVA_LOG(DAZOva::Errors,
                           QStringLiteral("The sync state at %1 could not be read; starting from an empty state.")
                               .arg(m_stateSavePath));
        }
    } else {
        auto& defaults = UserDefaults::standardUserDefaults();
        if (defaults.persistentContains(StateDefaultsKey))
            m_syncState = defaults.dictionaryForKey(StateDefaultsKey);
    }
    // An empty or missing identifier does not overwrite the one the engine already has.
    if (const QVariant stored = m_syncState.value(InstanceIdentifierKey);
        stored.isValid() && !stored.toString().isEmpty())
        m_instanceId = stored.toString();
    if (!m_syncState.contains(HighestXactionKey))
        m_syncState.insert(HighestXactionKey, qint64(-1));
}

void VIDAzavUzirerivuv::load()
{
    loadSyncState();
    const QVariant lastSync = m_syncState.value(LastSyncKey);
    // Only a real date is accepted; any other type leaves m_lastSync invalid, and save() then does
    // not write it.
    m_lastSync = lastSync.typeId() == QMetaType::QDateTime ? lastSync.toDateTime() : QDateTime();
    if (const QVariant stored = m_syncState.value(InstanceIdentifierKey);
        stored.isValid() && !stored.toString().isEmpty())
        m_instanceId = stored.toString();
    ChangeMap stored;
    bool movedOut = false;
    // The state's own queue: an earlier version's, or (an archive of an empty
    // dictionary) the sign that the queue is in the queue file.
    ChangeMap inState;
    const QVariant queue = m_syncState.value(TransactionQueueKey);
    if (queue.isValid()) {
        const auto root = KeyedArchive::unarchive(queue.toByteArray());
        if (root && root->typeId() == QMetaType::QVariantMap)
            inState = unarchiveTransactions(root->toMap());
        else
            DAZOVA_LOG(DAZOva::Errors, QStringLiteral("The saved transaction queue could not be read."));
    }
    // From here the queue's source is chosen: a readable queue file wins over a copy in the state,
    // and the copy is used only when there is no such file. The missing key must be tested first,
    // or a queue discarded by a reset would come back from the file.
    if (!m_stateSavePath.isEmpty() && !queue.isValid()) {
        // No queue in the state: none was ever saved, or resetting the sync
        // state removed it, and with it whatever the queue file still holds.
        if (QFile::exists(queueFilePath()))
            QFile::remove(queueFilePath());
    } else if (auto fromFile = readQueueFile()) {
        stored = std::move(*fromFile);
        // An earlier version's copy left by a move that did not finish.
        movedOut = !inState.isEmpty();
    } else {
        stored = std::move(inState);
        movedOut = !m_stateSavePath.isEmpty() && !stored.isEmpty();
    }
    DAZOVA_LOG(DAZOva::Steps, QStringLiteral("Loaded %1 saved transactions.").arg(stored.size()));
    // A change pending now is newer than the stored one for the same guid.
    for (auto it = m_changes.cbegin(); it != m_changes.cend(); ++it)
        stored.insert(it.key(), it.value());
    // Insertion replaces equal keys, so stored A and B with pending B and C end as the stored A
    // and the pending B and C.
    m_changes = std::move(stored);
    // A queue of an earlier version moves to the queue file at once, so that
    // the state file written after each chunk no longer carries it.
    if (movedOut)
        save();
}

void VIDAzavUzirerivuv::save()
{
    DAZOVA_LOG(DAZOva::Steps, QStringLiteral("Saving sync state..."));
    // Taken before writing and whatever its outcome, as the start of the spacing between queue
    // saves.
    m_lastQueueSave = m_clock->monotonicMSecs();
    if (!m_stateSavePath.isEmpty()) {
        // Once the queue file holds the queue, the state says so (in place of
        // an earlier version's copy, which stays until then).
        writeQueueFile();
    } else {
        // Without a state file the queue travels inside the state as an archive of guid to
        // archived transaction. If archiving fails, the key keeps its previous value, so the older
        // queue is not wiped.
        QVariantMap archived;
        for (auto it = m_changes.cbegin(); it != m_changes.cend(); ++it)
            archived.insert(it.key(), QVariant::fromValue(it.value()->archivedObject()));
        if (const auto archive = KeyedArchive::archive(archived))
            m_syncState.insert(TransactionQueueKey, *archive);
        else
            DAZOVA_LOG(DAZOva::Errors, QStringLiteral("The pending transactions could not be archived: %1")
                                           .arg(archive.error().debugDescription()));
    }
    // An invalid date leaves the stored one in place. UTC keeps the value independent of the
    // machine's time zone.
    if (m_lastSync.isValid())
        m_syncState.insert(LastSyncKey, m_lastSync.toUTC());
    if (!m_instanceId.isEmpty())
        m_syncState.insert(InstanceIdentifierKey, m_instanceId);
    DAZOVA_LOG(DAZOva::Steps, QStringLiteral("Saved state with identifier: %1").arg(m_instanceId));
    // Comes last, because the steps above only change m_syncState in memory.
    saveSyncState();
}

void VIDAzavUzirerivuv::saveSyncState()
{
    // Writes m_syncState as it stands; the queue, sync date and identifier are refreshed only by
    // save(). A failed file write is logged and not reported to the caller, while the state in
    // memory stays for the next attempt.
    if (!m_stateSavePath.isEmpty()) {
        DAZOVA_LOG(DAZOva::Details, QStringLiteral("Saving state to: %1").arg(m_stateSavePath));
        if (auto written = PropertyList::writeFile(m_stateSavePath, m_syncState, PropertyList::Format::XML); !written)
            DAZOVA_LOG(
                DAZOva::Errors,
                QStringLiteral("The sync state could not be written: %1").arg(written.error().debugDescription()));
    } else {
        UserDefaults::standardUserDefaults().setObject(StateDefaultsKey, m_syncState);
    }
}

// ---- tracking switch

void VIDAzavUzirerivuv::enableObserving()
{
    DAZOVA_LOG(DAZOva::Steps, QStringLiteral("Observing enabled."));
    // The flag is atomic because the save observer reads it on whichever thread saves.
    m_saveFeed->observing = true;
}

void VIDAzavUzirerivuv::disableObserving()
{
    DAZOVA_LOG(DAZOva::Steps, QStringLiteral("Observing disabled."));
    m_saveFeed->observing = false;
}

bool VIDAzavUzirerivuv::observing() const
{
    return m_saveFeed->observing;
}

// ---- poll timer

void VIDAzavUzirerivuv::resetTimerWithInterval(double seconds)
{
    // Stopping comes before the sleep check, so a sleeping engine is also left without an armed
    // timer. Seconds become whole milliseconds: 60 gives 60000, while 0.0004 would truncate to 0
    // and is raised to 1.
    if (m_pollTimer)
        m_pollTimer->stop();
    if (m_wantsToSleep)
        return;
    if (!m_pollTimer)
        m_pollTimer = m_clock->createTimer(Clock::TimerKind::Repeating, this,
                                           [this] { autoSendUpdatesIfNotIdle(m_pollTimer.get()); });
    // Never a zero interval: that would run cycles back to back.
    m_pollTimer->start(std::max<qint64>(1, qint64(seconds * 1000.0)));
}

void VIDAzavUzirerivuv::resetTimer()
{
    resetTimerWithInterval(m_refreshInterval);
}

void VIDAzavUzirerivuv::start()
{
    // Must be cleared before resetTimer, which arms nothing while the flag is set, as it is in a
    // new engine.
    m_wantsToSleep = false;
    resetTimer();
}

void VIDAzavUzirerivuv::cancel()
{
    // Stopping the timer alone would not last, since a cycle that is still running may call
    // resetTimer; the flag turns such calls into no-ops until start().
    m_wantsToSleep = true;
    if (m_pollTimer)
        m_pollTimer->stop();
}

void VIDAzavUzirerivuv::autoSendUpdatesIfNotIdle(Timer* timer)
{
    sendUpdates(timer);
}

void VIDAzavUzirerivuv::setClock(std::shared_ptr<Clock> clock)
{
    // Both values are read from the timer, so they must be taken before it is destroyed. The timer
    // belongs to the old clock, and resetTimerWithInterval makes a new one on the new clock. The
    // wait starts over in full: a 60 second timer with 10 seconds left waits 60 again.
    const bool armed = timerArmed();
    const double interval = timerInterval();
    m_pollTimer.reset();
    m_clock = clock ? std::move(clock) : Clock::system();
    // Monotonic times of two clocks cannot be compared, so the time of the last queue save is
    // forgotten.
    m_lastQueueSave.reset();
    if (armed)
        resetTimerWithInterval(interval);
}

// ---- status

void VIDAzavUzirerivuv::setSyncInProgress(bool inProgress)
{
    if (m_syncInProgress == inProgress)
        return;
    // Stored before the signal, so that a slot reading syncInProgress() sees the new value.
    m_syncInProgress = inProgress;
    emit syncInProgressChanged(inProgress);
}

QString VIDAzavUzirerivuv::currentOperation() const
{
    // The lock covers making the returned copy, so the text cannot change halfway through on
    // another thread.
    QMutexLocker lock(&m_operationMutex);
    return m_currentOperation;
}

void VIDAzavUzirerivuv::setSyncStatusMessage(const QString& message)
{
    {
        // The lock ends with this block, before the signal. QMutex is not recursive, so a directly
        // connected slot that calls currentOperation() would otherwise deadlock.
        QMutexLocker lock(&m_operationMutex);
        if (m_currentOperation == message)
            return;
        m_currentOperation = message;
    }
    emit currentOperationChanged(message);
}

void VIDAzavUzirerivuv::updateSyncStatusWithMessage(const QString& message, float percentage)
{
    // The text goes out first, so a slot of currentOperationChanged still reads the previous
    // fraction.
    setSyncStatusMessage(message);
    if (percentage >= 0 && percentage != m_percentSyncComplete) {
        m_percentSyncComplete = percentage;
        emit percentSyncCompleteChanged(percentage);
    }
    DAZOVA_LOG(DAZOva::Details, QString::number(m_percentSyncComplete, 'f', 6));
}

// Below 1024 the count is printed exactly, above it in the largest fitting unit with one decimal
// under 10 and none from there on: 1536 gives 1.5 KB, 10240 gives 10 KB and 1048576 gives 1.0 MB.
QString VIDAzavUzirerivuv::formatByteCount(qint64 bytes)
{
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024)
        return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
    double value = bytes / 1024.0;
    int unit = 0;
    // The bound on unit keeps the index inside the table: anything larger stays in TB, as in 2048
    // TB.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', value < 10 ? 1 : 0), QLatin1String(units[unit]));
}
