#include "store/OGSavePipeline.h"
#include "store/StoreLogging.h"

#include "platform/core/ManualClock.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <mutex>
#include <thread>

using namespace objectstore;

namespace {

using Pipeline = OGSavePipeline<QString>;

// Turns each inserted note into "insert:<uuid>" and records what it handles,
// and on which thread.
class RecordingHandler : public Pipeline::Handler
{
public:
    QList<QString> eventsForSave(const SaveNotificationRef& save) override
    {
        QList<QString> events;
        for (const ObjectRef& object : save->inserted)
            events.append(QStringLiteral("insert:") + object->value(u"uuid").toString());
        made.fetch_add(events.size());
        return events;
    }

    Pipeline::Outcome handleEvent(const QString& event) override
    {
        {
            std::lock_guard lock(mutex);
            handled.append(event);
            threads.insert(QThread::currentThread());
        }
        if (block && event == *block) {
            entered.release();
            proceed.acquire();
        }
        if (retries.load() > 0 && event.startsWith(QStringLiteral("retry"))) {
            retries.fetch_sub(1);
            return Pipeline::Outcome::Retry;
        }
        return Pipeline::Outcome::Done;
    }

    void handleEvents(const QList<QString>& events) override
    {
        std::lock_guard lock(mutex);
        batches.append(events);
        threads.insert(QThread::currentThread());
    }

    std::chrono::milliseconds retryDelay() override { return std::chrono::milliseconds(5000); }

    void workerShouldStop() override
    {
        stopRequests.fetch_add(1);
        if (releaseOnStop)
            proceed.release();
    }

    QList<QString> handledEvents()
    {
        std::lock_guard lock(mutex);
        return handled;
    }

    std::mutex mutex;
    QList<QString> handled;
    QList<QList<QString>> batches;
    QSet<QThread*> threads;
    std::atomic<qint64> made = 0;
    // The event whose handling waits for `proceed` (after releasing `entered`).
    std::optional<QString> block;
    QSemaphore entered;
    QSemaphore proceed;
    bool releaseOnStop = false;
    std::atomic<int> stopRequests = 0;
    // Events starting with "retry" ask for another try this many times.
    std::atomic<int> retries = 0;
};

} // namespace

