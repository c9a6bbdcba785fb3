#include "devicesync/OGDeviceSyncManager.h"

#include "foundation/OGDebugRuntime.h"

struct OGDeviceSyncManager::Private
{
    std::unique_ptr<OGSyncableDeviceLocator> locator;
    bool connected = false;
    QDateTime lastSyncDate;
};

namespace {
OGDeviceSyncManager* g_sharedManager = nullptr;
OGDeviceSyncManager::SaveBeforeSyncHook g_saveHook;
} // namespace

OGDeviceSyncManager::OGDeviceSyncManager()
    : d(std::make_unique<Private>())
{
    d->locator = OGMakeDefaultDeviceLocator();
    d->locator->setDelegate(this);
}

OGDeviceSyncManager::~OGDeviceSyncManager() = default;

OGDeviceSyncManager* OGDeviceSyncManager::sharedManager()
{
    if (!g_sharedManager)
        g_sharedManager = new OGDeviceSyncManager;
    return g_sharedManager;
}

void OGDeviceSyncManager::resetSharedManagerForTesting()
{
    if (g_sharedManager)
        g_sharedManager->shutdown();
    delete g_sharedManager;
    g_sharedManager = nullptr;
}

bool OGDeviceSyncManager::isEnabled()
{
    return OGDebugRuntime::sharedRuntime().deviceSyncEnabled();
}

void OGDeviceSyncManager::performPerLaunchActions() {}
void OGDeviceSyncManager::shutdown() {}
bool OGDeviceSyncManager::isPairedWithDevice() const { return false; }
QString OGDeviceSyncManager::pairedDeviceName() const { return {}; }
QString OGDeviceSyncManager::pairedDeviceID() const { return {}; }
void OGDeviceSyncManager::pairedWithDeviceID(const QString&, const QString&) {}
void OGDeviceSyncManager::deviceWasUnpaired() {}
void OGDeviceSyncManager::startLocating() {}

void OGDeviceSyncManager::setDeviceLocator(std::unique_ptr<OGSyncableDeviceLocator> locator)
{
    d->locator = std::move(locator);
    if (d->locator)
        d->locator->setDelegate(this);
}

OGSyncableDeviceLocator* OGDeviceSyncManager::deviceLocator() const { return d->locator.get(); }
bool OGDeviceSyncManager::connected() const { return d->connected; }
QDateTime OGDeviceSyncManager::lastSyncDate() const { return d->lastSyncDate; }
int OGDeviceSyncManager::setAsideCount() const { return 0; }
void OGDeviceSyncManager::performDeviceReset(QObject*) {}
void OGDeviceSyncManager::resetSyncState() {}
QString OGDeviceSyncManager::debugPrint() const { return {}; }
void OGDeviceSyncManager::setSaveBeforeSyncHook(SaveBeforeSyncHook hook) { g_saveHook = std::move(hook); }
void OGDeviceSyncManager::didLocateDevice(const OGResolvedDeviceService&) {}
void OGDeviceSyncManager::didLoseDevice(const OGResolvedDeviceService&) {}
void OGDeviceSyncManager::connectionDidOpen(TCPConnection*) {}
void OGDeviceSyncManager::connectionFailedToOpen(TCPConnection*, const Error&) {}
void OGDeviceSyncManager::connectionDidClose(TCPConnection*) {}
bool OGDeviceSyncManager::connectionReceivedRequest(BLIPConnection*, BLIPRequest*) { return true; }
