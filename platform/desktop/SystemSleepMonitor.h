#pragma once

#include <QObject>

namespace desktop {

// Tells when the computer goes to sleep and when it wakes, as the system's
// login manager announces it. Without a system bus it never signals.
class SystemSleepMonitor : public QObject
{
    Q_OBJECT

public:
    static SystemSleepMonitor* shared();

Q_SIGNALS:
    void willSleep();
    void didWake();

private:
    SystemSleepMonitor();
};

} // namespace desktop
