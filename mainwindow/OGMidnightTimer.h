#pragma once

#include "platform/core/Clock.h"

#include <QDateTime>
#include <QObject>
#include <QTimeZone>

#include <memory>

// Fires once a second after each local midnight, so that lists showing
// relative dates ("Today", "Yesterday") can redraw when the day changes.
//
// The moment is computed from the calendar, never as "now plus a day": a day
// of 23 or 25 hours around a clock change would otherwise skip a midnight or
// fire again and again for an hour. Where 00:00:01 does not exist (a zone
// that moves its clock forward at midnight) it fires at the first moment of
// the new day that does.
//
// The timer is stopped while the computer sleeps; on waking, and whenever
// the owner finds the date may have moved (the application became active,
// the time zone changed), checkDate() fires at once if a midnight passed
// unnoticed and arms the timer again.
class OGMidnightTimer : public QObject
{
    Q_OBJECT

public:
    explicit OGMidnightTimer(std::shared_ptr<Clock> clock = Clock::system(), QObject* parent = nullptr);
    ~OGMidnightTimer() override;

    // The zone whose calendar is followed: the system's unless set.
    QTimeZone timeZone() const;
    // Arms the timer again for the new zone.
    void setTimeZone(const QTimeZone& zone);
    // Follows the system's zone again (a changed /etc/localtime).
    void useSystemTimeZone();

    // 00:00:01 of the calendar day after the one `now` falls on in `zone`,
    // or the first moment of that day after it when it does not exist; the
    // first of two when the clock passes it twice.
    static QDateTime nextFireDate(const QDateTime& now, const QTimeZone& zone);

    void start();
    void stop();
    bool isActive() const;
    // When it fires next (invalid while stopped).
    QDateTime fireDate() const { return m_fireDate; }

    // Fires now when the local date is no longer the one the timer was armed
    // on (a midnight passed while asleep, or the clock or zone was changed),
    // then arms the timer again; otherwise only re-arms it when it runs.
    void checkDate();

signals:
    void fired();

private:
    void fire();
    QDate currentLocalDate() const;

    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<Timer> m_timer;
    QTimeZone m_zone;
    bool m_followsSystemZone = true;
    QDateTime m_fireDate;
    QDate m_armedOnDate;
};
