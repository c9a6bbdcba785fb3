#pragma once

#include "devicesync/OGSyncableDeviceLocator.h"
#include "platform/core/Clock.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class MYAddressLookup;
class MYBonjourBrowser;
class MYBonjourService;

// Finds the paired companion on the local network: browses
// "_varnoth-device._tcp." in "local.", resolves each service it sees without
// blocking (10 s at most), and reports the ones whose TXT record carries the
// paired identifier under "OGDeviceSyncDeviceIdentifierKey". The reported
// host is an IPv4 address when the daemon gives one.
//
// A device is reported when one of its announcements resolves. So that a
// failed open or a dropped connection is not left waiting for the device's
// next announcement, the last matching service is resolved and reported
// again while the manager has no connection: after 5 s, then after twice the
// wait each time, up to 5 minutes, for as long as the browser lists it.
//
// Main thread only.
class OGBonjourDeviceLocator : public QObject, public OGSyncableDeviceLocator
{
    Q_OBJECT

public:
    static inline const QString ServiceType = QStringLiteral("_varnoth-device._tcp.");
    static inline const QString Domain = QStringLiteral("local.");
    static inline const QString DeviceIdentifierKey = QStringLiteral("OGDeviceSyncDeviceIdentifierKey");
    static constexpr int ResolveTimeoutMs = 10 * 1000;
    static constexpr int FirstRetryDelayMs = 5 * 1000;
    static constexpr int LongestRetryDelayMs = 5 * 60 * 1000;

    // A locator on DNS-SD: what new device sync managers use once installed
    // as the default locator factory.
    static std::unique_ptr<OGSyncableDeviceLocator> create();

    // The time-outs and the waits between retries run on `clock`.
    explicit OGBonjourDeviceLocator(QObject* parent = nullptr, std::shared_ptr<Clock> clock = Clock::system());
    ~OGBonjourDeviceLocator() override;

    void startLocating(const QString& deviceID) override;
    void stopLocating() override;
    void connectionStateChanged(bool connected) override;

    bool isBrowsing() const;
    // For tests: the wait before the next retry (0 when none is planned),
    // and the services being resolved now.
    int nextRetryDelayMs() const;
    int pendingResolutionCount() const { return int(m_resolving.size()); }
    bool hasMatchingService() const { return m_matching != nullptr; }

private:
    struct Resolution;

    void servicesChanged();
    void resolve(const std::shared_ptr<MYBonjourService>& service);
    void serviceResolved(MYBonjourService* service);
    void addressLookedUp(MYBonjourService* service);
    void finishResolution(MYBonjourService* service, bool report);
    void resolutionFailed(MYBonjourService* service, const QString& reason);
    bool matchesWantedDevice(const MYBonjourService& service) const;
    void scheduleRetry();
    void retry();

    std::unique_ptr<MYBonjourBrowser> m_browser;
    // The services being resolved, by the service object.
    QHash<MYBonjourService*, std::shared_ptr<Resolution>> m_resolving;
    // Services the browser listed, each resolved once when first seen.
    QList<std::weak_ptr<MYBonjourService>> m_seen;
    // The last service that carried the wanted identifier, while listed.
    std::shared_ptr<MYBonjourService> m_matching;
    bool m_connected = false;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<Timer> m_retryTimer;
    int m_retryDelayMs = FirstRetryDelayMs;
};
