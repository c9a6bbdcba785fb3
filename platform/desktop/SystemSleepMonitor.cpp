#include "platform/desktop/SystemSleepMonitor.h"

namespace desktop {

SystemSleepMonitor* SystemSleepMonitor::shared()
{
    static auto* monitor = new SystemSleepMonitor;
    return monitor;
}

SystemSleepMonitor::SystemSleepMonitor() = default;

} // namespace desktop
