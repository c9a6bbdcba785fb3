#pragma once

#include "appkit/tables/OGConfigurableColumnTableView.h"

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class OGItemNameCell;
class OGItemsListTableView;
class OGSplitView;
class QPainter;

namespace ui {
class DeferredCall;
class Responder;
} // namespace ui

// What the items list asks its controller about a row.
class OGItemsListTableViewDelegate
{
public:
    virtual ~OGItemsListTableViewDelegate() = default;
    // The colour of the label of the row's item; nullopt without a label.
    virtual std::optional<QColor> labelColorForRow(OGItemsListTableView* tableView, int row) = 0;
    // Whether the row's name cell shows the button that opens a bookmark.
    virtual bool showsButtonForRow(OGItemsListTableView* tableView, int row) = 0;
};

// The items list of the library window: each item's label painted behind
// its row, the bookmark button in the name column, Ctrl+Right Arrow sent to
// a configurable action, and the first fully visible selected row kept in
// view while the split view above or below resizes.
//
// Labels: an unselected row shows its label as a rounded background behind
// the whole row; a selected row shows it only behind its name cell (an
// OGItemNameCell draws it), and the rows an open context menu applies to
// count as selected while the menu is up. The row under a drop highlight
// shows none, so that the highlight reads. Text on a label takes the
// contrast the label's colour asks for.
//
// A click on a name cell's bookmark button presses the button instead of
// selecting the row.
class OGItemsListTableView : public OGConfigurableColumnTableView
{
    Q_OBJECT

public:
    // Whether labels are drawn as a gradient around their colour rather than
    // flat; read on every draw, default YES.
    static inline const QString DrawItemLabelUsingGradientKey = QStringLiteral("OGDrawItemLabelUsingGradient");
    static bool shouldDrawLabelUsingGradient();

    // Options of drawLabelBackgroundInRect: a whole row, or a cell (corner
    // radius at most 4).
    enum LabelBackgroundOptions : int {
        RowLabelBackground = 0,
        CellLabelBackground = 1,
    };
    // One label background: inset one point left and right, corners rounded
    // by half its height. Nothing without a colour.
    static void drawLabelBackgroundInRect(QPainter* painter, const QRectF& rect, const std::optional<QColor>& color,
                                          int options);

    explicit OGItemsListTableView(QWidget* parent = nullptr);
    ~OGItemsListTableView() override;

    // The delegate's answers; none and false without a delegate.
    std::optional<QColor> labelColorForRow(int row) const;
    bool showsButtonForRow(int row) const;
    // Whether the table paints the row's label behind the whole row: the row
    // has a label and is neither selected (or under the open context menu)
    // nor the drop-highlighted row.
    bool shouldDrawLabelBackgroundForRow(int row) const;

    // The name cell of the column, if the column's delegate is one.
    OGItemNameCell* nameCellForColumn(int column) const;
    // The row whose bookmark button is being clicked (while its action is
    // sent, too); -1 otherwise.
    int clickedButtonRow() const;

    // Context menu state: set while a menu opened on the table is up.
    bool isTrackingContextMenu() const { return m_trackingContextMenu; }
    QList<int> contextualMenuRowIndexes() const { return m_contextualMenuRowIndexes; }
    QMenu* menuForEvent(const QPoint& viewportPos) override;
    // The open context menu closed.
    void contextMenuDidEndTracking();

    // The row kept in view while the enclosing split view resizes; -1 when none.
    int rowToKeepVisibleDuringSplitViewResize() const { return m_rowToKeepVisible; }
    // The row a drop highlight was last drawn on, until the next turn of the
    // event loop; -1 when none.
    int dropHighlightRow() const { return m_dropHighlightRow; }

    QAbstractItemDelegate* itemDelegateForIndex(const QModelIndex& index) const override;

    OGItemsListTableViewDelegate* itemsDelegate() const { return m_itemsDelegate; }
    void setItemsDelegate(OGItemsListTableViewDelegate* delegate) { m_itemsDelegate = delegate; }

    // Ctrl+Right Arrow sends this action (none by default) to the target.
    void setCommandRightArrowTarget(ui::Responder* target) { m_commandRightArrowTarget = target; }
    ui::Responder* commandRightArrowTarget() const { return m_commandRightArrowTarget; }
    void setCommandRightArrowAction(const QString& action) { m_commandRightArrowAction = action; }
    QString commandRightArrowAction() const { return m_commandRightArrowAction; }

    // The name cell's bookmark button sends this action to the target.
    void setBookmarkButtonTarget(ui::Responder* target) { m_bookmarkButtonTarget = target; }
    ui::Responder* bookmarkButtonTarget() const { return m_bookmarkButtonTarget; }
    void setBookmarkButtonAction(const QString& action) { m_bookmarkButtonAction = action; }
    QString bookmarkButtonAction() const { return m_bookmarkButtonAction; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void initViewItemOption(QStyleOptionViewItem* option) const override;

private:
    class ContextMenuTrackingObserver;

    // Ctrl+Right Arrow with an action set, in the key window's focused table.
    bool isCommandRightArrow(const QKeyEvent* event) const;
    bool performKeyEquivalent(QKeyEvent* event);
    // Hands a press on a name cell's button to the cell; true when it took it.
    bool trackButtonMouseDown(QMouseEvent* event);
    QStyleOptionViewItem viewOptionForIndex(const QModelIndex& index) const;
    QRect rowRect(int row) const;
    void drawBackgroundInClipRect(QPainter& painter, const QRect& clip);
    void noteDropHighlight();
    void clearDropHighlight();
    void watchEnclosingSplitView();
    void splitViewWillResizeSubviews();
    void splitViewDidResizeSubviews();

    OGItemsListTableViewDelegate* m_itemsDelegate = nullptr;
    ui::Responder* m_commandRightArrowTarget = nullptr;
    QString m_commandRightArrowAction;
    ui::Responder* m_bookmarkButtonTarget = nullptr;
    QString m_bookmarkButtonAction;

    bool m_trackingContextMenu = false;
    QList<int> m_contextualMenuRowIndexes;
    std::unique_ptr<ContextMenuTrackingObserver> m_contextMenuObserver;

    QPointer<OGItemNameCell> m_trackingCell;
    // From a press on a name cell's button to its release.
    bool m_mouseDownOnButton = false;

    int m_dragRow = -1;
    int m_dropHighlightRow = -1;
    std::unique_ptr<ui::DeferredCall> m_clearDropHighlight;

    QPointer<OGSplitView> m_splitView;
    int m_rowToKeepVisible = -1;
    std::unique_ptr<ui::DeferredCall> m_endSplitViewResize;

    // While painting: the label each drawn row shows behind the whole row.
    bool m_painting = false;
    QHash<int, std::optional<QColor>> m_paintedLabels;
};
