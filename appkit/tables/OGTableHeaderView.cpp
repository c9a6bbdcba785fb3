#include "appkit/tables/OGTableHeaderView.h"

#include "appkit/tables/OGTableHeaderCell.h"

#include <QPainter>
#include <QStyleOptionHeader>

OGTableHeaderView::OGTableHeaderView(Qt::Orientation orientation, QWidget* parent) : QHeaderView(orientation, parent)
{
    setTextElideMode(Qt::ElideRight);
}

OGTableHeaderView::~OGTableHeaderView() = default;

void OGTableHeaderView::setHeaderCell(int logicalIndex, std::shared_ptr<OGTableHeaderCell> cell)
{
    if (cell)
        m_cells.insert(logicalIndex, std::move(cell));
    else
        m_cells.remove(logicalIndex);
    viewport()->update();
}

OGTableHeaderCell* OGTableHeaderView::headerCell(int logicalIndex) const
{
    return m_cells.value(logicalIndex).get();
}

QStyleOptionHeader OGTableHeaderView::styleOption(int logicalIndex, const QRect& rect) const
{
    QStyleOptionHeader option;
    initStyleOptionForIndex(&option, logicalIndex);
    option.rect = rect;
    return option;
}

QString OGTableHeaderView::displayedTitle(int logicalIndex) const
{
    const QRect rect(sectionViewportPosition(logicalIndex), 0, sectionSize(logicalIndex), height());
    const QStyleOptionHeader option = styleOption(logicalIndex, rect);
    const OGTableHeaderCell* cell = headerCell(logicalIndex);
    if (!cell)
        return option.text;
    const QString full = cell->title().isEmpty() ? option.text : cell->title();
    return cell->titleForTitleRect(full, OGTableHeaderCell::titleRect(option, this), QFontMetrics(font()));
}

void OGTableHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    const OGTableHeaderCell* cell = headerCell(logicalIndex);
    if (!cell) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    painter->save();
    cell->draw(painter, styleOption(logicalIndex, rect), this);
    painter->restore();
}
