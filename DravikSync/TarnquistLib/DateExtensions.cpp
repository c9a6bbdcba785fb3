/*
 * Converts between date-times and their day, ISO 8601, compact and display forms, with the local
 * time zone as the common ground. Formatting functions first convert their argument to local time,
 * and parsers return local times. A parser matches a pattern, takes the numbers from its capture
 * groups and then lets QDate and QTime reject impossible values, so a well-shaped text such as
 * 2014-02-30 still fails. The display functions compare calendar days, not elapsed hours.
 */
#include "DravikSync/TarnquistLib/DateExtensions.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

namespace Tarnquist {

namespace {

QDateTime localMidnight(QDate day)
{
    return QDateTime(day, QTime(0, 0), Qt::LocalTime);
}

// Signed hours and minutes without a colon. The sign is taken before abs, so that the divisions
// work on a positive number: -12600 gives "-", 3 hours and 210 % 60 = 30 minutes, hence "-0330".
QString offsetText(int seconds)
{
    const QChar sign = seconds < 0 ? QLatin1Char('-') : QLatin1Char('+');
    seconds = std::abs(seconds);
    return sign
           + QStringLiteral("%1%2")
                 .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                 .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'));
}

// Expects year, month, day, hour, minute and second in groups 1 to 6 and reads them as local
// wall-clock time.
std::optional<QDateTime> localDateTime(const QRegularExpressionMatch& m, int msecs = 0)
{
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), msecs);
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(day, time, Qt::LocalTime);
}

// Uses the same six groups, but reads them as wall-clock time at the given offset and then
// converts. 14:07:09 with +01:00 has an offset of 3600 seconds and names the instant 13:07:09 UTC.
// The sign comes separately, since hours and minutes are both parsed without one.
std::optional<QDateTime> withOffset(const QRegularExpressionMatch& m, int hours, int minutes, bool negative)
{
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!day.isValid() || !time.isValid() || hours > 23 || minutes > 59)
        return std::nullopt;
    const int offset = (hours * 3600 + minutes * 60) * (negative ? -1 : 1);
    return QDateTime(day, time, Qt::OffsetFromUTC, offset).toLocalTime();
}

QString localized(const char* key)
{
    // The host's translations may name these; without one the key itself shows.
    return QCoreApplication::translate("DateExtensions", key);
}

int hour12(const QTime& time)
{
    // Hours 0 and 12 both leave remainder 0 and are shown as 12; 14 becomes 2.
    const int h = time.hour() % 12;
    return h == 0 ? 12 : h;
}

} // namespace

QDateTime todayAtMidnight()
{
    return localMidnight(QDate::currentDate());
}
QDateTime tomorrowAtMidnight()
{
    return localMidnight(QDate::currentDate().addDays(1));
}
QDateTime dateAtMidnight(const QDateTime& date)
{
    return localMidnight(date.toLocalTime().date());
}

QDateTime dateByAddingDays(const QDateTime& date, int days)
{
    // Adds calendar days and not blocks of 24 hours, so a day of 23 or 25 hours at a clock change
    // does not shift the result. 14:07 on 31 January plus 1 is 00:00 on 1 February.
    return localMidnight(date.toLocalTime().date().addDays(days));
}

bool sameDayAsDate(const QDateTime& date, const QDateTime& other)
{
    // Compares local calendar days: 23:59 and 00:01 are two minutes apart, yet on different days.
    return date.toLocalTime().date() == other.toLocalTime().date();
}

QString toISO8601(const QDateTime& date)
{
    const QDateTime local = date.toLocalTime();
    // The offset is the one in force at that date, so summer and winter dates can carry different
    // ones. Milliseconds are dropped.
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + offsetText(local.offsetFromUtc());
}

