#pragma once

#include "appkit/tables/OGTextFieldCell.h"
#include "foundation/OGDateFormatter.h"

#include <QDateTime>
#include <QLocale>
#include <array>
#include <functional>
#include <future>
#include <memory>

// A date column that says as much as its width allows: "Today",
// "Yesterday" or "Tomorrow" for the days around now, else the most detailed
// of the locale's short, medium, long and full dates that fits, followed by
// the time when there is room for it too. The widths of the styles are
// measured once per font and locale (the widest day of the widest month of
// 2000) and measured again after the time zone or the locale changes.
class OGAdaptiveDateCell : public OGTextFieldCell
{
    Q_OBJECT

public:
    // The styles measured, in the order they are tried.
    static constexpr std::array<OGDateFormatter::Style, 4> FormatterStyles = {
        OGDateFormatter::ShortStyle, OGDateFormatter::MediumStyle, OGDateFormatter::LongStyle,
        OGDateFormatter::FullStyle};

    struct Metrics
    {
        bool valid = false;
        qreal todayDateWidth = 0;
        qreal yesterdayDateWidth = 0;
        struct DateWidth
        {
            OGDateFormatter::Style style = OGDateFormatter::NoStyle;
            qreal width = 0;
        };
        std::array<DateWidth, 4> dateWidths;
        qreal timeWidth = 0;
    };

    // How a date is shown at a width: a style (none for a relative word or
    // a value that is not a date), the relative word, and whether the time
    // follows.
    struct Format
    {
        OGDateFormatter::Style style = OGDateFormatter::NoStyle;
        QString relativeDateString;
        bool includeTime = false;
    };

    explicit OGAdaptiveDateCell(QObject* parent = nullptr);
    ~OGAdaptiveDateCell() override;

    void setFont(const QFont& font) override;
    // Has the widths of the dates in the font of its table measured on a
    // worker thread, ready for the table's first paint.
    void prepareMetrics(const QFont& tableFont);

    // 2: date and time are joined by " at "; otherwise by a tab, the time
    // standing at the right edge.
    int timeDisplayStyle() const { return m_timeDisplayStyle; }
    void setTimeDisplayStyle(int style) { m_timeDisplayStyle = style; }

    // For tests: the moment taken as now.
    void setCurrentDateProvider(std::function<QDateTime()> provider) { m_now = std::move(provider); }

    const Metrics& metrics() const;
    bool isMetricsCacheValid() const { return m_metrics.valid; }
    void invalidateMetricsCache();

    Format formatForCellWidth(const QVariant& value, qreal width) const;
    QString dateStringForCellWidth(const QVariant& value, qreal width) const;
    // The text of the value at the width of the last row drawn.
    QString stringValue(const QVariant& value) const { return dateStringForCellWidth(value, m_lastCellWidth); }
    qreal lastCellWidth() const { return m_lastCellWidth; }

    // Dates are drawn by the cell at the width they get; other values read
    // as in a text cell.
    QString displayText(const QVariant& value, const QLocale& locale) const override;

protected:
    void drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSizeF cellSize(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void ensureMetrics() const;
    void recomputeDateMetrics() const;
    OGDateFormatter& dateFormatterWithStyle(OGDateFormatter::Style style) const;
    OGDateFormatter& timeFormatter() const;
    QString timeSeparatorString() const;
    static std::optional<QDateTime> dateOf(const QVariant& value);

    // Caches: filled on use by const members.
    mutable Metrics m_metrics;
    mutable QFont m_metricsFont;
    mutable QLocale m_metricsLocale;
    mutable std::unique_ptr<OGDateFormatter> m_dateFormatter;
    mutable std::unique_ptr<OGDateFormatter> m_timeFormatter;
    mutable qreal m_lastCellWidth = 0;
    int m_timeDisplayStyle = 0;
    std::function<QDateTime()> m_now;
    std::shared_future<Metrics> m_measuring;
};
