#include "platform/ui/DeferredCall.h"
#include "support/TestPrograms.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <memory>

using ui::DeferredCall;

class TestUiDeferredCall : public QObject
{
    Q_OBJECT

private slots:
    void burstRunsOnceAtTheNextTurn();
    void flushRunsAtOnceAndOnlyOnce();
    void cancelDropsTheCall();
    void scheduleBringsADelayedCallForward();
    void aCallMayScheduleItselfAgain();
    void nothingRunsForAGoneOwnerOrCall();
};

// One turn of the event loop: the zero-delay timers due now fire.
static void turn()
{
    QCoreApplication::processEvents();
}

void TestUiDeferredCall::burstRunsOnceAtTheNextTurn()
{
    QObject owner;
    int runs = 0;
    DeferredCall call(&owner, [&runs] { ++runs; });
    call.schedule();
    call.schedule();
    call.schedule();
    QVERIFY(call.isPending());
    QCOMPARE(runs, 0); // never from inside schedule()
    turn();
    QCOMPARE(runs, 1);
    QVERIFY(!call.isPending());
    turn();
    QCOMPARE(runs, 1);

    // A later burst is another update.
    call.schedule();
    call.schedule();
    turn();
    QCOMPARE(runs, 2);
}

void TestUiDeferredCall::flushRunsAtOnceAndOnlyOnce()
{
    QObject owner;
    int runs = 0;
    DeferredCall call(&owner, [&runs] { ++runs; });
    call.flush(); // nothing pending: nothing runs
    QCOMPARE(runs, 0);

    call.schedule();
    call.flush();
    QCOMPARE(runs, 1);
    QVERIFY(!call.isPending());
    turn();
    QCOMPARE(runs, 1);
}

void TestUiDeferredCall::cancelDropsTheCall()
{
    QObject owner;
    int runs = 0;
    DeferredCall call(&owner, [&runs] { ++runs; });
    call.schedule();
    call.cancel();
    QVERIFY(!call.isPending());
    turn();
    QCOMPARE(runs, 0);

    call.scheduleAfter(10);
    call.cancel();
    // A later call on the same timers runs after the cancelled one was due.
    bool passed = false;
    DeferredCall later(&owner, [&passed] { passed = true; });
    later.scheduleAfter(50);
    QTRY_VERIFY(passed);
    QCOMPARE(runs, 0);
}

void TestUiDeferredCall::scheduleBringsADelayedCallForward()
{
    QObject owner;
    int runs = 0;
    DeferredCall call(&owner, [&runs] { ++runs; });
    call.scheduleAfter(3'600'000);
    turn();
    QCOMPARE(runs, 0);
    QVERIFY(call.isPending());
    call.schedule();
    turn();
    QCOMPARE(runs, 1);
    QVERIFY(!call.isPending());

    // A delayed request puts a due one off: one call, after the burst.
    call.schedule();
    call.scheduleAfter(3'600'000);
    turn();
    QCOMPARE(runs, 1);
    QVERIFY(call.isPending());
    call.scheduleAfter(5);
    QTRY_COMPARE(runs, 2);
}

void TestUiDeferredCall::aCallMayScheduleItselfAgain()
{
    QObject owner;
    int runs = 0;
    std::unique_ptr<DeferredCall> call;
    call = std::make_unique<DeferredCall>(&owner, [&] {
        if (++runs < 3)
            call->schedule();
    });
    call->schedule();
    turn();
    QCOMPARE(runs, 1);
    QVERIFY(call->isPending());
    call->flush();
    QCOMPARE(runs, 2);
    QVERIFY(call->isPending());
    turn();
    QCOMPARE(runs, 3);
    QVERIFY(!call->isPending());
}

void TestUiDeferredCall::nothingRunsForAGoneOwnerOrCall()
{
    int runs = 0;
    auto owner = std::make_unique<QObject>();
    DeferredCall orphaned(owner.get(), [&runs] { ++runs; });
    orphaned.schedule();
    owner.reset();
    QVERIFY(!orphaned.isPending());
    turn();
    QCOMPARE(runs, 0);
    orphaned.schedule(); // on behalf of nobody: stays idle
    QVERIFY(!orphaned.isPending());
    turn();
    QCOMPARE(runs, 0);

    QObject keeper;
    auto call = std::make_unique<DeferredCall>(&keeper, [&runs] { ++runs; });
    call->schedule();
    call.reset();
    turn();
    QCOMPARE(runs, 0);

    // Without an owner the call lives as long as the DeferredCall.
    DeferredCall free(nullptr, [&runs] { ++runs; });
    free.schedule();
    turn();
    QCOMPARE(runs, 1);
}

VARNOTH_TEST_GUILESS_MAIN(TestUiDeferredCall)
#include "tst_UiDeferredCall.moc"
