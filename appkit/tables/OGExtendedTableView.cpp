#include "appkit/tables/OGExtendedTableView.h"

#include "appkit/extensions/FontExtensions.h"
#include "appkit/tables/OGExtendedTableViewDelegate.h"
#include "appkit/tables/OGTableHeaderView.h"

#include "platform/ui/Actions.h"
#include "platform/ui/ArrayController.h"
#include "platform/ui/Binding.h"
#include "platform/ui/MenuMnemonics.h"
#include "platform/ui/Responder.h"

#include "platform/objectstore/ManagedObjectID.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

#include <cmath>

OGExtendedTableView::OGExtendedTableView(QWidget* parent) : QTableView(parent)
{
    m_header = new OGTableHeaderView(Qt::Horizontal, this);
    setHorizontalHeader(m_header);
    // Lists have no row numbers, and all their rows are equally high, which
    // keeps scrolling through long lists cheap.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(false);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // Tab leaves a list for the next control of the window: rows are chosen
    // with the arrows, and the cells of a row are no stops of their own.
    setTabKeyNavigation(false);
    m_rowHeight = cellHeight(font());
    applyRowHeight();
    connect(this, &QAbstractItemView::clicked, this, [this] { sendAction(m_action); });
}

OGExtendedTableView::~OGExtendedTableView() = default;

void OGExtendedTableView::setModel(QAbstractItemModel* model)
{
    QTableView::setModel(model);
    // An array controller's model is the controller's child: the table is
    // then bound to that controller's arranged objects.
    auto* controller = model ? qobject_cast<ui::ArrayController*>(model->parent()) : nullptr;
    m_controller = controller && controller->model() == model ? controller : nullptr;
    if (m_controller && selectionModel() != m_controller->selectionModel()) {
        QItemSelectionModel* own = selectionModel();
        setSelectionModel(m_controller->selectionModel());
        if (own && own->parent() == this)
            own->deleteLater();
    }
}

void OGExtendedTableView::setDelegate(OGExtendedTableViewDelegate* delegate)
{
    m_delegate = delegate;
}

// ---- Rows

void OGExtendedTableView::setRowHeight(qreal height)
{
    m_rowHeight = std::max(height, m_minRowHeight);
    applyRowHeight();
}

void OGExtendedTableView::setMinRowHeight(qreal height)
{
    m_minRowHeight = height;
    setRowHeight(m_rowHeight);
}

void OGExtendedTableView::applyRowHeight()
{
    verticalHeader()->setDefaultSectionSize(std::max(1, int(std::ceil(m_rowHeight))));
    emit rowHeightChanged();
}

void OGExtendedTableView::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    // A new font (set, or brought by a binding) sets the row height to what
    // a line of it needs.
    if (event->type() == QEvent::FontChange) {
        setRowHeight(cellHeight(font()));
        viewport()->update();
    }
}

// ---- Columns

QString OGExtendedTableView::columnIdentifier(int column) const
{
    if (m_controller) {
        const QString identifier = m_controller->columnIdentifier(column);
        if (!identifier.isEmpty())
            return identifier;
    }
    if (auto found = m_columnIdentifiers.constFind(column); found != m_columnIdentifiers.constEnd())
        return found.value();
    return model() ? model()->headerData(column, Qt::Horizontal).toString() : QString();
}

void OGExtendedTableView::setColumnIdentifier(int column, const QString& identifier)
{
    m_columnIdentifiers.insert(column, identifier);
}

int OGExtendedTableView::columnWithIdentifier(const QString& identifier) const
{
    if (!model() || identifier.isEmpty())
        return -1;
    for (int column = 0; column < model()->columnCount(); ++column) {
        if (columnIdentifier(column) == identifier)
            return column;
    }
    return -1;
}

bool OGExtendedTableView::isColumnEditable(int column) const
{
    if (!model() || column < 0 || column >= model()->columnCount())
        return false;
    const int row = currentIndex().isValid() ? currentIndex().row() : 0;
    const QModelIndex index = model()->index(std::min(row, std::max(0, model()->rowCount() - 1)), column);
    if (index.isValid())
        return model()->flags(index).testFlag(Qt::ItemIsEditable);
    return false;
}

