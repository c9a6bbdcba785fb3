#include "mainwindow/OGItemsListTableView.h"

#include "mainwindow/OGItemNameCell.h"

#include "appkit/extensions/ColorExtensions.h"
#include "appkit/extensions/GradientExtensions.h"
#include "appkit/extensions/WidgetExtensions.h"
#include "appkit/views/OGSplitView.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Actions.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/Responder.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <utility>

namespace {

// Rows are drawn this much apart, so that neighbouring labels read as two.
constexpr int IntercellSpacingHeight = 2;
// The most a name cell's label rounds its corners.
constexpr qreal CellLabelMaximumRadius = 4.0;

constexpr Qt::KeyboardModifiers KeyEquivalentModifierMask =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

void registerDefaults()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    if (!defaults.contains(OGItemsListTableView::DrawItemLabelUsingGradientKey))
        defaults.registerDefaults({{OGItemsListTableView::DrawItemLabelUsingGradientKey, true}});
}

} // namespace

// Ends the context menu state of its table when its menu closes, however it
// closes; deleting the observer stops the watch.
class OGItemsListTableView::ContextMenuTrackingObserver : public QObject
{
public:
    ContextMenuTrackingObserver(OGItemsListTableView* owner, QMenu* menu) : m_menu(menu)
    {
        connect(menu, &QMenu::aboutToHide, this, [owner] { owner->contextMenuDidEndTracking(); });
    }
    QMenu* menu() const { return m_menu; }

private:
    QPointer<QMenu> m_menu;
};

OGItemsListTableView::OGItemsListTableView(QWidget* parent)
    : OGConfigurableColumnTableView(parent),
      m_clearDropHighlight(std::make_unique<ui::DeferredCall>(this, [this] { clearDropHighlight(); })),
      m_endSplitViewResize(std::make_unique<ui::DeferredCall>(this, [this] { m_rowToKeepVisible = -1; }))
{
    registerDefaults();
    // Every column draws its rows with a text cell unless given another one,
    // so that text on a label can take the label's contrast.
    setItemDelegate(new OGTextFieldCell(this));
}

// Connections to the split view end with the table; the split view may be
// half destroyed by now (it deletes its children), so it is not touched.
OGItemsListTableView::~OGItemsListTableView() = default;

// ---- Labels

bool OGItemsListTableView::shouldDrawLabelUsingGradient()
{
    registerDefaults();
    return UserDefaults::standardUserDefaults().boolForKey(DrawItemLabelUsingGradientKey);
}

void OGItemsListTableView::drawLabelBackgroundInRect(QPainter* painter, const QRectF& rect,
                                                     const std::optional<QColor>& color, int options)
{
    if (!color || !color->isValid())
        return;
    const QRectF inset = rect.adjusted(1, 0, -1, 0);
    qreal radius = inset.height() / 2;
    if (options & CellLabelBackground)
        radius = std::min(radius, CellLabelMaximumRadius);
    QPainterPath path;
    path.addRoundedRect(inset, radius, radius);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (shouldDrawLabelUsingGradient())
        painter->fillPath(path, gradientWithMidpointColor(*color, inset.topLeft(), inset.bottomLeft()));
    else
        painter->fillPath(path, *color);
    painter->restore();
}

std::optional<QColor> OGItemsListTableView::labelColorForRow(int row) const
{
    if (!m_itemsDelegate || row < 0 || !model() || row >= model()->rowCount())
        return std::nullopt;
    return m_itemsDelegate->labelColorForRow(const_cast<OGItemsListTableView*>(this), row);
}

bool OGItemsListTableView::showsButtonForRow(int row) const
{
    if (!m_itemsDelegate || row < 0 || !model() || row >= model()->rowCount())
        return false;
    return m_itemsDelegate->showsButtonForRow(const_cast<OGItemsListTableView*>(this), row);
}

bool OGItemsListTableView::shouldDrawLabelBackgroundForRow(int row) const
{
    if (row == m_dropHighlightRow)
        return false;
    // Selected rows show their label in the name cell instead; under an open
    // context menu its rows stand for the selection.
    const bool highlighted = m_trackingContextMenu ? m_contextualMenuRowIndexes.contains(row) : isRowSelected(row);
    return !highlighted && labelColorForRow(row).has_value();
}

