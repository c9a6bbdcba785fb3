#pragma once

#include "appkit/OGConfigurableColumnTableView.h"
#include "appkit/OGSortedArrayController.h"
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemSearchFieldController.h"

#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QPointer>
#include <memory>
#include <optional>

class OGAdaptiveDateCell;
class OGCollection;
class OGTextFieldCell;

namespace ui {
class DeferredCall;
}

// The list of the library window: the items of the selected collections
// (their union when several are selected), newest change first unless the
// user sorts otherwise.
//
// A library may hold a hundred thousand items, so the list never asks a
// collection for its item set: the collections' own queries become one store
// query that answers the IDs with the sort keys, and objects are made only
// for the rows a view paints. Changes of the library keep the list current:
// inserted, deleted and trashed items come and go.
class OGItemsArrayController : public OGSortedArrayController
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

    // Columns, the default sort, the table's row height, then the content of
    // the selected collections.
    void awakeFromNib();

    int contentBindingTarget() const { return m_contentBindingTarget; }
    void setContentBindingTarget(int target);
    bool isBoundToSearchResults() const { return m_contentBindingTarget == SearchResultsContentBindingTarget; }

    // The object IDs of the collections the content was last set from.
    const QList<objectstore::ManagedObjectID>& lastSelectedCollectionIDs() const { return m_lastSelectedCollectionIDs; }

    // Only items that carry every one of these tags are shown.
    const QList<objectstore::ObjectRef>& filterTags() const { return m_filterTags; }
    void setFilterTags(const QList<objectstore::ObjectRef>& tags);

    // The one query over the items of these collections, when their queries
    // combine into one (none limits or refines its answer); nullopt otherwise.
    static std::optional<objectstore::FetchRequest>
    combinedItemsFetchRequest(const QList<std::shared_ptr<OGCollection>>& collections);
    // The selected collections of the collections list.
    QList<std::shared_ptr<OGCollection>> selectedCollections() const;

    // Sets the content from the selected collections again.
    void reloadContent();
    // How many times the content was read from the store (tests).
    quint64 contentFetchCount() const { return m_contentFetchCount; }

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

signals:
    void contentBindingTargetChanged();
    void filterTagsChanged();

private:
    void collectionsSelectionDidChange();
    void setContentFromSelectedCollections(bool collectionsChanged);
    void contentFromCollections(const QList<std::shared_ptr<OGCollection>>& collections);
    void contextObjectsDidChange(const objectstore::ChangeSet& changes);
    void watchContext();
    bool passesFilterTags(const QVariant& row);

    QPointer<OGConfigurableColumnTableView> m_tableView;
    QPointer<OGCollectionsArrayController> m_collectionsArrayController;
    QPointer<OGItemSearchFieldController> m_searchFieldController;
    int m_contentBindingTarget = NoContentBindingTarget;
    QList<objectstore::ManagedObjectID> m_lastSelectedCollectionIDs;
    QList<objectstore::ObjectRef> m_filterTags;
    bool m_settingContent = false;
    // Whether the content follows a fetch predicate (kept current by the
    // controller) or is a list of IDs read again after changes.
    bool m_contentIsFetched = false;
    quint64 m_contentFetchCount = 0;
    std::unique_ptr<ui::DeferredCall> m_refetch;
    QMetaObject::Connection m_contextConnection;
    OGAdaptiveDateCell* m_dateCell = nullptr;
    OGTextFieldCell* m_nameCell = nullptr;
};