bool OGExtendedTableView::columnUsesTextCell(int column) const
{
    return m_textCells.value(column, true);
}

void OGExtendedTableView::setColumnUsesTextCell(int column, bool text)
{
    m_textCells.insert(column, text);
}

int OGExtendedTableView::firstEditableColumn() const
{
    if (!model())
        return -1;
    for (int visual = 0; visual < horizontalHeader()->count(); ++visual) {
        const int column = horizontalHeader()->logicalIndex(visual);
        if (isColumnEditable(column) && columnUsesTextCell(column) && !isColumnHidden(column))
            return column;
    }
    return -1;
}

// ---- Selection

QList<int> OGExtendedTableView::selectedRowIndexes() const
{
    QList<int> rows;
    if (!selectionModel())
        return rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool OGExtendedTableView::isRowSelected(int row) const
{
    return selectionModel() && model() && selectionModel()->isRowSelected(row, rootIndex());
}

void OGExtendedTableView::selectRowIndexes(const QList<int>& rows, bool byExtendingSelection)
{
    if (!selectionModel() || !model())
        return;
    QItemSelection selection;
    const int lastColumn = std::max(0, model()->columnCount() - 1);
    for (const int row : rows) {
        if (row >= 0 && row < model()->rowCount())
            selection.select(model()->index(row, 0), model()->index(row, lastColumn));
    }
    const auto command = byExtendingSelection ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect;
    selectionModel()->select(selection, command | QItemSelectionModel::Rows);
    if (!rows.isEmpty() && rows.first() >= 0 && rows.first() < model()->rowCount())
        selectionModel()->setCurrentIndex(model()->index(rows.first(), 0), QItemSelectionModel::NoUpdate);
}

QList<int> OGExtendedTableView::targetRowIndexes() const
{
    if (m_clickedRow == -1 || isRowSelected(m_clickedRow))
        return selectedRowIndexes();
    return {m_clickedRow};
}

void OGExtendedTableView::selectAll()
{
    if (m_delegate && m_delegate->selectAllInTableView(this))
        return;
    QTableView::selectAll();
}

// ---- Keys

void OGExtendedTableView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) && chooseRowFromNoSelection(event))
        return;
    // Keys held down repeat through the platform's handling only, so that a
    // held Delete does not delete row after row.
    if (!event->isAutoRepeat()) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A cell's editor ends its edit on Return and lets the key on to
            // the table: it must not open or edit anything more.
            if (state() == QAbstractItemView::EditingState && !hasFocus()) {
                event->accept();
                return;
            }
            if (handleReturnKeyEvent(event))
                return;
            break;
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            if (handleDeleteKeyEvent(event))
                return;
            break;
        default:
            break;
        }
    }
    QTableView::keyPressEvent(event);
}

bool OGExtendedTableView::chooseRowFromNoSelection(QKeyEvent* event)
{
    // With no row selected (the list was just tabbed into), Down chooses the
    // first row and Up the last, rather than the neighbour of the cell Qt
    // makes current on focus, which nobody chose.
    if (!selectionModel() || selectionModel()->hasSelection() || selectionBehavior() != QAbstractItemView::SelectRows
        || (event->modifiers() & ~Qt::KeypadModifier))
        return false;
    const QModelIndex row = moveCursor(event->key() == Qt::Key_Down ? MoveHome : MoveEnd, Qt::NoModifier);
    if (!row.isValid())
        return false;
    selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(row);
    event->accept();
    return true;
}

