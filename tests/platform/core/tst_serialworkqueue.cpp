#include "platform/core/SerialWorkQueue.h"
#include "support/TestPrograms.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

// A gate a call waits at until the test opens it, and that tells the test
// when the call reached it.
class Gate
{
public:
    void arriveAndWait()
    {
        m_arrived.set_value();
        m_opened.get_future().wait();
    }
    void waitForArrival() { m_arrivedFuture.wait(); }
    void open() { m_opened.set_value(); }

private:
    std::promise<void> m_arrived;
    std::future<void> m_arrivedFuture = m_arrived.get_future();
    std::promise<void> m_opened;
};

class TestSerialWorkQueue : public QObject
{
    Q_OBJECT
private slots:
    // Calls run one at a time, in the order they came, on the queue's own
    // thread; sync() waits for its call and for every call before it.
    void runsInOrderOnItsThread()
    {
        SerialWorkQueue queue(QStringLiteral("test.serial"));
        QCOMPARE(queue.thread()->objectName(), QStringLiteral("test.serial"));
        QList<int> order;
        std::atomic<bool> elsewhere = true;
        QThread* caller = QThread::currentThread();
        for (int n = 0; n < 100; ++n)
            queue.async([&, n] {
                order.append(n);
                if (QThread::currentThread() == caller || !queue.isCurrent())
                    elsewhere = false;
            });
        bool nested = false;
        QVERIFY(queue.sync([&] { nested = queue.sync([] {}); }));
        QVERIFY(nested); // a sync call on the queue runs at once
        QCOMPARE(order.size(), 100);
        for (int n = 0; n < 100; ++n)
            QCOMPARE(order.at(n), n);
        QVERIFY(elsewhere);
        QCOMPARE(queue.context()->thread(), queue.thread());
    }

    // Shutting down waits for the running call, drops the calls that had
    // not started, and refuses later ones; a sync call that was waiting
    // hears that its call did not run.
    void shutdownJoinsAndDrops()
    {
        auto queue = std::make_unique<SerialWorkQueue>(QStringLiteral("test.shutdown"));
        Gate gate;
        std::atomic<bool> runningFinished = false;
        std::atomic<int> laterRan = 0;
        queue->async([&] {
            gate.arriveAndWait();
            runningFinished = true;
        });
        gate.waitForArrival();
        for (int n = 0; n < 10; ++n)
            queue->async([&] { ++laterRan; });
        std::future<bool> waiting = std::async(std::launch::async, [&] { return queue->sync([&] { ++laterRan; }); });
        std::future<void> shutdown = std::async(std::launch::async, [&] { queue->shutdown(); });
        // The shutdown begins (it refuses new calls at once) and waits for the running call...
        while (!queue->isShutDown())
            std::this_thread::yield();
        QCOMPARE(shutdown.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        gate.open();
        shutdown.get();
        QVERIFY(runningFinished);
        QVERIFY(queue->isShutDown());
        // ...and what waited behind it never ran.
        QCOMPARE(laterRan.load(), 0);
        QCOMPARE(waiting.get(), false);
        QCOMPARE(queue->sync([&] { ++laterRan; }), false);
        queue->async([&] { ++laterRan; });
        queue->shutdown(); // a second time changes nothing
        queue.reset();
        QCOMPARE(laterRan.load(), 0);
        QVERIFY_THROWS_EXCEPTION(std::exception, [] {
            SerialWorkQueue self(QStringLiteral("test.self"));
            std::exception_ptr thrown;
            self.sync([&] {
                try {
                    self.shutdown();
                } catch (...) {
                    thrown = std::current_exception();
                }
            });
            if (thrown)
                std::rethrow_exception(thrown);
        }());
    }

    // An owner that ends drops its calls that had not started and waits for
    // the one that runs; the calls of other owners go on. A call may end its
    // own owner without waiting for itself.
    void endedOwnerLosesItsCalls()
    {
        SerialWorkQueue queue(QStringLiteral("test.owner"));
        auto owner = std::make_unique<WorkOwner>();
        WorkOwner other;
        Gate gate;
        std::atomic<bool> runningFinished = false;
        std::atomic<int> ownerCalls = 0;
        std::atomic<int> otherCalls = 0;
        queue.async(*owner, [&] {
            gate.arriveAndWait();
            runningFinished = true;
        });
        gate.waitForArrival();
        queue.async(*owner, [&] { ++ownerCalls; });
        queue.async(other, [&] { ++otherCalls; });
        std::future<void> ending = std::async(std::launch::async, [&] { owner->end(); });
        while (!owner->isEnded())
            std::this_thread::yield();
        QCOMPARE(ending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        gate.open();
        ending.get();
        QVERIFY(runningFinished); // the owner's end waited for it
        owner.reset();
        QVERIFY(queue.sync([] {}));
        QCOMPARE(ownerCalls.load(), 0);
        QCOMPARE(otherCalls.load(), 1);

        WorkOwner self;
        bool ended = false;
        queue.async(self, [&] {
            self.end();
            ended = self.isEnded();
        });
        queue.async(self, [&] { ended = false; });
        QVERIFY(queue.sync([] {}));
        QVERIFY(ended);

        // A guarded call handed to any thread at all follows the same rule.
        WorkOwner guarded;
        std::function<void()> call = guarded.guard([&] { ++ownerCalls; });
        call();
        guarded.end();
        call();
        QCOMPARE(ownerCalls.load(), 1);
    }
};

VARNOTH_TEST_GUILESS_MAIN(TestSerialWorkQueue)
#include "tst_serialworkqueue.moc"
