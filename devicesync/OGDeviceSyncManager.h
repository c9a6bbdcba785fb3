#pragma once

#include "BLIP/Network/BLIP/BLIPConnectionDelegate.h"
#include "devicesync/OGSyncableDeviceLocator.h"
#include "platform/core/Error.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <expected>
#include <functional>
#include <memory>

class BLIPConnection;
class BLIPRequest;
class BLIPResponse;

// The process-wide owner of device sync: the pairing state, the library's
// changes collected as events, the queue file that keeps them across
// launches, and the session that pushes them to the paired companion over
// BLIP. Lives on the main thread; every member is called there.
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

    struct Private;
    std::unique_ptr<Private> d;
};
