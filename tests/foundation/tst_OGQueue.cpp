/*
 * Checks OGQueue as a first-in, first-out queue shared between threads: the order of insertion,
 * blocking and timed removal, and the bulk operations. The single-threaded tests compare contents
 * directly, while the threaded ones collect what consumers received and look at it after joining
 * them. The last test runs many producers against many consumers and verifies that nothing is
 * lost, doubled or reordered within one producer.
 */
#include "foundation/OGQueue.h"
#include "support/TestPrograms.h"

#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

class tst_OGQueue : public QObject
{
    Q_OBJECT

private slots:
    void headInsertionOvertakes();
    void dequeueWaitsForAnObject();
    void emptyArrayWakesNobody();
    void dequeueAllEmptiesAndNextDequeueWaits();
    void snapshotLeavesContents();
    void moveOnlyObjects();
    void manyProducersAndConsumers();
};

void tst_OGQueue::headInsertionOvertakes()
{
    OGQueue<QString> queue;
    queue.enqueueObject(QStringLiteral("A"));
    queue.enqueueObject(QStringLiteral("B"));
    // The second argument puts the object at the head, so C overtakes A and B, while the array
    // that follows is appended in its own order.
    queue.enqueueObject(QStringLiteral("C"), true);
    queue.enqueueObjectsFromArray({QStringLiteral("D"), QStringLiteral("E")});
    QCOMPARE(queue.count(), 5);
    QStringList order;
    while (!queue.isEmpty())
        order << queue.dequeueObject();
    QCOMPARE(order, QStringList({"C", "A", "B", "D", "E"}));
}

void tst_OGQueue::dequeueWaitsForAnObject()
{
    OGQueue<int> queue;
    std::atomic<bool> started = false;
    // -1 is never put into the queue, so it can only mean that nothing has been received.
    std::atomic<int> received = -1;
    std::thread consumer([&] {
        started = true;
        received = queue.dequeueObject();
    });
    while (!started)
        std::this_thread::yield();
    // The started flag is set just before the dequeue, so this pause gives the consumer time to
    // block in it.
    std::this_thread::sleep_for(50ms);
    QCOMPARE(received.load(), -1); // still waiting
    queue.enqueueObject(42);
    consumer.join();
    QCOMPARE(received.load(), 42);
    QVERIFY(queue.isEmpty());
}

void tst_OGQueue::emptyArrayWakesNobody()
{
    OGQueue<int> queue;
    std::optional<int> received = 0;
    // The 300 ms limit outlasts the 50 ms pause, so the empty array normally arrives during the
    // wait. Starting received at 0 makes an empty result provably the outcome of the timeout.
    std::thread consumer([&] { received = queue.dequeueObject(300ms); });
    std::this_thread::sleep_for(50ms);
    queue.enqueueObjectsFromArray({});
    consumer.join();
    QVERIFY(!received.has_value());
    QVERIFY(queue.isEmpty());
}

void tst_OGQueue::dequeueAllEmptiesAndNextDequeueWaits()
{
    OGQueue<int> queue;
    queue.enqueueObjectsFromArray({1, 2, 3});
    QCOMPARE(queue.dequeueAllObjects(), QList<int>({1, 2, 3}));
    QVERIFY(queue.isEmpty());
    QVERIFY(queue.dequeueAllObjects().isEmpty());
    QVERIFY(!queue.dequeueObject(50ms).has_value());
}

void tst_OGQueue::snapshotLeavesContents()
{
    OGQueue<int> queue;
    queue.enqueueObject(1);
    queue.enqueueObject(2);
    QCOMPARE(queue.snapshot(), QList<int>({1, 2}));
    QCOMPARE(queue.count(), 2);
    QCOMPARE(queue.dequeueObject(), 1);
}

void tst_OGQueue::moveOnlyObjects()
{
    OGQueue<std::shared_ptr<QString>> queue;
    auto event = std::make_shared<QString>(QStringLiteral("terminate"));
    queue.enqueueObject(event);
    // Drops the test's own reference. If the queue kept a copy after the dequeue, use_count would
    // be 2 instead of 1.
    event.reset();
    const auto out = queue.dequeueObject();
    QVERIFY(out);
    QCOMPARE(*out, QStringLiteral("terminate"));
    QCOMPARE(out.use_count(), 1); // the queue let go of it
}

void tst_OGQueue::manyProducersAndConsumers()
{
    constexpr int producers = 8;
    constexpr int perProducer = 20000;
    constexpr int consumers = 4;
    // Events run from 0 to 159999, so -1 cannot be mistaken for one.
    constexpr int terminate = -1;
    OGQueue<int> queue;
    std::vector<std::vector<int>> received(consumers);
    std::vector<std::thread> threads;
    for (int c = 0; c < consumers; ++c)
        threads.emplace_back([&, c] {
            for (;;) {
                const int event = queue.dequeueObject();
                if (event == terminate)
                    return;
                // Needs no lock: each consumer writes only to its own vector, and the outer vector
                // has its full size before the threads start.
                received[c].push_back(event);
            }
        });
    std::vector<std::thread> producerThreads;
    for (int p = 0; p < producers; ++p)
        producerThreads.emplace_back([&, p] {
            // Alternates between bulk and single insertion: i = 0 sends 0 to 3 as one array, i = 4
            // sends 4 to 7 one by one, each shifted by the producer's base.
            for (int i = 0; i < perProducer; i += 4) {
                const int base = p * perProducer + i;
                if (i % 8 == 0)
                    queue.enqueueObjectsFromArray({base, base + 1, base + 2, base + 3});
                else
                    for (int k = 0; k < 4; ++k)
                        queue.enqueueObject(base + k);
            }
        });
    for (auto& t : producerThreads)
        t.join();
    // Sent only after all producers are joined, so no event can lie behind a terminator. One per
    // consumer is needed, since each consumer returns after taking one.
    for (int c = 0; c < consumers; ++c)
        queue.enqueueObject(terminate);
    for (auto& t : threads)
        t.join();

    std::vector<int> seen(producers * perProducer, 0);
    for (const auto& events : received) {
        // One consumer sees each producer's events in the order they went in.
        std::vector<int> last(producers, -1);
        for (int event : events) {
            ++seen[size_t(event)];
            // The division recovers the producer: 20004 / 20000 is 1, the second producer.
            const int p = event / perProducer;
            QVERIFY(event > last[size_t(p)]);
            last[size_t(p)] = event;
        }
    }
    QVERIFY(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
    QVERIFY(queue.isEmpty());
}

VARNOTH_TEST_GUILESS_MAIN(tst_OGQueue)
#include "tst_OGQueue.moc"