QRect OGItemsListTableView::rowRect(int row) const
{
    const int width = std::max(viewport()->width(), horizontalHeader()->length() - horizontalOffset());
    return QRect(0, rowViewportPosition(row), width, rowHeight(row));
}

void OGItemsListTableView::initViewItemOption(QStyleOptionViewItem* option) const
{
    OGConfigurableColumnTableView::initViewItemOption(option);
    // The alternating stripes are painted with the rows' backgrounds, under
    // the labels; the cells must not paint them again over the labels.
    option->palette.setBrush(QPalette::AlternateBase, Qt::transparent);
}

QAbstractItemDelegate* OGItemsListTableView::itemDelegateForIndex(const QModelIndex& index) const
{
    QAbstractItemDelegate* delegate = OGConfigurableColumnTableView::itemDelegateForIndex(index);
    // Each cell is prepared for its row right before it is drawn: on a label
    // its text takes the contrast the label's colour needs.
    if (m_painting && index.isValid()) {
        if (auto* cell = qobject_cast<OGTextFieldCell*>(delegate)) {
            const std::optional<QColor> label = m_paintedLabels.value(index.row());
            cell->setBackgroundStyle(label ? std::optional(backgroundStyleForBackgroundColor(*label)) : std::nullopt);
        }
    }
    return delegate;
}

void OGItemsListTableView::drawBackgroundInClipRect(QPainter& painter, const QRect& clip)
{
    m_paintedLabels.clear();
    if (!model() || model()->rowCount() == 0)
        return;
    int first = rowAt(clip.top());
    int last = rowAt(clip.bottom());
    if (first < 0)
        return;
    if (last < 0)
        last = model()->rowCount() - 1;
    const QPalette::ColorGroup group = isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    const QBrush alternate = palette().brush(group, QPalette::AlternateBase);
    for (int row = first; row <= last; ++row) {
        if (isRowHidden(row))
            continue;
        const QRect rect = rowRect(row);
        if (alternatingRowColors() && (row & 1))
            painter.fillRect(rect, alternate);
        std::optional<QColor> label;
        if (shouldDrawLabelBackgroundForRow(row)) {
            label = labelColorForRow(row);
            drawLabelBackgroundInRect(&painter, rect.adjusted(0, 0, 0, -IntercellSpacingHeight / 2), label,
                                      RowLabelBackground);
        }
        m_paintedLabels.insert(row, label);
    }
}

void OGItemsListTableView::paintEvent(QPaintEvent* event)
{
    noteDropHighlight();
    {
        QPainter painter(viewport());
        drawBackgroundInClipRect(painter, event->rect());
    }
    m_painting = true;
    OGConfigurableColumnTableView::paintEvent(event);
    m_painting = false;
    m_paintedLabels.clear();
    // Cells drawn elsewhere (a drag image) start from the plain contrast.
    if (auto* cell = qobject_cast<OGTextFieldCell*>(itemDelegate()))
        cell->setBackgroundStyle(std::nullopt);
    if (model()) {
        for (int column = 0; column < model()->columnCount(); ++column) {
            if (auto* cell = qobject_cast<OGTextFieldCell*>(itemDelegateForColumn(column)))
                cell->setBackgroundStyle(std::nullopt);
        }
    }
}

// ---- Drop highlight

void OGItemsListTableView::noteDropHighlight()
{
    if (state() != DraggingState || !showDropIndicator() || dropIndicatorPosition() != OnItem || m_dragRow < 0)
        return;
    // The label would hide the highlight: the row shows none until the
    // highlight has not been drawn for a turn of the event loop.
    m_dropHighlightRow = m_dragRow;
    m_clearDropHighlight->cancel();
    m_clearDropHighlight->schedule();
}

void OGItemsListTableView::clearDropHighlight()
{
    const int row = m_dropHighlightRow;
    m_dropHighlightRow = -1;
    if (row >= 0 && model() && row < model()->rowCount())
        viewport()->update(rowRect(row));
}

