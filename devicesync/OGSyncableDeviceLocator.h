#pragma once

#include <QString>
#include <functional>
#include <memory>

// A companion's network service once resolved: where to open the sync connection.
struct OGResolvedDeviceService
{
    QString name;
    QString host;
    quint16 port = 0;

    bool operator==(const OGResolvedDeviceService&) const = default;
};

// Told when the paired device can be reached (or no longer).
class OGSyncableDeviceLocatorDelegate
{
public:
    virtual ~OGSyncableDeviceLocatorDelegate() = default;
    virtual void didLocateDevice(const OGResolvedDeviceService& service) = 0;
    virtual void didLoseDevice(const OGResolvedDeviceService&) {}
};

// Finds the paired companion for the manager. Subclasses decide how (DNS-SD,
// a fixed address); the manager only sees resolved services.
class OGSyncableDeviceLocator
{
public:
    virtual ~OGSyncableDeviceLocator() = default;

    virtual void startLocating(const QString& deviceID) = 0;
    virtual void stopLocating() = 0;

    QString desiredDeviceID() const;
    void setDelegate(OGSyncableDeviceLocatorDelegate* delegate); // not owned
    OGSyncableDeviceLocatorDelegate* delegate() const;

    // The manager tells its locator when its connection opens or closes, so a
    // locator can look again while nothing is connected.
    virtual void connectionStateChanged(bool /*connected*/) {}

protected:
    void setDesiredDeviceID(const QString& deviceID);

private:
    QString m_desiredDeviceID;
    OGSyncableDeviceLocatorDelegate* m_delegate = nullptr;
};

// The locator a new manager makes: a process-wide factory, so that the DNS-SD
// locator can become the default without the manager knowing of it. Until one
// is set, the default locator never reports anything.
using OGDeviceLocatorFactory = std::function<std::unique_ptr<OGSyncableDeviceLocator>()>;
void OGSetDefaultDeviceLocatorFactory(OGDeviceLocatorFactory factory);
std::unique_ptr<OGSyncableDeviceLocator> OGMakeDefaultDeviceLocator();
