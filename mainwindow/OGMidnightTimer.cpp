#include "mainwindow/OGMidnightTimer.h"

#include <algorithm>
#include <optional>

namespace {

// One second past midnight, so that a timer firing a little early still
// finds the new day.
const QTime FireTime(0, 0, 1);

} // namespace

OGMidnightTimer::OGMidnightTimer(std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), m_clock(clock ? std::move(clock) : Clock::system()), m_zone(QTimeZone::systemTimeZone())
{
    m_timer = m_clock->createTimer(Clock::TimerKind::SingleShot, this, [this] { fire(); });
}

OGMidnightTimer::~OGMidnightTimer() = default;

QTimeZone OGMidnightTimer::timeZone() const
{
    return m_zone;
}

void OGMidnightTimer::setTimeZone(const QTimeZone& zone)
{
    m_zone = zone;
    m_followsSystemZone = false;
    if (isActive())
        start();
}

void OGMidnightTimer::useSystemTimeZone()
{
    m_zone = QTimeZone::systemTimeZone();
    m_followsSystemZone = true;
    if (isActive())
        start();
}

QDateTime OGMidnightTimer::nextFireDate(const QDateTime& now, const QTimeZone& zone)
{
    const QDate day = now.toTimeZone(zone).date().addDays(1);
    // The wanted wall-clock time as seconds, as if it were UTC; an instant t
    // shows it when t + offset(t) equals it.
    const qint64 wall = QDateTime(day, FireTime, Qt::UTC).toSecsSinceEpoch();
    const auto offsetAt = [&](qint64 secs) { return zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(secs, Qt::UTC)); };
    // No zone changes its offset twice within two days: the offsets a day
    // before and a day after are the only candidates.
    const int before = offsetAt(wall - 86400);
    const int after = offsetAt(wall + 86400);
    std::optional<qint64> first;
    for (const int offset : {before, after}) {
        const qint64 instant = wall - offset;
        if (offsetAt(instant) == offset)
            first = first ? std::min(*first, instant) : instant;
    }
    if (first)
        return QDateTime::fromSecsSinceEpoch(*first, Qt::UTC);
    // The clock jumps over the wanted time: the jump itself, the first moment
    // that exists after it, lies between the two readings.
    const QTimeZone::OffsetData jump = zone.nextTransition(QDateTime::fromSecsSinceEpoch(wall - after - 1, Qt::UTC));
    if (jump.atUtc.isValid() && jump.atUtc.toSecsSinceEpoch() <= wall - before)
        return jump.atUtc.toUTC();
    return QDateTime::fromSecsSinceEpoch(wall - before, Qt::UTC);
}

QDate OGMidnightTimer::currentLocalDate() const
{
    return m_clock->currentDateTimeUtc().toTimeZone(m_zone).date();
}

void OGMidnightTimer::start()
{
    const QDateTime now = m_clock->currentDateTimeUtc();
    m_fireDate = nextFireDate(now, m_zone);
    m_armedOnDate = now.toTimeZone(m_zone).date();
    m_timer->start(std::max<qint64>(0, now.msecsTo(m_fireDate)));
}

void OGMidnightTimer::stop()
{
    m_timer->stop();
    m_fireDate = {};
}

bool OGMidnightTimer::isActive() const
{
    return m_timer->isActive();
}

void OGMidnightTimer::checkDate()
{
    if (m_followsSystemZone)
        m_zone = QTimeZone::systemTimeZone();
    const bool dayChanged = m_armedOnDate.isValid() && currentLocalDate() != m_armedOnDate;
    if (dayChanged) {
        fire();
        return;
    }
    start();
}

void OGMidnightTimer::fire()
{
    // Armed again before anyone hears of it, so that a listener that stops
    // the timer is obeyed.
    start();
    emit fired();
}
