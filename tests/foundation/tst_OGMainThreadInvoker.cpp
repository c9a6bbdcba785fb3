/*
 * Checks that calls which worker threads hand to OGMainThreadInvoker run on the main thread, and
 * that the result, the exception or the lack of an answer gets back to the caller. Most tests
 * start a worker that calls in, let the main thread serve it through the event loop, waitUntil or
 * waitForThread, and only then join. The quitting tests withhold that service and expect empty
 * answers instead. Quitting outlasts the call that began it, so the m_invoker guard is made anew
 * for each test.
 */
#include "foundation/OGMainThreadInvoker.h"

#include "platform/core/OGException.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Something only the main thread may touch.
class Keeper
{
public:
    // Answers with a text instead of asserting, because it may run on a worker, where a test macro
    // could not end the test. A call on the wrong thread then shows up as a mismatched result and
    // leaves calls unchanged.
    QString keyFor(const QString& name)
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            return QStringLiteral("wrong thread");
        ++calls;
        return name.toUpper();
    }
    void fail() { throw OGException(QStringLiteral("OGKeyUnavailableException"), QStringLiteral("no key")); }
    int calls = 0;
};

} // namespace

class tst_OGMainThreadInvoker : public QObject
{
    Q_OBJECT

    std::optional<StartsAfresh<&OGMainThreadInvoker::resetForTesting>> m_invoker;

private slots:
    // Qt Test runs init before and cleanup after each test function, so the quitting begun in one
    // test does not reach the next.
    void init() { m_invoker.emplace(); }
    void cleanup() { m_invoker.reset(); }
    void workerCallRunsOnMainThread();
    void exceptionIsRaisedInCaller();
    void mainThreadCallRunsAtOnce();
    void mainThreadWaitingForWorkerServesCalls();
    void manyWorkers();
    void pendingCallsReturnNothingWhenQuitting();
    void callsAfterQuittingReturnNothing();
    void endOfEventLoopStopsServing();
};

void tst_OGMainThreadInvoker::workerCallRunsOnMainThread()
{
    Keeper keeper;
    std::optional<QString> result;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        result = OGInvokeOnMainThread(&keeper, &Keeper::keyFor, QStringLiteral("master"));
        done = true;
    });
    // Keeps the event loop turning while it polls. Joining straight away would block the main
    // thread while the worker waits for that same thread.
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    worker.join();
    QCOMPARE(result, std::optional<QString>(QStringLiteral("MASTER")));
    QCOMPARE(keeper.calls, 1);
}

void tst_OGMainThreadInvoker::exceptionIsRaisedInCaller()
{
    Keeper keeper;
    std::atomic<bool> done = false;
    QString caught;
    std::thread worker([&] {
        // Catching has to happen inside the worker, since an exception that leaves a std::thread
        // function ends the program.
        try {
            OGInvokeOnMainThread(&keeper, &Keeper::fail);
        } catch (const OGException& exception) {
            caught = exception.name() + QLatin1Char(':') + exception.reason();
        }
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    worker.join();
    QCOMPARE(caught, QStringLiteral("OGKeyUnavailableException:no key"));

    // The main thread carries on serving.
    std::optional<int> after;
    std::thread again([&] { after = OGMainThreadInvoker::invoke([] { return 7; }); });
    QVERIFY(OGMainThreadInvoker::waitUntil([&] { return after.has_value(); }, 10000));
    again.join();
    QCOMPARE(*after, 7);
}

void tst_OGMainThreadInvoker::mainThreadCallRunsAtOnce()
{
    Keeper keeper;
    // No event loop turns here, so an answer can come back only if the call runs directly.
    QCOMPARE(OGInvokeOnMainThread(&keeper, &Keeper::keyFor, QStringLiteral("a")), std::optional<QString>("A"));
    bool ran = false;
    // A callable without a result still reports whether it ran, as something that tests true or
    // false.
    QVERIFY(OGMainThreadInvoker::invoke([&] { ran = true; }));
    QVERIFY(ran);
    QVERIFY_THROWS_EXCEPTION(OGException, OGInvokeOnMainThread(&keeper, &Keeper::fail));
}

void tst_OGMainThreadInvoker::mainThreadWaitingForWorkerServesCalls()
{
    // The worker needs the main thread before it can finish, while the main
    // thread waits for the worker without returning to its event loop.
    Keeper keeper;
    std::optional<QString> result;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        for (int i = 0; i < 20; ++i)
            result = OGInvokeOnMainThread(&keeper, &Keeper::keyFor, QStringLiteral("k%1").arg(i));
    }));
    worker->start();
    // A plain QThread::wait would block the main thread and never serve the 20 calls. The last
    // round has i = 19, hence K19 below.
    QVERIFY(OGMainThreadInvoker::waitForThread(worker.get(), 20000));
    QCOMPARE(result, std::optional<QString>(QStringLiteral("K19")));
    QCOMPARE(keeper.calls, 20);
}

