#pragma once

// What the test process itself holds: its resident memory and peak, and its
// open descriptors, for tests of what a hostile input costs.

#include <QDir>
#include <QFile>
#include <QtGlobal>

namespace ProcessResources {

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:"); -1 when unknown.
inline qint64 statusKB(const char* field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}

inline qint64 residentKB()
{
    return statusKB("VmRSS:");
}

// Starts the peak resident size (VmHWM) over from the present size, so that
// a test reads the peak of its own work; false where the kernel does not let it.
inline bool resetPeakResident()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

inline qint64 peakResidentKB()
{
    return statusKB("VmHWM:");
}

inline int openDescriptorCount()
{
    // The listing's own descriptor is in it.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size()) - 1;
}

} // namespace ProcessResources
