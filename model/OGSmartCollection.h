#pragma once

#include "model/OGCollection.h"

#include "platform/core/Error.h"
#include "platform/core/ObserverToken.h"
#include "platform/objectstore/ChangeSet.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/Predicate.h"
#include "platform/objectstore/SaveNotification.h"
#include "platform/objectstore/SortDescriptor.h"

#include <QList>
#include <QObject>
#include <atomic>
#include <expected>
#include <memory>
#include <optional>

// A stored query over the items: a predicate, optional sort descriptors and
// an optional fetch limit. The item set is fetched when first asked for and
// then kept; changes in the collection's own context are judged against the
// kept set and the predicate in memory, saves of other contexts and merged
// deletions schedule at most one refetch per pass of the event loop.
//
// Observers of "items" hear of every change of the set (key-value observation
// of the stored object).
class OGSmartCollection : public OGCollection
{
public:
    static inline const QString EntityName = QStringLiteral("SmartCollection");
    static inline const QString LogFetchDurationsDefaultsKey =
        QStringLiteral("OGLogSmartCollectionFetchRequestDurations");

    OGSmartCollection();
    ~OGSmartCollection() override;

    QString entityName() const override { return EntityName; }
    qint32 kind() const override { return SmartCollectionKind; }
    QImage classIconForSize(int size) const override;
    virtual bool canEditPredicate() const { return true; }

    // The predicate the items must match, evaluated against Item objects.
    // Without stored data it is the always-true predicate; data that cannot
    // be read matches nothing.
    objectstore::Predicate predicate() const;
    // nullopt stands for "every item" and is stored as the always-true predicate.
    void setPredicate(const std::optional<objectstore::Predicate>& predicate);

    // Empty when none are stored.
    QList<objectstore::SortDescriptor> sortDescriptors() const;
    // nullopt (or an empty list) stores nothing.
    void setSortDescriptors(const std::optional<QList<objectstore::SortDescriptor>>& descriptors);

    // 0: no limit.
    quint32 fetchLimit() const;
    void setFetchLimit(quint32 limit);

    // The kept item set, fetched when absent.
    objectstore::ObjectSet items() const override;
    // Whether the set is kept right now (tests and the lists read this).
    bool hasCachedItems() const { return m_items.has_value(); }
    // The items are the query's answer: they cannot be set.
    void setItems(const objectstore::ObjectSet& items);

    // Drops the kept set (observers of "items" are told); the next read refetches.
    void refresh();
    bool isRefreshScheduled() const { return m_refreshScheduled; }

    // Entity Item with the predicate, the sort descriptors and the fetch limit.
    const objectstore::FetchRequest& fetchRequest() const;
    // Runs the request in the collection's context; built-in collections
    // override it with their own plans.
    virtual std::expected<QList<objectstore::ObjectRef>, Error>
    fetchWithRequest(const objectstore::FetchRequest& request);

    // Fetches of objects and of IDs that, with a fetch limit, take only each
    // store's first rows instead of every matching row.
    static std::expected<QList<objectstore::ObjectRef>, Error> fetchObjects(objectstore::ManagedObjectContext& context,
                                                                            const objectstore::FetchRequest& request);
    static std::expected<QList<objectstore::ManagedObjectID>, Error>
    fetchObjectIDs(objectstore::ManagedObjectContext& context, const objectstore::FetchRequest& request);

    // fetchRequest(), once the collection belongs to a library.
    std::optional<objectstore::FetchRequest> itemsFetchRequest() const override;

    // How many times any smart collection has fetched its items, for tests
    // that show a change did not refetch.
    static quint64 fetchCount();

protected:
    void awakeFromInsert() override;
    void willTurnIntoFault() override;
    objectstore::Value valueForUndefinedKey(QStringView key) const override;
    std::expected<QList<objectstore::ManagedObjectID>, Error>
    fetchItemIDs(const objectstore::FetchRequest& request) const override;

private:
    struct SaveWatch;

    objectstore::ObjectSet& cachedItems() const;
    void fetchItems() const;
    void changeItems(const std::function<void()>& change);
    void scheduleRefresh();
    void cancelScheduledRefresh();
    void startObserving();
    void stopObservingOwnContext();
    QObject* host();
    bool isItem(const objectstore::ObjectRef& object) const;
    bool matches(const objectstore::ObjectRef& object) const;
    void contextObjectsDidChange(const objectstore::ChangeSet& changes);
    void judgeChanges(const objectstore::ChangeSet& changes);
    void otherContextDidSave(const QList<objectstore::ManagedObjectID>& updatedItemIDs);
    void contextWillMergeDeletedObjects(const objectstore::ObjectSet& deleted);

    mutable std::optional<objectstore::Predicate> m_predicate;
    mutable std::optional<QList<objectstore::SortDescriptor>> m_sortDescriptors;
    mutable std::optional<objectstore::FetchRequest> m_fetchRequest;
    mutable std::optional<objectstore::ObjectSet> m_items;
    bool m_refreshScheduled = false;
    quint64 m_refreshGeneration = 0;

    // Lives on the collection's thread for the collection's lifetime: the
    // receiver of the context's signals and of work posted from other threads.
    std::unique_ptr<QObject> m_host;
    bool m_observingOwnContext = false;
    QMetaObject::Connection m_objectsDidChangeConnection;
    ObserverToken m_willMergeDeletedToken;
    std::shared_ptr<SaveWatch> m_saveWatch;
    ObserverToken m_didSaveObserver;

    static std::atomic<quint64> s_fetchCount;
};
