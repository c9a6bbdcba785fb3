/*
 * Shows the modules as a list with its own row heights, selection highlight and shaded edges.
 * heightOfRow adds a margin to the first and the last row, and cellFrameForRow takes it off again;
 * the delegate uses both, so highlight and content get cells of equal height in every row. Which
 * row is last changes as rows come and go, so inserting or removing rows lays the list out anew.
 * The list takes no keyboard focus: performKeyEquivalent lets a caller hand it Control shortcuts
 * that change the current row.
 */
#include "helper/OGQuickInputModuleSelectorTableView.h"

#include "appkit/extensions/ColorExtensions.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QStyledItemDelegate>

namespace quickinputmodulelist {

// Draws a module's row: its own selection highlight, then the module's image
// and name inside the cell frame the list gives the row.
class ModuleRowDelegate : public QStyledItemDelegate
{
public:
    // The list is also the delegate's parent and deletes it, so m_list stays valid while the
    // delegate is in use.
    explicit ModuleRowDelegate(OGQuickInputModuleSelectorTableView* list) : QStyledItemDelegate(list), m_list(list) {}

    // The width is the base delegate's; the height comes from the list, because it depends on the
    // row's place.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), m_list->heightOfRow(index.row()));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QRect cell = m_list->cellFrameForRow(index.row(), option.rect);
        const bool selected = option.state & QStyle::State_Selected;
        if (selected)
            drawSelection(painter, cell);

        QStyleOptionViewItem item = option;
        // This fills in the text and image, but also the background brush from the index, so the
        // brush has to be cleared after it.
        initStyleOption(&item, index);
        item.rect = cell;
        // The selection above is the only one; the text stays as it is.
        item.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
        item.backgroundBrush = Qt::NoBrush;
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : nullptr;
        // Without a widget there is no style to ask, and the base delegate paints with the
        // application's style.
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
        else
            QStyledItemDelegate::paint(painter, item, index);
    }

private:
    // A gradient of the light border colour from nearly clear at the top to
    // mostly opaque at the bottom, with a line of it along both edges.
    static void drawSelection(QPainter* painter, const QRect& rect)
    {
        const QColor base = lightGrayBorderColor();
        QColor top = base;
        top.setAlphaF(0.1);
        QColor bottom = base;
        bottom.setAlphaF(0.7);
        QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
        gradient.setColorAt(0.0, top);
        gradient.setColorAt(1.0, bottom);
        painter->save();
        painter->fillRect(rect, gradient);
        painter->fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), base);
        // QRect's bottom() is the last row of pixels inside: for a top of 0 and a height of 30 the
        // line lies at 29, within the cell.
        painter->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), base);
        painter->restore();
    }

    OGQuickInputModuleSelectorTableView* m_list;
};

// The shadow inside the edges: clear away from them, darkest at them.
const QGradientStops& edgeGradientStops()
{
    // Position 1 is the edge, so a gradient using these stops must run towards it. At 0.6 the
    // alpha is 0.0375, where a straight ramp to 0.15 would already have 0.09: the shadow stays
    // faint and deepens close to the edge.
    static const QGradientStops stops{{0.0, QColor::fromRgbF(0, 0, 0, 0.0)},
                                      {0.6, QColor::fromRgbF(0, 0, 0, 0.0375)},
                                      {1.0, QColor::fromRgbF(0, 0, 0, 0.15)}};
    return stops;
}

} // namespace quickinputmodulelist

using namespace quickinputmodulelist;

OGQuickInputModuleSelectorTableView::OGQuickInputModuleSelectorTableView(QWidget* parent) : QListWidget(parent)
{
    setObjectName(QStringLiteral("moduleTableView"));
    // A click on a row leaves the focus in the field where the user is typing.
    setFocusPolicy(Qt::NoFocus);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(24, 24));
    setSpacing(0);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setItemDelegate(new ModuleRowDelegate(this));
    // The first and the last row's height depend on which rows there are.
    const auto relayout = [this] { doItemsLayout(); };
    // Appending a row makes the former last one give up its bottom margin, although that row
    // itself did not change.
    connect(model(), &QAbstractItemModel::rowsInserted, this, relayout);
    connect(model(), &QAbstractItemModel::rowsRemoved, this, relayout);
}

