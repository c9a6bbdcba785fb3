/*
 * An array controller that takes objects out of its content when a context announces that it will
 * merge their deletion, and that can fetch without the request's sort descriptors.
 */
#include "model/OGArrayController.h"

#include "model/OGManagedObjectContextListener.h"

#include "platform/core/NotificationCenter.h"

using namespace objectstore;

OGArrayController::OGArrayController(QList<ObjectRef> content, QObject* parent) : ui::ArrayController(parent)
{
    if (!content.isEmpty())
        setContent(content);
    // The null sender lets notices from any context in; removeDeletedObjects() picks the relevant
    // ones when they arrive.
    m_willMergeDeletedObservation = NotificationCenter::defaultCenter().addObserver(
        OGManagedObjectContextWillMergeDeletedObjectsNotification, nullptr,
        [this](const Notification& n) { removeDeletedObjects(n); });
}

OGArrayController::~OGArrayController()
{
    // The observer captures `this`, so it is ended before the members are destroyed.
    m_willMergeDeletedObservation.reset();
}

std::expected<void, Error> OGArrayController::fetchWithRequest(const FetchRequest& request, bool merge)
{
    if (m_usesSortDescriptorsWhenFetching || request.sortDescriptors.isEmpty())
        return ui::ArrayController::fetchWithRequest(request, merge);
    // Sorting is dropped on a copy; the caller's request keeps its descriptors.
    FetchRequest unsorted = request;
    unsorted.sortDescriptors.clear();
    return ui::ArrayController::fetchWithRequest(unsorted, merge);
}

void OGArrayController::removeDeletedObjects(const Notification& notification)
{
    // A controller without a context accepts notices from every context.
    if (contentCount() == 0 || (managedObjectContext() && notification.sender != managedObjectContext()))
        return;
    const ObjectSet deleted = notification.userInfo.value(ManagedObjectContext::DeletedObjectsKey).value<ObjectSet>();
    QSet<ManagedObjectID> gone;
    for (const ObjectRef& object : deleted) {
        if (object)
            gone.insert(object->objectID());
    }
    // Works on IDs: content [1, 2, 3] with 2 deleted becomes [1, 3], and without a match the
    // content is not set again.
    const QList<ManagedObjectID> ids = contentObjectIDs();
    QList<ManagedObjectID> remaining;
    remaining.reserve(ids.size());
    for (const ManagedObjectID& id : ids) {
        if (!gone.contains(id))
            remaining.append(id);
    }
    // Only the content changes, in the same order; the objects are not deleted again here.
    if (remaining.size() != ids.size())
        setContentObjectIDs(remaining);
}