void OGItemsListTableView::dragMoveEvent(QDragMoveEvent* event)
{
    OGConfigurableColumnTableView::dragMoveEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    m_dragRow = index.isValid() && dropIndicatorPosition() == OnItem ? index.row() : -1;
}

void OGItemsListTableView::dragLeaveEvent(QDragLeaveEvent* event)
{
    m_dragRow = -1;
    OGConfigurableColumnTableView::dragLeaveEvent(event);
}

void OGItemsListTableView::dropEvent(QDropEvent* event)
{
    m_dragRow = -1;
    OGConfigurableColumnTableView::dropEvent(event);
}

// ---- Context menu

QMenu* OGItemsListTableView::menuForEvent(const QPoint& viewportPos)
{
    QMenu* menu = OGConfigurableColumnTableView::menuForEvent(viewportPos);
    if (!menu)
        return nullptr;
    if (m_contextMenuObserver && m_contextMenuObserver->menu() != menu)
        contextMenuDidEndTracking();
    m_contextMenuObserver = std::make_unique<ContextMenuTrackingObserver>(this, menu);
    const int row = rowAt(viewportPos.y());
    if (row >= 0)
        m_contextualMenuRowIndexes = isRowSelected(row) ? selectedRowIndexes() : QList<int>{row};
    m_trackingContextMenu = true;
    for (const int menuRow : std::as_const(m_contextualMenuRowIndexes))
        viewport()->update(rowRect(menuRow));
    return menu;
}

void OGItemsListTableView::contextMenuDidEndTracking()
{
    if (!m_trackingContextMenu && !m_contextMenuObserver)
        return;
    for (const int row : std::as_const(m_contextualMenuRowIndexes)) {
        if (model() && row < model()->rowCount())
            viewport()->update(rowRect(row));
    }
    // Called from the observer's own watch: it goes once the call is over.
    if (m_contextMenuObserver)
        m_contextMenuObserver.release()->deleteLater();
    m_contextualMenuRowIndexes.clear();
    m_trackingContextMenu = false;
}

// ---- Keys

bool OGItemsListTableView::isCommandRightArrow(const QKeyEvent* event) const
{
    return event->key() == Qt::Key_Right && (event->modifiers() & KeyEquivalentModifierMask) == Qt::ControlModifier
           && !m_commandRightArrowAction.isEmpty() && window()->isActiveWindow() && hasFocus();
}

bool OGItemsListTableView::performKeyEquivalent(QKeyEvent* event)
{
    if (!isCommandRightArrow(event))
        return false;
    if (m_commandRightArrowTarget)
        m_commandRightArrowTarget->performAction(m_commandRightArrowAction, this);
    else
        ui::sendAction(m_commandRightArrowAction, this);
    event->accept();
    return true;
}

bool OGItemsListTableView::event(QEvent* event)
{
    // The table's own key equivalent wins over a shortcut of the window.
    if (event->type() == QEvent::ShortcutOverride && isCommandRightArrow(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return OGConfigurableColumnTableView::event(event);
}

void OGItemsListTableView::keyPressEvent(QKeyEvent* event)
{
    if (performKeyEquivalent(event))
        return;
    // A list of rows has nothing to do with sideways arrows held with
    // Ctrl, Alt or Meta: they go on to the window and its menus.
    const bool sideways = event->key() == Qt::Key_Right || event->key() == Qt::Key_Left;
    if (sideways && (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        event->ignore();
        return;
    }
    OGConfigurableColumnTableView::keyPressEvent(event);
}

// ---- The name cell's button

OGItemNameCell* OGItemsListTableView::nameCellForColumn(int column) const
{
    return column < 0 ? nullptr : qobject_cast<OGItemNameCell*>(itemDelegateForColumn(column));
}

int OGItemsListTableView::clickedButtonRow() const
{
    return m_trackingCell ? m_trackingCell->trackedRow() : -1;
}

QStyleOptionViewItem OGItemsListTableView::viewOptionForIndex(const QModelIndex& index) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.widget = this;
    option.rect = visualRect(index);
    if (selectionModel() && selectionModel()->isSelected(index))
        option.state |= QStyle::State_Selected;
    if (isActiveWindow())
        option.state |= QStyle::State_Active;
    return option;
}

bool OGItemsListTableView::trackButtonMouseDown(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !model())
        return false;
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    OGItemNameCell* cell = index.isValid() ? nameCellForColumn(index.column()) : nullptr;
    if (!cell)
        return false;
    const QStyleOptionViewItem option = cell->prepareCell(viewOptionForIndex(index), index);
    if (!(cell->hitTest(pos, option.rect) & OGTextFieldCell::CellHitTrackableArea))
        return false;
    // The button takes the click: the row's selection stays as it is, also
    // when the click misses the button's oval.
    if (cell->trackMouseDown(this, index, option.rect, pos))
        m_trackingCell = cell;
    m_mouseDownOnButton = true;
    event->accept();
    return true;
}

void OGItemsListTableView::mousePressEvent(QMouseEvent* event)
{
    if (trackButtonMouseDown(event))
        return;
    OGConfigurableColumnTableView::mousePressEvent(event);
}

void OGItemsListTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second click of a double click on the button is another click of
    // the button: it neither edits nor opens the row.
    if (trackButtonMouseDown(event))
        return;
    OGConfigurableColumnTableView::mouseDoubleClickEvent(event);
}

