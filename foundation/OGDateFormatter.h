#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

// How the application shows a moment: the locale's long date and short
// time, except that a moment of today or yesterday shows "Today" or
// "Yesterday" and the time ("Today, 9:30 AM"). The styles are the locale's
// own (ICU, as the platform's formatter used), in the local time zone.
//
// Like any formatter, one instance belongs to one thread at a time.
class OGDateFormatter
{
public:
    // The platform's style numbers.
    enum Style { NoStyle = 0, ShortStyle = 1, MediumStyle = 2, LongStyle = 3, FullStyle = 4 };
    // Only the modern behaviour exists; the others are refused.
    enum Behavior { BehaviorDefault = 0, Behavior10_0 = 1000, Behavior10_4 = 1040 };

    // Long date, short time, in the current locale (QLocale()).
    OGDateFormatter();
    ~OGDateFormatter();
    OGDateFormatter(const OGDateFormatter&) = delete;
    OGDateFormatter& operator=(const OGDateFormatter&) = delete;

    static std::unique_ptr<OGDateFormatter> dateFormatter();

    Style dateStyle() const { return m_dateStyle; }
    // Changes the receiver's date style only.
    void setDateStyle(Style style);
    Style timeStyle() const { return m_timeStyle; }
    // Changes the time style of both the receiver and the time shown after
    // "Today" and "Yesterday", so that they agree.
    void setTimeStyle(Style style);

    Behavior formatterBehavior() const { return Behavior10_4; }
    // Throws OGException (invalid argument) for any behaviour but Behavior10_4.
    void setFormatterBehavior(Behavior behavior);
    // Always throws OGException (invalid argument): the styles decide the format.
    [[noreturn]] void setDateFormat(const QString& format);

    // Whether a moment of today or yesterday reads as "Today" or "Yesterday"
    // and the time (the default). Off, every moment is formatted in the
    // styles, for callers that put relative words of their own in its place.
    bool doesRelativeDateFormatting() const { return m_relative; }
    void setDoesRelativeDateFormatting(bool relative) { m_relative = relative; }

    QLocale locale() const { return m_locale; }
    void setLocale(const QLocale& locale);

    // The text of a date (a QDateTime in the variant); a null string for
    // anything that is not a valid date.
    QString stringForObjectValue(const QVariant& value) const;
    QString stringFromDate(const QDateTime& date) const { return stringForObjectValue(QVariant(date)); }

    // Reads text in the receiver's styles ("Today" and "Yesterday" are not read).
    std::optional<QDateTime> dateFromString(const QString& string) const;

    // For tests: the moment taken as now (default: the current time).
    void setCurrentDateProvider(std::function<QDateTime()> provider);

private:
    struct Closer
    {
        void operator()(void** format) const; // an ICU UDateFormat*
    };
    using Format = std::unique_ptr<void*, Closer>;

    Format makeFormat(Style dateStyle, Style timeStyle) const;
    // Settings change often before the first text (a new formatter is given
    // its locale and styles one by one): the ICU formats are made on use.
    void rebuild();
    void** dateTimeFormat() const;
    void** timeOnlyFormat() const;
    static QString format(void** format, const QDateTime& date);

    Style m_dateStyle = LongStyle;
    Style m_timeStyle = ShortStyle;
    QLocale m_locale;
    mutable Format m_format;
    mutable Format m_timeFormat;
    mutable bool m_formatMade = false;
    mutable bool m_timeFormatMade = false;
    std::function<QDateTime()> m_now;
    bool m_relative = true;
};
