/*
 * Checks how a listener attached to an object context autosaves it, merges the saves of other
 * contexts and lets unwatched blobs turn back into faults. Each test has its own directory, SQLite
 * file, coordinator and manual clock. A typical autosave test changes an object, lets the context
 * announce the change, advances the clock and counts the rows on disk through a separate
 * coordinator. The input monitor runs on the same clock, so idle time and save delays move
 * together. Tests with worker threads use real event loops, and contexts made for a worker are
 * used and destroyed there.
 */
#include "model/OGInterfaceServices.h"
#include "model/OGManagedObjectContextListener.h"
#include "model/OGUserInputMonitor.h"
#include "platform/core/ManualClock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/UndoManager.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace objectstore;

namespace {

std::shared_ptr<const ManagedObjectModel> libraryModel()
{
    // Loaded on the first call and then shared by every coordinator here. Worker lambdas call this
    // too; C++ runs the initialisation of a local static just once even when threads meet at it.
    static auto model =
        *ManagedObjectModel::load(QStringLiteral(VARNOTH_SOURCE_DIR "/resources/model/VarnothData.json"));
    return model;
}

// Rows on disk, counted by a context of a coordinator of its own.
qint64 countOnDisk(const QString& path, const QString& entity)
{
    // A separate coordinator sees what has been written to the file and nothing of the unsaved
    // objects in the test's own contexts, so the count tells whether a save took place.
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(libraryModel());
    if (!coordinator->addSQLiteStore(path))
        return -1;
    ManagedObjectContext context(coordinator);
    // A failed fetch gives -1, as does a store that cannot be opened. No real count is negative,
    // so a failure cannot pass for the 0 that many checks expect.
    return context.count(FetchRequest(libraryModel()->entity(entity))).value_or(-1);
}

void typeAKey()
{
    // The receiver does nothing with the key. What matters is that sendEvent delivers at once and
    // passes through the application's event filters, so the press is visible outside this object.
    QObject target;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&target, &press);
}

// Runs `work` on a thread of its own, with a context of its own on `coordinator`,
// while this thread keeps its event loop turning.
void onWorkerThread(const std::shared_ptr<PersistentStoreCoordinator>& coordinator,
                    std::function<void(ManagedObjectContext&)> work)
{
    std::unique_ptr<QThread> thread(QThread::create([&] {
        // Built inside the lambda so that the context belongs to the worker thread and is
        // destroyed on it before the thread ends.
        ManagedObjectContext context(coordinator);
        work(context);
    }));
    thread->start();
    QElapsedTimer timer;
    timer.start();
    // A plain wait() would block this thread, and a save made by the worker could not be merged
    // into a context living here. The loop turns in slices of up to 20 ms and gives up after 20 s.
    while (!thread->isFinished() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // QVERIFY returns from this helper only: on a timeout the test is marked as failed, but the
    // caller carries on with its next line.
    QVERIFY(thread->wait(1000));
}

} // namespace

// Listeners and contexts are locals of the tests, so they are gone before cleanup lets go of the
// coordinator. Only what has to outlive a test's body is a member.
class tst_OGManagedObjectContextListener : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
    TestServices m_services;
    // Drives the autosave's delays and the user's idle time.
    std::shared_ptr<ManualClock> m_clock;

