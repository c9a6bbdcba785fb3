#pragma once

#include <QDBusConnection>
#include <QObject>

namespace desktop {

// Tells when the computer goes to sleep and when it wakes, as the system's
// login manager announces it. Without a system bus it never signals.
class SystemSleepMonitor : public QObject
{
    Q_OBJECT

public:
    // The monitor of the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
    static SystemSleepMonitor* shared();
    // Connects to the system bus from this thread, which may be any: the
    // shared monitor, made later on its own thread, then finds the connection
    // made (or known to be missing) instead of waiting for it.
    static void connectBusAhead();

    // A monitor of logind on this bus; a bus that is not connected gives a
    // monitor that never signals.
    explicit SystemSleepMonitor(const QDBusConnection& bus, QObject* parent = nullptr);
    ~SystemSleepMonitor() override;

    // Whether the monitor listens to a connected bus.
    bool isListening() const { return m_listening; }

Q_SIGNALS:
    void willSleep();
    void didWake();

public Q_SLOTS:
    // logind's announcement: true before sleeping, false after waking.
    void prepareForSleep(bool sleeping);

private:
    QDBusConnection m_bus;
    bool m_listening = false;
};

} // namespace desktop
