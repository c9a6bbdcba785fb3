#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

// Runs a real event loop until `done` holds or the time is up. QTest::qWaitFor
// sleeps between rounds of events, which adds its pause to every network
// round trip; a chain of a few thousand requests would then spend most of
// its time asleep.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start();
    loop.exec();
    return done();
}

// Runs `turns` turns of the event loop, without sleeping: what the code put
// off to a later turn (posted events, deferred calls, zero-delay timers, and
// what those put off in turn) has run afterwards, however loaded the machine
// is. Work on other threads or on a timer with a delay needs its own event.
inline void runEventLoopTurns(int turns = 5)
{
    for (int turn = 0; turn < turns; ++turn)
        QCoreApplication::processEvents();
}
