#pragma once

#include "appkit/OGConfigurableColumnTableView.h"
#include "appkit/OGExtendedTableViewDelegate.h"
#include "appkit/OGSortedArrayController.h"
#include "interchange/OGItemsMimeData.h"
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemSearchFieldController.h"
#include "mainwindow/OGItemsListTableView.h"

#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QPointer>
#include <QRect>
#include <QSet>
#include <memory>
#include <optional>

class OGAdaptiveDateCell;
class OGCollection;
class OGImageAndTextCell;
class OGItem;
class OGItemDropHandler;
class OGMidnightTimer;
class OGStateManager;
class QTemporaryDir;

namespace ui {
class DeferredCall;
}

// What a drag of items out of the list carries: the items for this program
// (OGItemsPasteboardRep's formats), and for other programs a "text/uri-list"
// naming files of the items beside the web addresses of bookmarks. The files
// are written only when a drop target asks for that list, once per drag,
// into a folder of their own under `folder`; items whose content needs the
// master password are left out unless the key is unlocked already, so that a
// drag never opens a password panel, and so are password items with a
// secret, which only File > Export writes (after its warning).
class OGItemsDragMimeData : public OGItemsMimeData
{
public:
    OGItemsDragMimeData(objectstore::ManagedObjectContext* context, QList<objectstore::ManagedObjectID> items,
                        QString folder);
    ~OGItemsDragMimeData() override;

    // The files written so far (none until the list was asked for).
    const QStringList& exportedFiles() const { return m_exportedFiles; }
    bool hasExportedFiles() const { return m_exported; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QByteArray uriList() const;

    QPointer<objectstore::ManagedObjectContext> m_context;
    QList<objectstore::ManagedObjectID> m_items;
    QString m_folder;
    mutable QStringList m_exportedFiles;
    mutable std::optional<QByteArray> m_uriList;
    mutable bool m_exported = false;
};

// The list of the library window: the items of the selected collections
// (their union when several are selected), or the results of the search
// field, newest change first unless the user sorts otherwise.
//
// A library may hold a hundred thousand items, so the list never asks a
// collection for its item set: the collections' own queries become one store
// query that answers the IDs with the sort keys, and objects are made only
// for the rows a view paints. Changes of the library keep the list current:
// inserted, deleted and trashed items come and go.
//
// Each collection keeps its sort order, its selected items and its scroll
// position (OGStateManager, by the collection's uuid) when it is the only
// one selected; they come back when it is selected again, as long as the
// user defaults allow it. Saving is suspended while the list sets its
// content or restores any of them, so that a restore never overwrites what
// it restores.
//
// The controller is the table's delegate and data source: Return, Enter and
// the Delete keys, the default columns, label colours and bookmark buttons,
// drags out and drops in.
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
    OGCollectionsArrayController* collectionsArrayController() const { return m_collectionsArrayController; }
    void setCollectionsArrayController(OGCollectionsArrayController* controller);
    // Whose results the list shows while bound to search results.
    OGItemSearchFieldController* searchFieldController() const { return m_searchFieldController; }
    void setSearchFieldController(OGItemSearchFieldController* controller);
    // Where each collection's state is kept: the shared manager unless set.
    OGStateManager* stateManager() const;
    void setStateManager(OGStateManager* manager);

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

    int contentBindingTarget() const { return m_contentBindingTarget; }
    void setContentBindingTarget(int target);
    bool isBoundToSearchResults() const { return m_contentBindingTarget == SearchResultsContentBindingTarget; }

    // The object IDs of the collections the content was last set from.
    const QList<objectstore::ManagedObjectID>& lastSelectedCollectionIDs() const { return m_lastSelectedCollectionIDs; }

    // Only items that carry every one of these tags are shown. Which ones do
    // is one store query over IDs, asked again when tags change.
    const QList<objectstore::ObjectRef>& filterTags() const { return m_filterTags; }
    void setFilterTags(const QList<objectstore::ObjectRef>& tags);
    // The IDs of the items carrying every filter tag (the last query's answer).
    const QSet<objectstore::ManagedObjectID>& filterTagItemIDs() const { return m_filterTagItemIDs; }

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

    // Sets the content from the selected collections again.
    void reloadContent();
    // How many times the content was read from the store (tests).
    quint64 contentFetchCount() const { return m_contentFetchCount; }

    // Per-collection state. The stored sort descriptors are a keyed archive
    // of an array of sort descriptors; reading them back keeps only those a
    // column of the table sorts by (nullopt when none is left or the data
    // does not decode).
    static QByteArray archivedSortDescriptors(const QList<objectstore::SortDescriptor>& descriptors);
    std::optional<QList<objectstore::SortDescriptor>> validatedSortDescriptors(const QByteArray& archive) const;
    // "{{x, y}, {w, h}}", and back (a null rectangle for text that does not parse).
    static QString stringFromRect(const QRect& rect);
    static QRect rectFromString(const QString& text);
    // The part of the list shown, in the table's content coordinates.
    QRect visibleRect() const;
    // Scrolls as little as needed to show `rect` (its top when it is taller
    // than the view).
    void scrollRectToVisible(const QRect& rect);
    // The rectangle of a row in content coordinates.
    QRect rectOfRow(int row) const;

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

