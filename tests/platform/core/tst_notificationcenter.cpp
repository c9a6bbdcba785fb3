#include "platform/core/NotificationCenter.h"
#include "support/HeldObserverCall.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Posts `probe` until a post no longer reaches the observer counting them:
// from then on its observation has begun to end. False when it never does.
bool waitUntilEnding(NotificationCenter& center, const std::atomic<int>& probes)
{
    for (int attempt = 0; attempt < 10'000'000; ++attempt) {
        const int before = probes.load();
        center.post(QStringLiteral("probe"));
        if (probes.load() == before)
            return true;
        std::this_thread::yield();
    }
    return false;
}

} // namespace

class TestNotificationCenter : public QObject
{
    Q_OBJECT
private slots:
    void filtersByNameAndSender_data()
    {
        QTest::addColumn<QString>("observedName");
        QTest::addColumn<int>("observedSender"); // 0: any, 1: first sender, 2: second sender
        QTest::addColumn<QString>("postedName");
        QTest::addColumn<int>("postedSender");
        QTest::addColumn<bool>("delivered");

        QTest::newRow("same name, any sender") << "A" << 0 << "A" << 1 << true;
        QTest::newRow("same name, no sender posted") << "A" << 0 << "A" << 0 << true;
        QTest::newRow("other name") << "A" << 0 << "B" << 1 << false;
        QTest::newRow("same name and sender") << "A" << 1 << "A" << 1 << true;
        QTest::newRow("same name, other sender") << "A" << 1 << "A" << 2 << false;
        QTest::newRow("sender filter, none posted") << "A" << 1 << "A" << 0 << false;
        QTest::newRow("every name, any sender") << "" << 0 << "B" << 2 << true;
        QTest::newRow("every name from one sender") << "" << 2 << "B" << 2 << true;
        QTest::newRow("every name, other sender") << "" << 2 << "B" << 1 << false;
        QTest::newRow("names are case sensitive") << "a" << 0 << "A" << 0 << false;
    }

    void filtersByNameAndSender()
    {
        QFETCH(QString, observedName);
        QFETCH(int, observedSender);
        QFETCH(QString, postedName);
        QFETCH(int, postedSender);
        QFETCH(bool, delivered);

        int senders[3] = {};
        const auto senderOf = [&](int i) -> const void* { return i == 0 ? nullptr : &senders[i]; };

        NotificationCenter center;
        int calls = 0;
        Notification received;
        const auto token = center.addObserver(observedName, senderOf(observedSender), [&](const Notification& n) {
            ++calls;
            received = n;
        });
        const QVariantMap info{{QStringLiteral("key"), 7}};
        center.post(postedName, senderOf(postedSender), info);
        QCOMPARE(calls, delivered ? 1 : 0);
        if (delivered) {
            QCOMPARE(received.name, postedName);
            QCOMPARE(received.sender, senderOf(postedSender));
            QCOMPARE(received.userInfo, info);
        }
    }

