/*
 * Keeps one object context saved and up to date with its siblings. A change in the context may
 * start a one-shot timer, and when it fires the context is saved or, while the user is busy, the
 * timer is started again. Saves by contexts in general arrive through a did-save observer: one of
 * the own context stops the timer, one of another context on the same coordinator is merged. A
 * main-thread listener merges while the saver waits; a worker's listener queues the merge on its
 * context. Queued work and waiting savers share a guard with the listener, which clears it when it
 * ends.
 */
#include "model/OGManagedObjectContextListener.h"

#include "foundation/OGDebugRuntime.h"
#include "model/ModelLogging.h"
#include "model/OGInterfaceServices.h"
#include "model/OGUserInputMonitor.h"
#include "platform/core/NotificationCenter.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/UndoManager.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

using namespace objectstore;

namespace {

// The table and its lock are never destroyed: a listener may end during
// static destruction (held by something that outlives main), and must still
// find the table it unregisters from.
QMutex& registryLock()
{
    static QMutex* const lock = new QMutex; // "OGManagedObjectContextListenerTableLock"
    return *lock;
}

QHash<const ManagedObjectContext*, QPointer<OGManagedObjectContextListener>>& registry()
{
    static auto* const table =
        new QHash<const ManagedObjectContext*,
                  QPointer<OGManagedObjectContextListener>>; // "OGManagedObjectContextListenerTable"
    return *table;
}

bool isMainThread(const QThread* thread)
{
    // Without an application object no thread counts as the main thread, so a listener is then
    // handled like a worker's.
    const QCoreApplication* application = QCoreApplication::instance();
    return application && thread == application->thread();
}

bool mocListenerLogging()
{
    return OGDebugRuntime::sharedRuntime().enableMOCListenerLogging();
}

QString describe(const ObjectSet& objects)
{
    QStringList names;
    for (const ObjectRef& object : objects)
        names << (object ? object->objectID().uri().toString() : QStringLiteral("nil"));
    return QLatin1Char('(') + names.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString describe(const ChangeSet& changes)
{
    return QStringLiteral("{inserted = %1; updated = %2; deleted = %3}")
        .arg(describe(changes.inserted), describe(changes.updated), describe(changes.deleted));
}

} // namespace

// Work handed to the listener's thread may run after the listener is gone:
// it reaches the listener only through this guard. A saver waiting for the
// main thread's merge waits on it too, and stops waiting when the listener
// goes: the main thread ending the listener waits for the saver's call.
struct OGManagedObjectContextListenerGuard
{
    QMutex mutex;
    QWaitCondition changed; // a merge done, or the listener gone
    OGManagedObjectContextListener* listener = nullptr;
};

OGManagedObjectContextListener*
OGManagedObjectContextListener::managedObjectContextListenerForManagedObjectContext(const ManagedObjectContext* context)
{
    QMutexLocker locker(&registryLock());
    // The table holds weak pointers, so an unknown context and a listener already destroyed both
    // give null.
    return registry().value(context).data();
}

void OGManagedObjectContextListener::setManagedObjectContextListener(OGManagedObjectContextListener* listener,
                                                                     const ManagedObjectContext* context)
{
    QMutexLocker locker(&registryLock());
    // A second listener for the same context replaces the first in the table, though the first
    // keeps working. Passing null removes the entry.
    if (listener)
        registry().insert(context, listener);
    else
        registry().remove(context);
}

OGManagedObjectContextListener::OGManagedObjectContextListener(ManagedObjectContext* context, const QObject* owner)
    : OGManagedObjectContextListener(context, QThread::currentThread(), owner)
{
}

// A null thread means the calling one. m_contextKey and m_coordinator serve for comparison, as
// table key and in log texts, while work on the context itself goes through m_context, which is
// checked for null first.
OGManagedObjectContextListener::OGManagedObjectContextListener(ManagedObjectContext* context, QThread* thread,
                                                               const QObject* owner)
    : m_context(context), m_contextKey(context),
      m_coordinator(context && context->coordinator() ? context->coordinator().get() : nullptr),
      m_thread(thread ? thread : QThread::currentThread()),
      m_ownerClassName(owner ? QString::fromLatin1(owner->metaObject()->className()) : QStringLiteral("(null)")),
      m_guard(std::make_shared<OGManagedObjectContextListenerGuard>())
{
    // Qt lets an object be moved only from the thread it lives in, which here is still the
    // creating one.
    if (m_thread != QThread::currentThread())
        moveToThread(m_thread);
    m_autosaveTimer =
        m_clock->createTimer(Clock::TimerKind::SingleShot, this, [this] { autosaveManagedObjectContext(); });
    // The result is dropped on purpose: the call is there so that the monitor is set up on the
    // main thread before an autosave asks how long the user has been idle.
    if (isMainThread(QThread::currentThread()))
        OGUserInputMonitor::sharedMonitor();

    // The direct connection runs the slot at the moment of the change and on the thread that made
    // it, which need not be the listener's. The slot's helper therefore compares threads before it
    // starts the timer.
    if (context)
        connect(context, &ManagedObjectContext::objectsDidChange, this,
                &OGManagedObjectContextListener::managedObjectContextObjectsDidChange, Qt::DirectConnection);

    // Must be set before the save observer exists. A save on another thread can arrive at once,
    // and with an empty guard its merge would be skipped. No lock is needed yet, as nobody else
    // holds the guard.
    m_guard->listener = this;
    m_saveObserver = ManagedObjectContext::addDidSaveObserver(
        [this](const SaveNotificationRef& notification) { managedObjectContextDidSave(notification); });
    setManagedObjectContextListener(this, context);
}

OGManagedObjectContextListener::~OGManagedObjectContextListener()
{
    {
        QMutexLocker locker(&registryLock());
        // A newer listener may have taken over the entry, which then has to stay. The weak pointer
        // still equals this, because QObject's destructor, which clears it, runs later.
        if (registry().value(m_contextKey) == this)
            registry().remove(m_contextKey);
    }
    {
        // This has to precede the reset of the save observer. In the other order this thread would
        // wait for a saver that is itself waiting for this thread to merge.
        QMutexLocker locker(&m_guard->mutex);
        m_guard->listener = nullptr;
        m_guard->changed.wakeAll();
    }
    // A saver's call still running finishes against a listener that is
    // still whole; the one waiting for the main thread has just been let go.
    m_saveObserver.reset();
    cancelScheduledAutosave();
}

void OGManagedObjectContextListener::log(const char* method) const
{
    OGDebugLogIfRuntimeFlag(lcContextListener(), mocListenerLogging(), QStringLiteral("%1 %2"), m_ownerClassName,
                            method);
}

void OGManagedObjectContextListener::setClock(std::shared_ptr<Clock> clock)
{
    // A null clock selects the system clock.
    m_clock = clock ? std::move(clock) : Clock::system();
    // The old timer's state is read before it is stopped and replaced. A pending autosave starts
    // over with its full interval: one that had run 600 of 1000 ms waits another 1000 ms.
    const bool scheduled = m_autosaveTimer->isActive();
    const qint64 interval = m_autosaveTimer->interval();
    m_autosaveTimer->stop();
    m_autosaveTimer =
        m_clock->createTimer(Clock::TimerKind::SingleShot, this, [this] { autosaveManagedObjectContext(); });
    if (scheduled)
        m_autosaveTimer->start(interval);
}

void OGManagedObjectContextListener::setAutosaveBehavior(qint32 behavior)
{
    // Changing between the two saving modes does not touch a pending timer; when it fires, it
    // follows the mode in force by then.
    m_autosaveBehavior = behavior;
    if (behavior == NoAutosave)
        cancelScheduledAutosave();
}

void OGManagedObjectContextListener::managedObjectContextObjectsDidChange(const ChangeSet& changes)
{
    log(__func__);
    OGDebugLogIfRuntimeFlag(lcContextListener(), mocListenerLogging(), QStringLiteral("MOC %1 with changes: %2"),
                            QString::number(quintptr(m_contextKey), 16), describe(changes));
    if (shouldScheduleAutosaveForObjectsDidChange(changes))
        scheduleAutosave();
}

bool OGManagedObjectContextListener::shouldScheduleAutosaveForObjectsDidChange(const ChangeSet& changes) const
{
    const qint32 behavior = m_autosaveBehavior;
    if (behavior != AutosaveImmediately && behavior != AutosaveWhenIdle)
        return false;
    // The timer belongs to the listener's thread, so a change made on another thread starts no
    // autosave.
    if (QThread::currentThread() != m_thread)
        return false;
    const bool merging = m_merging;
    OGDebugLogIfRuntimeFlag(lcContextListener(), mocListenerLogging(),
                            QStringLiteral("%1 %2 mergingChangesFromContextDidSaveNotification: %3"), m_ownerClassName,
                            __func__, int(merging));
    // A merge lists the objects it brings in as inserted although there is
    // nothing of them to save; only objects this context inserted count then.
    for (const ObjectRef& object : changes.inserted) {
        if (!merging || (object && object->isInserted()))
            return true;
    }
    // Outside a merge, one updated object is enough. During a merge an object merely refreshed
    // from the other context has no changed values, so one that has some carries local edits still
    // to be saved.
    if (!changes.updated.isEmpty()) {
        if (!merging)
            return true;
        for (const ObjectRef& object : changes.updated) {
            if (object && !object->changedValues().isEmpty())
                return true;
        }
    }
    // A deletion counts if the object has a uuid that is not null; other deletions do not start an
    // autosave by themselves. During a merge, objects deleted by the other context are passed over
    // as well.
    for (const ObjectRef& object : changes.deleted) {
        if (!object || (merging && !object->isDeleted()))
            continue;
        if (object->entity() && object->entity()->property(u"uuid") && !object->value(u"uuid").isNull())
            return true;
    }
    return false;
}

void OGManagedObjectContextListener::scheduleAutosave()
{
    // Starting over turns a burst of changes into one save. When waiting for idle time, changes at
    // 0, 400 and 900 ms let the timer fire at 1900 ms. An interval of 0 fires once control is back
    // in the event loop.
    cancelScheduledAutosave();
    m_autosaveTimer->start(m_autosaveBehavior == AutosaveImmediately ? 0 : 1000);
}

void OGManagedObjectContextListener::cancelScheduledAutosave()
{
    // From another thread the stop reaches the timer through its event loop.
    m_autosaveTimer->stop();
}

void OGManagedObjectContextListener::autosaveManagedObjectContext()
{
    log(__func__);
    // The mode is looked at again because it may have changed since the timer was started.
    const qint32 behavior = m_autosaveBehavior;
    if (behavior == NoAutosave)
        return;
    const QString context = QString::number(quintptr(m_contextKey), 16);
    // Token fields are user interface and are asked about on the main thread alone; a worker's
    // listener goes straight to the next test.
    if (isMainThread(QThread::currentThread())
        && OGInterfaceServices::isTokenFieldEditingValueInManagedObjectContext(nullptr)) {
        // Checked again a second later, also for immediate autosaves: testing
        // on every turn of the event loop would keep the processor busy.
        m_autosaveTimer->start(1000);
        OGDebugLog(lcContextListener(),
                   QStringLiteral("autosaveManagedObjectContext: %1 isEditingTokenField == YES. autosave scheduled"),
                   context);
        return;
    }
    // Immediate mode does not ask for idle time. Otherwise the last input must be more than one
    // second old: after 1.5 s the context is saved, after 0.4 s or exactly 1.0 s it waits another
    // round.
    if (behavior == AutosaveImmediately || OGUserInputMonitor::sharedMonitor().secondsSinceLastInput() > 1.0) {
        saveManagedObjectContext();
        OGDebugLog(
            lcContextListener(),
            QStringLiteral("autosaveManagedObjectContext: %1 isEditingTokenField == NO. immediate save performed"),
            context);
        return;
    }
    // The timer is one-shot, so it must be started again here or the pending changes would wait
    // for the next edit.
    m_autosaveTimer->start(1000);
    OGDebugLog(lcContextListener(),
               QStringLiteral("autosaveManagedObjectContext: %1 isEditingTokenField == NO. autosave scheduled"),
               context);
}

void OGManagedObjectContextListener::saveManagedObjectContext()
{
    OGDebugLogIfRuntimeFlag(lcContextListener(), mocListenerLogging(), QStringLiteral("ENTER %1 %2"), m_ownerClassName,
                            __func__);
    // Open editors hand in their text first, so that it becomes part of this save. If they cannot,
    // nothing is saved in this call.
    if (ManagedObjectContext* context = m_context.data(); context && OGInterfaceServices::commitEditing(*context)) {
        if (auto saved = context->save(); !saved)
            OGInterfaceServices::presentError(saved.error());
    }
    OGDebugLogIfRuntimeFlag(lcContextListener(), mocListenerLogging(), QStringLiteral("EXIT %1 %2"), m_ownerClassName,
                            __func__);
}

void OGManagedObjectContextListener::managedObjectContextDidSave(const SaveNotificationRef& notification)
{
    if (!notification)
        return;
    log(__func__);
    // The observer is called on the saving thread, which may be any, so the steps below choose
    // their route by this.
    const bool onListenerThread = QThread::currentThread() == m_thread;
    if (notification->context == m_contextKey) {
        OGDebugLogIfRuntimeFlag(
            lcContextListener(), mocListenerLogging(), QStringLiteral("MOC %1 saving changes: %2"),
            QString::number(quintptr(m_contextKey), 16),
            describe(ChangeSet{notification->inserted, notification->updated, notification->deleted, {}, {}}));
        OGDebugLogIfRuntimeFlag(lcContextListener(), mocListenerLogging(),
                                QStringLiteral("Cancelling scheduled autosave"));
        // The save has just covered what the timer was started for.
        cancelScheduledAutosave();
    } else if (m_refreshesAutomatically) {
        OGDebugLogIfRuntimeFlag(lcContextListener(), mocListenerLogging(), QStringLiteral("Preparing to merge"));
        // Contexts on another coordinator have nothing to merge here. The return also skips the
        // faulting of blobs below.
        if (notification->coordinator != m_coordinator || !m_coordinator)
            return;
        if (isMainThread(m_thread)) {
            // On the main thread the merge is called directly. Queuing it and waiting would block
            // the very thread that has to run it.
            if (onListenerThread)
                refreshContextOnMainThread(notification);
            else
                mergeOnMainThreadAndWait(m_guard, notification);
        } else {
            refreshContext(notification);
        }
    }
    // Faulting touches the context, so it happens on the listener's thread alone. It also follows
    // saves of the own context, but not a save that deleted objects.
    if (m_faultsBLOBsAutomatically && onListenerThread && notification->deletedIDs.isEmpty())
        faultUnreferencedBLOBs();
}

void OGManagedObjectContextListener::mergeOnMainThreadAndWait(
    const std::shared_ptr<OGManagedObjectContextListenerGuard>& guard, const SaveNotificationRef& notification)
{
    // Shared rather than a local bool, because the saver may stop waiting when the listener ends,
    // while the queued call still runs later and sets it.
    auto done = std::make_shared<bool>(false);
    // The call is posted to the application object, not to the listener, so that the saving thread
    // never touches a listener that may be ending.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, done, notification] {
            // Told also when the merge throws, so that the saver never waits for a merge that is over.
            struct Done
            {
                OGManagedObjectContextListenerGuard& guard;
                bool& done;
                ~Done()
                {
                    QMutexLocker locker(&guard.mutex);
                    done = true;
                    guard.changed.wakeAll();
                }
            } tell{*guard, *done};
            // The lock covers just the reading of the pointer. It must be free during the merge,
            // which can run foreign code, and again at the end, when the Done destructor takes the
            // same mutex.
            QMutexLocker locker(&guard->mutex);
            OGManagedObjectContextListener* listener = guard->listener;
            locker.unlock();
            if (listener)
                listener->refreshContextOnMainThread(notification);
        },
        Qt::QueuedConnection);
    QMutexLocker locker(&guard->mutex);
    // The condition is shared by all waiting savers, so a wake-up may belong to another one's
    // merge; each checks its own flag. A merge finished before this point is seen at once, since
    // the flag is set under the same mutex.
    while (!*done && guard->listener)
        guard->changed.wait(&guard->mutex);
}

