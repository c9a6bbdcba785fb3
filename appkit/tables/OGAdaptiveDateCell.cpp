#include "appkit/tables/OGAdaptiveDateCell.h"

#include "appkit/extensions/OGSystemDateSettings.h"
#include "platform/ui/Marker.h"
#include "platform/ui/Strings.h"

#include <QCalendar>
#include <QFontMetricsF>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <future>

namespace {

// Room kept between the date and the time.
constexpr qreal TimeGap = 10;
// The text stands this far inside the title rectangle on either side.
constexpr qreal TextInset = 2;

struct RelativeWords
{
    QString yesterday;
    QString today;
    QString tomorrow;
};

const RelativeWords& relativeWords()
{
    static const RelativeWords words{ui::localizedString(QStringLiteral("Yesterday")),
                                     ui::localizedString(QStringLiteral("Today")),
                                     ui::localizedString(QStringLiteral("Tomorrow"))};
    return words;
}

// The widths of the dates and the time in one font and locale: the metrics
// but for the relative words, which the cell measures itself.
using DateWidths = OGAdaptiveDateCell::Metrics;

// Every date column of every table measures the same texts in the same
// font: the widths are kept per font and locale until the system's date
// settings change. A table about to show its dates has them measured on a
// worker thread (some two hundred dates formatted and measured, a few
// milliseconds) while its window is still being built.
struct SharedWidths
{
    QMutex mutex;
    QHash<QString, std::shared_future<DateWidths>> byKey;
};

// The shared widths, dropped whenever the date settings change. Called on
// the UI thread, which the settings watch from.
SharedWidths& sharedWidths()
{
    static SharedWidths widths;
    static QPointer<OGSystemDateSettings> watched;
    OGSystemDateSettings* settings = OGSystemDateSettings::shared();
    if (watched != settings) {
        // Settings made anew may have changed meanwhile.
        const auto drop = [] {
            QMutexLocker lock(&widths.mutex);
            widths.byKey.clear();
        };
        drop();
        watched = settings;
        QObject::connect(settings, &OGSystemDateSettings::changed, settings, drop);
    }
    return widths;
}

QString metricsKey(const QFont& font, const QLocale& locale)
{
    return font.key() + QLatin1Char('|') + locale.name();
}

std::unique_ptr<OGDateFormatter> makeFormatter(OGDateFormatter::Style dateStyle, OGDateFormatter::Style timeStyle,
                                               const QLocale& locale = QLocale());

// The width of the widest date of a style: the widest month name first, then
// the widest day of that month.
qreal widestDate(OGDateFormatter::Style style, const QFontMetricsF& measure, const QLocale& locale)
{
    const std::unique_ptr<OGDateFormatter> formatter = makeFormatter(style, OGDateFormatter::NoStyle, locale);
    const QCalendar calendar;
    const auto width = [&](int month, int day) {
        const QDateTime date(QDate(2000, month, day, calendar), QTime(12, 0));
        return measure.horizontalAdvance(formatter->stringFromDate(date));
    };
    int widestMonth = 1;
    qreal widest = -1;
    for (int month = 1; month <= calendar.monthsInYear(2000); ++month) {
        const qreal w = width(month, 1);
        if (w > widest) {
            widest = w;
            widestMonth = month;
        }
    }
    for (int day = 2; day <= calendar.daysInMonth(widestMonth, 2000); ++day)
        widest = std::max(widest, width(widestMonth, day));
    return widest;
}

// Reentrant: fonts are measured and dates formatted on any thread.
DateWidths measureDateWidths(const QFont& font, const QLocale& locale)
{
    const QFontMetricsF measure(font);
    DateWidths widths;
    const QDateTime noon(QDate(2000, 1, 1), QTime(12, 0));
    widths.timeWidth = measure.horizontalAdvance(
        makeFormatter(OGDateFormatter::NoStyle, OGDateFormatter::ShortStyle, locale)->stringFromDate(noon));
    for (size_t i = 0; i < OGAdaptiveDateCell::FormatterStyles.size(); ++i) {
        const OGDateFormatter::Style style = OGAdaptiveDateCell::FormatterStyles[i];
        widths.dateWidths[i] = {style, widestDate(style, measure, locale)};
    }
    return widths;
}

// The widths of `font` and `locale`, measured on a worker thread when
// `inBackground`, else here; those known or being measured are shared.
std::shared_future<DateWidths> dateWidths(const QFont& font, const QLocale& locale, bool inBackground)
{
    SharedWidths& shared = sharedWidths();
    const QString key = metricsKey(font, locale);
    QMutexLocker lock(&shared.mutex);
    if (const auto known = shared.byKey.constFind(key); known != shared.byKey.cend())
        return *known;
    // The font is made anew where it is measured: a copy of a QFont shares
    // the engines of the thread that used it.
    auto measuring = std::make_shared<std::packaged_task<DateWidths()>>([description = font.toString(), locale] {
        QFont font;
        font.fromString(description);
        return measureDateWidths(font, locale);
    });
    std::shared_future<DateWidths> widths = measuring->get_future().share();
    shared.byKey.insert(key, widths);
    lock.unlock();
    if (inBackground)
        QThreadPool::globalInstance()->start([measuring] { (*measuring)(); });
    else
        (*measuring)();
    return widths;
}

std::unique_ptr<OGDateFormatter> makeFormatter(OGDateFormatter::Style dateStyle, OGDateFormatter::Style timeStyle,
                                               const QLocale& locale)
{
    auto formatter = std::make_unique<OGDateFormatter>();
    // The cell has its own words for the days around now.
    formatter->setDoesRelativeDateFormatting(false);
    formatter->setLocale(locale);
    formatter->setDateStyle(dateStyle);
    formatter->setTimeStyle(timeStyle);
    return formatter;
}

} // namespace