void tst_OGMainThreadInvoker::manyWorkers()
{
    int counter = 0; // touched by the main thread only
    std::atomic<int> wrong = 0;
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < 100; ++i) {
                // A served call returns at least 1, because counter starts at 0 and is raised
                // before it is read.
                const auto seen = OGMainThreadInvoker::invoke([&] { return ++counter; });
                if (!seen || *seen < 1)
                    ++wrong;
                if (!OGMainThreadInvoker::invoke([&] { Q_UNUSED(w); }))
                    ++wrong;
            }
        });
    std::atomic<int> finished = 0;
    // The joins are moved to a thread of their own, which leaves the main thread free to serve the
    // workers in waitUntil.
    std::thread watcher([&] {
        for (auto& worker : workers)
            worker.join();
        finished = 1;
    });
    QVERIFY(OGMainThreadInvoker::waitUntil([&] { return finished == 1; }, 30000));
    watcher.join();
    // 8 workers with 100 counted calls each give 800; the second call in each round leaves counter
    // alone.
    QCOMPARE(counter, 800);
    QCOMPARE(wrong.load(), 0);
}

void tst_OGMainThreadInvoker::pendingCallsReturnNothingWhenQuitting()
{
    std::atomic<int> ran = 0;
    // The outer optional tells whether invoke came back at all, the inner one whether the call was
    // run.
    std::optional<std::optional<int>> result;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        result = OGMainThreadInvoker::invoke([&] { return ++ran; });
        done = true;
    });
    // The main thread does not serve: the call waits until quitting begins.
    QDeadlineTimer deadline(10000);
    while (OGMainThreadInvoker::pendingCallCount() == 0 && !deadline.hasExpired())
        QThread::msleep(1);
    QCOMPARE(OGMainThreadInvoker::pendingCallCount(), 1);
    // Has to come before the join, as it is what releases the waiting worker.
    OGMainThreadInvoker::applicationWillQuit();
    worker.join();
    QVERIFY(done);
    QVERIFY(result.has_value());
    QVERIFY(!result->has_value());
    // The event posted for it finds nothing to run.
    QCoreApplication::processEvents();
    QCOMPARE(ran.load(), 0);
}

void tst_OGMainThreadInvoker::callsAfterQuittingReturnNothing()
{
    OGMainThreadInvoker::applicationWillQuit();
    // The starting values are the opposite of what is expected, so the checks pass for served and
    // value only if invoke really reported a refusal.
    bool ran = false;
    bool served = true;
    std::optional<int> value = 1;
    std::thread worker([&] {
        served = OGMainThreadInvoker::invoke([&] { ran = true; });
        value = OGMainThreadInvoker::invoke([] { return 5; });
    });
    worker.join(); // no serving at all: must not hang
    QVERIFY(!served);
    QVERIFY(!value.has_value());
    QVERIFY(!ran);
}

void tst_OGMainThreadInvoker::endOfEventLoopStopsServing()
{
    // A worker call made while the loop runs is served; after the loop has
    // ended, calls come back empty instead of waiting.
    std::optional<int> during;
    std::thread worker([&] { during = OGMainThreadInvoker::invoke([] { return 1; }); });
    // The timer fires once exec is running, and quit is called only after the worker has its
    // answer.
    QTimer::singleShot(0, [&] {
        QVERIFY(OGMainThreadInvoker::waitUntil([&] { return during.has_value(); }, 10000));
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    worker.join();
    QCOMPARE(during, std::optional<int>(1));
    // The test never calls applicationWillQuit itself: the end of the event loop is enough to
    // begin quitting.
    QVERIFY(OGMainThreadInvoker::isQuitting());
    std::optional<int> after = 0;
    std::thread late([&] { after = OGMainThreadInvoker::invoke([] { return 2; }); });
    late.join();
    QVERIFY(!after.has_value());
}

VARNOTH_TEST_GUILESS_MAIN(tst_OGMainThreadInvoker)
#include "tst_OGMainThreadInvoker.moc"
