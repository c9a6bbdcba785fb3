#pragma once

#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QTableView>

class OGExtendedTableViewDataSource;
class OGExtendedTableViewDelegate;
class OGTableHeaderView;

namespace ui {
class ArrayController;
class Responder;
} // namespace ui

// The table every list of the application is built on: Return edits the
// selected row, the Delete keys delete through the data source and move the
// selection to the neighbouring item, a double click on an editable column
// runs the double action instead of editing, a right click selects the row it
// lands on before the menu opens, and rows are as high as the font needs,
// never lower than minRowHeight. Its header paints header cells
// (OGTableHeaderView).
//
// When the model is an array controller's, the table's content counts as
// bound to that controller: selecting after a Delete goes through the
// controller's objects.
class OGExtendedTableView : public QTableView
{
    Q_OBJECT

public:
    explicit OGExtendedTableView(QWidget* parent = nullptr);
    ~OGExtendedTableView() override;

    void setModel(QAbstractItemModel* model) override;
    // The controller whose arranged objects the table shows, if any.
    ui::ArrayController* contentController() const { return m_controller; }

    OGExtendedTableViewDelegate* delegate() const { return m_delegate; }
    virtual void setDelegate(OGExtendedTableViewDelegate* delegate);
    OGExtendedTableViewDataSource* dataSource() const { return m_dataSource; }
    void setDataSource(OGExtendedTableViewDataSource* dataSource) { m_dataSource = dataSource; }

    bool selectsNextItemAfterDeleting() const { return m_selectsNextItemAfterDeleting; }
    void setSelectsNextItemAfterDeleting(bool selects) { m_selectsNextItemAfterDeleting = selects; }
    bool allowsContextualMenuForEmptySelection() const { return m_allowsContextualMenuForEmptySelection; }
    void setAllowsContextualMenuForEmptySelection(bool allows) { m_allowsContextualMenuForEmptySelection = allows; }
    bool returnKeyStartsEdit() const { return m_returnKeyStartsEdit; }
    void setReturnKeyStartsEdit(bool starts) { m_returnKeyStartsEdit = starts; }
    QString preferredColumnIdentifierForReturnKeyEdit() const { return m_preferredReturnColumn; }
    void setPreferredColumnIdentifierForReturnKeyEdit(const QString& identifier)
    {
        m_preferredReturnColumn = identifier;
    }

    // Row height: the font's cell height unless set, never below minRowHeight.
    qreal rowHeight() const { return m_rowHeight; }
    using QTableView::rowHeight;
    void setRowHeight(qreal height);
    qreal minRowHeight() const { return m_minRowHeight; }
    void setMinRowHeight(qreal height);

    // Columns by identifier: the array controller's column identifiers, else
    // the ones set here, else the header's text.
    QString columnIdentifier(int column) const;
    void setColumnIdentifier(int column, const QString& identifier);
    int columnWithIdentifier(const QString& identifier) const;
    // Whether the column's cells can be edited (the model's editable flag).
    bool isColumnEditable(int column) const;
    // Columns whose cells are not text (check boxes, images) are never edited
    // by Return.
    bool columnUsesTextCell(int column) const;
    void setColumnUsesTextCell(int column, bool text);
    // The first column, left to right on screen, that Return may edit; -1 when none.
    int firstEditableColumn() const;

    // Rows, ascending.
    QList<int> selectedRowIndexes() const;
    bool isRowSelected(int row) const;
    void selectRowIndexes(const QList<int>& rows, bool byExtendingSelection = false);
    // The row and column of the click being handled (a click, a double click,
    // the right click of the open menu); -1 otherwise.
    int clickedRow() const { return m_clickedRow; }
    int clickedColumn() const { return m_clickedColumn; }
    // The rows an action of the table's menu or of a click applies to: the
    // selection, unless a row outside it was clicked, then that row alone.
    QList<int> targetRowIndexes() const;
    // Whether the table draws its own selection; cells then draw selected
    // rows for it (white text).
    virtual bool drawsCustomSelectionHighlighting() const { return false; }
    // True while the drag image of rows is drawn: cells may draw differently.
    bool isDrawingDragImage() const { return m_drawingDragImage; }

    // The action a click sends and the one a double click sends, to the
    // target, or along the responder chain when there is none.
    ui::Responder* target() const { return m_target; }
    void setTarget(ui::Responder* target) { m_target = target; }
    QString action() const { return m_action; }
    void setAction(const QString& action) { m_action = action; }
    QString doubleAction() const { return m_doubleAction; }
    void setDoubleAction(const QString& action) { m_doubleAction = action; }
    // A double action that is not the single action with a target, or a
    // "doubleClickTarget" binding: then a double click never edits.
    bool hasDoubleClickTarget() const;

    // The contextual menu.
    QMenu* menu() const { return m_menu; }
    void setMenu(QMenu* menu) { m_menu = menu; }
    // The menu for a right click at `viewportPos`, after selecting as the
    // click asks; none when there is no menu for it.
    virtual QMenu* menuForEvent(const QPoint& viewportPos);

    // The keys; each answers whether it used the key.
    bool handleReturnKeyEvent(QKeyEvent* event);
    bool chooseRowFromNoSelection(QKeyEvent* event);
    bool handleDeleteKeyEvent(QKeyEvent* event);

    using QTableView::edit;

    // Whether a cell is being edited in place.
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }

    // A cell's frame, as the delegate adjusts it.
    QRect frameOfCell(int column, int row) const;

    OGTableHeaderView* tableHeader() const { return m_header; }

public slots:
    void selectAll() override;

signals:
    void rowHeightChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    // The column Return (and F2) edits in a row: the preferred one when it
    // is shown and editable, else the first editable one; -1 for none.
    int columnForEditingKey() const;
    void sendAction(const QString& action);
    void applyRowHeight();

    ui::ArrayController* m_controller = nullptr;
    OGTableHeaderView* m_header = nullptr;
    OGExtendedTableViewDelegate* m_delegate = nullptr;
    OGExtendedTableViewDataSource* m_dataSource = nullptr;
    QPointer<QMenu> m_menu;
    ui::Responder* m_target = nullptr;
    QString m_action;
    QString m_doubleAction;
    QString m_preferredReturnColumn;
    QHash<int, QString> m_columnIdentifiers;
    QHash<int, bool> m_textCells;
    qreal m_rowHeight = 0;
    qreal m_minRowHeight = 0;
    int m_clickedRow = -1;
    int m_clickedColumn = -1;
    bool m_selectsNextItemAfterDeleting = true;
    bool m_allowsContextualMenuForEmptySelection = false;
    bool m_returnKeyStartsEdit = true;
    bool m_drawingDragImage = false;
};