void OGQuickInputModuleSelectorTableView::setRowHeight(int height)
{
    // Zero or a negative height becomes 1, so rows never collapse.
    m_rowHeight = qMax(1, height);
    doItemsLayout();
}

// The two tests are separate, since the only row of a list is both first and last and gets both
// margins.
int OGQuickInputModuleSelectorTableView::heightOfRow(int row) const
{
    int height = m_rowHeight;
    if (row == 0)
        height += verticalMargin;
    if (row == count() - 1)
        height += verticalMargin;
    return height;
}

// Undoes heightOfRow, so the two must keep the same conditions. With a row height of 30 and a
// margin of 4, the first of three rows is 34 high; its cell starts 4 further down and is 30 high
// again.
QRect OGQuickInputModuleSelectorTableView::cellFrameForRow(int row, const QRect& rowRect) const
{
    QRect cell = rowRect;
    if (row == 0)
        cell.setTop(cell.top() + verticalMargin);
    if (row == count() - 1)
        cell.setBottom(cell.bottom() - verticalMargin);
    return cell;
}

QColor OGQuickInputModuleSelectorTableView::edgeColor()
{
    return darkGrayBorderColor();
}

void OGQuickInputModuleSelectorTableView::paintEvent(QPaintEvent* event)
{
    // The rows go first, as the shadows and lines lie over them. A list view's contents are
    // painted on its viewport, so the painter below opens there and not on the widget.
    QListWidget::paintEvent(event);
    QPainter painter(viewport());
    const QRect area = viewport()->rect();
    // A shadow just inside the right edge and one just below the top line.
    QLinearGradient right(area.right() + 1 - edgeGradientWidth, 0, area.right() + 1, 0);
    right.setStops(edgeGradientStops());
    // right() is the last column inside, hence the + 1: in an area 100 wide with a shadow of 8,
    // the fill covers columns 92 to 99.
    painter.fillRect(QRect(area.right() + 1 - edgeGradientWidth, area.top(), edgeGradientWidth, area.height()), right);
    // Runs upwards, from the lower end to just under the line, so that the darkest stop lies at
    // the top.
    QLinearGradient top(0, area.top() + 1 + edgeGradientWidth, 0, area.top() + 1);
    top.setStops(edgeGradientStops());
    painter.fillRect(QRect(area.left(), area.top() + 1, area.width(), edgeGradientWidth), top);
    // The lines over both.
    painter.fillRect(QRect(area.right(), area.top(), 1, area.height()), edgeColor());
    painter.fillRect(QRect(area.left(), area.top(), area.width(), 1), edgeColor());
}

bool OGQuickInputModuleSelectorTableView::performKeyEquivalent(const QKeyEvent* event)
{
    // Other modifiers held along with Control do not matter. False tells the caller that the key
    // was not used here.
    if (!(event->modifiers() & Qt::ControlModifier))
        return false;
    const int rows = count();
    // Wrapping below relies on at least one row; with none, rows - 1 would be -1.
    if (rows == 0)
        return false;
    const int current = currentRow();
    int row = -1;
    const int key = event->key();
    if (key >= Qt::Key_1 && key <= Qt::Key_9) {
        // Control+3 selects row 2. In a list of three, Control+4 is left unused and changes
        // nothing.
        const int digit = key - Qt::Key_0;
        if (digit > rows)
            return false;
        row = digit - 1;
    } else if (key == Qt::Key_BracketRight) {
        // Wraps at the end: with three rows, row 2 leads to row 0, and so does having no current
        // row.
        row = current < 0 || current + 1 >= rows ? 0 : current + 1;
    } else if (key == Qt::Key_BracketLeft) {
        // With three rows, row 0 or no current row (-1) leads to row 2.
        row = current <= 0 ? rows - 1 : current - 1;
    } else {
        return false;
    }
    // The key counts as used even when the row was already the current one.
    setCurrentRow(row);
    return true;
}