std::optional<QDateTime> dateWithISO8601Date(const QString& text)
{
    // The patterns are compiled once, on first use. The three with a time keep date and time in
    // groups 1 to 6, as withOffset needs.
    static const QRegularExpression withZone(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})([+-])(\\d{2}):?(\\d{2})$"));
    static const QRegularExpression utc(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})Z$"));
    static const QRegularExpression dayOnly(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    // Catches what the first pattern leaves over, such as "GMT+1:00" or a one-digit hour. The
    // minutes of the offset must be 00.
    static const QRegularExpression namedZone(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:GMT|UTC)?([+-])(\\d{1,2}):00$"));

    if (const auto m = withZone.match(text); m.hasMatch())
        return withOffset(m, m.captured(8).toInt(), m.captured(9).toInt(), m.captured(7) == QLatin1String("-"));
    if (const auto m = utc.match(text); m.hasMatch()) {
        // A trailing Z names UTC; reading it as local time would shift every such date.
        return withOffset(m, 0, 0, false);
    }
    if (const auto m = dayOnly.match(text); m.hasMatch()) {
        // Once the day-only shape matches, an impossible day ends the parse; no later pattern is
        // tried.
        const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        if (day.isValid())
            return localMidnight(day);
        return std::nullopt;
    }
    if (const auto m = namedZone.match(text); m.hasMatch())
        return withOffset(m, m.captured(8).toInt(), 0, m.captured(7) == QLatin1String("-"));
    return std::nullopt;
}

QString toYYYYMMDD(const QDateTime& date)
{
    return date.toLocalTime().toString(QStringLiteral("yyyy/MM/dd"));
}

std::optional<QDateTime> dateWithYYYYMMDD(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{4})/(\\d{2})/(\\d{2})$"));
    const auto m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!day.isValid())
        return std::nullopt;
    return localMidnight(day);
}

QString toYYYYMMDDhhmmss(const QDateTime& date)
{
    const QDateTime local = date.toLocalTime();
    // Milliseconds times ten, padded to four digits: 7 ms becomes 70 and is written "0070".
    return local.toString(QStringLiteral("yyyyMMddHHmmss"))
           + QStringLiteral("%1").arg(local.time().msec() * 10, 4, 10, QLatin1Char('0'));
}

std::optional<QDateTime> dateWithYYYYMMDDhhmmss(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})(\\d{2})(\\d{2})(\\d{2})(\\d{4})$"));
    const auto m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // Undoes the factor of ten. A non-zero last digit is lost, so "1239" reads as 123 ms.
    return localDateTime(m, m.captured(7).toInt() / 10);
}

QString niceDescription(const QDateTime& date, const QDateTime& now)
{
    const QDate day = date.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    if (day == today)
        return localized("Today");
    if (day == today.addDays(-1))
        return localized("Yesterday");
    // Today and yesterday are dealt with above, which leaves two to seven days ago for the weekday
    // name. On a Wednesday, the Wednesday before still shows as a weekday; eight days back, or a
    // future day, shows the full date.
    if (day >= today.addDays(-7) && day < today.addDays(1))
        return QLocale().toString(day, QStringLiteral("dddd"));
    return QLocale().toString(day, QStringLiteral("MMM d, yyyy"));
}

QString niceDescriptionWithTime(const QDateTime& date, const QDateTime& now)
{
    const QDateTime local = date.toLocalTime();
    const QDate day = local.date();
    const QDate today = now.toLocalTime().date();
    // Stays empty when no day word applies, which selects the full date below.
    QString word;
    if (day == today)
        word = localized("Today");
    else if (day == today.addDays(-1))
        word = localized("Yesterday");
    else if (day >= today.addDays(-7))
        word = QLocale().toString(day, QStringLiteral("dddd"));
    const QLocale locale;
    if (!word.isEmpty()) {
        const QString ampm = local.time().hour() < 12 ? locale.amText() : locale.pmText();
        // In an English locale, 14:07 yesterday reads "Yesterday @ 2:07 PM".
        return QStringLiteral("%1 @ %2:%3 %4")
            .arg(word)
            .arg(hour12(local.time()))
            .arg(local.time().minute(), 2, 10, QLatin1Char('0'))
            .arg(ampm);
    }
    return locale.toString(day, QStringLiteral("MMM d, yyyy"))
           + QStringLiteral(" @ %1:%2")
                 .arg(hour12(local.time()), 2, 10, QLatin1Char('0'))
                 .arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}

} // namespace Tarnquist
