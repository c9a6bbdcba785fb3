#pragma once

#include "devicesync/OGSyncableDeviceLocator.h"
#include "platform/core/Clock.h"

#include <QObject>
#include <memory>

// A locator that knows where the companion listens: it reports that address
// as soon as it starts and again every second while the manager has no
// connection, so a companion that starts later, or comes back after a drop,
// is found. Tests and the host program use it until discovery finds devices.
class OGFixedAddressDeviceLocator : public QObject, public OGSyncableDeviceLocator
{
    Q_OBJECT
public:
    static constexpr int RetryIntervalMs = 1000;

    explicit OGFixedAddressDeviceLocator(OGResolvedDeviceService service, QObject* parent = nullptr,
                                         const std::shared_ptr<Clock>& clock = Clock::system());

    void startLocating(const QString& deviceID) override;
    void stopLocating() override;
    void connectionStateChanged(bool connected) override;

    const OGResolvedDeviceService& service() const { return m_service; }
    bool isLocating() const { return m_locating; }

private:
    void report();

    OGResolvedDeviceService m_service;
    std::unique_ptr<Timer> m_retry;
    bool m_locating = false;
    bool m_connected = false;
};
