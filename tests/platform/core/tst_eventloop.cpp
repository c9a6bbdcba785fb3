#include "platform/core/EventLoop.h"
#include "support/TestPrograms.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <stdexcept>

namespace {

struct Interface
{
    virtual ~Interface() = default;
    int padding = 0;
};
// Its QObject part sits after another base, at an address of its own.
class MixedTarget : public Interface, public QObject
{
};

// A worker thread with a running event loop and an object living in it.
struct Worker
{
    QThread thread;
    std::unique_ptr<QObject> object = std::make_unique<QObject>();
    Worker()
    {
        object->moveToThread(&thread);
        // The object goes in its own thread as the thread ends.
        QObject::connect(&thread, &QThread::finished, object.get(), &QObject::deleteLater);
        thread.start();
    }
    ~Worker()
    {
        object.release();
        thread.quit();
        thread.wait();
    }
    // Runs `call` in the worker thread and waits for it.
    void run(const std::function<void()>& call)
    {
        QMetaObject::invokeMethod(object.get(), call, Qt::BlockingQueuedConnection);
    }
};

// Runs the loop until a call asked for now with twice `delayMs` has run:
// timers fire in the order they fall due, so every call due within `delayMs`
// has had its turn by then, however late the machine runs them.
bool waitPast(int delayMs)
{
    const int sentinel = 0;
    bool ran = false;
    EventLoop::performAfterDelay(&sentinel, 2 * delayMs, [&] { ran = true; });
    return QTest::qWaitFor([&] { return ran; }, 10000);
}

} // namespace

class TestEventLoop : public QObject
{
    Q_OBJECT
private slots:
    void runsAfterTheDelayOnThisThread()
    {
        int target = 0;
        QStringList calls;
        QElapsedTimer clock;
        clock.start();
        qint64 delayedAt = -1;
        EventLoop::performAfterDelay(&target, 150, [&] {
            calls << "delayed";
            delayedAt = clock.elapsed();
        });
        EventLoop::performAfterDelay(&target, 0, [&] { calls << "next turn"; });
        // Never synchronously, even with no delay.
        QVERIFY(calls.isEmpty());
        QTRY_COMPARE(calls, QStringList({"next turn", "delayed"}));
        QVERIFY2(delayedAt >= 140, qPrintable(QString::number(delayedAt)));
    }

    void cancelsPerTargetAndPerId()
    {
        int first = 0, second = 0;
        QStringList calls;
        EventLoop::performAfterDelay(&first, 10, [&] { calls << "first-a"; });
        EventLoop::performAfterDelay(&first, 20, [&] { calls << "first-b"; });
        const quint64 dropped = EventLoop::performAfterDelay(&second, 10, [&] { calls << "second-a"; });
        const quint64 kept = EventLoop::performAfterDelay(&second, 20, [&] { calls << "second-b"; });
        QVERIFY(dropped != kept);

        EventLoop::cancelPreviousPerformRequests(&first);
        EventLoop::cancelPerformRequest(dropped);
        EventLoop::cancelPerformRequest(dropped); // twice is harmless
        QTRY_COMPARE(calls, QStringList({"second-b"}));
        // A call that ran cannot be cancelled any more, and cancelling it does nothing.
        EventLoop::cancelPerformRequest(kept);
        QVERIFY(waitPast(20));
        QCOMPARE(calls, QStringList({"second-b"}));
    }

    void aCallCancelsTheOnesAfterIt()
    {
        // The usual pattern: the first timer to fire makes the others moot.
        int target = 0;
        QStringList calls;
        EventLoop::performAfterDelay(&target, 0, [&] {
            calls << "first";
            EventLoop::cancelPreviousPerformRequests(&target);
            EventLoop::performAfterDelay(&target, 30, [&] { calls << "rescheduled"; });
        });
        EventLoop::performAfterDelay(&target, 10, [&] { calls << "stale"; });
        QTRY_COMPARE(calls, QStringList({"first", "rescheduled"}));
        QVERIFY(waitPast(30));
        QCOMPARE(calls, QStringList({"first", "rescheduled"}));
    }

