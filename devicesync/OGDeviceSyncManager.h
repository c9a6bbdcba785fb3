#pragma once

#include "BLIP/Network/BLIP/BLIPConnectionDelegate.h"
#include "devicesync/OGDeviceSyncEvent.h"
#include "devicesync/OGDeviceSyncQueueFile.h"
#include "devicesync/OGDeviceSyncSession.h"
#include "devicesync/OGSyncableDeviceLocator.h"
#include "platform/core/Clock.h"
#include "platform/core/Error.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <expected>
#include <functional>
#include <memory>

namespace objectstore {
class ManagedObjectID;
} // namespace objectstore

class BLIPConnection;
class BLIPRequest;

// The process-wide owner of device sync, and the face everything else calls:
// the pairing state, the connection to the paired companion, the library's
// changes collected as events, the queue file that keeps them across launches
// (OGDeviceSyncQueueFile) and the session that pushes them to the companion
// over BLIP (OGDeviceSyncSession). Lives on the main thread; every member is
// called there.
class OGDeviceSyncManager : public QObject, public OGSyncableDeviceLocatorDelegate, public BLIPConnectionDelegate
{
    Q_OBJECT
public:
    ~OGDeviceSyncManager() override;

    static OGDeviceSyncManager* sharedManager();
    // Shuts the shared manager down and forgets it; the next sharedManager() makes a new one.
    static void resetSharedManagerForTesting();
    static bool isEnabled();

    // Reads the queue file, starts capturing saves and looks for the paired device.
    void performPerLaunchActions();
    // The termination steps: the interrupted session's events return, the
    // queue file is written (or removed when unpaired), capture stops.
    void shutdown();

    bool isPairedWithDevice() const;
    QString pairedDeviceName() const;
    QString pairedDeviceID() const;
    void pairedWithDeviceID(const QString& deviceID, const QString& deviceName);
    void deviceWasUnpaired();

    void startLocating();
    void setDeviceLocator(std::unique_ptr<OGSyncableDeviceLocator> locator);
    OGSyncableDeviceLocator* deviceLocator() const;

    bool connected() const;
    QDateTime lastSyncDate() const;
    // Changes the device refused three sessions running; they no longer hold up later sessions.
    int setAsideCount() const;

    // Queues a full resend; when `sender` is this manager and a connection is
    // open, a session starts too.
    void performDeviceReset(QObject* sender);
    void resetSyncState();
    QString debugPrint() const;

    // Diagnostics, as debugPrint shows them: the session's events, those
    // released but not sent, those held while a change is in flight, and the
    // changes awaiting their acknowledgement. preQueueCount: changes
    // collected for the next session.
    qsizetype snapshotCount() const;
    qsizetype queueDepth() const;
    qsizetype suspendedCount() const;
    qsizetype pendingACKCount() const;
    qsizetype preQueueCount() const;
    // The path of the queue file (".DeviceSyncEvents.queue" in the data folder).
    QString eventQueueFilePath() const;

    // How long a request may go unanswered before the session counts as
    // failed and the connection is closed; 120 s unless set.
    static void setReplyTimeout(int milliseconds);
    static int replyTimeout();
    // The clock the reply time-out and the queue file's delay run on: the
    // system's, or in tests a manual one. A wait under way starts again on it.
    void setClock(std::shared_ptr<Clock> clock);
    // Sync connections refuse incoming messages larger than this.
    static constexpr qint64 MaxIncomingMessageSize = 32 * 1024 * 1024;
    // A change the device refuses in this many sessions running is set aside.
    static constexpr int RefusalsBeforeSettingAside = OGDeviceSyncSession::RefusalsBeforeSettingAside;
    // The queue file follows changes within this delay.
    static constexpr int QueueFileWriteDelayMs = OGDeviceSyncQueueFile::WriteDelayMs;
    // A full resend is queued in slices of about this long.
    static constexpr int ResetSliceMs = 10;

    // Saves the window's context before a session; the application fills it.
    using SaveBeforeSyncHook = std::function<std::expected<void, Error>()>;
    static void setSaveBeforeSyncHook(SaveBeforeSyncHook hook);

    // OGSyncableDeviceLocatorDelegate
    void didLocateDevice(const OGResolvedDeviceService& service) override;
    void didLoseDevice(const OGResolvedDeviceService& service) override;

    // BLIPConnectionDelegate
    void connectionDidOpen(TCPConnection* connection) override;
    void connectionFailedToOpen(TCPConnection* connection, const Error& error) override;
    void connectionDidClose(TCPConnection* connection) override;
    bool connectionReceivedRequest(BLIPConnection* connection, BLIPRequest* request) override;

signals:
    void connectedChanged(bool connected);
    void lastSyncDateChanged(const QDateTime& date);
    void setAsideCountChanged(int count);

private:
    OGDeviceSyncManager();

    bool ensureSyncContext();
    void startup();
    void drainCapturedEvents();
    // `edited`: the objects changed (saves, sort orders), rather than being
    // found missing on the device.
    void capture(const QList<OGDeviceSyncEvent>& events, bool edited);
    // Queues the items the device's list (a keyed archive of a set of uuids)
    // lacks, in steps, then starts the session.
    void reconcileThenSync(const QByteArray& body);
    void reconcileItems(const QSet<QString>& known);
    void reconcileBlobs(const QList<objectstore::ManagedObjectID>& missing);
    // Queues the next slice of a full resend (all of it when `finish`).
    void continueDeviceReset(bool finish);

    // Saves, collects what the save captured and, when connected, starts a session.
    void startSync();

    void readQueueFile();
    // The queue file follows the queue within its delay (once started), or now.
    void scheduleQueueFileWrite();
    void writeQueueFileNow();

    void cleanupConnection();
    void dropConnection();

    struct Private;
    std::unique_ptr<Private> d;
};
