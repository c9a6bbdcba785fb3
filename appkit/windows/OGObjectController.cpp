/*
 * Watches for pending deletions from construction to destruction and empties the controller's
 * content when it is among them.
 */
#include "appkit/windows/OGObjectController.h"

#include "model/OGManagedObjectContextListener.h"

#include "platform/core/NotificationCenter.h"
#include "platform/objectstore/ManagedObjectContext.h"

OGObjectController::OGObjectController(QObject* parent) : OGObjectController(QVariant(), parent) {}

OGObjectController::OGObjectController(const QVariant& content, QObject* parent) : ui::ObjectController(parent)
{
    setContent(content);
    // The null sender lets notifications from every context through; contentWillBeDeleted()
    // compares the sender with the context the controller has at that moment.
    m_willMergeDeletedObservation = NotificationCenter::defaultCenter().addObserver(
        OGManagedObjectContextWillMergeDeletedObjectsNotification, nullptr,
        [this](const Notification& n) { contentWillBeDeleted(n); });
}

OGObjectController::~OGObjectController()
{
    // The observer captures this, so it is dropped before the rest of the object is torn down.
    m_willMergeDeletedObservation.reset();
}

void OGObjectController::contentWillBeDeleted(const Notification& notification)
{
    const QVariant shown = content();
    if (shown.metaType() != QMetaType::fromType<objectstore::ObjectRef>())
        return;
    const objectstore::ObjectRef object = shown.value<objectstore::ObjectRef>();
    if (!object)
        return;
    // Without a context of its own the controller heeds a notification from any sender.
    if (managedObjectContext() && notification.sender != managedObjectContext())
        return;
    const objectstore::ObjectSet deleted =
        notification.userInfo.value(objectstore::ManagedObjectContext::DeletedObjectsKey)
            .value<objectstore::ObjectSet>();
    if (deleted.contains(object))
        setContent(QVariant());
}
