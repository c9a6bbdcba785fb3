#include "platform/core/Clock.h"
#include "platform/core/ManualClock.h"
#include "support/TestPrograms.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

class TestClock : public QObject
{
    Q_OBJECT
private slots:
    // Timers fire in the order of their due times, each seeing its own due
    // time on the clock; those due together fire in the order they were armed.
    void manualTimersFireInOrder()
    {
        ManualClock clock(QDateTime(QDate(2020, 5, 1), QTime(12, 0), Qt::UTC));
        const qint64 wallStart = clock.currentMSecsSinceEpoch();
        const qint64 start = clock.monotonicMSecs();
        QStringList fired;
        auto timer = [&](const char* name) {
            return clock.createTimer(Clock::TimerKind::SingleShot, nullptr, [&fired, &clock, start, name] {
                fired << QStringLiteral("%1@%2").arg(QLatin1String(name)).arg(clock.monotonicMSecs() - start);
            });
        };
        auto late = timer("late");
        auto early = timer("early");
        auto tiedFirst = timer("tiedFirst");
        auto tiedSecond = timer("tiedSecond");
        late->start(300);
        early->start(100);
        tiedFirst->start(200);
        tiedSecond->start(200);
        QCOMPARE(clock.activeTimerCount(), 4);
        QCOMPARE(clock.msecsToNextTimer(), 100);

        clock.advance(99);
        QVERIFY(fired.isEmpty());
        clock.advance(1);
        QCOMPARE(fired, QStringList{"early@100"});
        QVERIFY(!early->isActive());
        clock.advance(1000);
        QCOMPARE(fired, (QStringList{"early@100", "tiedFirst@200", "tiedSecond@200", "late@300"}));
        QCOMPARE(clock.monotonicMSecs() - start, 1100);
        QCOMPARE(clock.currentMSecsSinceEpoch() - wallStart, 1100);
        QCOMPARE(clock.activeTimerCount(), 0);
        QCOMPARE(clock.msecsToNextTimer(), -1);
        QVERIFY(!clock.advanceToNextTimer());

        // A zero interval fires at the next advance, even of no time.
        early->start(0);
        QVERIFY(early->isActive());
        clock.advance(0);
        QCOMPARE(fired.last(), QStringLiteral("early@1100"));
    }

    void repeatingTimer()
    {
        ManualClock clock;
        int ticks = 0;
        std::unique_ptr<Timer> timer = clock.createTimer(Clock::TimerKind::Repeating, nullptr, [&] { ++ticks; });
        QVERIFY(!timer->isSingleShot());
        timer->start(250);
        clock.advance(1000);
        QCOMPARE(ticks, 4);
        QVERIFY(timer->isActive());
        clock.advance(249);
        QCOMPARE(ticks, 4);
        clock.advance(1);
        QCOMPARE(ticks, 5);
        // Re-arming counts from now.
        clock.advance(100);
        timer->start(250);
        clock.advance(200);
        QCOMPARE(ticks, 5);
        clock.advance(50);
        QCOMPARE(ticks, 6);
        // A repeating timer of no interval fires once per millisecond, not forever.
        timer->start(0);
        clock.advance(3);
        QCOMPARE(ticks, 10);
    }