    // Dragging out: what a drag of these rows carries. The files it names are
    // written into a folder of their own below dragFilesFolder(), which is
    // removed with the controller (at quit).
    std::unique_ptr<OGItemsDragMimeData> dragDataForRows(const QList<int>& rows);
    QString dragFilesFolder();

    // Dropping in. Where a drop lands: on a row, between rows (above it), or
    // on the list as a whole (row -1).
    enum DropPosition { DropOn, DropAbove };
    struct DropInfo
    {
        const QMimeData* mimeData = nullptr;
        // Where the drag started (the items table or its viewport), none for
        // drags from other programs.
        QObject* source = nullptr;
        Qt::KeyboardModifiers modifiers;
    };
    // The drop operation a drop would do (Qt's action), retargeting `row`
    // and `position` as the list shows it; Qt::IgnoreAction when refused.
    Qt::DropAction validateDrop(const DropInfo& info, int& row, DropPosition& position);
    bool acceptDrop(const DropInfo& info, int row, DropPosition position);
    OGItemDropHandler* dropHandler() const { return m_dropHandler.get(); }

    // Redraws relative dates after each local midnight.
    OGMidnightTimer* midnightTimer() const { return m_midnightTimer; }
    // How often the list was redrawn for a change of labels, the date or the
    // clock (tests).
    quint64 redrawCount() const { return m_redrawCount; }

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void collectionsSelectionDidChange();
    void setContentFromSelectedCollections(bool collectionsChanged);
    void contentFromCollections(const QList<std::shared_ptr<OGCollection>>& collections);
    void setContentFromSearchResults();
    void contextObjectsDidChange(const objectstore::ChangeSet& changes);
    void watchContext();
    bool passesFilterTags(const QVariant& row) const;
    void updateFilterTagItemIDs();
    void configureTable();
    void configureHeaderCells();

    // Per-collection state.
    QList<objectstore::ManagedObjectID> currentSelectedCollectionIDs() const;
    std::shared_ptr<OGCollection> singleSelectedCollection() const;
    bool isSavingSuspended() const;
    void restorePersistentSortDescriptors();
    void restorePersistentSelectedItems();
    void tableViewSelectionDidChange();
    void saveVisibleRect();

    // Deleting.
    void beginDeleteSheet(int kind, const QList<int>& rows);
    int rowToSelectAfterDeleting(const QList<int>& rows) const;
    void selectRowAfterDeleting(int row);
    void removeSelectedItemsFromSelectedCollections(int kind);
    QList<std::shared_ptr<OGItem>> itemsAtRows(const QList<int>& rows);

    // Dragging.
    void startDrag();
    void redraw();
    void fillViewMenus();

    QPointer<OGConfigurableColumnTableView> m_tableView;
    QPointer<OGCollectionsArrayController> m_collectionsArrayController;
    QPointer<OGItemSearchFieldController> m_searchFieldController;
    QPointer<OGStateManager> m_stateManager;
    QPointer<QMenu> m_columnsMenu;
    QPointer<QMenu> m_sortByMenu;
    int m_contentBindingTarget = NoContentBindingTarget;
    QList<objectstore::ManagedObjectID> m_lastSelectedCollectionIDs;
    QList<objectstore::ObjectRef> m_filterTags;
    QSet<objectstore::ManagedObjectID> m_filterTagItemIDs;
    bool m_settingContent = false;
    bool m_applyingPersistentSelectedItems = false;
    bool m_applyingPersistentSortDescriptors = false;
    // Whether the content follows a fetch predicate (kept current by the
    // controller) or is a list of IDs read again after changes.
    bool m_contentIsFetched = false;
    quint64 m_contentFetchCount = 0;
    quint64 m_redrawCount = 0;
    std::unique_ptr<ui::DeferredCall> m_refetch;
    QMetaObject::Connection m_contextConnection;
    QMetaObject::Connection m_searchResultsConnection;
    OGAdaptiveDateCell* m_dateCell = nullptr;
    OGImageAndTextCell* m_nameCell = nullptr;
    std::unique_ptr<OGItemDropHandler> m_dropHandler;
    OGMidnightTimer* m_midnightTimer = nullptr;
    std::unique_ptr<QTemporaryDir> m_dragFilesFolder;
    // A press that may start a drag of the selected rows.
    QPoint m_dragPressPosition;
    bool m_dragCandidate = false;
    bool m_awake = false;
};
