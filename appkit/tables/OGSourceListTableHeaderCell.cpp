/*
 * Draws a header section one unit wider than its rectangle, clipped to that wider area; a
 * non-empty title of the cell replaces the option's text.
 */
#include "appkit/tables/OGSourceListTableHeaderCell.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyleOptionHeader>

void OGSourceListTableHeaderCell::draw(QPainter* painter, QStyleOptionHeader option, const QHeaderView* header) const
{
    option.rect.adjust(0, 0, 1, 0);
    if (!title().isEmpty())
        option.text = title();
    painter->save();
    painter->setClipRect(option.rect);
    header->style()->drawControl(QStyle::CE_Header, &option, painter, header);
    painter->restore();
}
