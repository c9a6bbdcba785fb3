/*
 * Finds one wanted device on the local network through Bonjour and reports its name, address and
 * port to the delegate. The browser's list drives it: a newly listed service is resolved, its TXT
 * record is compared with the wanted identifier, and a match has its host address looked up before
 * it is reported. The work in progress is kept in m_resolving by service pointer, and the matching
 * service in m_matching. While no connection is reported through connectionStateChanged(), the
 * match is resolved and reported again after growing waits.
 */
#include "devicesync/OGBonjourDeviceLocator.h"

#include "BLIP/Network/Bonjour/MYAddressLookup.h"
#include "BLIP/Network/Bonjour/MYBonjourBrowser.h"
#include "BLIP/Network/Bonjour/MYBonjourService.h"
#include "BLIP/Network/IP/IPAddress.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLocator, "varnoth.devicesync.locator")

// One service being resolved: the resolution, then the lookup of its host's
// address, both within one time-out.
struct OGBonjourDeviceLocator::Resolution
{
    std::shared_ptr<MYBonjourService> service;
    std::unique_ptr<Timer> timeout;
    std::unique_ptr<MYAddressLookup> lookup;
    QMetaObject::Connection resolved;
    QMetaObject::Connection lookedUp;
    // Set for a repeat started by retry(), so that its success does not reset the growing wait.
    bool retrying = false;

    // Dropping the entry from m_resolving is enough to cancel a resolution: both signals are
    // disconnected first, then a service that still runs is stopped. The timer and the lookup go
    // with their owning pointers.
    ~Resolution()
    {
        QObject::disconnect(resolved);
        QObject::disconnect(lookedUp);
        if (service && service->isRunning())
            service->stop();
    }
};

std::unique_ptr<OGSyncableDeviceLocator> OGBonjourDeviceLocator::create()
{
    return std::make_unique<OGBonjourDeviceLocator>();
}

// The retry timer's initializer uses m_clock, so m_clock must be declared before m_retryTimer in
// the class, and the clock passed in must not be null.
OGBonjourDeviceLocator::OGBonjourDeviceLocator(QObject* parent, std::shared_ptr<Clock> clock)
    : QObject(parent), m_clock(std::move(clock)),
      m_retryTimer(m_clock->createTimer(Clock::TimerKind::SingleShot, this, [this] { retry(); }))
{
}

OGBonjourDeviceLocator::~OGBonjourDeviceLocator()
{
    stopLocating();
}

void OGBonjourDeviceLocator::startLocating(const QString& deviceID)
{
    // A second start begins from nothing: services seen for the previous device must be resolved
    // again to be compared with the new identifier.
    stopLocating();
    setDesiredDeviceID(deviceID);
    m_retryDelayMs = FirstRetryDelayMs;
    m_browser = std::make_unique<MYBonjourBrowser>(ServiceType);
    connect(m_browser.get(), &MYBonjourBrowser::servicesChanged, this, &OGBonjourDeviceLocator::servicesChanged);
    if (!m_browser->start())
        qCWarning(lcLocator) << "OGSyncableDeviceLocator: browsing failed, error" << m_browser->error();
}

void OGBonjourDeviceLocator::stopLocating()
{
    m_retryTimer->stop();
    m_resolving.clear();
    m_seen.clear();
    m_matching.reset();
    if (m_browser) {
        // Disconnected before the stop, so that a change of the list during the shutdown does not
        // reach servicesChanged().
        m_browser->disconnect(this);
        m_browser->stop();
        m_browser.reset();
    }
}

bool OGBonjourDeviceLocator::isBrowsing() const
{
    return m_browser && m_browser->browsing();
}

int OGBonjourDeviceLocator::nextRetryDelayMs() const
{
    // This is the full length of the wait now running, not the time left of it; 0 means that no
    // retry is scheduled.
    return m_retryTimer->isActive() ? int(m_retryTimer->interval()) : 0;
}

