/*
 * Lets single columns of a header be painted by cell objects, kept by logical index, while the
 * rest fall through to Qt. Painting and the query for the shown title build their option the same
 * way and apply the same title rule, so they agree on what is visible. Section sizes are measured
 * apart from the cells, from the model's data alone.
 */
#include "appkit/tables/OGTableHeaderView.h"

#include "appkit/tables/OGTableHeaderCell.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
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
    // The hash is not observed by the view, so the repaint has to be requested here.
    viewport()->update();
}

OGTableHeaderCell* OGTableHeaderView::headerCell(int logicalIndex) const
{
    // A column without an entry yields an empty pointer, hence null. The raw pointer is not an
    // owner: it may dangle once the cell is replaced or removed.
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
    // Must stay the same fallback as in the cell's drawInterior, or the answer would differ from
    // the painted title.
    const QString full = cell->title().isEmpty() ? option.text : cell->title();
    return cell->titleForTitleRect(full, OGTableHeaderCell::titleRect(option, this), QFontMetrics(font()));
}

QSize OGTableHeaderView::sectionSizeFromContents(int logicalIndex) const
{
    ensurePolished();
    QAbstractItemModel* source = model();
    if (!source)
        return QHeaderView::sectionSizeFromContents(logicalIndex);
    // A size given by the model wins outright, and nothing is measured.
    if (const QVariant hint = source->headerData(logicalIndex, orientation(), Qt::SizeHintRole); hint.isValid())
        return hint.toSize();
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.section = logicalIndex;
    const QVariant font = source->headerData(logicalIndex, orientation(), Qt::FontRole);
    option.fontMetrics = QFontMetrics(font.canConvert<QFont>() ? font.value<QFont>() : this->font());
    option.text = source->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
    const QVariant decoration = source->headerData(logicalIndex, orientation(), Qt::DecorationRole);
    // The decoration may hold an icon or a pixmap; the pixmap is tried only when no icon comes
    // out, and with neither no icon is measured.
    option.icon = decoration.value<QIcon>();
    if (option.icon.isNull())
        option.icon = QIcon(decoration.value<QPixmap>());
    // Room for the indicator whether or not the column sorts now.
    if (isSortIndicatorShown())
        option.sortIndicator = QStyleOptionHeader::SortDown;
    return style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), this);
}

void OGTableHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    const OGTableHeaderCell* cell = headerCell(logicalIndex);
    if (!cell) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    // Cells may change pen, font or clip freely; the restore keeps that from reaching the next
    // section.
    painter->save();
    cell->draw(painter, styleOption(logicalIndex, rect), this);
    painter->restore();
}
