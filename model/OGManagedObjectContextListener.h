#pragma once

#include "platform/core/Clock.h"
#include "platform/core/ObserverToken.h"
#include "platform/objectstore/ChangeSet.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/SaveNotification.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

// Posted on the default notification centre, with the listener's context as
// sender, before a merge deletes objects registered in that context; the user
// information holds them (an ObjectSet) under ManagedObjectContext::DeletedObjectsKey.
inline const QString OGManagedObjectContextWillMergeDeletedObjectsNotification =
    QStringLiteral("OGManagedObjectContextWillMergeDeletedObjectsNotification");

// Watches one context for its owner: saves it automatically after changes,
// merges the saves of every other context on the same coordinator into it,
// announces deleted objects before they are merged, and turns idle content
// blobs back into faults. One listener per long-lived context, found through
// a process-wide registry. Lives on its context's thread.
//
// A listener of the main thread merges a worker's save while the worker
// waits (until the merge is done or the listener is gone): the main thread
// must not be waiting for that worker at the time, except by ending the listener.
struct OGManagedObjectContextListenerGuard;

class OGManagedObjectContextListener : public QObject
{
    Q_OBJECT

public:
    enum AutosaveBehavior : qint32 {
        NoAutosave = 0,
        AutosaveImmediately = 1,
        AutosaveWhenIdle = 2,
    };

    // The listener registered for the context, or null.
    static OGManagedObjectContextListener*
    managedObjectContextListenerForManagedObjectContext(const objectstore::ManagedObjectContext* context);
    // Registers, or with null removes, the listener of a context.
    static void setManagedObjectContextListener(OGManagedObjectContextListener* listener,
                                                const objectstore::ManagedObjectContext* context);

    // A listener always watches a context.
    OGManagedObjectContextListener() = delete;
    // On the calling thread, or on `thread` (where the context is used). The
    // owner is not kept: its class name appears in the debug log only.
    OGManagedObjectContextListener(objectstore::ManagedObjectContext* context, const QObject* owner);
    OGManagedObjectContextListener(objectstore::ManagedObjectContext* context, QThread* thread, const QObject* owner);
    ~OGManagedObjectContextListener() override;

    objectstore::ManagedObjectContext* managedObjectContext() const { return m_context; }
    QThread* managedObjectContextThread() const { return m_thread; }

    qint32 autosaveBehavior() const { return m_autosaveBehavior; }
    void setAutosaveBehavior(qint32 behavior);
    bool refreshesAutomatically() const { return m_refreshesAutomatically; }
    void setRefreshesAutomatically(bool refreshes) { m_refreshesAutomatically = refreshes; }
    bool faultsBLOBsAutomatically() const { return m_faultsBLOBsAutomatically; }
    void setFaultsBLOBsAutomatically(bool faults) { m_faultsBLOBsAutomatically = faults; }
    bool isMergingChangesFromContextDidSaveNotification() const { return m_merging; }
    void setMergingChangesFromContextDidSaveNotification(bool merging) { m_merging = merging; }

    // Turns blobs and text records that nothing uses back into faults.
    void faultUnreferencedBLOBs();
    // Whether an autosave is waiting to run.
    bool isAutosaveScheduled() const { return m_autosaveTimer->isActive(); }
    // The clock of the autosave's delays (the system's by default); whether
    // the user is idle is the user-input monitor's, on its own clock. Set on
    // the listener's thread; a waiting autosave waits anew on the new clock.
    const std::shared_ptr<Clock>& clock() const { return m_clock; }
    void setClock(std::shared_ptr<Clock> clock);

    void managedObjectContextObjectsDidChange(const objectstore::ChangeSet& changes);
    void managedObjectContextDidSave(const objectstore::SaveNotificationRef& notification);

private:
    bool shouldScheduleAutosaveForObjectsDidChange(const objectstore::ChangeSet& changes) const;
    void scheduleAutosave();
    void cancelScheduledAutosave();
    void autosaveManagedObjectContext();
    void saveManagedObjectContext();
    void refreshContextOnMainThread(const objectstore::SaveNotificationRef& notification);
    void refreshContext(const objectstore::SaveNotificationRef& notification);
    static void mergeOnMainThreadAndWait(const std::shared_ptr<OGManagedObjectContextListenerGuard>& guard,
                                         const objectstore::SaveNotificationRef& notification);
    void postWillMergeDeletedObjectsNotification(const objectstore::ObjectSet& objects);
    void log(const char* method) const;

    QPointer<objectstore::ManagedObjectContext> m_context;
    const objectstore::ManagedObjectContext* m_contextKey = nullptr;
    const void* m_coordinator = nullptr;
    QPointer<QThread> m_thread;
    QString m_ownerClassName;
    std::atomic<qint32> m_autosaveBehavior = NoAutosave;
    std::atomic<bool> m_refreshesAutomatically = true;
    std::atomic<bool> m_faultsBLOBsAutomatically = true;
    std::atomic<bool> m_merging = false;
    std::shared_ptr<Clock> m_clock = Clock::system();
    std::unique_ptr<Timer> m_autosaveTimer;
    const std::shared_ptr<OGManagedObjectContextListenerGuard> m_guard;
    // Last: it ends before anything its callback uses.
    ObserverToken m_saveObserver;
};
