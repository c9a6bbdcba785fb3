#pragma once

#include "platform/core/Timer.h"

#include <QDateTime>
#include <functional>
#include <memory>

class QObject;

// Where the program reads the time and gets its timers, so that code that
// waits can be driven by a clock of the caller's choosing: the system's, or
// in tests a ManualClock that moves only when told to. Objects that wait take
// a clock (defaulting to Clock::system()) and make their timers from it.
class Clock
{
public:
    enum class TimerKind {
        SingleShot,
        Repeating,
    };

    virtual ~Clock() = default;

    // Wall-clock time; it may jump (the user sets the date).
    virtual qint64 currentMSecsSinceEpoch() const = 0;
    // Milliseconds from an arbitrary start, never going back: for measuring spans.
    virtual qint64 monotonicMSecs() const = 0;
    // A stopped timer that calls `timeout` each time it fires, on the thread of
    // `owner` (the calling thread without one) and never once `owner` is gone.
    virtual std::unique_ptr<Timer> createTimer(TimerKind kind, QObject* owner, std::function<void()> timeout) = 0;

    QDateTime currentDateTime() const { return QDateTime::fromMSecsSinceEpoch(currentMSecsSinceEpoch()); }
    QDateTime currentDateTimeUtc() const { return QDateTime::fromMSecsSinceEpoch(currentMSecsSinceEpoch(), Qt::UTC); }

    // The system's clock and Qt's timers; usable from any thread.
    static const std::shared_ptr<Clock>& system();

protected:
    Clock() = default;
};