    void deliversInOrderOnThePostingThread()
    {
        NotificationCenter center;
        QStringList order;
        std::vector<QThread*> threads;
        std::vector<NotificationCenter::Token> tokens;
        for (const QString& tag : {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")})
            tokens.push_back(center.addObserver(QStringLiteral("N"), nullptr, [&, tag](const Notification&) {
                order << tag;
                threads.push_back(QThread::currentThread());
            }));
        center.post(QStringLiteral("N"));
        QCOMPARE(order, QStringList({"first", "second", "third"}));

        QThread* worker = nullptr;
        std::thread poster([&] {
            worker = QThread::currentThread();
            center.post(QStringLiteral("N"));
        });
        poster.join();
        QCOMPARE(threads.size(), size_t(6));
        QCOMPARE(threads[0], QThread::currentThread());
        QCOMPARE(threads[3], worker);
        QCOMPARE(threads[5], worker);
    }

    void tokensEndObservations()
    {
        auto center = std::make_unique<NotificationCenter>();
        QStringList calls;
        const auto record = [&](const QString& tag) { return [&calls, tag](const Notification&) { calls << tag; }; };
        auto held = std::make_shared<int>(0);
        auto first = center->addObserver(QStringLiteral("X"), nullptr,
                                         [&calls, held](const Notification&) { calls << "first"; });
        auto second = center->addObserver(QStringLiteral("X"), nullptr, record("second"));
        QVERIFY(first.isActive());
        QCOMPARE(held.use_count(), 2);

        // Ending lets go of the handler and what it holds, and is harmless twice.
        first.reset();
        first.reset();
        QVERIFY(!first.isActive());
        QCOMPARE(held.use_count(), 1);
        center->post(QStringLiteral("X"));
        QCOMPARE(calls, QStringList({"second"}));

        // A moved token carries the observation; the one it came from observes nothing.
        calls.clear();
        NotificationCenter::Token moved = std::move(second);
        QVERIFY(!second.isActive());
        second.reset();
        center->post(QStringLiteral("X"));
        QCOMPARE(calls, QStringList({"second"}));

        // Assigning over a token ends what it held.
        calls.clear();
        moved = center->addObserver(QStringLiteral("X"), nullptr, record("third"));
        center->post(QStringLiteral("X"));
        QCOMPARE(calls, QStringList({"third"}));

        // A token that goes out of scope ends its observation.
        calls.clear();
        {
            const auto scoped = center->addObserver(QStringLiteral("X"), nullptr, record("scoped"));
            center->post(QStringLiteral("X"));
        }
        center->post(QStringLiteral("X"));
        QCOMPARE(calls, QStringList({"third", "scoped", "third"}));

        // A token outliving its centre must not call into the dead centre when it goes.
        QVERIFY(moved.isActive());
        center.reset();
        QVERIFY(!moved.isActive());
        moved.reset();
        NotificationCenter::Token none;
        QVERIFY(!none.isActive());
    }

    void changesDuringDelivery()
    {
        NotificationCenter center;
        QStringList calls;
        NotificationCenter::Token self, remover, victim, last, late;
        self = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) {
            calls << "self";
            self.reset();
        });
        remover = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) {
            calls << "remover";
            victim.reset();
            if (!late.isActive())
                late = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) { calls << "late"; });
        });
        victim = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) { calls << "victim"; });
        last = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) { calls << "last"; });

        // The removed ones are not called once removed; the added one waits for the next post.
        center.post(QStringLiteral("N"));
        QCOMPARE(calls, QStringList({"self", "remover", "last"}));

        calls.clear();
        center.post(QStringLiteral("N"));
        QCOMPARE(calls, QStringList({"remover", "last", "late"}));
    }

    void postingFromAHandlerNests()
    {
        NotificationCenter center;
        QStringList calls;
        const auto outer = center.addObserver(QStringLiteral("outer"), nullptr, [&](const Notification&) {
            calls << "outer-begin";
            center.post(QStringLiteral("inner"));
            calls << "outer-end";
        });
        const auto inner =
            center.addObserver(QStringLiteral("inner"), nullptr, [&](const Notification&) { calls << "inner"; });
        center.post(QStringLiteral("outer"));
        QCOMPARE(calls, QStringList({"outer-begin", "inner", "outer-end"}));
    }

    // Ending an observation from a thread inside one of its calls does not
    // wait for that call (it would wait for itself): whether the call is the
    // handler ending itself, or one further up the thread's stack, on the
    // main thread or a worker. The call runs to its end with what it holds.
    void endingFromInsideItsOwnCall_data()
    {
        QTest::addColumn<bool>("fromWorker");
        QTest::addColumn<bool>("fromNestedCall");
        QTest::newRow("handler ends itself") << false << false;
        QTest::newRow("handler ends itself on a worker") << true << false;
        QTest::newRow("nested call ends the outer one") << false << true;
        QTest::newRow("nested call ends the outer one on a worker") << true << true;
    }

    void endingFromInsideItsOwnCall()
    {
        QFETCH(bool, fromWorker);
        QFETCH(bool, fromNestedCall);

        NotificationCenter center;
        NotificationCenter::Token outer, inner;
        QStringList calls;
        auto held = std::make_shared<QString>(QStringLiteral("still here"));
        outer = center.addObserver(QStringLiteral("outer"), nullptr, [&, held](const Notification&) {
            calls << "outer";
            if (fromNestedCall)
                center.post(QStringLiteral("inner"));
            else
                outer.reset();
            // What the handler holds outlives its own ending (ASan sees a read of freed memory otherwise).
            calls << *held;
        });
        inner = center.addObserver(QStringLiteral("inner"), nullptr, [&](const Notification&) {
            calls << "inner";
            outer.reset();
        });
        held.reset();

        const auto post = [&] { center.post(QStringLiteral("outer")); };
        if (fromWorker)
            std::thread(post).join();
        else
            post();
        QStringList expected{"outer"};
        if (fromNestedCall)
            expected << "inner";
        expected << "still here";
        QCOMPARE(calls, expected);
        QVERIFY(!outer.isActive());

        calls.clear();
        post();
        QVERIFY(calls.isEmpty());
    }

    // The owner of an observation goes on the main thread while a worker's
    // post is inside its handler: ending the observation waits for that call
    // to return, so the handler never reaches an owner that is gone.
    void endingWaitsForACallInProgress()
    {
        NotificationCenter center;
        // The held call ends before the token goes, whatever fails.
        NotificationCenter::Token token;
        HeldObserverCall held;
        std::atomic<int> probes = 0;
        token = center.addObserver({}, nullptr, [&](const Notification& n) {
            if (n.name == QStringLiteral("probe"))
                ++probes;
            else
                held.hold();
        });
        held.start([&] { center.post(QStringLiteral("work")); });
        held.end(token);
        // Once the ending has begun, the ender waits for the worker's call.
        QVERIFY(waitUntilEnding(center, probes));
        QVERIFY(!held.ownerGone);
        held.finish();
        QVERIFY(!held.ownerGoneDuringCall);
        QVERIFY(held.ownerGone);

        // A handler that throws still counts as returned: ending it from another thread does not wait forever.
        auto throwing = center.addObserver(QStringLiteral("throw"), nullptr,
                                           [](const Notification&) { throw std::runtime_error("refused"); });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, center.post(QStringLiteral("throw")));
        std::thread([&] { throwing.reset(); }).join();
        QVERIFY(!throwing.isActive());
    }

    // Observations come and go on several threads while others post to
    // them: no call reaches an observation after its ending returned.
    void registrationIsThreadSafe()
    {
        NotificationCenter center;
        std::atomic<int> delivered = 0;
        std::atomic<int> lateCalls = 0;
        const auto steady =
            center.addObserver(QStringLiteral("steady"), nullptr, [&](const Notification&) { ++delivered; });
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) {
                    std::atomic<bool> ended = false;
                    auto token = center.addObserver(QStringLiteral("churn"), nullptr, [&](const Notification&) {
                        if (ended.load())
                            ++lateCalls;
                    });
                    center.post(QStringLiteral("churn"));
                    token.reset();
                    ended = true;
                }
            });
        }
        std::thread poster([&] {
            for (int i = 0; i < 2000; ++i)
                center.post(QStringLiteral("steady"));
        });
        for (auto& thread : threads)
            thread.join();
        poster.join();
        QCOMPARE(delivered.load(), 2000);
        QCOMPARE(lateCalls.load(), 0);
    }

    void queueCoalescesByNameAndSender()
    {
        NotificationCenter center;
        NotificationQueue queue(center);
        int senderA = 0, senderB = 0;
        QList<Notification> received;
        const auto token = center.addObserver(QString(), nullptr, [&](const Notification& n) { received << n; });

        queue.enqueueAsap(QStringLiteral("Changed"), &senderA, {{QStringLiteral("n"), 1}});
        queue.enqueueAsap(QStringLiteral("Changed"), &senderA, {{QStringLiteral("n"), 2}});
        queue.enqueueAsap(QStringLiteral("Changed"), &senderB, {{QStringLiteral("n"), 3}});
        queue.enqueueAsap(QStringLiteral("Other"), &senderA);
        queue.enqueueAsap(QStringLiteral("Changed"), &senderA, {{QStringLiteral("n"), 4}});
        // As soon as possible is not now.
        QVERIFY(received.isEmpty());

        QTRY_COMPARE(received.size(), 3);
        QCOMPARE(received[0].name, QStringLiteral("Changed"));
        QCOMPARE(received[0].sender, &senderA);
        QCOMPARE(received[0].userInfo.value("n").toInt(), 1); // the first one's user information
        QCOMPARE(received[1].sender, &senderB);
        QCOMPARE(received[2].name, QStringLiteral("Other"));

        // Once posted, the same notification can be queued again.
        received.clear();
        queue.enqueueAsap(QStringLiteral("Changed"), &senderA);
        QTRY_COMPARE(received.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(received.size(), 1);
    }

    void queuePostsOnTheMainThread()
    {
        NotificationCenter center;
        NotificationQueue queue(center);
        std::atomic<QThread*> deliveredOn = nullptr;
        const auto token = center.addObserver(QStringLiteral("FromWorker"), nullptr,
                                              [&](const Notification&) { deliveredOn = QThread::currentThread(); });
        std::thread worker([&] {
            queue.enqueueAsap(QStringLiteral("FromWorker"));
            queue.enqueueAsap(QStringLiteral("FromWorker"));
        });
        worker.join();
        QTRY_VERIFY(deliveredOn.load() != nullptr);
        QCOMPARE(deliveredOn.load(), QCoreApplication::instance()->thread());
    }

    void dequeueAndFlush()
    {
        NotificationCenter center;
        int senderA = 0, senderB = 0;
        QStringList received;
        const auto token = center.addObserver(QString(), nullptr, [&](const Notification& n) {
            received << n.name + (n.sender == &senderA ? "/a" : n.sender == &senderB ? "/b" : "");
        });
        {
            NotificationQueue queue(center);
            queue.enqueueAsap(QStringLiteral("One"), &senderA);
            queue.enqueueAsap(QStringLiteral("One"), &senderB);
            queue.enqueueAsap(QStringLiteral("Two"), &senderA);
            queue.enqueueAsap(QStringLiteral("Three"), &senderA);
            queue.dequeue(QStringLiteral("One"), &senderB);
            queue.dequeue(QStringLiteral("Three"));
            queue.flush();
            QCOMPARE(received, QStringList({"One/a", "Two/a"}));
            QCoreApplication::processEvents();
            QCOMPARE(received.size(), 2);

            // A queue gone before the event loop turns posts nothing and does not crash.
            queue.enqueueAsap(QStringLiteral("Lost"));
        }
        QCoreApplication::processEvents();
        QCOMPARE(received.size(), 2);
    }

    void defaultCenterResets()
    {
        StartsAfresh<&NotificationCenter::resetDefaultCenter> center;
        int calls = 0;
        const auto token = NotificationCenter::defaultCenter().addObserver(QStringLiteral("N"), nullptr,
                                                                           [&](const Notification&) { ++calls; });
        NotificationQueue::defaultQueue().enqueueAsap(QStringLiteral("N"));
        QTRY_COMPARE(calls, 1);
        center.restart();
        QVERIFY(!token.isActive());
        NotificationCenter::defaultCenter().post(QStringLiteral("N"));
        QCOMPARE(calls, 1);
    }
};

VARNOTH_TEST_GUILESS_MAIN(TestNotificationCenter)
#include "tst_notificationcenter.moc"
