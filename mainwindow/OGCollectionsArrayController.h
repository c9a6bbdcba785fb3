#pragma once

#include "appkit/tables/OGExtendedTableViewDelegate.h"
#include "appkit/tables/OGSortedArrayController.h"

#include "platform/ui/KeyValue.h"
#include "platform/ui/Responder.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class OGCollection;
class OGCollectionCell;
class OGExtendedTableView;
class OGItemDropHandler;
class QAction;
class QMimeData;
class QObject;

// The controller of the library window's collections list: the order of the
// list, the rows' icons and badges, the selection kept between launches,
// deleting collections, and drops of items and outside data on a row. The
// main window owns it with the collections table and the items table, and
// the items list reads the selected collections from it.
//
// How the main window sets it up:
//   controller->setManagedObjectContext(mainContext);
//   controller->setTableView(collectionsTable);   // an OGExtendedTableView or OGSourceListTableView
//   controller->setItemsTableView(itemsTable);
//   controller->addSmartCollectionsMenu(menu);    // optional, as many as there are
//   controller->awakeFromNib();                   // builds the table (below)
//   controller->fetch();                          // the first fetch restores the selection
// awakeFromNib() gives the table everything it shows: the controller's model
// (one column, "name"), an OGCollectionCell for it, the row heights, the
// font preference, the Delete key and Select All hooks, the drop handling
// and the responder for toggleUseSmallIcons/toggleShowCounts. The table
// shares the controller's selection model.
//
// The context's undo manager is set before awakeFromNib() (undoing a deletion
// fetches again). Drags of items from the items table carry an
// OGItemsMimeData written by OGItemsPasteboardRep, offer Copy, Move and Link,
// and come from the items table (QDrag's source is the table), so that the
// list can tell them from other drags.
//
// The list never reads a collection's item set: counts are count queries,
// kept until the library changes, and asked only while counts are shown.
class OGCollectionsArrayController : public OGSortedArrayController,
                                     public ui::Responder,
                                     public OGExtendedTableViewDelegate,
                                     public OGExtendedTableViewDataSource
{
    Q_OBJECT

public:
    // Kinds of a selection: the collection kinds, and two of its own.
    static constexpr int NoSelectionKind = 0;
    static constexpr int MixedSelectionKind = 1;

    // User defaults the list reads and writes.
    static inline const QString RememberSelectedCollectionsKey =
        QStringLiteral("OGMainWindow Remember Selected Collections");
    static inline const QString SelectedCollectionsKey = QStringLiteral("OGMainWindow Selected Collections");
    static inline const QString UseSmallIconsKey = QStringLiteral("OGCollectionsUseSmallIcons");
    static inline const QString DisplayCountsKey = QStringLiteral("OGCollectionsDisplayCounts");
    static inline const QString FontKey = QStringLiteral("OGCollectionsFont");

    // What a drop may do, with the values of the drag operations they stand for.
    enum DragOperation : unsigned {
        DragOperationNone = 0,
        DragOperationCopy = 1,
        DragOperationLink = 2,
        DragOperationGeneric = 4,
        DragOperationMove = 16,
    };
    // Where a drag hovers: on a row, or between two rows (above the row).
    enum DropPosition { DropOn, DropAbove };
    // What the list knows of a drag. A Ctrl drag is a copy gesture (the user
    // wants copies), a Shift drag a move gesture.
    struct DropInfo
    {
        const QMimeData* mimeData = nullptr;
        // The widget the drag started in (the items table or its viewport),
        // none for drags from other programs.
        QObject* source = nullptr;
        Qt::KeyboardModifiers modifiers;
    };

    explicit OGCollectionsArrayController(QObject* parent = nullptr);
    ~OGCollectionsArrayController() override;

    // Registers "OGMainWindow Remember Selected Collections" = YES, and NO for
    // "OGCollectionsDisplayCounts" and "OGCollectionsUseSmallIcons" (no other
    // place registers those two). Runs once per process; the constructor calls it.
    static void registerUserDefaults();

    // The collections table and the items table beside it; set before awakeFromNib().
    void setTableView(OGExtendedTableView* tableView);
    OGExtendedTableView* tableView() const;
    void setItemsTableView(OGExtendedTableView* tableView);
    OGExtendedTableView* itemsTableView() const;
    // A menu that lists the built-in smart collections (the menu bar's, the
    // list's context menu's). It is filled from the built-in collection
    // manager each time it opens; choosing an entry shows or hides that
    // collection in the list. The menu stays its owner's.
    void addSmartCollectionsMenu(QMenu* menu);

    // Sets the list up once its tables and context are set: order, filter,
    // icons, drop types, bindings. The first fetch() restores the selection.
    void awakeFromNib();

    OGCollection* library() const;
    OGCollection* trash() const;
    OGCollection* collectionAtArrangedObjectIndex(qsizetype index);
    int collectionKindAtArrangedObjectIndex(qsizetype index);
    // 0 no selection, the common kind, or 1 for a mixed selection.
    int selectedCollectionsKind();
    // The selected collections, in list order.
    QList<std::shared_ptr<OGCollection>> selectedCollections();

    // The base fetch; the first successful one restores the selection.
    std::expected<void, Error> fetchWithRequest(const objectstore::FetchRequest& request, bool merge) override;
    bool hasPerformedInitialFetch() const { return m_hasPerformedInitialFetch; }
    // Selects the collections stored under "OGMainWindow Selected Collections"
    // (when "OGMainWindow Remember Selected Collections" is set), else the
    // first row, and scrolls to them.
    void restoreSelectedCollections();

    // Rows with 16-point icons (else 32-point ones); follows "OGCollectionsUseSmallIcons".
    bool useSmallIcons() const { return m_useSmallIcons; }
    void setUseSmallIcons(bool small);
    // Rows with their item counts; follows "OGCollectionsDisplayCounts".
    bool showsCounts() const { return m_showsCounts; }
    void setShowsCounts(bool shows);
    // The actions of the View menu: write the inverse of the current value to
    // the user default, which brings it back here.
    void toggleUseSmallIcons();
    void toggleShowCounts();

    // Deleting: only folder, tag and the user's smart collections may go.
    bool canDeleteItemsAtArrangedObjectIndexes(const QList<qsizetype>& indexes);
    // Deletes them (undoable as "Delete Collection"); no question is asked.
    void deleteItemsAtArrangedObjectIndexes(const QList<qsizetype>& indexes);

    // Drops. validateDrop() answers what a drop at `row` would do; when it is
    // not on a row it resets `row` to -1 (the whole table) and answers none.
    // acceptDrop() performs it and answers whether it was taken.
    unsigned validateDrop(const DropInfo& info, int& row, DropPosition& position);
    bool acceptDrop(const DropInfo& info, int row, DropPosition position);
    OGItemDropHandler* dropHandler() const { return m_dropHandler.get(); }
    // The row a drag hovers over now, -1 when none.
    int dropRow() const { return m_dropRow; }

    // The count a row's badge shows, from a count query (kept until the
    // library changes). Never reads the collection's items.
    qint64 itemCountOfCollection(const OGCollection& collection);
    // How many times the list asked its table to repaint on a change of the
    // library or its settings (for tests).
    quint64 redrawCount() const { return m_redrawCount; }

    // Table hooks.
    std::optional<bool> selectAllInTableView(OGExtendedTableView* table) override;
    // Return renames only a collection that may change its name.
    std::optional<bool> handleReturnKeyEvent(OGExtendedTableView* table, QKeyEvent* event) override;
    std::optional<bool> shouldDeleteRows(OGExtendedTableView* table, const QList<int>& rows, QKeyEvent* event) override;
    bool deletesRows() const override { return true; }
    void deleteRows(OGExtendedTableView* table, const QList<int>& rows) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void willDisplayCell(OGCollectionCell& cell, const QModelIndex& index);
    void tableViewSelectionDidChange();
    void contextObjectsDidChange(const objectstore::ChangeSet& changes);
    void redraw();
    void applyRowHeight();
    QImage iconOfCollection(const OGCollection& collection, int size);
    std::shared_ptr<OGCollection> collectionAt(qsizetype index);
    void fillSmartCollectionsMenu(QMenu* menu);
    void showDropRow(int row);

    QPointer<OGExtendedTableView> m_tableView;
    QPointer<OGExtendedTableView> m_itemsTableView;
    QPointer<QWidget> m_dropIndicator;
    QPointer<OGCollectionCell> m_cell;
    std::unique_ptr<OGItemDropHandler> m_dropHandler;
    ui::KeyValueObservation m_useSmallIconsObservation;
    ui::KeyValueObservation m_showsCountsObservation;
    QMetaObject::Connection m_changesConnection;
    QHash<objectstore::ManagedObjectID, qint64> m_counts;
    QHash<QPair<objectstore::ManagedObjectID, int>, QImage> m_icons;
    std::optional<bool> m_trashWasEmpty;
    quint64 m_redrawCount = 0;
    int m_dropRow = -1;
    bool m_useSmallIcons = false;
    bool m_showsCounts = false;
    bool m_hasPerformedInitialFetch = false;
    // While the first fetch fills the list and the stored selection comes
    // back, the selection the fetch sets on its own is not written.
    bool m_restoringSelection = false;
    bool m_awake = false;
};
