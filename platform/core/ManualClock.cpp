/*
 * Keeps one counter of simulated milliseconds and runs timer callbacks as that counter is pushed
 * forward. Starting a timer stores an absolute due time on the counter, and advancing repeatedly
 * picks the earliest due timer, moves the counter to its due time and calls it with the mutex
 * released. The wall-clock time is derived from the counter by an offset. The clock and its timers
 * hold plain pointers to each other, and whichever is destroyed first unlinks itself from the
 * other.
 */
#include "platform/core/ManualClock.h"

#include <QMutexLocker>
#include <QPointer>
#include <algorithm>

class ManualClock::ManualTimer final : public Timer
{
public:
    ManualTimer(ManualClock* clock, bool singleShot, QObject* owner, std::function<void()> timeout)
        : m_clock(clock), m_singleShot(singleShot), m_hasOwner(owner != nullptr), m_owner(owner),
          m_timeout(std::move(timeout))
    {
    }

    ~ManualTimer() override
    {
        if (ManualClock* clock = m_clock) {
            QMutexLocker locker(&clock->m_mutex);
            std::erase(clock->m_timers, this);
        }
    }

    void start(qint64 intervalMs) override
    {
        if (!m_clock)
            return;
        QMutexLocker locker(&m_clock->m_mutex);
        m_interval = std::max<qint64>(0, intervalMs);
        // Due times are on the monotonic scale: start(250) on a fresh clock at 1000000 is due at
        // 1000250. Starting again overwrites the due time, and the new sequence number puts the
        // timer behind others due at that moment.
        m_due = m_clock->m_monotonic + m_interval;
        m_sequence = m_clock->m_nextSequence++;
        m_active = true;
    }

    void stop() override
    {
        if (!m_clock)
            return;
        QMutexLocker locker(&m_clock->m_mutex);
        m_active = false;
    }

    bool isActive() const override
    {
        if (!m_clock)
            return false;
        QMutexLocker locker(&m_clock->m_mutex);
        return m_active;
    }

    qint64 interval() const override { return m_interval; }
    bool isSingleShot() const override { return m_singleShot; }

    ManualClock* m_clock;
    const bool m_singleShot;
    const bool m_hasOwner;
    QPointer<QObject> m_owner;
    std::function<void()> m_timeout;
    qint64 m_interval = 0;
    qint64 m_due = 0;
    quint64 m_sequence = 0;
    bool m_active = false;
};

ManualClock::ManualClock(const QDateTime& now)
{
    const QDateTime start = now.isValid() ? now : QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    m_wallOffset = start.toMSecsSinceEpoch() - m_monotonic;
}

ManualClock::~ManualClock()
{
    // Timers that outlive the clock stay stopped for good.
    QMutexLocker locker(&m_mutex);
    for (ManualTimer* timer : m_timers) {
        timer->m_clock = nullptr;
        timer->m_active = false;
    }
}

qint64 ManualClock::currentMSecsSinceEpoch() const
{
    QMutexLocker locker(&m_mutex);
    return m_monotonic + m_wallOffset;
}

qint64 ManualClock::monotonicMSecs() const
{
    QMutexLocker locker(&m_mutex);
    return m_monotonic;
}

std::unique_ptr<Timer> ManualClock::createTimer(TimerKind kind, QObject* owner, std::function<void()> timeout)
{
    auto timer = std::make_unique<ManualTimer>(this, kind == TimerKind::SingleShot, owner, std::move(timeout));
    QMutexLocker locker(&m_mutex);
    m_timers.push_back(timer.get());
    return timer;
}

// The caller holds m_mutex, which is not recursive, so this must not lock it.
ManualClock::ManualTimer* ManualClock::nextDue(qint64 until) const
{
    ManualTimer* next = nullptr;
    for (ManualTimer* timer : m_timers) {
        if (!timer->m_active || timer->m_due > until)
            continue;
        if (!next || timer->m_due < next->m_due
            || (timer->m_due == next->m_due && timer->m_sequence < next->m_sequence))
            next = timer;
    }
    return next;
}

// The timers are searched afresh on each pass because a callback may have armed, stopped or
// destroyed some. With a repeating interval of 100, advancing 250 from 1000000 fires at 1000100
// and 1000200 and ends at 1000250.
void ManualClock::fireDueTimers(qint64 until)
{
    for (;;) {
        std::function<void()> timeout;
        {
            QMutexLocker locker(&m_mutex);
            ManualTimer* timer = nextDue(until);
            if (!timer)
                break;
            m_monotonic = std::max(m_monotonic, timer->m_due);
            if (timer->m_singleShot) {
                timer->m_active = false;
            } else {
                // A repeating timer of no interval would otherwise fire forever
                // within one advance.
                timer->m_due += std::max<qint64>(1, timer->m_interval);
                timer->m_sequence = m_nextSequence++;
            }
            // A timer whose owner is gone has still been disarmed or moved on above, so the loop
            // makes progress, but its callback is not run.
            if (timer->m_hasOwner && !timer->m_owner)
                continue;
            // The call may stop, re-arm or destroy its own timer: copied first.
            timeout = timer->m_timeout;
        }
        if (timeout)
            timeout();
    }
    QMutexLocker locker(&m_mutex);
    // A callback may itself have advanced the clock beyond until, and time must not run backwards.
    m_monotonic = std::max(m_monotonic, until);
}

void ManualClock::advance(qint64 ms)
{
    qint64 until;
    {
        QMutexLocker locker(&m_mutex);
        until = m_monotonic + std::max<qint64>(0, ms);
    }
    fireDueTimers(until);
}

bool ManualClock::advanceToNextTimer()
{
    const qint64 wait = msecsToNextTimer();
    if (wait < 0)
        return false;
    advance(wait);
    return true;
}

void ManualClock::setCurrentDateTime(const QDateTime& now)
{
    QMutexLocker locker(&m_mutex);
    m_wallOffset = now.toMSecsSinceEpoch() - m_monotonic;
}

qint64 ManualClock::msecsToNextTimer() const
{
    QMutexLocker locker(&m_mutex);
    ManualTimer* next = nextDue(std::numeric_limits<qint64>::max());
    // An overdue timer counts as 0, which leaves -1 to mean that none is armed;
    // advanceToNextTimer() relies on this.
    return next ? std::max<qint64>(0, next->m_due - m_monotonic) : -1;
}

qsizetype ManualClock::activeTimerCount() const
{
    QMutexLocker locker(&m_mutex);
    return std::count_if(m_timers.begin(), m_timers.end(), [](const ManualTimer* timer) { return timer->m_active; });
}