void OGManagedObjectContextListener::refreshContext(const SaveNotificationRef& notification)
{
    log(__func__);
    ManagedObjectContext* context = m_context.data();
    if (!context)
        return;
    const auto guard = m_guard;
    // A worker's context may be used only on its thread: the merge waits for
    // the next turn of that thread's event loop, and the saver does not wait.
    context->perform(
        [guard, notification] {
            // By the time this runs, the listener or its context may be gone, so both are looked
            // up afresh.
            QMutexLocker locker(&guard->mutex);
            OGManagedObjectContextListener* listener = guard->listener;
            locker.unlock();
            if (!listener || !listener->m_context)
                return;
            // While the flag is set, change notices are judged by the merge rules, so merged
            // objects do not trigger an autosave of their own.
            listener->setMergingChangesFromContextDidSaveNotification(true);
            try {
                listener->m_context->mergeChanges(*notification);
            } catch (...) {
                // A flag left set would keep later edits under the merge rules, where they could
                // be taken for merged ones.
                listener->setMergingChangesFromContextDidSaveNotification(false);
                throw;
            }
            listener->setMergingChangesFromContextDidSaveNotification(false);
        },
        true);
}

void OGManagedObjectContextListener::refreshContextOnMainThread(const SaveNotificationRef& notification)
{
    log(__func__);
    ManagedObjectContext* context = m_context.data();
    if (!context)
        return;
    // Both look-ups happen before the merge, which can change what the context has registered.
    // Objects this context never loaded need no follow-up.
    bool updatedRegistered = false;
    for (const ManagedObjectID& id : notification->updatedIDs) {
        if (context->objectRegisteredForID(id)) {
            updatedRegistered = true;
            break;
        }
    }
    ObjectSet deletedRegistered;
    for (const ManagedObjectID& id : notification->deletedIDs) {
        if (ObjectRef object = context->objectRegisteredForID(id))
            deletedRegistered.insert(object);
    }

    // Set before pending changes are processed, so the change notices sent from here to the end of
    // the merge fall under the merge rules.
    setMergingChangesFromContextDidSaveNotification(true);
    context->processPendingChanges();
    // Sent while the objects can still be used, so that receivers can let go of them before the
    // merge removes them.
    if (!deletedRegistered.isEmpty())
        postWillMergeDeletedObjectsNotification(deletedRegistered);
    (void)OGInterfaceServices::commitEditing(*context);
    // Editors have handed in their text just before, so the merge meets the user's latest input as
    // a local change instead of overwriting the field being edited.
    context->mergeChanges(*notification);
    if (updatedRegistered || !deletedRegistered.isEmpty()) {
        // Delivers the changes the merge made now, while the flag is still set, and not later as
        // if they were the user's edits.
        context->processPendingChanges();
        // Recorded undo steps may refer to objects that no longer exist, so the whole stack goes.
        // A merge that deletes nothing registered here leaves undo intact.
        if (!deletedRegistered.isEmpty() && context->undoManager())
            context->undoManager()->removeAllActions();
    }
    setMergingChangesFromContextDidSaveNotification(false);
}