    void contextVariantDiesWithItsContext()
    {
        QStringList calls;
        auto context = std::make_unique<QObject>();
        EventLoop::performAfterDelay(context.get(), 10, [&] { calls << "dead context"; });
        auto survivor = std::make_unique<QObject>();
        EventLoop::performAfterDelay(survivor.get(), 10, [&] { calls << "live context"; });
        context.reset();
        QTRY_COMPARE(calls, QStringList({"live context"}));

        // The context is also the target, under the address its own class uses.
        MixedTarget mixed;
        EventLoop::performAfterDelay(&mixed, 0, [&] { calls << "mixed"; });
        EventLoop::cancelPreviousPerformRequests(static_cast<const void*>(&mixed));
        QVERIFY(waitPast(10));
        QCOMPARE(calls, QStringList({"live context"}));
    }

    void eachThreadHasItsOwnRequests()
    {
        Worker worker;
        int target = 0;
        std::atomic<int> workerRuns = 0;
        std::atomic<QThread*> ranOn = nullptr;
        quint64 crossThreadId = 0;
        worker.run([&] {
            EventLoop::performAfterDelay(&target, 50, [&] {
                ranOn = QThread::currentThread();
                ++workerRuns;
            });
            crossThreadId = EventLoop::performAfterDelay(&target, 50, [&] { workerRuns += 100; });
        });
        // Cancelling by target here leaves the worker's requests alone ...
        EventLoop::cancelPreviousPerformRequests(&target);
        // ... while an id reaches across threads.
        EventLoop::cancelPerformRequest(crossThreadId);
        QTRY_COMPARE(workerRuns.load(), 1);
        QCOMPARE(ranOn.load(), &worker.thread);
        // The worker's own timers fire in the order they fall due as well.
        const int sentinel = 0;
        std::atomic<bool> passed = false;
        worker.run([&] { EventLoop::performAfterDelay(&sentinel, 100, [&] { passed = true; }); });
        QTRY_VERIFY(passed.load());
        QCOMPARE(workerRuns.load(), 1);
    }

    void postsWithoutWaiting()
    {
        QVERIFY(EventLoop::isMainThread());
        Worker worker;
        std::atomic<bool> workerIsMain = true;
        std::atomic<bool> postedCallRan = false;
        std::atomic<bool> ranBeforePostReturned = false;
        std::atomic<QThread*> mainCallThread = nullptr;
        worker.run([&] {
            workerIsMain = EventLoop::isMainThread();
            EventLoop::postToMainThread([&] {
                mainCallThread = QThread::currentThread();
                postedCallRan = true;
            });
            // The main thread is blocked waiting for us, so the call cannot have run.
            ranBeforePostReturned = postedCallRan.load();
        });
        QVERIFY(!workerIsMain);
        QVERIFY(!ranBeforePostReturned);
        QTRY_VERIFY(postedCallRan.load());
        QCOMPARE(mainCallThread.load(), QCoreApplication::instance()->thread());

        std::atomic<QThread*> workerCallThread = nullptr;
        EventLoop::postToThreadOf(worker.object.get(), [&] { workerCallThread = QThread::currentThread(); });
        QTRY_COMPARE(workerCallThread.load(), &worker.thread);

        // Posting to a context that dies first drops the call.
        bool ran = false;
        auto context = std::make_unique<QObject>();
        EventLoop::postToThreadOf(context.get(), [&] { ran = true; });
        context.reset();
        QCoreApplication::processEvents();
        QVERIFY(!ran);
    }

    void exceptionsStayInsideTheCall()
    {
        int target = 0;
        bool after = false;
        QTest::ignoreMessage(QtCriticalMsg, "EventLoop: a delayed call raised: broken");
        QTest::ignoreMessage(QtCriticalMsg, "EventLoop: a call posted to the main thread raised: also broken");
        EventLoop::performAfterDelay(&target, 0, [] { throw std::runtime_error("broken"); });
        EventLoop::postToMainThread([] { throw std::runtime_error("also broken"); });
        EventLoop::performAfterDelay(&target, 10, [&] { after = true; });
        QTRY_VERIFY(after);
    }
};

VARNOTH_TEST_GUILESS_MAIN(TestEventLoop)
#include "tst_eventloop.moc"
