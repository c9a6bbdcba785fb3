#include "platform/desktop/SystemSleepMonitor.h"

namespace desktop {

namespace {

const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString prepareForSleepSignal = QStringLiteral("PrepareForSleep");

} // namespace

SystemSleepMonitor* SystemSleepMonitor::shared()
{
    // Made once, on the first caller's thread, and kept for the process.
    static auto* monitor = new SystemSleepMonitor(QDBusConnection::systemBus());
    return monitor;
}

void SystemSleepMonitor::connectBusAhead()
{
    (void)QDBusConnection::systemBus();
}

SystemSleepMonitor::SystemSleepMonitor(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus)
{
    // A match rule on the bus: logind need not be running yet, and one that
    // starts later (or restarts) is heard all the same.
    if (m_bus.isConnected())
        m_listening = m_bus.connect(login1Service, login1Path, login1Manager, prepareForSleepSignal, this,
                                    SLOT(prepareForSleep(bool)));
}

SystemSleepMonitor::~SystemSleepMonitor()
{
    if (m_listening)
        m_bus.disconnect(login1Service, login1Path, login1Manager, prepareForSleepSignal, this,
                         SLOT(prepareForSleep(bool)));
}

void SystemSleepMonitor::prepareForSleep(bool sleeping)
{
    if (sleeping)
        Q_EMIT willSleep();
    else
        Q_EMIT didWake();
}

} // namespace desktop
