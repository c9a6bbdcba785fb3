#pragma once

// One observer call held in progress on a thread of its own while the
// observation's owner goes on another, for tests that ending an observation
// waits for a call of it:
//
//   ObserverToken token;                    // made before `held`, so that it goes after it
//   HeldObserverCall held;
//   token = registry.add([&](...) { held.hold(); });
//   held.start([&] { registry.notify(); }); // returns once the call is held
//   held.end(token);                        // ends the observation, then frees the owner
//   ... wait until the registry starts no more calls of it (the ending has begun) ...
//   QVERIFY(!held.ownerGone);
//   held.finish();                          // lets the call return, joins both threads
//   QVERIFY(!held.ownerGoneDuringCall);
//
// The held call writes to the owner's memory as it returns: were the owner
// freed first, ASan would report it.

#include "platform/core/ObserverToken.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <thread>
#include <utility>

struct HeldObserverCall
{
    std::atomic<bool> ownerGone = false;
    std::atomic<bool> ownerGoneDuringCall = false;

    HeldObserverCall() = default;
    HeldObserverCall(const HeldObserverCall&) = delete;
    HeldObserverCall& operator=(const HeldObserverCall&) = delete;
    ~HeldObserverCall() { finish(); }

    // In the observer: holds the call until finish().
    void hold()
    {
        m_entered.count_down();
        m_released.wait();
        ownerGoneDuringCall = ownerGone.load();
        m_ownerState->append(QStringLiteral("reached"));
    }

    // Makes the call on a thread of its own and returns once it is held.
    void start(std::function<void()> call)
    {
        m_caller = std::thread(std::move(call));
        m_entered.wait();
    }

    // Ends the observation on a thread of its own, then frees the owner.
    void end(ObserverToken& token)
    {
        m_ender = std::thread([this, &token] {
            token.reset();
            m_owner.reset();
            ownerGone = true;
        });
    }

    void finish()
    {
        if (!std::exchange(m_finished, true))
            m_released.count_down();
        if (m_ender.joinable())
            m_ender.join();
        if (m_caller.joinable())
            m_caller.join();
    }

private:
    std::latch m_entered{1};
    std::latch m_released{1};
    std::unique_ptr<QStringList> m_owner = std::make_unique<QStringList>();
    QStringList* const m_ownerState = m_owner.get();
    std::thread m_caller;
    std::thread m_ender;
    bool m_finished = false;
};
