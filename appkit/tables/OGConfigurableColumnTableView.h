#pragma once

#include "appkit/tables/OGExtendedTableView.h"

#include "platform/objectstore/SortDescriptor.h"

#include <QPointer>

#include <memory>
#include <optional>

namespace ui {
class DeferredCall;
}

// A table whose columns the user shows, hides, auto-sizes and sorts by from
// menus: the Columns menu ("Configure Columns"), the Sort By menu ("Sort by
// Columns") and the header's menu. Columns get a default visibility from the
// delegate until the table's columns have been saved once.
//
// Table autosave: with an autosave name and column autosaving on, the
// columns' widths and order are kept under "NSTableView Columns <name>" and
// the identifiers of hidden columns under "NSTableView Hidden Columns <name>";
// an entry that cannot be read is ignored and the defaults apply.
class OGConfigurableColumnTableView : public OGExtendedTableView
{
    Q_OBJECT
    Q_PROPERTY(QMenu* columnsMenu READ columnsMenu NOTIFY columnsMenuChanged)
    Q_PROPERTY(QMenu* sortByMenu READ sortByMenu NOTIFY sortByMenuChanged)

public:
    explicit OGConfigurableColumnTableView(QWidget* parent = nullptr);
    ~OGConfigurableColumnTableView() override;

    void setModel(QAbstractItemModel* model) override;
    void setDelegate(OGExtendedTableViewDelegate* delegate) override;

    bool allowsColumnConfiguration() const { return m_allowsColumnConfiguration; }
    // Takes effect at the next rebuild of the menus.
    void setAllowsColumnConfiguration(bool allows) { m_allowsColumnConfiguration = allows; }
    bool allowsColumnAutoSizing() const { return m_allowsColumnAutoSizing; }
    void setAllowsColumnAutoSizing(bool allows);

    // The menus; rebuilt (and announced) when columns, delegate or autosave
    // name change, once for a burst of changes (a table being set up makes a
    // dozen). Asking for one brings it up to date first. None while
    // configuration is off.
    QMenu* columnsMenu() const;
    QMenu* sortByMenu() const;
    QMenu* headerMenu() const;

    QString autosaveName() const { return m_autosaveName; }
    void setAutosaveName(const QString& name);
    bool autosaveTableColumns() const { return m_autosaveTableColumns; }
    void setAutosaveTableColumns(bool autosave);
    static QString columnsKey(const QString& autosaveName);
    static QString hiddenColumnsKey(const QString& autosaveName);

    // Sorting: a column sorts by its prototype; the table's sort descriptors
    // are its array controller's, or its own without one.
    void setSortDescriptorPrototype(const QString& identifier, std::optional<objectstore::SortDescriptor> prototype);
    std::optional<objectstore::SortDescriptor> sortDescriptorPrototype(int column) const;
    QList<objectstore::SortDescriptor> sortDescriptors() const;
    void setSortDescriptors(const QList<objectstore::SortDescriptor>& descriptors);
    bool isSortedByTableColumn(int column) const;
    // Makes the column the primary sort: in the direction it had last, or
    // flipped when it is primary already.
    void sortByTableColumn(int column);

    // Width limits used by auto-sizing; by default 10 points and no maximum.
    void setColumnWidthLimits(const QString& identifier, int minimum, int maximum);

    // The column that takes up the width the other visible columns leave as
    // the table grows or shrinks, or as columns are shown and hidden, down to
    // its minimum width (a list's Name column, not whichever comes last).
    // None by default.
    QString autoresizingColumnIdentifier() const { return m_autoresizingColumn; }
    void setAutoresizingColumnIdentifier(const QString& identifier);

    void showTableColumn(int column);
    void hideTableColumn(int column);
    void toggleTableColumn(int column);
    // The widest of the header and of every row's cell, within the limits;
    // nothing for a column the user cannot resize.
    void autosizeTableColumn(int column);
    void autosizeAllColumns();
    // Shows the delegate's default columns while nothing is saved for the
    // autosave name.
    void applyDefaultTableColumnVisibility();
    // Rebuilds the three menus now.
    void buildConfigurationMenus();
    // Brings the menus' check marks and enabled states up to date.
    void validateMenus();

signals:
    void columnsMenuChanged();
    void sortByMenuChanged();
    void sortDescriptorsChanged();

protected:
    bool viewportEvent(QEvent* event) override;

private:
    void fitAutoresizingColumn();
    void restoreColumns();
    void scheduleSave();
    void saveColumns();
    // What the saved columns say, in a form that compares: the header's own
    // saved form lists its hidden columns in an order of no meaning, which
    // differs from one run of the program to the next.
    QList<int> columnsLayout() const;
    void updateSortIndicator();
    void showHeaderMenu(const QPoint& pos);
    void scheduleMenus();
    int widestCell(int column);

    QPointer<QMenu> m_columnsMenu;
    QPointer<QMenu> m_sortByMenu;
    QPointer<QMenu> m_headerMenu;
    int m_headerMenuColumn = -1;
    bool m_allowsColumnConfiguration = true;
    bool m_allowsColumnAutoSizing = true;
    QString m_autosaveName;
    bool m_autosaveTableColumns = false;
    // Set while the table itself changes columns (restoring, applying the
    // defaults): those changes are not the user's and are not saved.
    bool m_restoring = false;
    // The layout the preferences hold (restored or last saved); empty while
    // unknown.
    QList<int> m_savedLayout;
    std::unique_ptr<ui::DeferredCall> m_save;
    std::unique_ptr<ui::DeferredCall> m_buildMenus;
    QHash<QString, objectstore::SortDescriptor> m_prototypes;
    QHash<QString, std::pair<int, int>> m_widthLimits;
    QString m_autoresizingColumn;
    QList<objectstore::SortDescriptor> m_sortDescriptors;
    QList<QMetaObject::Connection> m_modelConnections;
};
