#pragma once

#include <QDBusConnection>
#include <QString>

// Keeps the machine from going idle to sleep while held: logind's "idle"
// inhibitor lock, taken over the system bus. logind hands back a file
// descriptor and keeps the lock for as long as it stays open, so releasing
// is closing it (and a crashed process releases it too). Without a system
// bus, or without logind on it, nothing is taken and nothing fails.
class OGSleepInhibitor
{
public:
    // On the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
    OGSleepInhibitor();
    explicit OGSleepInhibitor(const QDBusConnection& bus);
    ~OGSleepInhibitor();
    OGSleepInhibitor(const OGSleepInhibitor&) = delete;
    OGSleepInhibitor& operator=(const OGSleepInhibitor&) = delete;

    // Takes the lock unless held; false when none could be taken.
    bool take(const QString& why);
    void release();
    bool isHeld() const { return m_descriptor >= 0; }
    // The descriptor of the held lock, -1 when none is held.
    int identifier() const { return m_descriptor; }

private:
    QDBusConnection m_bus;
    int m_descriptor = -1;
};
