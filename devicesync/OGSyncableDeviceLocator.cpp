/*
 * Holds the state that locators share, namely the wanted device ID and the delegate, together with
 * the process-wide factory behind the default locator. One mutex guards the factory and the IDs of
 * all locators.
 */
#include "devicesync/OGSyncableDeviceLocator.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex& locatorMutex()
{
    static QMutex mutex;
    return mutex;
}

OGDeviceLocatorFactory& defaultFactory()
{
    static OGDeviceLocatorFactory factory;
    return factory;
}

// Stands in until a real locator is installed: the device is never found.
class OGSilentDeviceLocator final : public OGSyncableDeviceLocator
{
public:
    void startLocating(const QString& deviceID) override { setDesiredDeviceID(deviceID); }
    void stopLocating() override {}
};

} // namespace

QString OGSyncableDeviceLocator::desiredDeviceID() const
{
    QMutexLocker locker(&locatorMutex());
    return m_desiredDeviceID;
}

void OGSyncableDeviceLocator::setDesiredDeviceID(const QString& deviceID)
{
    QMutexLocker locker(&locatorMutex());
    m_desiredDeviceID = deviceID;
}

void OGSyncableDeviceLocator::setDelegate(OGSyncableDeviceLocatorDelegate* delegate)
{
    m_delegate = delegate;
}

OGSyncableDeviceLocatorDelegate* OGSyncableDeviceLocator::delegate() const
{
    return m_delegate;
}

void OGSetDefaultDeviceLocatorFactory(OGDeviceLocatorFactory factory)
{
    QMutexLocker locker(&locatorMutex());
    defaultFactory() = std::move(factory);
}

std::unique_ptr<OGSyncableDeviceLocator> OGMakeDefaultDeviceLocator()
{
    // The factory is copied under the lock and called after its release: a locator that calls
    // setDesiredDeviceID() while being built takes the same non-recursive mutex and would
    // deadlock.
    OGDeviceLocatorFactory factory;
    {
        QMutexLocker locker(&locatorMutex());
        factory = defaultFactory();
    }
    if (factory) {
        if (auto locator = factory())
            return locator;
    }
    // Reached when no factory is set or when it returned null, so callers get a locator either
    // way.
    return std::make_unique<OGSilentDeviceLocator>();
}