private slots:
    void init()
    {
        // A new directory for each test, so the same file name can be used every time without
        // meeting old rows.
        m_dir = std::make_unique<QTemporaryDir>();
        m_path = m_dir->filePath(QStringLiteral("Database.sqlite"));
        m_coordinator = std::make_shared<PersistentStoreCoordinator>(libraryModel());
        QVERIFY_OK(m_coordinator->addSQLiteStore(m_path));
        m_clock = std::make_shared<ManualClock>();
        // The monitor is a singleton. Sharing the clock with it means that one advance() moves
        // both the listener's delays and the time since the last key.
        OGUserInputMonitor::sharedMonitor().setClock(m_clock);
    }

    void cleanup()
    {
        // The hooks go first, because some of them capture locals of the test by reference and
        // those are already gone. The monitor then gives up the test's clock, since it lives on
        // after the test.
        m_services.end();
        OGUserInputMonitor::sharedMonitor().setClock(nullptr);
        m_coordinator.reset();
    }

    void registry()
    {
        ManagedObjectContext context(m_coordinator);
        QVERIFY(!OGManagedObjectContextListener::managedObjectContextListenerForManagedObjectContext(&context));
        // The constructor enters the listener in the registry by itself; no separate call is
        // needed for the look-up that follows.
        auto listener = std::make_unique<OGManagedObjectContextListener>(&context, this);
        QCOMPARE(OGManagedObjectContextListener::managedObjectContextListenerForManagedObjectContext(&context),
                 listener.get());
        QCOMPARE(listener->managedObjectContext(), &context);
        QCOMPARE(listener->managedObjectContextThread(), QThread::currentThread());
        // Zero is the behaviour that never saves: a new listener merges and faults blobs, but
        // autosaving has to be switched on.
        QCOMPARE(listener->autosaveBehavior(), 0);
        QVERIFY(listener->refreshesAutomatically());
        QVERIFY(listener->faultsBLOBsAutomatically());
        // Null removes the entry without destroying the listener, which is still alive and is
        // entered again below.
        OGManagedObjectContextListener::setManagedObjectContextListener(nullptr, &context);
        QVERIFY(!OGManagedObjectContextListener::managedObjectContextListenerForManagedObjectContext(&context));
        OGManagedObjectContextListener::setManagedObjectContextListener(listener.get(), &context);
        // The entry was put back so that the destructor has something to clear. Left behind, it
        // would hand out a pointer to a destroyed listener.
        listener.reset();
        QVERIFY(!OGManagedObjectContextListener::managedObjectContextListenerForManagedObjectContext(&context));
    }

    void noAutosaveByDefault()
    {
        ManagedObjectContext context(m_coordinator);
        OGManagedObjectContextListener listener(&context, this);
        listener.setClock(m_clock);
        context.insertNewObject(QStringLiteral("Tag"))->setValue(QStringLiteral("name"), QStringLiteral("a"));
        context.processPendingChanges();
        // Five seconds is far more than the delays seen in the other tests, 0 ms for immediate and
        // 1 s for idle saving, so a wrongly scheduled save would have run.
        m_clock->advance(5000);
        QVERIFY(!listener.isAutosaveScheduled());
        QCOMPARE(countOnDisk(m_path, QStringLiteral("Tag")), 0);
    }

    void immediateAutosave()
    {
        ManagedObjectContext context(m_coordinator);
        OGManagedObjectContextListener listener(&context, this);
        listener.setClock(m_clock);
        listener.setAutosaveBehavior(OGManagedObjectContextListener::AutosaveImmediately);
        typeAKey(); // the user's activity does not hold back behaviour 1
        context.insertNewObject(QStringLiteral("Tag"))->setValue(QStringLiteral("name"), QStringLiteral("a"));
        // Nothing has been announced yet: the context gathers changes until the event loop turns
        // or processPendingChanges() is called.
        QCOMPARE(countOnDisk(m_path, QStringLiteral("Tag")), 0);
        // The change notice comes at the end of this turn, the save at the next chance.
        QCoreApplication::processEvents();
        QVERIFY(listener.isAutosaveScheduled());
        QCOMPARE(countOnDisk(m_path, QStringLiteral("Tag")), 0);
        // Advancing by 0 runs what is already due. The immediate save has no delay, but it still
        // waits for this step and does not run inside the change notice.
        m_clock->advance(0);
        QCOMPARE(countOnDisk(m_path, QStringLiteral("Tag")), 1);
        QVERIFY(!context.hasChanges());

        // A deletion of an object with a uuid counts as a change.
        FetchRequest tags(libraryModel()->entity(u"Tag"));
        ObjectRef tag = context.fetchObjects(tags)->first();
        // The uuid is saved on its own first, so the deletion below is the only pending change and
        // the save after it can have no other cause.
        tag->setValue(QStringLiteral("uuid"), QStringLiteral("T1"));
        context.processPendingChanges();
        m_clock->advance(0);
        QVERIFY(!context.hasChanges());
        context.deleteObject(tag);
        context.processPendingChanges();
        m_clock->advance(0);
        QCOMPARE(countOnDisk(m_path, QStringLiteral("Tag")), 0);
    }

    void idleAutosaveWaitsForTheUser()
    {
        ManagedObjectContext context(m_coordinator);
        OGManagedObjectContextListener listener(&context, this);
        listener.setClock(m_clock);
        listener.setAutosaveBehavior(OGManagedObjectContextListener::AutosaveWhenIdle);
        // A note is inserted but Item is what gets counted below, and the note shows up in that
        // count.
        context.insertNewObject(QStringLiteral("Note"))->setValue(QStringLiteral("name"), QStringLiteral("typed"));
        context.processPendingChanges();

        // The user keeps typing for 2.5 s: nothing is saved.
        for (int typed = 0; typed < 2500; typed += 150) {
            typeAKey();
            m_clock->advance(150);
        }
        QCOMPARE(countOnDisk(m_path, QStringLiteral("Item")), 0);
        QVERIFY(listener.isAutosaveScheduled());

        // Looked at once a second, the save comes after the second in which
        // the user was last seen, and only once a full second has passed.
        typeAKey();
        // With the last key at 2550 ms, the look at 3000 ms finds only 450 ms of quiet and holds
        // the save. The one at 4000 ms finds 1450 ms and lets it run, which is why the second
        // advance is needed.
        m_clock->advance(1000);
        QCOMPARE(countOnDisk(m_path, QStringLiteral("Item")), 0);
        m_clock->advance(1000);
        QCOMPARE(countOnDisk(m_path, QStringLiteral("Item")), 1);
        QVERIFY(!listener.isAutosaveScheduled());

        // Without the user, a second after the change.
        context.insertNewObject(QStringLiteral("Note"))->setValue(QStringLiteral("name"), QStringLiteral("later"));
        context.processPendingChanges();
        // The user has been quiet since 2550 ms, so only the delay after the change counts: 999 ms
        // is too early, the 1000th brings the save.
        m_clock->advance(999);
        QCOMPARE(countOnDisk(m_path, QStringLiteral("Item")), 1);
        m_clock->advance(1);
        QCOMPARE(countOnDisk(m_path, QStringLiteral("Item")), 2);
    }

    void tokenFieldEditingHoldsTheSave()
    {
        // Captured by reference in the query below, so changing it later changes the answer
        // without installing a new hook.
        bool editing = true;
        m_services.install(&OGInterfaceServices::setTokenFieldEditingQuery, [&](const ManagedObjectContext* context) {
            // QVERIFY contains a plain return, which does not compile in a lambda returning bool.
            // The inner lambda returns void and gives the macro a place to return from.
            [&] { QVERIFY(!context); }(); // any field of the application
            return editing;
        });
        ManagedObjectContext context(m_coordinator);
        OGManagedObjectContextListener listener(&context, this);
        listener.setClock(m_clock);
        listener.setAutosaveBehavior(OGManagedObjectContextListener::AutosaveImmediately);
        context.insertNewObject(QStringLiteral("Tag"))->setValue(QStringLiteral("name"), QStringLiteral("t"));
        context.processPendingChanges();
        // The query has been asked at 0 and 1000 ms and held the save both times; the save stays
        // scheduled for another try at 2000 ms.
        m_clock->advance(1500);
        QCOMPARE(countOnDisk(m_path, QStringLiteral("Tag")), 0);
        QVERIFY(listener.isAutosaveScheduled());
        // Asked again once a second: at 0, 1 and 2 s.
        editing = false;
        // 1500 + 499 = 1999 ms: the field is no longer being edited, but nobody asks before the
        // next look. The last millisecond reaches 2000 and the save runs.
        m_clock->advance(499);
        QCOMPARE(countOnDisk(m_path, QStringLiteral("Tag")), 0);
        m_clock->advance(1);
        QCOMPARE(countOnDisk(m_path, QStringLiteral("Tag")), 1);
    }

    void failedCommitOrSave()
    {
        bool commits = false;
        // Asked before a save whether open edits could be committed. Returning false stops the
        // save, and no error is presented for it.
        m_services.install(&OGInterfaceServices::setEditingCommitter, [&](ManagedObjectContext&) { return commits; });
        QList<Error> presented;
        m_services.install(&OGInterfaceServices::setErrorPresenter, [&](const Error& error) { presented << error; });
        ManagedObjectContext context(m_coordinator);
        OGManagedObjectContextListener listener(&context, this);
        listener.setClock(m_clock);
        listener.setAutosaveBehavior(OGManagedObjectContextListener::AutosaveImmediately);
        context.insertNewObject(QStringLiteral("Tag"))->setValue(QStringLiteral("name"), QStringLiteral("t"));
        context.processPendingChanges();
        m_clock->advance(200);
        QVERIFY(context.hasChanges()); // an edit that cannot be committed stops the save
        QVERIFY(presented.isEmpty());

        commits = true;
        // A second context on the same coordinator saves a tag of its own in between, so the
        // pending autosave has to work beside a foreign save.
        ManagedObjectContext other(m_coordinator);
        other.insertNewObject(QStringLiteral("Tag"))->setValue(QStringLiteral("name"), QStringLiteral("u"));
        QVERIFY_OK(other.save());
        // A new change gives the listener a reason to try again. That save writes both "t" and
        // "v", and together with "u" from the other context there are 3 rows.
        context.insertNewObject(QStringLiteral("Tag"))->setValue(QStringLiteral("name"), QStringLiteral("v"));
        context.processPendingChanges();
        m_clock->advance(0);
        QVERIFY(!context.hasChanges());
        QCOMPARE(countOnDisk(m_path, QStringLiteral("Tag")), 3);
    }

    void ownSaveCancelsTheAutosave()
    {
        ManagedObjectContext context(m_coordinator);
        OGManagedObjectContextListener listener(&context, this);
        listener.setClock(m_clock);
        // Idle saving leaves a second between change and save, long enough for the test to save by
        // hand first.
        listener.setAutosaveBehavior(OGManagedObjectContextListener::AutosaveWhenIdle);
        int saves = 0;
        connect(&context, &ManagedObjectContext::didSave, this, [&] { ++saves; });
        context.insertNewObject(QStringLiteral("Tag"))->setValue(QStringLiteral("name"), QStringLiteral("a"));
        QCoreApplication::processEvents();
        QVERIFY(listener.isAutosaveScheduled());
        // Saving by hand leaves nothing for the autosave to do, so the scheduled one is cancelled
        // and not left to run on an unchanged context.
        QVERIFY_OK(context.save());
        QVERIFY(!listener.isAutosaveScheduled());

        context.insertNewObject(QStringLiteral("Tag"))->setValue(QStringLiteral("name"), QStringLiteral("b"));
        QCoreApplication::processEvents();
        QVERIFY(listener.isAutosaveScheduled());
        // Switching autosaving off takes effect on a save that is already scheduled, not just on
        // later changes.
        listener.setAutosaveBehavior(OGManagedObjectContextListener::NoAutosave);
        QVERIFY(!listener.isAutosaveScheduled());
        m_clock->advance(5000);
        // The one save is the one made by hand. Had either cancelled autosave still run during the
        // five seconds, this would be higher.
        QCOMPARE(saves, 1);
    }

    void workerSavesReachTheMainContext()
    {
        // Four notes on disk; the main context holds two of them.
        QStringList uuids{QStringLiteral("N1"), QStringLiteral("N2"), QStringLiteral("N3"), QStringLiteral("N5")};
        {
            ManagedObjectContext seed(m_coordinator);
            for (const QString& uuid : uuids) {
                ObjectRef note = seed.insertNewObject(QStringLiteral("Note"));
                note->setValue(QStringLiteral("uuid"), uuid);
                note->setValue(QStringLiteral("name"), uuid);
            }
            QVERIFY_OK(seed.save());
        }
        ManagedObjectContext main(m_coordinator);
        UndoManager undo;
        // Without an undo manager on the context there would be no stack to clear; the test needs
        // one to tell merges with deletions from merges without.
        main.setUndoManager(&undo);
        OGManagedObjectContextListener listener(&main, this);
        listener.setClock(m_clock);
        listener.setAutosaveBehavior(OGManagedObjectContextListener::AutosaveImmediately);
        auto fetchNote = [&](const QString& uuid) {
            FetchRequest request(libraryModel()->entity(u"Note"),
                                 Predicate::fromFormat(QStringLiteral("uuid == %@"), {uuid}));
            return main.fetchObjects(request)->first();
        };
        // These two fetches decide the outcome: N1 and N2 are registered with the main context,
        // while N3 and N5 exist only on disk as far as it is concerned.
        ObjectRef first = fetchNote(QStringLiteral("N1"));
        ObjectRef second = fetchNote(QStringLiteral("N2"));
        first->setValue(QStringLiteral("comments"), QStringLiteral("typed here")); // something to undo
        QVERIFY_OK(main.save());
        QCoreApplication::processEvents();
        QVERIFY(undo.canUndo());

        int mainSaves = 0;
        connect(&main, &ManagedObjectContext::didSave, this, [&] { ++mainSaves; });
        // What held at the moment of the notice. It has to be recorded in the handler, because
        // after the merge N2 is no longer registered and the merging flag is down again.
        struct Notice
        {
            ObjectSet objects;
            bool stillRegistered = false;
            bool merging = false;
        };
        QList<Notice> notices;
        // Passing the main context limits the observation to notices it sends; the deletion notice
        // must come from the context being merged into, not from the worker's.
        const auto observation = NotificationCenter::defaultCenter().addObserver(
            OGManagedObjectContextWillMergeDeletedObjectsNotification, &main, [&](const Notification& notification) {
                const ObjectSet objects =
                    notification.userInfo.value(ManagedObjectContext::DeletedObjectsKey).value<ObjectSet>();
                notices << Notice{objects, main.objectRegisteredForID(second->objectID()) != nullptr,
                                  listener.isMergingChangesFromContextDidSaveNotification()};
            });

        // A worker renames N1, deletes N2 and N3 (N3 is not in the main context) and adds N4.
        onWorkerThread(m_coordinator, [](ManagedObjectContext& worker) {
            // Fetched anew on the worker: managed objects belong to their context, so the notes
            // held by the main thread cannot be used here.
            FetchRequest all(libraryModel()->entity(u"Note"));
            const auto notes = worker.fetchObjects(all);
            QVERIFY(notes && notes->size() == 4);
            for (const ObjectRef& note : *notes) {
                const QString uuid = note->value(u"uuid").toString();
                // N5 is left alone on purpose, as it is needed for the second merge at the end. N2
                // and N3 fall into the branch that deletes.
                if (uuid == QStringLiteral("N1"))
                    note->setValue(QStringLiteral("name"), QStringLiteral("renamed"));
                else if (uuid != QStringLiteral("N5"))
                    worker.deleteObject(note);
            }
            worker.insertNewObject(QStringLiteral("Note"))->setValue(QStringLiteral("uuid"), QStringLiteral("N4"));
            const auto saved = worker.save();
            if (!saved)
                qWarning() << saved.error().debugDescription();
            QVERIFY_OK(saved);
        });

        QCOMPARE(notices.size(), 1);
        // Only N2 is named. N3 was deleted by the same save but was never registered here, so
        // there is no object to report.
        QCOMPARE(notices.first().objects, ObjectSet{second});
        QVERIFY(notices.first().stillRegistered); // told before the merge
        QVERIFY(notices.first().merging);
        QVERIFY(!listener.isMergingChangesFromContextDidSaveNotification());
        // After the merge the deleted note is out of the context, although the test still holds a
        // reference to it.
        QVERIFY(!main.objectRegisteredForID(second->objectID()));
        // The worker's rename arrives in the object the test already holds, and the comment saved
        // earlier stays next to it.
        QCOMPARE(first->value(u"name").toString(), QStringLiteral("renamed"));
        QCOMPARE(first->value(u"comments").toString(), QStringLiteral("typed here"));
        QVERIFY(!undo.canUndo()); // a merged deletion clears the undo stack
        // N1, N4 and N5 remain: four notes at the start, two deleted and one added.
        QCOMPARE(*main.count(FetchRequest(libraryModel()->entity(u"Note"))), 3);

        // What arrived through the merge leaves nothing to save.
        QCoreApplication::processEvents();
        // The loop has to turn first, so that changes caused by the merge could be announced and
        // wrongly schedule a save. Then the clock passes any delay such a save might have.
        m_clock->advance(1000);
        QVERIFY(!listener.isAutosaveScheduled());
        QCOMPARE(mainSaves, 0);

        // A merge that deletes nothing registered posts nothing and keeps the undo stack.
        first->setValue(QStringLiteral("comments"), QStringLiteral("again"));
        QCoreApplication::processEvents();
        m_clock->advance(0);
        QCOMPARE(mainSaves, 1);
        QVERIFY(undo.canUndo());
        // The worker deletes N5, which the main context never fetched. No second notice may
        // follow, and the undo stack must survive.
        onWorkerThread(m_coordinator, [](ManagedObjectContext& worker) {
            FetchRequest request(libraryModel()->entity(u"Note"),
                                 Predicate::fromFormat(QStringLiteral("uuid == 'N5'")));
            const auto found = worker.fetchObjects(request);
            QVERIFY(found && found->size() == 1);
            worker.deleteObject(found->first());
            QVERIFY_OK(worker.save());
        });
        QCOMPARE(notices.size(), 1);
        QVERIFY(undo.canUndo());
    }

    void savesOfAnotherCoordinatorAreIgnored()
    {
        ManagedObjectContext main(m_coordinator);
        OGManagedObjectContextListener listener(&main, this);
        FetchRequest notes(libraryModel()->entity(u"Note"));
        QCOMPARE(*main.count(notes), 0);

        // Same model but another coordinator, with a store of its own, so its rows mean nothing to
        // the main context.
        auto other = std::make_shared<PersistentStoreCoordinator>(libraryModel());
        QVERIFY_OK(other->addInMemoryStore());
        ManagedObjectContext elsewhere(other);
        elsewhere.insertNewObject(QStringLiteral("Note"))->setValue(QStringLiteral("uuid"), QStringLiteral("X"));
        QVERIFY_OK(elsewhere.save());
        // A merged insertion would register the note here, as workerListenerMergesOnItsThread
        // shows for a tag. An empty set means that the save was passed over.
        QCOMPARE(main.registeredObjects().size(), 0);
    }

    void idleBlobsTurnBackIntoFaults()
    {
        {
            ManagedObjectContext seed(m_coordinator);
            ObjectRef note = seed.insertNewObject(QStringLiteral("Note"));
            ObjectRef blob = seed.insertNewObject(QStringLiteral("NoteBlob"));
            blob->setValue(QStringLiteral("bytes"), QByteArray(4096, 'x'));
            note->setValue(QStringLiteral("blob"), QVariant::fromValue(blob));
            ObjectRef other = seed.insertNewObject(QStringLiteral("NoteBlob"));
            other->setValue(QStringLiteral("bytes"), QByteArray("y"));
            QVERIFY_OK(seed.save());
        }
        ManagedObjectContext main(m_coordinator);
        OGManagedObjectContextListener listener(&main, this);
        // The objects saved as NoteBlob are fetched through Blob. Their order is not specified,
        // and it does not matter which of the two ends up being observed.
        auto blobs = *main.fetchObjects(FetchRequest(libraryModel()->entity(u"Blob")));
        QCOMPARE(blobs.size(), 2);
        // Reading the bytes loads both blobs. Without this they could still be faults, and the
        // later checks would prove nothing.
        for (const ObjectRef& blob : blobs)
            QVERIFY(!blob->value(u"bytes").toByteArray().isEmpty());
        ObjectRef observed = blobs.at(0);
        ObjectRef idle = blobs.at(1);
        // The callback is empty: being observed is all it takes to keep a blob loaded. The
        // references held in this test do not, since idle turns into a fault in spite of them.
        const auto token = observed->observe(u"bytes", [](const auto&...) {});
        QVERIFY(!idle->isFault());

        // A save of another context that deletes nothing lets idle blobs go.
        ManagedObjectContext other(m_coordinator);
        // The tag has nothing to do with the blobs. Any save by another context that the listener
        // handles can be the occasion for letting them go.
        other.insertNewObject(QStringLiteral("Tag"))->setValue(QStringLiteral("name"), QStringLiteral("t"));
        QVERIFY_OK(other.save());
        QVERIFY(idle->isFault());
        QVERIFY(!observed->isFault()); // someone watches it
        observed->removeObserver(token);

        listener.setFaultsBLOBsAutomatically(false);
        // Reading the bytes loads the idle blob again, so the next save has something it could
        // turn into a fault and, with the setting off, leaves alone.
        QVERIFY(!idle->value(u"bytes").toByteArray().isEmpty());
        other.insertNewObject(QStringLiteral("Tag"))->setValue(QStringLiteral("name"), QStringLiteral("u"));
        QVERIFY_OK(other.save());
        QVERIFY(!idle->isFault());
        // A direct call works even with the automatic setting off. The observer was removed above,
        // so this time both blobs go.
        listener.faultUnreferencedBLOBs();
        QVERIFY(idle->isFault());
        QVERIFY(observed->isFault());
    }

    // A worker's listener and context end on the worker, listener first, then the worker stops.
    static void endOnWorker(QThread& worker, QObject& anchor, std::unique_ptr<OGManagedObjectContextListener>& listener,
                            std::unique_ptr<ManagedObjectContext>& context)
    {
        // Blocks until the lambda has run on the anchor's thread, so the captured references stay
        // valid. Calling this from the worker itself would deadlock.
        QMetaObject::invokeMethod(
            &anchor,
            [&] {
                // The listener was given a plain pointer to the context, so the context has to
                // outlive it.
                listener.reset();
                context.reset();
            },
            Qt::BlockingQueuedConnection);
        // quit() only asks the event loop to end. A QThread must not be destroyed while it is
        // running, so the caller's local thread object needs the wait.
        worker.quit();
        worker.wait();
    }

    // A listener made here for a context of a worker thread autosaves on
    // that thread: its timer goes there with it.
    void listenerMadeForAnotherThreadAutosavesThere()
    {
        QThread worker;
        worker.start();
        QObject anchor;
        // The anchor gives queued calls a receiver on the worker; a QThread object itself lives in
        // the thread that created it.
        anchor.moveToThread(&worker);
        std::unique_ptr<ManagedObjectContext> context;
        QMetaObject::invokeMethod(
            &anchor, [&] { context = std::make_unique<ManagedObjectContext>(m_coordinator); },
            Qt::BlockingQueuedConnection);
        // The thread is passed in because this constructor runs on the main thread. There is no
        // parent, since a QObject with a parent cannot be moved to another thread.
        auto listener = std::make_unique<OGManagedObjectContextListener>(context.get(), &worker, nullptr);
        QCOMPARE(listener->thread(), &worker);
        // From here the listener and its context are touched only on the worker, which is why even
        // the setting is made through the anchor.
        QMetaObject::invokeMethod(
            &anchor,
            [&] {
                listener->setAutosaveBehavior(OGManagedObjectContextListener::AutosaveImmediately);
                context->insertNewObject(QStringLiteral("Tag"))->setValue(QStringLiteral("name"), QStringLiteral("w"));
                context->processPendingChanges();
            },
            Qt::BlockingQueuedConnection);
        // The save runs at the worker's next turn.
        QTRY_COMPARE_WITH_TIMEOUT(countOnDisk(m_path, QStringLiteral("Tag")), 1, 10000);

        endOnWorker(worker, anchor, listener, context);
    }

    void workerListenerMergesOnItsThread()
    {
        // A listener on a worker thread merges the main thread's saves at its next turn.
        QThread worker;
        worker.start();
        std::unique_ptr<ManagedObjectContext> context;
        std::unique_ptr<OGManagedObjectContextListener> listener;
        QObject anchor;
        anchor.moveToThread(&worker);
        QMetaObject::invokeMethod(
            &anchor,
            [&] {
                context = std::make_unique<ManagedObjectContext>(m_coordinator);
                // Made on the worker, so the listener takes that thread from its surroundings. The
                // parent is null because a QObject and its parent must live in the same thread.
                listener = std::make_unique<OGManagedObjectContextListener>(context.get(), nullptr);
            },
            Qt::BlockingQueuedConnection);
        QCOMPARE(listener->managedObjectContextThread(), &worker);

        qint64 seen = -1;
        // The registered objects may be looked at only on the context's own thread. The blocking
        // call makes sure that seen is written before it is returned here.
        auto countInWorker = [&] {
            QMetaObject::invokeMethod(
                &anchor,
                [&] {
                    int registered = 0;
                    for (const ObjectRef& object : context->registeredObjects())
                        registered += object->entity()->name() == QStringLiteral("Tag");
                    seen = registered;
                },
                Qt::BlockingQueuedConnection);
            return seen;
        };
        // The zero before the save matters: it shows that the tag counted later arrived through
        // the merge.
        QCOMPARE(countInWorker(), 0);
        ManagedObjectContext main(m_coordinator);
        main.insertNewObject(QStringLiteral("Tag"))->setValue(QStringLiteral("name"), QStringLiteral("t"));
        QVERIFY_OK(main.save());
        // The merge waits for the worker's event loop, so it may not have happened when save()
        // returns; hence the polling, for up to 2 s.
        QTRY_COMPARE_WITH_TIMEOUT(countInWorker(), 1, 2000);

        endOnWorker(worker, anchor, listener, context);
    }
};

VARNOTH_TEST_GUILESS_MAIN(tst_OGManagedObjectContextListener)
#include "tst_OGManagedObjectContextListener.moc"
