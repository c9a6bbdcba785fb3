#pragma once

#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/SaveNotification.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <memory>
#include <optional>

class OGCollection;
class OGCollectionsArrayController;
class OGItemsFetchWorker;
struct OGItemsFetchAnswer;
class OGItemSearchFieldController;
class OGItemsArrayController;

namespace objectstore {
struct ChangeSet;
class EntityDescription;
class ManagedObjectContext;
} // namespace objectstore

namespace ui {
class DeferredCall;
}

// What the items list shows: the items of the selected collections, or the
// search field's results, narrowed by the filter tags.
//
// A library may hold a hundred thousand items, so the list never asks a
// collection for its item set: the collections' own queries become one store
// query that answers the IDs with the sort keys, and the search answers IDs
// with the values of the list's keys. Rows are IDs and sort keys; objects are
// made only for the rows a view paints. Changes of the library keep the list
// current: inserted, deleted and trashed items come and go.
class OGItemsContentSource : public QObject
{
    Q_OBJECT

public:
    explicit OGItemsContentSource(OGItemsArrayController& list);
    ~OGItemsContentSource() override;

    OGCollectionsArrayController* collectionsArrayController() const { return m_collectionsArrayController; }
    void setCollectionsArrayController(OGCollectionsArrayController* controller);
    OGItemSearchFieldController* searchFieldController() const { return m_searchFieldController; }
    void setSearchFieldController(OGItemSearchFieldController* controller);
    // Follows the objects-did-change and the saves of the list's context.
    void watchContext();

    int contentBindingTarget() const { return m_contentBindingTarget; }
    // False when the target is the one followed already.
    bool setContentBindingTarget(int target);
    const QList<objectstore::ManagedObjectID>& lastSelectedCollectionIDs() const { return m_lastSelectedCollectionIDs; }
    QList<objectstore::ManagedObjectID> currentSelectedCollectionIDs() const;
    QList<std::shared_ptr<OGCollection>> selectedCollections() const;
    // The same, as objects, as the pasteboard and the drop handler take them.
    QList<objectstore::ObjectRef> selectedCollectionObjects() const;
    std::shared_ptr<OGCollection> singleSelectedCollection() const;

    // While the content is being set, changes it causes are not the user's.
    bool isSettingContent() const { return m_settingContent; }
    // A list of IDs learns of items leaving it only by reading it again;
    // a fetched one follows by itself.
    bool isContentFetched() const { return m_contentIsFetched; }
    void reloadContent();
    // After a change of items that a list of IDs would not see.
    void reloadUnlessFetched();
    quint64 contentFetchCount() const { return m_contentFetchCount; }
    // The list's first content shows its first rows at once when the
    // collections hold many more (FirstRows), and the rest when a worker has
    // read them; until then this is true. On by default: the window opens
    // without reading the whole Library on the UI thread.
    bool isFetchingRest() const;
    void setShowsFirstRowsFirst(bool first) { m_showsFirstRowsFirst = first; }
    static constexpr int FirstRows = 256;

    const QList<objectstore::ObjectRef>& filterTags() const { return m_filterTags; }
    // False when they are the filter tags already.
    bool setFilterTags(const QList<objectstore::ObjectRef>& tags);
    const QSet<objectstore::ManagedObjectID>& filterTagItemIDs() const { return m_filterTagItemIDs; }
    // Asks the store again which items carry every filter tag (before each rearrange).
    void updateFilterTagItemIDs();

    // The entity of the list's rows in the context's model.
    static const objectstore::EntityDescription* itemEntity(objectstore::ManagedObjectContext* context);
    static std::optional<objectstore::FetchRequest>
    combinedItemsFetchRequest(const QList<std::shared_ptr<OGCollection>>& collections);
    static QList<objectstore::ManagedObjectID>
    itemIDsOfCollectionsOneByOne(const QList<std::shared_ptr<OGCollection>>& collections,
                                 objectstore::ManagedObjectContext& context);

signals:
    // Another selection of collections is about to show (the list is empty)
    // and has shown: the per-collection state takes its turn around it.
    void otherCollectionsWillShow();
    void otherCollectionsDidShow();
    // The rest of a content whose first rows showed first is in the list.
    void restFetched();

private:
    void collectionsSelectionDidChange();
    void setContentFromSelectedCollections(bool collectionsChanged);
    void contentFromCollections(const QList<std::shared_ptr<OGCollection>>& collections);
    bool showFirstRowsThenTheRest(const objectstore::FetchRequest& request);
    void restDidFetch(const OGItemsFetchAnswer& answer);
    void cancelFetchingRest();
    void setContentFromSearchResults();
    void clearContent();
    void contextObjectsDidChange(const objectstore::ChangeSet& changes);
    void contextDidSave(const objectstore::SaveNotificationRef& saved);
    bool passesFilterTags(const QVariant& row) const;

    OGItemsArrayController& m_list;
    QPointer<OGCollectionsArrayController> m_collectionsArrayController;
    QPointer<OGItemSearchFieldController> m_searchFieldController;
    int m_contentBindingTarget = 0;
    QList<objectstore::ManagedObjectID> m_lastSelectedCollectionIDs;
    QList<objectstore::ObjectRef> m_filterTags;
    QSet<objectstore::ManagedObjectID> m_filterTagItemIDs;
    bool m_settingContent = false;
    // Whether the content follows a fetch predicate (kept current by the
    // controller) or is a list of IDs read again after changes.
    bool m_contentIsFetched = false;
    quint64 m_contentFetchCount = 0;
    std::unique_ptr<ui::DeferredCall> m_refetch;
    bool m_showsFirstRowsFirst = true;
    std::unique_ptr<OGItemsFetchWorker> m_restWorker;
    // What the worker reads, and whether the library's items changed since
    // it was asked (its answer may then miss them).
    std::optional<objectstore::FetchRequest> m_restRequest;
    bool m_restIsStale = false;
    // The selection once the first rows showed: while the user has not
    // changed it, the collection's own is restored again over all its rows.
    QList<objectstore::ManagedObjectID> m_selectionOverFirstRows;
    QMetaObject::Connection m_contextConnection;
    QMetaObject::Connection m_saveConnection;
    QMetaObject::Connection m_searchResultsConnection;
};
