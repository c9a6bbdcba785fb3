/*
 * Identifies this process and its launcher by process ID, the launcher's being read once and kept.
 */
#include "foundation/ProcessInfoExtensions.h"

#include <unistd.h>

qint64 processSerialNumber()
{
    return ::getpid();
}

qint64 launcherProcessSerialNumber()
{
    static const qint64 launcher = [] {
        const pid_t parent = ::getppid();
        // A parent of 1 becomes 0, which isSameProcessSerialNumber() never matches.
        return parent > 1 ? qint64(parent) : qint64(0);
    }();
    return launcher;
}

qint64 launcherProcessIdentifier()
{
    return launcherProcessSerialNumber();
}

bool isSameProcessSerialNumber(qint64 first, qint64 second)
{
    return first != 0 && first == second;
}
