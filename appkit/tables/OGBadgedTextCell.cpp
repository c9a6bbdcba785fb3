/*
 * Adds a count badge to the icon-and-text cell by narrowing the title, widening the cell and
 * painting the badge around the base class's own work. The count is taken from the model in
 * takeRowValues, and the title rectangle and the cell size both depend on the same badge width,
 * which is 0 while the badge is switched off.
 */
#include "appkit/tables/OGBadgedTextCell.h"

OGBadgedTextCell::OGBadgedTextCell(QObject* parent) : OGImageAndTextCell(parent) {}

OGBadgedTextCell::~OGBadgedTextCell() = default;

QRectF OGBadgedTextCell::titleRectForBounds(const QRectF& bounds) const
{
    QRectF rect = OGImageAndTextCell::titleRectForBounds(bounds);
    rect.setWidth(std::max<qreal>(0, rect.width() - badgeWidth()));
    return rect;
}

OGCellBadge::CellState OGBadgedTextCell::badgeCellState(const QStyleOptionViewItem& option) const
{
    return {isHighlighted(option), interiorBackgroundStyle(option) == BackgroundStyle::Dark, option.widget};
}

void OGBadgedTextCell::takeRowValues(const QStyleOptionViewItem& option, const QModelIndex& index)
{
    OGImageAndTextCell::takeRowValues(option, index);
    const QVariant count = index.data(BadgeCountRole);
    // An invalid answer leaves the badge's present count alone. A value that does not convert to a
    // number becomes 0, and the badge then takes no width.
    if (count.isValid())
        m_badge.setBadgeCount(count.toULongLong());
}

void OGBadgedTextCell::drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    if (m_showsBadgeCount)
        m_badge.drawWithFrame(painter, option.rect, badgeCellState(option));
    OGImageAndTextCell::drawWithFrame(painter, option, index);
}

QSizeF OGBadgedTextCell::cellSize(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSizeF size = OGImageAndTextCell::cellSize(option, index);
    size.rwidth() += badgeWidth();
    return size;
}