void OGItemsListTableView::mouseMoveEvent(QMouseEvent* event)
{
    // The moves of a press on the button are the button's: they neither
    // select nor drag rows.
    if (m_mouseDownOnButton) {
        if (m_trackingCell && m_trackingCell->isTracking())
            m_trackingCell->trackMouseMoved(event->position());
        event->accept();
        return;
    }
    OGConfigurableColumnTableView::mouseMoveEvent(event);
}

void OGItemsListTableView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_mouseDownOnButton && event->button() == Qt::LeftButton) {
        m_mouseDownOnButton = false;
        if (m_trackingCell && m_trackingCell->isTracking())
            m_trackingCell->trackMouseUp(event->position());
        m_trackingCell = nullptr;
        event->accept();
        return;
    }
    OGConfigurableColumnTableView::mouseReleaseEvent(event);
}

// ---- Split view resizing

void OGItemsListTableView::showEvent(QShowEvent* event)
{
    OGConfigurableColumnTableView::showEvent(event);
    watchEnclosingSplitView();
}

void OGItemsListTableView::watchEnclosingSplitView()
{
    auto* splitView = qobject_cast<OGSplitView*>(enclosingSplitView(this));
    if (splitView == m_splitView)
        return;
    if (m_splitView)
        disconnect(m_splitView, nullptr, this, nullptr);
    m_splitView = splitView;
    if (!splitView)
        return;
    connect(splitView, &OGSplitView::willResizeSubviews, this, &OGItemsListTableView::splitViewWillResizeSubviews);
    connect(splitView, &OGSplitView::didResizeSubviews, this, &OGItemsListTableView::splitViewDidResizeSubviews);
}

void OGItemsListTableView::splitViewWillResizeSubviews()
{
    // Panes side by side change the list's width only: nothing to keep.
    if (m_rowToKeepVisible < 0 && m_splitView && !m_splitView->isVertical() && model()) {
        const QRect visible = viewport()->rect();
        const int first = rowAt(visible.top());
        int last = rowAt(visible.bottom());
        if (last < 0)
            last = model()->rowCount() - 1;
        for (int row = first; first >= 0 && row <= last; ++row) {
            if (isRowHidden(row) || !isRowSelected(row))
                continue;
            if (rowRect(row).intersected(visible).height() >= rowHeight(row)) {
                m_rowToKeepVisible = row;
                break;
            }
        }
    }
    m_endSplitViewResize->cancel();
    m_endSplitViewResize->schedule();
}

void OGItemsListTableView::splitViewDidResizeSubviews()
{
    const int row = m_rowToKeepVisible;
    if (row < 0 || !model() || row >= model()->rowCount())
        return;
    // Only up or down: the columns stay where the user scrolled them.
    const int horizontal = horizontalScrollBar()->value();
    scrollTo(model()->index(row, 0), EnsureVisible);
    horizontalScrollBar()->setValue(horizontal);
}