// Either change starts the waits over. Gaining the connection cancels a pending retry, and losing
// it schedules one if the matching service is still known.
void OGBonjourDeviceLocator::connectionStateChanged(bool connected)
{
    m_connected = connected;
    m_retryDelayMs = FirstRetryDelayMs;
    m_retryTimer->stop();
    if (!connected && m_matching)
        scheduleRetry();
}

void OGBonjourDeviceLocator::servicesChanged()
{
    if (!m_browser)
        return;
    const QList<std::shared_ptr<MYBonjourService>> listed = m_browser->services();
    // Forgetting services that expired or left the list lets one that returns count as new and be
    // resolved again.
    m_seen.removeIf([&](const std::weak_ptr<MYBonjourService>& weak) {
        auto service = weak.lock();
        return !service || !listed.contains(service);
    });
    // A service that went away leaves the known set unreported, and it is
    // no longer tried again.
    for (auto it = m_resolving.begin(); it != m_resolving.end();) {
        if (!listed.contains(it.value()->service))
            it = m_resolving.erase(it);
        else
            ++it;
    }
    if (m_matching && !listed.contains(m_matching)) {
        m_matching.reset();
        m_retryTimer->stop();
    }
    for (const auto& service : listed) {
        const bool seen = std::any_of(m_seen.cbegin(), m_seen.cend(), [&](const std::weak_ptr<MYBonjourService>& weak) {
            return weak.lock() == service;
        });
        if (seen)
            continue;
        // Noted before the resolution starts, so a later change of the list does not resolve the
        // same service again, whatever the outcome. Further attempts come from retry(), and for
        // the matching service alone.
        m_seen.append(service);
        resolve(service);
    }
}

void OGBonjourDeviceLocator::resolve(const std::shared_ptr<MYBonjourService>& service)
{
    if (m_resolving.contains(service.get()))
        return;
    auto resolution = std::make_shared<Resolution>();
    resolution->service = service;
    MYBonjourService* key = service.get();
    m_resolving.insert(key, resolution);
    // Queued: the answer is taken on a later turn, outside the DNS-SD
    // callback that brought it, so the service may be stopped freely.
    resolution->resolved = connect(
        key, &MYDNSService::responded, this, [this, key] { serviceResolved(key); }, Qt::QueuedConnection);
    resolution->timeout = m_clock->createTimer(Clock::TimerKind::SingleShot, this,
                                               [this, key] { resolutionFailed(key, QStringLiteral("timed out")); });
    resolution->timeout->start(ResolveTimeoutMs);
    // A start that fails at once takes the same path as a late failure, which also removes the
    // entry inserted above.
    if (!service->startResolve())
        resolutionFailed(key, QStringLiteral("DNS-SD error %1").arg(service->error()));
}

void OGBonjourDeviceLocator::serviceResolved(MYBonjourService* service)
{
    const auto found = m_resolving.constFind(service);
    // The answer was queued, so its entry may have been removed in the meantime by a time-out, a
    // change of the list or stopLocating().
    if (found == m_resolving.cend())
        return;
    std::shared_ptr<Resolution> resolution = found.value();
    // One answer is enough; another would start a second lookup for the same service.
    QObject::disconnect(resolution->resolved);
    // Port 0 cannot be connected to, so it counts as a failure even without an error; the logged
    // reason then reads "DNS-SD error 0".
    if (service->error() != 0 || service->port() == 0) {
        resolutionFailed(service, QStringLiteral("DNS-SD error %1").arg(service->error()));
        return;
    }
    if (!matchesWantedDevice(*service)) {
        qCDebug(lcLocator) << "Ignoring" << service->name() << ": another device";
        finishResolution(service, false);
        return;
    }
    // Remembered before the address is known, so that a time-out during the lookup is recognized
    // as a failure of the wanted device and leads to a retry.
    m_matching = resolution->service;
    // The host name is in "local.", which the system resolver may not know:
    // its address comes from the daemon too.
    resolution->lookup = std::make_unique<MYAddressLookup>(service->hostname());
    resolution->lookup->setContinuous(false);
    resolution->lookedUp = connect(
        resolution->lookup.get(), &MYDNSService::responded, this, [this, service] { addressLookedUp(service); },
        Qt::QueuedConnection);
    // Without a lookup the device is still reported, under its host name instead of an address.
    if (!resolution->lookup->start())
        finishResolution(service, true);
}

