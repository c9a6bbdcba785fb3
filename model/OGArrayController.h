#pragma once

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/Predicate.h"
#include "platform/objectstore/SortDescriptor.h"

#include "platform/core/NotificationCenter.h"

#include <QObject>
#include <QPointer>
#include <optional>

// The model side of an array controller over stored objects: content, its
// arranged form (filtered, then sorted), fetching, and dropping deleted
// objects when a context listener announces a merge that deletes them.
class OGArrayController : public QObject
{
    Q_OBJECT

public:
    explicit OGArrayController(QList<objectstore::ObjectRef> content = {}, QObject* parent = nullptr);
    ~OGArrayController() override;

    const QList<objectstore::ObjectRef>& content() const { return m_content; }
    void setContent(QList<objectstore::ObjectRef> content);
    QList<objectstore::ObjectRef> arrangedObjects() const;

    objectstore::ManagedObjectContext* managedObjectContext() const { return m_context; }
    void setManagedObjectContext(objectstore::ManagedObjectContext* context) { m_context = context; }
    const QList<objectstore::SortDescriptor>& sortDescriptors() const { return m_sortDescriptors; }
    void setSortDescriptors(QList<objectstore::SortDescriptor> descriptors);
    const std::optional<objectstore::Predicate>& filterPredicate() const { return m_filterPredicate; }
    void setFilterPredicate(std::optional<objectstore::Predicate> predicate);

    bool usesSortDescriptorsWhenFetching() const { return m_usesSortDescriptorsWhenFetching; }
    void setUsesSortDescriptorsWhenFetching(bool uses) { m_usesSortDescriptorsWhenFetching = uses; }
    // Fetches into the content (added to it with `merge`). Without sorting
    // when fetching, the request's sort descriptors are left out and the
    // controller's own order applies.
    std::expected<void, Error> fetchWithRequest(const objectstore::FetchRequest& request, bool merge);

signals:
    void contentChanged();

private:
    void removeDeletedObjects(const Notification& notification);

    QList<objectstore::ObjectRef> m_content;
    QPointer<objectstore::ManagedObjectContext> m_context;
    QList<objectstore::SortDescriptor> m_sortDescriptors;
    std::optional<objectstore::Predicate> m_filterPredicate;
    bool m_usesSortDescriptorsWhenFetching = true;
};
