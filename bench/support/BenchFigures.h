#pragma once

// The figures the benchmarks print, one "<figure> <value> <unit>"
// line each, flushed at once so that a run that stops early still shows what
// it measured.

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <malloc.h>

inline void print(const QString& figure, double value, const char* unit)
{
    std::printf("%s %.3f %s\n", qPrintable(figure), value, unit);
    std::fflush(stdout);
}

inline void slowdown(const QString& figure, double ours, double baseline)
{
    std::printf("%s.slowdown %.2f\n", qPrintable(figure), baseline > 0 ? ours / baseline : 0.0);
    std::fflush(stdout);
}

// The best of `runs` timings, in milliseconds.
inline double bestOf(int runs, const std::function<void()>& work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

// Heap in use: resident size barely moves when freed memory is reused.
inline double heapMB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// A field of /proc/<pid>/status in kB (VmRSS:, VmHWM:, ...); -1 when unknown.
inline qint64 statusKB(const QString& pid, const char* field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The same of this process and of another one.
inline qint64 statusKB(const char* field)
{
    return statusKB(QStringLiteral("self"), field);
}
inline qint64 statusKB(qint64 pid, const char* field)
{
    return statusKB(QString::number(pid), field);
}

// Starts the peak (VmHWM) afresh at the current resident size.
inline void resetPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}