void OGBonjourDeviceLocator::addressLookedUp(MYBonjourService* service)
{
    finishResolution(service, true);
}

void OGBonjourDeviceLocator::finishResolution(MYBonjourService* service, bool report)
{
    const auto found = m_resolving.constFind(service);
    if (found == m_resolving.cend())
        return;
    // This copy keeps the service and the lookup alive after the entry is erased, because both are
    // read below.
    std::shared_ptr<Resolution> resolution = found.value();
    m_resolving.erase(found);
    if (!report)
        return;
    OGResolvedDeviceService located;
    located.name = service->name();
    located.host = service->hostname();
    located.port = service->port();
    if (resolution->lookup && !resolution->lookup->addresses().isEmpty())
        // The address as the daemon answered it: a host address would ask
        // the system resolver again, which knows nothing of "local.".
        located.host = IPAddress(resolution->lookup->addresses().first()->IPAddress::ipv4()).ipv4name();
    qCInfo(lcLocator) << "Located" << located.name << "at" << located.host << located.port;
    // A fresh announcement starts the waits between retries over.
    if (!resolution->retrying)
        m_retryDelayMs = FirstRetryDelayMs;
    // Scheduled before the delegate is called: if the delegate connects at once and
    // connectionStateChanged(true) follows, the timer is already there to be stopped.
    if (!m_connected)
        scheduleRetry();
    if (OGSyncableDeviceLocatorDelegate* receiver = delegate())
        receiver->didLocateDevice(located);
}

// Drops the resolution without telling the delegate. A service that has not yet been identified as
// the wanted device gets no retry from here.
void OGBonjourDeviceLocator::resolutionFailed(MYBonjourService* service, const QString& reason)
{
    qCWarning(lcLocator).noquote()
        << QStringLiteral("OGSyncableDeviceLocator: resolution failed, error information: %1").arg(reason);
    const bool wasMatching = m_matching.get() == service;
    m_resolving.remove(service);
    // The device may still come back under the same announcement.
    if (wasMatching && !m_connected)
        scheduleRetry();
}

bool OGBonjourDeviceLocator::matchesWantedDevice(const MYBonjourService& service) const
{
    const QVariant value = service.knownTxtRecord().value(DeviceIdentifierKey);
    const QString wanted = desiredDeviceID();
    // A missing key gives an invalid QVariant and fails the type check. With no wanted identifier
    // nothing matches, not even a service that announces an empty one.
    if (value.metaType() != QMetaType::fromType<QByteArray>() || wanted.isEmpty())
        return false;
    return value.toByteArray() == wanted.toUtf8();
}

void OGBonjourDeviceLocator::scheduleRetry()
{
    // A wait already running is kept, so repeated calls neither postpone the retry nor double the
    // delay twice.
    if (m_retryTimer->isActive())
        return;
    m_retryTimer->start(m_retryDelayMs);
    // Successive waits last 1, 2, 4, 8 times FirstRetryDelayMs until LongestRetryDelayMs caps
    // them. A fresh announcement that resolves resets the delay, waits once the first length and
    // stores double that for the next wait.
    m_retryDelayMs = std::min(m_retryDelayMs * 2, LongestRetryDelayMs);
}

void OGBonjourDeviceLocator::retry()
{
    if (!m_matching || m_connected || !m_browser || !m_browser->services().contains(m_matching))
        return;
    resolve(m_matching);
    // Looked up again because resolve() may have failed at once and removed the entry. The flag is
    // set in time, since the answer is queued and handled on a later turn.
    if (auto found = m_resolving.constFind(m_matching.get()); found != m_resolving.cend())
        found.value()->retrying = true;
}