OGAdaptiveDateCell::OGAdaptiveDateCell(QObject* parent) : OGTextFieldCell(parent)
{
    connect(OGSystemDateSettings::shared(), &OGSystemDateSettings::changed, this, [this] {
        // The formatters hold the zone and the locale they were made with.
        invalidateMetricsCache();
        m_dateFormatter.reset();
        m_timeFormatter.reset();
    });
}

OGAdaptiveDateCell::~OGAdaptiveDateCell()
{
    // Nothing measures for a cell after it is gone (nor after the
    // application, which ends its windows first).
    if (m_measuring.valid())
        m_measuring.wait();
}

void OGAdaptiveDateCell::prepareMetrics(const QFont& tableFont)
{
    const std::optional<QFont> own = font();
    m_measuring = dateWidths(own ? *own : tableFont, QLocale(), true);
}

void OGAdaptiveDateCell::setFont(const QFont& font)
{
    OGTextFieldCell::setFont(font);
    invalidateMetricsCache();
}

void OGAdaptiveDateCell::invalidateMetricsCache()
{
    m_metrics.valid = false;
}

const OGAdaptiveDateCell::Metrics& OGAdaptiveDateCell::metrics() const
{
    ensureMetrics();
    return m_metrics;
}

void OGAdaptiveDateCell::ensureMetrics() const
{
    if (m_metricsLocale != QLocale()) {
        m_metrics.valid = false;
        m_dateFormatter.reset();
        m_timeFormatter.reset();
    }
    if (m_metrics.valid && m_metricsFont == drawingFont())
        return;
    recomputeDateMetrics();
}

void OGAdaptiveDateCell::recomputeDateMetrics() const
{
    m_metricsFont = drawingFont();
    m_metricsLocale = QLocale();
    const DateWidths widths = dateWidths(m_metricsFont, m_metricsLocale, false).get();
    const QFontMetricsF measure(m_metricsFont);
    m_metrics.timeWidth = widths.timeWidth;
    m_metrics.dateWidths = widths.dateWidths;
    m_metrics.todayDateWidth = measure.horizontalAdvance(relativeWords().today);
    m_metrics.yesterdayDateWidth = measure.horizontalAdvance(relativeWords().yesterday);
    m_metrics.valid = true;
}

OGDateFormatter& OGAdaptiveDateCell::dateFormatterWithStyle(OGDateFormatter::Style style) const
{
    if (!m_dateFormatter)
        m_dateFormatter = makeFormatter(style, OGDateFormatter::NoStyle);
    else if (m_dateFormatter->dateStyle() != style)
        m_dateFormatter->setDateStyle(style);
    return *m_dateFormatter;
}

OGDateFormatter& OGAdaptiveDateCell::timeFormatter() const
{
    if (!m_timeFormatter)
        m_timeFormatter = makeFormatter(OGDateFormatter::NoStyle, OGDateFormatter::ShortStyle);
    return *m_timeFormatter;
}

QString OGAdaptiveDateCell::timeSeparatorString() const
{
    if (m_timeDisplayStyle != 2)
        return QStringLiteral("\t");
    static const QString at = ui::localizedFormat(QStringLiteral(" %@ "), ui::localizedString(QStringLiteral("at")));
    return at;
}

