#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <optional>

class OGAdaptiveDateCell;
class OGConfigurableColumnTableView;
class OGExtendedTableView;
class OGImageAndTextCell;
class OGItem;
class OGItemsArrayController;
class OGMidnightTimer;
class QKeyEvent;
class QMenu;

// How the items table shows the list: its columns, cells and header cells,
// the list's font, the View menu's Columns and Sort By submenus, label
// colours and bookmark buttons, Return and Enter, and the redraws that
// relative dates ("Today") need after midnight, on waking and when labels
// change. The list registers itself as the table's delegate (the table asks
// the list); the answers are made here.
class OGItemsTableDelegate : public QObject
{
    Q_OBJECT

public:
    explicit OGItemsTableDelegate(OGItemsArrayController& list);
    ~OGItemsTableDelegate() override;

    // The list's columns, in the table's order.
    static void addColumns(OGItemsArrayController& list);
    // The picture of an item's kind, at the list's icon size.
    static QIcon iconOfItem(const OGItem& item);

    // Cells, sort prototypes, widths and header cells.
    void configureTable(OGConfigurableColumnTableView* table);
    // Labels, the date and the clock redraw the rows from now on.
    void startRedrawing();

    void setColumnsMenu(QMenu* menu);
    void setSortByMenu(QMenu* menu);

    OGMidnightTimer* midnightTimer() const { return m_midnightTimer; }
    quint64 redrawCount() const { return m_redrawCount; }

    std::optional<bool> handleReturnKeyEvent(OGExtendedTableView* table, QKeyEvent* event);
    bool shouldAllowTogglingTableColumn(const QString& identifier) const;
    std::optional<QColor> labelColorForRow(int row);
    bool showsButtonForRow(int row);

private:
    void configureHeaderCells();
    void fillViewMenus();
    void redraw();

    OGItemsArrayController& m_list;
    QPointer<OGConfigurableColumnTableView> m_table;
    QPointer<QMenu> m_columnsMenu;
    QPointer<QMenu> m_sortByMenu;
    OGAdaptiveDateCell* m_dateCell = nullptr;
    OGImageAndTextCell* m_nameCell = nullptr;
    OGMidnightTimer* m_midnightTimer = nullptr;
    quint64 m_redrawCount = 0;
};
