#pragma once

#include "platform/core/Clock.h"

#include <QMutex>
#include <vector>

// A clock that stands still until advance() moves it, for tests of code that
// waits: advancing runs the timers that fall due, in the order of their due
// times (timers due at the same moment in the order they were armed), each
// with the clock reading its due time, synchronously on the calling thread.
// Timers started by a firing timer within the span fire in the same call.
// The wall-clock time and the monotonic time move together; the wall-clock
// time can also be set on its own, as a user setting the date would.
class ManualClock final : public Clock
{
public:
    // Starts at `now` (by default 2024-01-01 00:00 UTC).
    explicit ManualClock(const QDateTime& now = QDateTime());
    ~ManualClock() override;

    qint64 currentMSecsSinceEpoch() const override;
    qint64 monotonicMSecs() const override;
    std::unique_ptr<Timer> createTimer(TimerKind kind, QObject* owner, std::function<void()> timeout) override;

    // Moves the time on by `ms` (0 runs what is due now), firing due timers on the way.
    void advance(qint64 ms);
    // Moves the time on to the next due timer and fires it, with any others due
    // at that moment; false when no timer is armed.
    bool advanceToNextTimer();
    // Sets the wall-clock time; the monotonic time and the timers stay where they are.
    void setCurrentDateTime(const QDateTime& now);
    // Milliseconds until the next armed timer is due, or -1 when none is armed.
    qint64 msecsToNextTimer() const;
    qsizetype activeTimerCount() const;

private:
    class ManualTimer;
    friend class ManualTimer;

    // The armed timer due first at or before `until`, or null.
    ManualTimer* nextDue(qint64 until) const;
    void fireDueTimers(qint64 until);

    mutable QMutex m_mutex;
    qint64 m_wallOffset = 0; // wall-clock time minus monotonic time
    qint64 m_monotonic = 1000000;
    quint64 m_nextSequence = 1;
    std::vector<ManualTimer*> m_timers;
};