std::optional<QDateTime> OGAdaptiveDateCell::dateOf(const QVariant& value)
{
    if (value.typeId() == QMetaType::QDateTime && value.toDateTime().isValid())
        return value.toDateTime();
    if (value.typeId() == QMetaType::QDate && value.toDate().isValid())
        return value.toDate().startOfDay();
    return std::nullopt;
}

OGAdaptiveDateCell::Format OGAdaptiveDateCell::formatForCellWidth(const QVariant& value, qreal width) const
{
    ensureMetrics();
    const std::optional<QDateTime> date = dateOf(value);
    if (!date)
        return {};
    const qreal relativeWidth = std::max(m_metrics.todayDateWidth, m_metrics.yesterdayDateWidth);
    const auto choose = [&](qreal room, Format& format) {
        qreal best = 0;
        bool found = false;
        for (const Metrics::DateWidth& candidate : m_metrics.dateWidths) {
            if (candidate.width > best && std::max(candidate.width, relativeWidth) < room) {
                best = candidate.width;
                format.style = candidate.style;
                found = true;
            }
        }
        return found;
    };
    Format format;
    format.includeTime = choose(width - (m_metrics.timeWidth + TimeGap), format);
    if (!format.includeTime && !choose(width, format))
        format.style = OGDateFormatter::ShortStyle;

    // Days, not durations: across a change to or from summer time a day is
    // not 24 hours long.
    const QDate day = date->toLocalTime().date();
    const QDate today = (m_now ? m_now() : QDateTime::currentDateTime()).toLocalTime().date();
    if (day == today)
        format.relativeDateString = relativeWords().today;
    else if (day == today.addDays(1))
        format.relativeDateString = relativeWords().tomorrow;
    else if (day == today.addDays(-1))
        format.relativeDateString = relativeWords().yesterday;
    if (!format.relativeDateString.isEmpty())
        format.style = OGDateFormatter::NoStyle;
    return format;
}

QString OGAdaptiveDateCell::dateStringForCellWidth(const QVariant& value, qreal width) const
{
    const Format format = formatForCellWidth(value, width);
    if (format.style == OGDateFormatter::NoStyle && format.relativeDateString.isEmpty())
        return QString();
    const QDateTime date = *dateOf(value);
    QString text = format.relativeDateString.isEmpty() ? dateFormatterWithStyle(format.style).stringFromDate(date)
                                                       : format.relativeDateString;
    if (format.includeTime)
        text += timeSeparatorString() + timeFormatter().stringFromDate(date);
    return text;
}

QString OGAdaptiveDateCell::displayText(const QVariant& value, const QLocale& locale) const
{
    if (dateOf(value))
        return QString();
    return OGTextFieldCell::displayText(value, locale);
}

void OGAdaptiveDateCell::drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const
{
    const QVariant value = index.data(Qt::DisplayRole);
    if (!value.isValid() || ui::isMarker(value)) {
        OGTextFieldCell::drawWithFrame(painter, option, index);
        return;
    }
    const QRectF title = titleRectForBounds(option.rect);
    m_lastCellWidth = title.width() - 2 * TextInset;
    const QString text = dateStringForCellWidth(value, m_lastCellWidth);
    if (text.isEmpty())
        return;
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    if (tab < 0) {
        drawText(painter, option, title, text);
        return;
    }
    // The time against the right edge, the date in what is left of the line.
    const QString time = text.mid(tab + 1);
    const qreal timeWidth = QFontMetricsF(drawingFont()).horizontalAdvance(time);
    drawText(painter, option, title, time, Qt::AlignRight);
    drawText(painter, option, title.adjusted(0, 0, -timeWidth, 0), text.left(tab));
}

QSizeF OGAdaptiveDateCell::cellSize(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant value = index.data(Qt::DisplayRole);
    if (!dateOf(value))
        return OGTextFieldCell::cellSize(option, index);
    // Without a width of its own the cell asks for its fullest form.
    const qreal width = option.rect.width() > 0 ? option.rect.width() - 2 * TextInset : 1e6;
    QString text = dateStringForCellWidth(value, width);
    const QFontMetricsF measure(drawingFont());
    qreal textWidth = measure.horizontalAdvance(text);
    if (const qsizetype tab = text.indexOf(QLatin1Char('\t')); tab >= 0)
        textWidth = measure.horizontalAdvance(text.left(tab)) + TimeGap + measure.horizontalAdvance(text.mid(tab + 1));
    return QSizeF(textWidth + 2 * TextInset, textCellHeight());
}