bool OGExtendedTableView::handleReturnKeyEvent(QKeyEvent* event)
{
    if (event && event->key() == Qt::Key_Enter && m_delegate
        && !m_delegate->shouldBeginEditingColumnOnEnterKey(this).value_or(true))
        return false;
    // The delegate's answer decides whether the key was used, so that a key
    // it does not want still reaches the window (a default button).
    if (m_delegate) {
        if (const std::optional<bool> handled = m_delegate->handleReturnKeyEvent(this, event))
            return *handled;
    }
    const QList<int> rows = selectedRowIndexes();
    if (!m_returnKeyStartsEdit || rows.size() != 1 || !model())
        return false;
    const int column = columnForEditingKey();
    if (column < 0)
        return false;
    const QModelIndex index = model()->index(rows.first(), column);
    setCurrentIndex(index);
    edit(index);
    if (state() != QAbstractItemView::EditingState)
        return false;
    // The text is selected, so that typing replaces it.
    for (QLineEdit* field : viewport()->findChildren<QLineEdit*>()) {
        if (field->isVisible())
            field->selectAll();
    }
    return true;
}

int OGExtendedTableView::columnForEditingKey() const
{
    int column = columnWithIdentifier(m_preferredReturnColumn);
    if (column < 0 || !isColumnEditable(column) || isColumnHidden(column))
        column = firstEditableColumn();
    return column;
}

bool OGExtendedTableView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // F2 renames the selected row, whichever of its cells was current (or
    // none, when the selection came from elsewhere).
    if (trigger == QAbstractItemView::EditKeyPressed && model()
        && (!index.isValid() || !isColumnEditable(index.column()))) {
        const QList<int> rows = selectedRowIndexes();
        const int column = columnForEditingKey();
        if (rows.size() != 1 || column < 0)
            return false;
        const QModelIndex name = model()->index(rows.first(), column, rootIndex());
        setCurrentIndex(name);
        return QTableView::edit(name, trigger, event);
    }
    return QTableView::edit(index, trigger, event);
}

QModelIndex OGExtendedTableView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    // A list chooses among rows: Home and End (Ctrl+Home and Ctrl+End too)
    // go to its first and last row, from any cell or from none.
    if ((cursorAction == MoveHome || cursorAction == MoveEnd) && model()
        && selectionBehavior() == QAbstractItemView::SelectRows) {
        const int rows = model()->rowCount(rootIndex());
        const int columns = model()->columnCount(rootIndex());
        int column = currentIndex().isValid() ? currentIndex().column() : 0;
        while (column < columns && isColumnHidden(column))
            ++column;
        if (rows == 0 || column >= columns)
            return {};
        const bool home = cursorAction == MoveHome;
        for (int row = home ? 0 : rows - 1; home ? row < rows : row >= 0; row += home ? 1 : -1) {
            if (!isRowHidden(row))
                return model()->index(row, column, rootIndex());
        }
        return {};
    }
    return QTableView::moveCursor(cursorAction, modifiers);
}

QItemSelectionModel::SelectionFlags OGExtendedTableView::selectionCommand(const QModelIndex& index,
                                                                          const QEvent* event) const
{
    // Ctrl+Home and Ctrl+End select, as Home and End do: Qt's "move without
    // selecting" is for the arrows held with Ctrl.
    if (event && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Home || key->key() == Qt::Key_End) && (key->modifiers() & Qt::ControlModifier)) {
            const QKeyEvent plain(QEvent::KeyPress, key->key(), key->modifiers() & ~Qt::ControlModifier);
            return QTableView::selectionCommand(index, &plain);
        }
    }
    return QTableView::selectionCommand(index, event);
}

bool OGExtendedTableView::handleDeleteKeyEvent(QKeyEvent* event)
{
    const QList<int> rows = selectedRowIndexes();
    if (m_dataSource && !rows.isEmpty() && m_dataSource->deletesRows()) {
        if (!m_dataSource->shouldDeleteRows(this, rows, event).value_or(true))
            return true;
        const int target = rows.first() > 0 ? rows.first() - 1 : 0;
        // A bound table notes the object at the target row, so that it stays
        // selected wherever the deletion moves it.
        objectstore::ManagedObjectID noted;
        if (m_controller)
            noted = m_controller->arrangedObjectIDAt(target);
        m_dataSource->deleteRows(this, rows);
        if (!m_selectsNextItemAfterDeleting) {
            clearSelection();
        } else if (!noted.isNull() && m_controller->arrangedIndexOfObjectID(noted) >= 0) {
            m_controller->setSelectedObjectIDs({noted});
        } else if (model() && target < model()->rowCount()) {
            // The noted object may itself have been deleted (deleting from
            // the first row notes row 0): then the row at the target index.
            selectRowIndexes({target});
        } else {
            clearSelection();
        }
        return true;
    }
    if (m_delegate && m_delegate->handleDeleteKeyEvent(this, event))
        return true;
    return false;
}

