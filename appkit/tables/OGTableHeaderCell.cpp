/*
 * Paints one column header in two passes: the style's section background, then the title with the
 * sort indicator over it. The title's room is worked out first, because its width decides between
 * the full and the alternate title. Both steps can be called on their own, so a header can ask for
 * the shown title without painting.
 */
#include "appkit/tables/OGTableHeaderCell.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QStyleOptionHeader>

QString OGTableHeaderCell::titleForTitleRect(const QString& fullTitle, const QRect& titleRect,
                                             const QFontMetrics& metrics) const
{
    // Without an alternate the full title stays even when too wide; swapping in the empty string
    // would blank the header.
    if (fullTitle.isEmpty() || m_alternateTitle.isEmpty())
        return fullTitle;
    return metrics.horizontalAdvance(fullTitle) > titleRect.width() ? m_alternateTitle : fullTitle;
}

void OGTableHeaderCell::draw(QPainter* painter, QStyleOptionHeader option, const QHeaderView* header) const
{
    header->style()->drawControl(QStyle::CE_HeaderSection, &option, painter, header);
    drawInterior(painter, option, header);
}

QRect OGTableHeaderCell::titleRect(const QStyleOptionHeader& option, const QHeaderView* header)
{
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, &option, header);
    QRect title = option.rect.adjusted(margin, 0, -margin, 0);
    if (option.sortIndicator != QStyleOptionHeader::None) {
        // The title ends where a sort indicator beside it begins (styles
        // that draw it above the title leave the whole width).
        const QRect arrow = header->style()->subElementRect(QStyle::SE_HeaderArrow, &option, header);
        const bool beside = arrow.center().y() >= option.rect.top() && arrow.center().y() <= option.rect.bottom();
        // QRect edges are inclusive. With a section from 0 to 99, a margin of 4 and an arrow
        // starting at 84, the right edge moves from 95 to 83, and the inset below leaves 6 to 81,
        // 76 pixels.
        if (beside && arrow.left() > option.rect.center().x())
            title.setRight(std::min(title.right(), arrow.left() - 1));
        else if (beside && arrow.right() < option.rect.center().x())
            title.setLeft(std::max(title.left(), arrow.right() + 1));
    }
    title.adjust(2, 0, -2, 0);
    if (title.width() < 0)
        title.setWidth(0);
    return title;
}

void OGTableHeaderCell::drawInterior(QPainter* painter, const QStyleOptionHeader& option,
                                     const QHeaderView* header) const
{
    QStyleOptionHeader label = option;
    label.rect = titleRect(option, header);
    const QString full = m_title.isEmpty() ? option.text : m_title;
    label.text = titleForTitleRect(full, label.rect, QFontMetrics(header->font()));
    header->style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, header);
    if (option.sortIndicator != QStyleOptionHeader::None) {
        // The arrow is placed from the untouched option, since its position is relative to the
        // whole section and not to the narrowed title.
        QStyleOptionHeader arrow = option;
        arrow.rect = header->style()->subElementRect(QStyle::SE_HeaderArrow, &option, header);
        header->style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &arrow, painter, header);
    }
}
