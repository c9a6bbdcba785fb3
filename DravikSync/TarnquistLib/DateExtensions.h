#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// Date helpers of the sync framework, all in the current calendar and local
// time zone. Parsers answer std::nullopt for text that none of their forms reads.
namespace Tarnquist {

QDateTime todayAtMidnight();
QDateTime tomorrowAtMidnight();
QDateTime dateAtMidnight(const QDateTime& date);
// 00:00 of the date's day plus `days` (may be negative).
QDateTime dateByAddingDays(const QDateTime& date, int days);
bool sameDayAsDate(const QDateTime& date, const QDateTime& other);

// "yyyy-MM-dd'T'HH:mm:ssZ" in local time, for example 2014-03-05T14:07:09+0100.
QString toISO8601(const QDateTime& date);
// Tries, in order: the form above (offset as +HHMM or +HH:MM), a trailing "Z"
// (UTC), a bare "yyyy-MM-dd" (local midnight), and "+HH:00"-style offsets.
std::optional<QDateTime> dateWithISO8601Date(const QString& text);

// "yyyy/MM/dd".
QString toYYYYMMDD(const QDateTime& date);
std::optional<QDateTime> dateWithYYYYMMDD(const QString& text);
// "yyyyMMddHHmmssSSSS": the last four digits are tenths of milliseconds.
QString toYYYYMMDDhhmmss(const QDateTime& date);
std::optional<QDateTime> dateWithYYYYMMDDhhmmss(const QString& text);

// Display texts: "Today", "Yesterday" or the weekday for recent days, else the date.
QString niceDescription(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());
QString niceDescriptionWithTime(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());

} // namespace Tarnquist