// ---- Mouse

void OGExtendedTableView::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    m_clickedRow = rowAt(pos.y());
    m_clickedColumn = m_clickedRow >= 0 ? columnAt(pos.x()) : -1;
    QTableView::mousePressEvent(event);
}

bool OGExtendedTableView::hasDoubleClickTarget() const
{
    if (m_target && !m_doubleAction.isEmpty() && m_doubleAction != m_action)
        return true;
    return ui::binding(this, QStringLiteral("doubleClickTarget")) != nullptr;
}

void OGExtendedTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    m_clickedRow = rowAt(pos.y());
    m_clickedColumn = m_clickedRow >= 0 ? columnAt(pos.x()) : -1;
    if (event->button() != Qt::LeftButton || m_clickedColumn < 0) {
        QTableView::mouseDoubleClickEvent(event);
        return;
    }
    if (hasDoubleClickTarget()) {
        // The double action runs instead of editing the cell.
        const EditTriggers triggers = editTriggers();
        setEditTriggers(triggers & ~(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked));
        QTableView::mouseDoubleClickEvent(event);
        setEditTriggers(triggers);
        sendAction(m_doubleAction);
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
    if (state() != QAbstractItemView::EditingState)
        sendAction(m_doubleAction);
}

void OGExtendedTableView::sendAction(const QString& action)
{
    if (action.isEmpty())
        return;
    if (m_target)
        m_target->performAction(action, this);
    else
        ui::sendAction(action, this);
}

// ---- Menu

QMenu* OGExtendedTableView::menuForEvent(const QPoint& viewportPos)
{
    if (!m_menu)
        return nullptr;
    const int row = rowAt(viewportPos.y());
    if (row < 0) {
        if (!m_allowsContextualMenuForEmptySelection)
            return nullptr;
        clearSelection();
    } else if (!isRowSelected(row)) {
        selectRowIndexes({row});
    }
    setFocus(Qt::MouseFocusReason);
    return m_menu;
}

void OGExtendedTableView::contextMenuEvent(QContextMenuEvent* event)
{
    // A right click reaches the table through its viewport, the menu key
    // through the table itself: the event's own position is relative to
    // either, the global one is the same for both.
    const QPoint pos = viewport()->mapFromGlobal(event->globalPos());
    QMenu* menu = menuForEvent(pos);
    if (!menu) {
        event->ignore();
        return;
    }
    event->accept();
    m_clickedRow = rowAt(pos.y());
    m_clickedColumn = m_clickedRow >= 0 ? columnAt(pos.x()) : -1;
    ui::MenuMnemonics::manage(menu);
    menu->exec(event->globalPos());
    m_clickedRow = -1;
    m_clickedColumn = -1;
}

// ---- Editing, frames, drags

void OGExtendedTableView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    QTableView::closeEditor(editor, hint);
    const QList<int> rows = selectedRowIndexes();
    if (!rows.isEmpty() && model())
        scrollTo(model()->index(rows.first(), std::max(0, currentIndex().column())));
}

QRect OGExtendedTableView::frameOfCell(int column, int row) const
{
    const QRect frame = model() ? visualRect(model()->index(row, column)) : QRect();
    if (m_delegate) {
        if (const std::optional<QRect> adjusted =
                m_delegate->willUseFrame(const_cast<OGExtendedTableView*>(this), frame, column, row))
            return *adjusted;
    }
    return frame;
}

void OGExtendedTableView::startDrag(Qt::DropActions supportedActions)
{
    m_drawingDragImage = true;
    QTableView::startDrag(supportedActions);
    m_drawingDragImage = false;
}