class tst_OGSavePipeline : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;

    static std::shared_ptr<ManagedObjectModel> model()
    {
        const QVariantMap uuid{{"name", "uuid"}, {"type", 700}};
        auto model = ManagedObjectModel::fromDescription(
            QVariantMap{{"entities", QVariantList{QVariantMap{{"name", "Note"}, {"properties", QVariantList{uuid}}}}}});
        if (!model)
            qFatal("%s", qPrintable(model.error().debugDescription()));
        return (*model)->copyWithOptions(ManagedObjectModel::PlainObjects);
    }

    // Saves one note per save in `context`; the events they make, in order.
    static QList<QString> saveNotes(ManagedObjectContext& context, const QString& prefix, int count)
    {
        QList<QString> events;
        for (int i = 0; i < count; ++i) {
            const QString uuid = QStringLiteral("%1-%2").arg(prefix).arg(i);
            context.insertNewObject(QStringLiteral("Note"))->setValue(u"uuid", uuid);
            if (!context.save())
                qFatal("save failed");
            events.append(QStringLiteral("insert:") + uuid);
        }
        return events;
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_coordinator = std::make_shared<PersistentStoreCoordinator>(model());
        QVERIFY_OK(m_coordinator->addSQLiteStore(
            m_dir.filePath(QStringLiteral("Library-%1.sqlite").arg(QTest::currentTestFunction()))));
    }

    void cleanup() { m_coordinator.reset(); }

    // What the last session left goes first, then every save's events in the
    // order of the saves, on the pipeline's own thread; pending work counts
    // down to idle.
    void savesReachTheHandlerInOrder()
    {
        RecordingHandler handler;
        Pipeline pipeline(handler, QStringLiteral("tst_OGSavePipeline"), lcStore());
        QVERIFY(pipeline.isIdle());
        pipeline.start({QStringLiteral("left-1"), QStringLiteral("left-2")});
        QVERIFY(pipeline.isRunning());

        ManagedObjectContext context(m_coordinator);
        QList<QString> expected{QStringLiteral("left-1"), QStringLiteral("left-2")};
        expected += saveNotes(context, QStringLiteral("main"), 30);
        // A save on another thread is heard as well.
        std::thread([&] {
            ManagedObjectContext other(m_coordinator);
            expected += saveNotes(other, QStringLiteral("other"), 5);
        }).join();

        QVERIFY(waitFor([&] { return pipeline.isIdle(); }, 20000));
        QCOMPARE(handler.handledEvents(), expected);
        QCOMPARE(handler.threads.size(), 1);
        QVERIFY(!handler.threads.contains(QThread::currentThread()));
        QVERIFY(pipeline.stop().isEmpty());
        QVERIFY(!pipeline.isRunning());

        // Once stopped, saves reach nobody.
        saveNotes(context, QStringLiteral("after"), 2);
        QCOMPARE(handler.handledEvents(), expected);
    }

    // The event being handled counts as pending; suspended, the worker takes
    // none, and what waits is there to see in order.
    void pendingSuspensionAndIdle()
    {
        RecordingHandler handler;
        handler.block = QStringLiteral("first");
        Pipeline pipeline(handler, QStringLiteral("tst_OGSavePipeline"), lcStore());
        pipeline.start({QStringLiteral("first")});
        QVERIFY(handler.entered.tryAcquire(1, 20000));
        QCOMPARE(pipeline.pendingCount(), 1);
        QVERIFY(!pipeline.isIdle());

        pipeline.suspend();
        ManagedObjectContext context(m_coordinator);
        const QList<QString> saved = saveNotes(context, QStringLiteral("n"), 3);
        QCOMPARE(pipeline.pendingCount(), 4);
        handler.proceed.release();
        // The worker finishes the first, and may hold the next event for a
        // moment before it puts it back.
        QVERIFY(waitFor([&] { return pipeline.pendingCount() == 3 && pipeline.pendingEvents() == saved; }, 20000));
        QCOMPARE(handler.handledEvents(), QList<QString>{QStringLiteral("first")});

        pipeline.resume();
        QVERIFY(waitFor([&] { return pipeline.isIdle(); }, 20000));
        QCOMPARE(handler.handledEvents(), QList<QString>{QStringLiteral("first")} + saved);
        QVERIFY(pipeline.pendingEvents().isEmpty());
        QVERIFY(pipeline.stop().isEmpty());
    }

    // The stop lets the current event finish (the service's hook ends what
    // holds it up) and hands back, in order, what the worker did not reach.
    void stopHandsBackUnhandledEvents()
    {
        RecordingHandler handler;
        handler.block = QStringLiteral("first");
        handler.releaseOnStop = true;
        Pipeline pipeline(handler, QStringLiteral("tst_OGSavePipeline"), lcStore());
        pipeline.start({QStringLiteral("first"), QStringLiteral("second")});
        QVERIFY(handler.entered.tryAcquire(1, 20000));
        pipeline.enqueue({QStringLiteral("third"), QStringLiteral("fourth")});
        pipeline.enqueue(QStringLiteral("urgent"), true);

        const QList<QString> remaining = pipeline.stop();
        QVERIFY(handler.stopRequests.load() >= 1);
        QCOMPARE(handler.handledEvents(), QList<QString>{QStringLiteral("first")});
        QCOMPARE(remaining, (QList<QString>{QStringLiteral("urgent"), QStringLiteral("second"), QStringLiteral("third"),
                                            QStringLiteral("fourth")}));
        QVERIFY(!pipeline.isRunning());
        QCOMPARE(pipeline.pendingCount(), 0);

        // A suspended pipeline stops at once and hands back all it holds.
        RecordingHandler idle;
        Pipeline suspended(idle, QStringLiteral("tst_OGSavePipeline"), lcStore());
        suspended.start();
        suspended.suspend();
        suspended.enqueue({QStringLiteral("a"), QStringLiteral("b")});
        QCOMPARE(suspended.stop(), (QList<QString>{QStringLiteral("a"), QStringLiteral("b")}));
        QVERIFY(idle.handledEvents().isEmpty());
        // The suspension outlasts the stop: started again, it holds the work
        // the last session left until it is lifted.
        suspended.start({QStringLiteral("a")});
        QVERIFY(waitFor([&] { return suspended.pendingEvents() == QList<QString>{QStringLiteral("a")}; }, 20000));
        QVERIFY(idle.handledEvents().isEmpty());
        suspended.resume();
        QVERIFY(waitFor([&] { return suspended.isIdle(); }, 20000));
        QCOMPARE(idle.handledEvents(), QList<QString>{QStringLiteral("a")});
        QVERIFY(suspended.stop().isEmpty());
    }

    // An event asking for another try holds the worker for the service's
    // delay on the clock, or until a save brings work; the stop ends the wait.
    void retryWaitsOnTheClockOrASave_data()
    {
        QTest::addColumn<QString>("comeback");
        QTest::newRow("pause ends") << "pause";
        QTest::newRow("next save") << "save";
        QTest::newRow("stop") << "stop";
    }
    void retryWaitsOnTheClockOrASave()
    {
        QFETCH(QString, comeback);
        const auto clock = std::make_shared<ManualClock>();
        RecordingHandler handler;
        handler.retries = 1;
        Pipeline pipeline(handler, QStringLiteral("tst_OGSavePipeline"), lcStore());
        pipeline.setClock(clock);
        pipeline.start({QStringLiteral("retry-me")});
        QVERIFY(waitFor([&] { return clock->activeTimerCount() == 1; }, 20000));
        // Counted down, but put back by the service's handler as it sees fit.
        QCOMPARE(handler.handledEvents().size(), 1);

        if (comeback == "stop") {
            QVERIFY(pipeline.stop().isEmpty());
            QCOMPARE(handler.handledEvents().size(), 1);
            return;
        }
        // The service puts the event back itself, as the content index does.
        pipeline.enqueue(QStringLiteral("retry-me"), true);
        if (comeback == "pause") {
            QVERIFY(clock->advanceToNextTimer());
        } else {
            ManagedObjectContext context(m_coordinator);
            saveNotes(context, QStringLiteral("n"), 1);
        }
        QVERIFY(waitFor([&] { return pipeline.isIdle(); }, 20000));
        QCOMPARE(handler.handledEvents().mid(0, 2),
                 (QList<QString>{QStringLiteral("retry-me"), QStringLiteral("retry-me")}));
        QVERIFY(waitFor([&] { return clock->activeTimerCount() == 0; }, 20000));
        QVERIFY(pipeline.stop().isEmpty());
    }

    // The delayed event waits for the clock, overtakes waiting work when
    // asked to, and is dropped by the stop.
    void scheduledEventRunsOnTheClock()
    {
        const auto clock = std::make_shared<ManualClock>();
        RecordingHandler handler;
        Pipeline pipeline(handler, QStringLiteral("tst_OGSavePipeline"), lcStore());
        pipeline.setClock(clock);
        pipeline.start();
        pipeline.suspend();
        pipeline.scheduleEvent(QStringLiteral("rebuild"), 2000, true);
        pipeline.enqueue(QStringLiteral("waiting"));
        QVERIFY(pipeline.hasScheduledEvent());
        clock->advance(1999);
        QVERIFY(waitFor([&] { return pipeline.pendingEvents() == QList<QString>{QStringLiteral("waiting")}; }, 20000));
        clock->advance(1);
        QVERIFY(!pipeline.hasScheduledEvent());
        QCOMPARE(pipeline.pendingEvents(), (QList<QString>{QStringLiteral("rebuild"), QStringLiteral("waiting")}));
        pipeline.resume();
        QVERIFY(waitFor([&] { return pipeline.isIdle(); }, 20000));

        pipeline.scheduleEvent(QStringLiteral("late"), 2000);
        QVERIFY(pipeline.cancelScheduledEvent());
        QVERIFY(!pipeline.cancelScheduledEvent());
        pipeline.scheduleEvent(QStringLiteral("never"), 2000);
        QVERIFY(pipeline.stop().isEmpty());
        clock->advance(5000);
        QCOMPARE(handler.handledEvents(), (QList<QString>{QStringLiteral("rebuild"), QStringLiteral("waiting")}));
    }

    // Pipelines start and stop, and go away, while another thread saves in a
    // loop: no save waits for them or reaches one that is gone, and every
    // event a save made is either handled or handed back by the stop.
    void stopWhileAWorkerSavesInALoop()
    {
        std::atomic<bool> saving = true;
        std::atomic<int> saves = 0;
        std::thread saver([&] {
            ManagedObjectContext context(m_coordinator);
            // Bounded, should the main thread stop early.
            for (int i = 0; saving.load() && i < 100000; ++i) {
                context.insertNewObject(QStringLiteral("Note"))->setValue(u"uuid", QStringLiteral("loop-%1").arg(i));
                if (!context.save())
                    break;
                saves.fetch_add(1);
                context.reset();
            }
        });
        for (int round = 0; round < 20; ++round) {
            RecordingHandler handler;
            auto pipeline = std::make_unique<Pipeline>(handler, QStringLiteral("tst_OGSavePipeline"), lcStore());
            const int before = saves.load();
            pipeline->start();
            // Some saves are heard before the stop.
            QVERIFY(waitFor([&] { return saves.load() > before + 2; }, 20000));
            const QList<QString> remaining = pipeline->stop();
            pipeline.reset();
            QCOMPARE(handler.handledEvents().size() + remaining.size(), handler.made.load());
            QVERIFY(handler.made.load() > 0);
        }
        saving = false;
        saver.join();
    }

    // Without a worker, the events go to the receiver's thread in batches:
    // at once for a save made there, through its event loop for one made
    // elsewhere; the stop delivers what is still on its way.
    void receiverTakesBatchesOnItsThread()
    {
        RecordingHandler handler;
        QObject receiver;
        Pipeline pipeline(handler, QStringLiteral("tst_OGSavePipeline"), lcStore());
        pipeline.startDeliveringTo(&receiver);

        ManagedObjectContext context(m_coordinator);
        const QList<QString> here = saveNotes(context, QStringLiteral("here"), 1);
        QCOMPARE(handler.batches, QList<QList<QString>>{here});
        QVERIFY(pipeline.isIdle());

        QList<QString> elsewhere;
        std::thread([&] {
            ManagedObjectContext other(m_coordinator);
            elsewhere = saveNotes(other, QStringLiteral("elsewhere"), 3);
        }).join();
        QCOMPARE(pipeline.pendingCount(), 3);
        QVERIFY(waitFor([&] { return pipeline.isIdle(); }, 20000));
        QList<QString> delivered;
        for (const QList<QString>& batch : handler.batches.mid(1))
            delivered += batch;
        QCOMPARE(delivered, elsewhere);

        std::thread([&] {
            ManagedObjectContext other(m_coordinator);
            elsewhere = saveNotes(other, QStringLiteral("last"), 2);
        }).join();
        QVERIFY(pipeline.stop().isEmpty());
        QCOMPARE(handler.batches.last(), elsewhere);
        QCOMPARE(handler.threads, QSet<QThread*>{QThread::currentThread()});
        // The delivery queued before the stop finds nothing left.
        const qsizetype batches = handler.batches.size();
        runEventLoopTurns();
        QCOMPARE(handler.batches.size(), batches);
    }
};

VARNOTH_TEST_GUILESS_MAIN(tst_OGSavePipeline)
#include "tst_OGSavePipeline.moc"
