#pragma once

// The figures the benchmarks print, one "<figure> <value> <unit>"
// line each, flushed at once so that a run that stops early still shows what
// it measured.

#include <QElapsedTimer>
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