    // Stopping, re-arming or destroying timers from within a firing timer;
    // a timer armed by another fires within the same advance when it falls due.
    void cancelAndRearmFromCallbacks()
    {
        ManualClock clock;
        QStringList fired;
        std::unique_ptr<Timer> victim;
        std::unique_ptr<Timer> follower;
        std::unique_ptr<Timer> killer = clock.createTimer(Clock::TimerKind::SingleShot, nullptr, [&] {
            fired << "killer";
            victim->stop();
            follower->start(50);
        });
        victim = clock.createTimer(Clock::TimerKind::SingleShot, nullptr, [&] { fired << "victim"; });
        std::unique_ptr<Timer> selfDestroying;
        selfDestroying = clock.createTimer(Clock::TimerKind::Repeating, nullptr, [&] {
            fired << "self";
            selfDestroying.reset();
        });
        follower = clock.createTimer(Clock::TimerKind::SingleShot, nullptr, [&] { fired << "follower"; });
        killer->start(100);
        victim->start(120);
        selfDestroying->start(10);
        clock.advance(200);
        QCOMPARE(fired, (QStringList{"self", "killer", "follower"}));
        QVERIFY(!selfDestroying);

        // A stopped timer does not fire; nor one whose owner has gone.
        victim->start(10);
        victim->stop();
        auto owner = std::make_unique<QObject>();
        std::unique_ptr<Timer> owned =
            clock.createTimer(Clock::TimerKind::SingleShot, owner.get(), [&] { fired << "owned"; });
        owned->start(10);
        owner.reset();
        clock.advance(100);
        QCOMPARE(fired.size(), 3);

        // Timers that outlive their clock stay stopped.
        std::unique_ptr<Timer> orphan;
        {
            ManualClock shortLived;
            orphan = shortLived.createTimer(Clock::TimerKind::SingleShot, nullptr, [] {});
            orphan->start(10);
        }
        QVERIFY(!orphan->isActive());
        orphan->start(10);
        QVERIFY(!orphan->isActive());
    }

    void wallClockSetOnItsOwn()
    {
        ManualClock clock;
        QCOMPARE(clock.currentDateTimeUtc(), QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));
        int fired = 0;
        auto timer = clock.createTimer(Clock::TimerKind::SingleShot, nullptr, [&] { ++fired; });
        timer->start(1000);
        const qint64 monotonic = clock.monotonicMSecs();
        const QDateTime later(QDate(2031, 3, 4), QTime(5, 6, 7), Qt::UTC);
        clock.setCurrentDateTime(later);
        QCOMPARE(clock.currentDateTimeUtc(), later);
        QCOMPARE(clock.monotonicMSecs(), monotonic);
        QCOMPARE(fired, 0);
        clock.advance(1000);
        QCOMPARE(fired, 1);
        QCOMPARE(clock.currentDateTimeUtc(), later.addMSecs(1000));
    }

    // The system clock's timers are Qt timers on the owner's thread, armed
    // and stopped from any thread.
    void systemTimersRunOnTheOwnersThread()
    {
        const auto& clock = Clock::system();
        const qint64 before = clock->monotonicMSecs();
        QVERIFY(qAbs(clock->currentMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()) < 60000);

        QThread worker;
        worker.start();
        QObject owner;
        owner.moveToThread(&worker);
        std::atomic<QThread*> firedOn = nullptr;
        std::atomic<int> fired = 0;
        std::unique_ptr<Timer> timer = clock->createTimer(Clock::TimerKind::SingleShot, &owner, [&] {
            firedOn = QThread::currentThread();
            ++fired;
        });
        timer->start(0);
        QTRY_COMPARE(fired.load(), 1);
        QCOMPARE(firedOn.load(), &worker);
        QTRY_VERIFY(!timer->isActive());

        int ticks = 0;
        std::unique_ptr<Timer> repeating = clock->createTimer(Clock::TimerKind::Repeating, nullptr, [&] { ++ticks; });
        repeating->start(1);
        QTRY_VERIFY(ticks >= 3);
        QVERIFY(repeating->isActive());
        repeating->stop();
        QVERIFY(!repeating->isActive());
        const int stoppedAt = ticks;
        QCoreApplication::processEvents();
        QCOMPARE(ticks, stoppedAt);

        // A timer stopped from another thread does not fire: by the time one
        // armed after it for later has fired, it has not.
        std::atomic<int> stoppedFired = 0;
        std::unique_ptr<Timer> stopped =
            clock->createTimer(Clock::TimerKind::SingleShot, &owner, [&] { ++stoppedFired; });
        stopped->start(50);
        stopped->stop();
        timer->start(60);
        QTRY_COMPARE(fired.load(), 2);
        QCOMPARE(stoppedFired.load(), 0);
        QVERIFY(!stopped->isActive());
        QVERIFY(clock->monotonicMSecs() >= before);

        timer.reset();
        stopped.reset();
        worker.quit();
        worker.wait();
    }
};

VARNOTH_TEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
