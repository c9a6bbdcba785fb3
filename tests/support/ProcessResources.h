#pragma once

// What the test process itself holds: its resident memory and peak, its open
// descriptors, and a descriptor limit lowered for a while, for tests of what
// a hostile input costs and of running out of descriptors.

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <utility>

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

// Lowers the process's descriptor limit while it lives, so that exactly
// `available` more descriptors can be opened; then EMFILE. Descriptors open
// already stay usable. The limit goes back when it goes.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(int available)
    {
        m_valid = ::getrlimit(RLIMIT_NOFILE, &m_saved) == 0;
        if (!m_valid)
            return;
        // New descriptors take the lowest free numbers: the limit goes just
        // above the `available`-th free one.
        rlim_t limit = 0;
        for (int free = 0; limit < m_saved.rlim_cur; ++limit) {
            if (::fcntl(int(limit), F_GETFD) == -1 && errno == EBADF && ++free > available)
                break;
        }
        rlimit lowered = m_saved;
        lowered.rlim_cur = limit;
        m_valid = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { restore(); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

    bool isValid() const { return m_valid; }
    void restore()
    {
        if (std::exchange(m_valid, false))
            ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }

private:
    rlimit m_saved{};
    bool m_valid = false;
};
