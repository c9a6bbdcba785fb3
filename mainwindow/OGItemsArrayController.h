#pragma once

#include "appkit/tables/OGConfigurableColumnTableView.h"
#include "appkit/tables/OGExtendedTableViewDelegate.h"
#include "appkit/tables/OGSortedArrayController.h"
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemSearchFieldController.h"
#include "mainwindow/OGItemsListTableView.h"
#include "mainwindow/commands/OGItemsSelectionContext.h"
#include "mainwindow/items/OGItemsCollectionState.h"
#include "mainwindow/items/OGItemsDragMimeData.h"
#include "mainwindow/items/OGItemsDropTarget.h"

#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QPointer>
#include <QRect>
#include <QSet>
#include <memory>
#include <optional>

class OGCollection;
class OGItem;
class OGItemDropHandler;
class OGItemsClipboard;
class OGItemsContentSource;
class OGItemsDeleter;
class OGItemsDragSource;
class OGItemsTableDelegate;
class OGMidnightTimer;
class OGStateManager;

// The list of the library window: the items of the selected collections
// (their union when several are selected), or the results of the search
// field, newest change first unless the user sorts otherwise.
//
// This is the array controller the window, its menus and the table talk to;
// the work is done by one object per role, each in mainwindow/items/:
// OGItemsContentSource (what the list shows, as IDs and sort keys),
// OGItemsCollectionState (each collection's sort, selection and scroll
// position), OGItemsClipboard, OGItemsDeleter, OGItemsDragSource,
// OGItemsDropTarget and OGItemsTableDelegate (columns, cells, keys, label
// colours and bookmark buttons). The controller is the table's delegate and
// data source and hands each question to the role that answers it.
class OGItemsArrayController : public OGSortedArrayController,
                               public OGExtendedTableViewDelegate,
                               public OGExtendedTableViewDataSource,
                               public OGItemsListTableViewDelegate
{
    Q_OBJECT

public:
    // What the content follows.
    enum ContentBindingTarget : int {
        NoContentBindingTarget = 0,
        SelectedCollectionsContentBindingTarget = 1,
        SearchResultsContentBindingTarget = 2,
    };

    static constexpr qreal MinimumRowHeight = 18.0;

    // User defaults (both on unless set): restoring each collection's sort,
    // and its selection with its scroll position.
    static inline const QString UsePerCollectionSortDescriptorsKey =
        QStringLiteral("OGUsePerCollectionSortDescriptors");
    static inline const QString UsesPerCollectionPersistentSelectedItemsKey =
        QStringLiteral("OGUsesPerCollectionPersistentSelectedItemsKey");
    // The list's font, as font descriptor data.
    static inline const QString ItemsFontKey = QStringLiteral("OGItemsFont");
    static void registerUserDefaults();

    // The table's columns.
    static inline const QString FlaggedColumn = QStringLiteral("flagged");
    static inline const QString EncryptedColumn = QStringLiteral("encrypted");
    static inline const QString NameColumn = QStringLiteral("name");
    static inline const QString KindColumn = QStringLiteral("kind");
    static inline const QString LabelColumn = QStringLiteral("label");
    static inline const QString DateCreatedColumn = QStringLiteral("dateCreated");
    static inline const QString DateModifiedColumn = QStringLiteral("dateModified");
    static inline const QString DateImportedColumn = QStringLiteral("dateImported");
    // Visible until the user chooses otherwise.
    static QStringList defaultColumnIdentifiers();

    explicit OGItemsArrayController(QObject* parent = nullptr);
    ~OGItemsArrayController() override;

    // One descriptor: "dateModified", descending.
    static QList<objectstore::SortDescriptor> defaultSortDescriptors();

    void setManagedObjectContext(objectstore::ManagedObjectContext* context) override;

    // Set before awakeFromNib().
    OGConfigurableColumnTableView* tableView() const { return m_tableView; }
    void setTableView(OGConfigurableColumnTableView* tableView);
    OGCollectionsArrayController* collectionsArrayController() const;
    void setCollectionsArrayController(OGCollectionsArrayController* controller);
    // Whose results the list shows while bound to search results.
    OGItemSearchFieldController* searchFieldController() const;
    void setSearchFieldController(OGItemSearchFieldController* controller);
    // Where each collection's state is kept: the shared manager unless set.
    OGStateManager* stateManager() const { return m_collectionState->stateManager(); }
    void setStateManager(OGStateManager* manager) { m_collectionState->setStateManager(manager); }

    // The View menu's Columns and Sort By submenus show the table's menus of
    // the same names (their items are the table's, kept current as the
    // columns change). attachViewMenus() finds both in a menu bar by their
    // object names, "columnsMenu" and "sortByMenu".
    void setColumnsMenu(QMenu* menu);
    void setSortByMenu(QMenu* menu);
    void attachViewMenus(QObject* menuBar);

    // Columns, the default sort, the table's row height, header cells, font,
    // drag and drop, the midnight timer, then the content of the selected
    // collections.
    void awakeFromNib();

    int contentBindingTarget() const;
    void setContentBindingTarget(int target);
    bool isBoundToSearchResults() const { return contentBindingTarget() == SearchResultsContentBindingTarget; }

    // The object IDs of the collections the content was last set from.
    const QList<objectstore::ManagedObjectID>& lastSelectedCollectionIDs() const;

    // Only items that carry every one of these tags are shown. Which ones do
    // is one store query over IDs, asked again when tags change.
    const QList<objectstore::ObjectRef>& filterTags() const;
    void setFilterTags(const QList<objectstore::ObjectRef>& tags);
    // The IDs of the items carrying every filter tag (the last query's answer).
    const QSet<objectstore::ManagedObjectID>& filterTagItemIDs() const;

    void rearrangeObjects() override;
    void setSortDescriptors(QList<objectstore::SortDescriptor> descriptors) override;

    // The one query over the items of these collections, when their queries
    // combine into one (none limits or refines its answer); nullopt otherwise.
    static std::optional<objectstore::FetchRequest>
    combinedItemsFetchRequest(const QList<std::shared_ptr<OGCollection>>& collections);
    // The IDs of the items of these collections, each once, asked of one
    // collection after the other (for collections whose queries do not
    // combine into one). Failures are logged and leave a collection out.
    static QList<objectstore::ManagedObjectID>
    itemIDsOfCollectionsOneByOne(const QList<std::shared_ptr<OGCollection>>& collections,
                                 objectstore::ManagedObjectContext& context);
    // The selected collections of the collections list.
    QList<std::shared_ptr<OGCollection>> selectedCollections() const;
    // The items at these arranged rows (rows out of range are passed over).
    QList<std::shared_ptr<OGItem>> itemsAtRows(const QList<int>& rows);

    // Sets the content from the selected collections again.
    void reloadContent();
    // How many times the content was read from the store (tests).
    quint64 contentFetchCount() const;

    // Per-collection state (OGItemsCollectionState).
    static QByteArray archivedSortDescriptors(const QList<objectstore::SortDescriptor>& descriptors)
    {
        return OGItemsCollectionState::archivedSortDescriptors(descriptors);
    }
    std::optional<QList<objectstore::SortDescriptor>> validatedSortDescriptors(const QByteArray& archive) const
    {
        return m_collectionState->validatedSortDescriptors(archive);
    }
    static QString stringFromRect(const QRect& rect) { return OGItemsCollectionState::stringFromRect(rect); }
    static QRect rectFromString(const QString& text) { return OGItemsCollectionState::rectFromString(text); }
    // The part of the list shown, in the table's content coordinates.
    QRect visibleRect() const { return m_collectionState->visibleRect(); }
    // Scrolls as little as needed to show `rect` (its top when it is taller
    // than the view).
    void scrollRectToVisible(const QRect& rect) { m_collectionState->scrollRectToVisible(rect); }
    // The rectangle of a row in content coordinates.
    QRect rectOfRow(int row) const { return m_collectionState->rectOfRow(row); }

    // The window's commands on the selected items.
    // Whether the selected items have something to put on the clipboard.
    bool canCopy() const;
    // Puts the selected items on the clipboard.
    void copy();
    // Delete on the selected rows, with the question the selected collections
    // ask for.
    void deleteSelectedItems();
    // Whether any item at these rows is not yet in the Trash.
    bool canDeleteItemsAtArrangedObjectIndexes(const QList<int>& rows) const;
    // Moves the items at these rows to the Trash ("Move to Trash").
    void deleteItemsAtArrangedObjectIndexes(const QList<int>& rows);
    // Keeps the list's place while the items at these rows leave it.
    OGItemsSelectionContext::ItemsRemoval itemsRemovalForRows(const QList<int>& rows);

    // Dragging out: what a drag of these rows carries. The files it names are
    // written into a folder of their own below dragFilesFolder(), which is
    // removed with the controller (at quit).
    std::unique_ptr<OGItemsDragMimeData> dragDataForRows(const QList<int>& rows);
    QString dragFilesFolder();

    // Dropping in (OGItemsDropTarget).
    using DropPosition = OGItemsDropTarget::DropPosition;
    static constexpr DropPosition DropOn = OGItemsDropTarget::DropOn;
    static constexpr DropPosition DropAbove = OGItemsDropTarget::DropAbove;
    using DropInfo = OGItemsDropTarget::DropInfo;
    Qt::DropAction validateDrop(const DropInfo& info, int& row, DropPosition& position)
    {
        return m_dropTarget->validateDrop(info, row, position);
    }
    bool acceptDrop(const DropInfo& info, int row, DropPosition position)
    {
        return m_dropTarget->acceptDrop(info, row, position);
    }
    OGItemDropHandler* dropHandler() const { return m_dropTarget->dropHandler(); }

    // Redraws relative dates after each local midnight.
    OGMidnightTimer* midnightTimer() const;
    // How often the list was redrawn for a change of labels, the date or the
    // clock (tests).
    quint64 redrawCount() const;

    // The roles, for one another.
    OGItemsContentSource& contentSource() const { return *m_contentSource; }

    // Table hooks.
    std::optional<bool> handleReturnKeyEvent(OGExtendedTableView* table, QKeyEvent* event) override;
    std::optional<bool> shouldBeginEditingColumnOnEnterKey(OGExtendedTableView*) override { return true; }
    std::optional<QStringList> defaultColumnIdentifiers(OGExtendedTableView*) override;
    std::optional<bool> shouldAllowTogglingTableColumn(OGExtendedTableView*, const QString& identifier) override;
    std::optional<bool> shouldDeleteRows(OGExtendedTableView* table, const QList<int>& rows, QKeyEvent* event) override;
    bool deletesRows() const override { return true; }
    void deleteRows(OGExtendedTableView* table, const QList<int>& rows) override;
    std::optional<QColor> labelColorForRow(OGItemsListTableView* tableView, int row) override;
    bool showsButtonForRow(OGItemsListTableView* tableView, int row) override;

signals:
    void contentBindingTargetChanged();
    void filterTagsChanged();

private:
    QPointer<OGConfigurableColumnTableView> m_tableView;
    // Declared in the order they are made: later ones may reach earlier ones.
    std::unique_ptr<OGItemsContentSource> m_contentSource;
    std::unique_ptr<OGItemsCollectionState> m_collectionState;
    std::unique_ptr<OGItemsTableDelegate> m_tableDelegate;
    std::unique_ptr<OGItemsClipboard> m_clipboard;
    std::unique_ptr<OGItemsDeleter> m_deleter;
    std::unique_ptr<OGItemsDragSource> m_dragSource;
    std::unique_ptr<OGItemsDropTarget> m_dropTarget;
    bool m_awake = false;
};
