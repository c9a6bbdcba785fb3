/*
 * Turns moments into text and back through ICU date formats built from a locale and two styles.
 * Setting a style or the locale only stores it and drops the two cached formats; the first text or
 * parse after that opens the one it needs. Relative texts join a word, chosen by local calendar
 * day, to the time-only format, while parsing uses the full one. The caches are filled inside
 * const methods without a lock, so even reading calls must not overlap between threads.
 */
#include "foundation/OGDateFormatter.h"

#include "platform/core/OGException.h"

#include <QCoreApplication>
#include <QTimeZone>

#include <unicode/udat.h>

#include <utility>
#include <vector>

namespace {

// NoStyle, and any number outside the enum, becomes UDAT_NONE, which leaves that half out: NoStyle
// for the date with ShortStyle for the time gives the time alone.
UDateFormatStyle icuStyle(OGDateFormatter::Style style)
{
    switch (style) {
    case OGDateFormatter::ShortStyle:
        return UDAT_SHORT;
    case OGDateFormatter::MediumStyle:
        return UDAT_MEDIUM;
    case OGDateFormatter::LongStyle:
        return UDAT_LONG;
    case OGDateFormatter::FullStyle:
        return UDAT_FULL;
    case OGDateFormatter::NoStyle:
        break;
    }
    return UDAT_NONE;
}

QByteArray icuLocaleName(const QLocale& locale)
{
    // The C locale has no styles of its own; ICU's POSIX English stands in.
    if (locale.language() == QLocale::C)
        return "en_US_POSIX";
    return locale.name().toLatin1();
}

} // namespace

void OGDateFormatter::Closer::operator()(void** format) const
{
    udat_close(format);
}

OGDateFormatter::OGDateFormatter()
{
    rebuild();
}

OGDateFormatter::~OGDateFormatter() = default;

std::unique_ptr<OGDateFormatter> OGDateFormatter::dateFormatter()
{
    return std::make_unique<OGDateFormatter>();
}

void OGDateFormatter::setDateStyle(Style style)
{
    m_dateStyle = style;
    rebuild();
}

void OGDateFormatter::setTimeStyle(Style style)
{
    m_timeStyle = style;
    rebuild();
}

void OGDateFormatter::setFormatterBehavior(Behavior behavior)
{
    if (behavior != Behavior10_4)
        throw OGException(OGException::InvalidArgumentException,
                          QStringLiteral("OGDateFormatter requires NSDateFormatterBehavior10_4"));
}

void OGDateFormatter::setDateFormat(const QString&)
{
    throw OGException(OGException::InvalidArgumentException,
                      QStringLiteral("OGDateFormatter requires that you use setDateStyle and setTimeStyle instead of "
                                     "setDateFormat"));
}

void OGDateFormatter::setLocale(const QLocale& locale)
{
    m_locale = locale;
    rebuild();
}

void OGDateFormatter::setCurrentDateProvider(std::function<QDateTime()> provider)
{
    m_now = std::move(provider);
}

OGDateFormatter::Format OGDateFormatter::makeFormat(Style dateStyle, Style timeStyle) const
{
    // The zone is named rather than left to ICU, so that the text and the
    // Today/Yesterday test agree on what "local" is.
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    const QString zoneName = QString::fromLatin1(zone);
    const QByteArray localeName = icuLocaleName(m_locale);
    UErrorCode status = U_ZERO_ERROR;
    // udat_open() takes the time style before the date style, the reverse of this method's
    // parameters; swapped, a long date with a short time would become a short date with a long
    // time. An empty zone name falls back to ICU's default zone.
    UDateFormat* format = udat_open(icuStyle(timeStyle), icuStyle(dateStyle), localeName.constData(),
                                    zoneName.isEmpty() ? nullptr : reinterpret_cast<const UChar*>(zoneName.utf16()),
                                    zoneName.isEmpty() ? 0 : int32_t(zoneName.size()), nullptr, -1, &status);
    if (U_FAILURE(status)) {
        udat_close(format);
        return nullptr;
    }
    return Format(format);
}

void OGDateFormatter::rebuild()
{
    // Both formats depend on the locale and the time style, so both go. The flags must be cleared
    // too, or the getters would keep returning the null left by reset().
    m_format.reset();
    m_timeFormat.reset();
    m_formatMade = false;
    m_timeFormatMade = false;
}

void** OGDateFormatter::dateTimeFormat() const
{
    // The flag is set before the attempt, so a format ICU could not open stays null and is not
    // tried again until a setting changes.
    if (!std::exchange(m_formatMade, true))
        m_format = makeFormat(m_dateStyle, m_timeStyle);
    return m_format.get();
}

void** OGDateFormatter::timeOnlyFormat() const
{
    if (!std::exchange(m_timeFormatMade, true))
        m_timeFormat = makeFormat(NoStyle, m_timeStyle);
    return m_timeFormat.get();
}

QString OGDateFormatter::format(void** format, const QDateTime& date)
{
    if (!format)
        return QString();
    const UDate when = UDate(date.toMSecsSinceEpoch());
    std::vector<UChar> buffer(64);
    UErrorCode status = U_ZERO_ERROR;
    // When the text does not fit, ICU returns the length it needs: for 70 units the buffer grows
    // to 71. The status must be reset before the second call, since ICU functions do nothing when
    // handed a failed status.
    int32_t length = udat_format(format, when, buffer.data(), int32_t(buffer.size()), nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        buffer.resize(size_t(length) + 1);
        status = U_ZERO_ERROR;
        length = udat_format(format, when, buffer.data(), int32_t(buffer.size()), nullptr, &status);
    }
    if (U_FAILURE(status))
        return QString();
    return QString(reinterpret_cast<const QChar*>(buffer.data()), length);
}

QString OGDateFormatter::stringForObjectValue(const QVariant& value) const
{
    if (value.typeId() != QMetaType::QDateTime)
        return QString();
    const QDateTime date = value.toDateTime();
    if (!date.isValid())
        return QString();
    if (!m_relative)
        return format(dateTimeFormat(), date);

    // Calendar days in the local zone: across a change to or from summer
    // time a day is not 24 hours, so days are compared, never durations.
    const QDate day = date.toLocalTime().date();
    const QDate today = (m_now ? m_now() : QDateTime::currentDateTime()).toLocalTime().date();
    // A moment at 23:50 on the 9th, seen at 00:05 on the 10th, is "Yesterday" though only 15
    // minutes old. A moment of tomorrow matches neither test and gets the full format.
    const char* word = nullptr;
    if (day == today)
        word = QT_TRANSLATE_NOOP("Localizable", "Today");
    else if (day.addDays(1) == today)
        word = QT_TRANSLATE_NOOP("Localizable", "Yesterday");
    if (!word)
        return format(dateTimeFormat(), date);
    return QStringLiteral("%1, %2").arg(QCoreApplication::translate("Localizable", word),
                                        format(timeOnlyFormat(), date));
}

std::optional<QDateTime> OGDateFormatter::dateFromString(const QString& string) const
{
    void** parser = dateTimeFormat();
    if (!parser || string.isEmpty())
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    int32_t position = 0;
    // What the styles leave out is lost in the text: 9:30:45 written with a short time cannot come
    // back with its seconds.
    const UDate when =
        udat_parse(parser, reinterpret_cast<const UChar*>(string.utf16()), int32_t(string.size()), &position, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(when));
}
