#include "platform/core/NotificationCenter.h"
#include "support/TestPrograms.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A QObject that is not the first base of its class, so that its QObject part
// and the object itself have different addresses.
struct Interface
{
    virtual ~Interface() = default;
    int padding = 0;
};
class MixedOwner : public Interface, public QObject
{
};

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
        center.addObserver(observedName, senderOf(observedSender), [&](const Notification& n) {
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
        for (const QString& tag : {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")})
            center.addObserver(QStringLiteral("N"), nullptr, [&, tag](const Notification&) {
                order << tag;
                threads.push_back(QThread::currentThread());
            });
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

    void tokensAndOwnersRemoveObservations()
    {
        NotificationCenter center;
        int ownerA = 0, ownerB = 0, sender = 0;
        QStringList calls;
        const auto record = [&](const QString& tag) { return [&calls, tag](const Notification&) { calls << tag; }; };
        const auto t1 = center.addObserver(QStringLiteral("X"), nullptr, record("a-x"), &ownerA);
        center.addObserver(QStringLiteral("Y"), nullptr, record("a-y"), &ownerA);
        center.addObserver(QStringLiteral("Y"), &sender, record("a-y-sender"), &ownerA);
        center.addObserver(QStringLiteral("X"), nullptr, record("b-x"), &ownerB);
        const auto t5 = center.addObserver(QStringLiteral("X"), nullptr, record("anonymous"));
        QVERIFY(t1 != t5);

        center.removeObserver(&ownerA, QStringLiteral("Y"), &sender);
        center.post(QStringLiteral("Y"), &sender);
        QCOMPARE(calls, QStringList({"a-y"}));

        calls.clear();
        center.removeObserver(&ownerA, QStringLiteral("Y"));
        center.post(QStringLiteral("Y"), &sender);
        center.post(QStringLiteral("X"));
        QCOMPARE(calls, QStringList({"a-x", "b-x", "anonymous"}));

        calls.clear();
        center.removeObserver(t1);
        center.removeObserver(t1);      // twice is harmless
        center.removeObserver(nullptr); // does not mean "every anonymous observer"
        center.post(QStringLiteral("X"));
        QCOMPARE(calls, QStringList({"b-x", "anonymous"}));

        calls.clear();
        center.removeObserver(&ownerB);
        center.removeObserver(t5);
        center.post(QStringLiteral("X"));
        QVERIFY(calls.isEmpty());
    }

    void destroyedQObjectOwnerStopsObserving()
    {
        NotificationCenter center;
        int calls = 0;
        auto owner = std::make_unique<QObject>();
        center.addObserver(QStringLiteral("N"), nullptr, owner.get(), [&](const Notification&) { ++calls; });
        center.post(QStringLiteral("N"));
        owner.reset();
        center.post(QStringLiteral("N"));
        QCOMPARE(calls, 1);

        // The object is known by the address its own class converts to, so
        // that removeObserver(this) from inside the class finds it.
        auto mixed = std::make_unique<MixedOwner>();
        QVERIFY(static_cast<const void*>(mixed.get()) != static_cast<const void*>(static_cast<QObject*>(mixed.get())));
        center.addObserver(QStringLiteral("N"), nullptr, mixed.get(), [&](const Notification&) { ++calls; });
        center.removeObserver(static_cast<const void*>(mixed.get()));
        center.post(QStringLiteral("N"));
        QCOMPARE(calls, 1);

        // An owner outliving the centre must not call into a dead centre when it goes.
        auto survivor = std::make_unique<QObject>();
        {
            NotificationCenter shortLived;
            shortLived.addObserver(QStringLiteral("N"), nullptr, survivor.get(), [](const Notification&) {});
        }
        survivor.reset();
    }

    void changesDuringDelivery()
    {
        NotificationCenter center;
        QStringList calls;
        NotificationCenter::Token self = 0, victim = 0;
        self = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) {
            calls << "self";
            center.removeObserver(self);
        });
        center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) {
            calls << "remover";
            center.removeObserver(victim);
            center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) { calls << "late"; });
        });
        victim = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) { calls << "victim"; });
        center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) { calls << "last"; });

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
        center.addObserver(QStringLiteral("outer"), nullptr, [&](const Notification&) {
            calls << "outer-begin";
            center.post(QStringLiteral("inner"));
            calls << "outer-end";
        });
        center.addObserver(QStringLiteral("inner"), nullptr, [&](const Notification&) { calls << "inner"; });
        center.post(QStringLiteral("outer"));
        QCOMPARE(calls, QStringList({"outer-begin", "inner", "outer-end"}));
    }

    void registrationIsThreadSafe()
    {
        NotificationCenter center;
        std::atomic<int> delivered = 0;
        center.addObserver(QStringLiteral("steady"), nullptr, [&](const Notification&) { ++delivered; });
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                int owner = t;
                for (int i = 0; i < 2000; ++i) {
                    const auto token = center.addObserver(
                        QStringLiteral("churn"), nullptr, [](const Notification&) {}, &owner);
                    center.post(QStringLiteral("churn"));
                    if (i % 2)
                        center.removeObserver(token);
                    else
                        center.removeObserver(&owner);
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
    }

    void queueCoalescesByNameAndSender()
    {
        NotificationCenter center;
        NotificationQueue queue(center);
        int senderA = 0, senderB = 0;
        QList<Notification> received;
        center.addObserver(QString(), nullptr, [&](const Notification& n) { received << n; });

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
        center.addObserver(QStringLiteral("FromWorker"), nullptr,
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
        center.addObserver(QString(), nullptr, [&](const Notification& n) {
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
        int calls = 0;
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("N"), nullptr,
                                                        [&](const Notification&) { ++calls; });
        NotificationQueue::defaultQueue().enqueueAsap(QStringLiteral("N"));
        QTRY_COMPARE(calls, 1);
        NotificationCenter::resetDefaultCenter();
        NotificationCenter::defaultCenter().post(QStringLiteral("N"));
        QCOMPARE(calls, 1);
    }
};

VARNOTH_TEST_GUILESS_MAIN(TestNotificationCenter)
#include "tst_notificationcenter.moc"