void OGManagedObjectContextListener::postWillMergeDeletedObjectsNotification(const ObjectSet& objects)
{
    log(__func__);
    // The context is named as the sender, so receivers can tell whose objects are about to go.
    NotificationCenter::defaultCenter().post(OGManagedObjectContextWillMergeDeletedObjectsNotification, m_contextKey,
                                             {{ManagedObjectContext::DeletedObjectsKey, QVariant::fromValue(objects)}});
}

void OGManagedObjectContextListener::faultUnreferencedBLOBs()
{
    log(__func__);
    ManagedObjectContext* context = m_context.data();
    if (!context || !context->coordinator())
        return;
    const auto& model = context->coordinator()->model();
    const EntityDescription* blob = model->entity(u"Blob");
    const EntityDescription* stringRep = model->entity(u"BlobStringRep");
    // A model may have just one of the two entities; the tests below allow for the other being
    // null.
    if (!blob && !stringRep)
        return;
    for (const ObjectRef& object : context->registeredObjects()) {
        const EntityDescription* entity = object->entity();
        // Sub-entities count as well.
        if (!entity || !((blob && entity->isKindOf(blob)) || (stringRep && entity->isKindOf(stringRep))))
            continue;
        // Turning an object into a fault drops its loaded values. Objects with unsaved changes
        // would lose them, and observed ones are still in use, so both keep theirs.
        if (object->isFault() || object->isInserted() || object->isUpdated() || object->isDeleted()
            || object->hasObservers())
            continue;
        OGDebugLog(lcContextListener(), QStringLiteral("Faulting %1 with _nonRetainedOwner %2"),
                   object->objectID().uri().toString(), m_ownerClassName);
        context->refresh(object, false);
    }
}
