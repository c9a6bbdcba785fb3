#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One registration with an observer registry (ObserverList). Registries call
// their observers on whatever thread posts, outside their own lock, so an
// observer may be running on a worker at the very moment its owner goes away
// on the main thread. Every call therefore runs through the slot, and ending
// the slot waits for the calls in progress: once end() returns, the callback
// has returned on every other thread and is never called again.
//
// A call in progress on the ending thread itself (a callback ending its own
// observation, or one further up the same thread's stack) cannot be waited
// for: that call simply finishes, and no new one starts.
//
// So a callback must never wait for a thread that may end its observation
// (the owner's thread, typically the main thread) unless that wait also ends
// when the owner goes: the owner would wait for the callback and the callback
// for the owner.
class ObserverSlot
{
public:
    ObserverSlot() = default;
    virtual ~ObserverSlot() = default;
    ObserverSlot(const ObserverSlot&) = delete;
    ObserverSlot& operator=(const ObserverSlot&) = delete;

    // Runs `call` unless the observation has ended.
    template <typename Call> void invoke(Call&& call)
    {
        if (!enter())
            return;
        // Left also when the callback throws, so that an ending never waits for a call that is over.
        struct Exit
        {
            ObserverSlot* slot;
            ~Exit() { slot->exit(); }
        } exit{this};
        std::forward<Call>(call)();
    }

    // Ends the observation (see above). Harmless when it has ended already.
    void end();
    bool hasEnded() const;

protected:
    // Lets go of the callback and what it holds, once nothing can call it.
    virtual void releaseCallback() = 0;

private:
    bool enter();
    void exit();

    mutable std::mutex m_mutex;
    std::condition_variable m_callReturned;
    bool m_ended = false;
    bool m_released = false;
    // One entry per call in progress; a thread appears more than once when calls nest.
    std::vector<std::thread::id> m_callers;
};

// Holds one observation open: destroying or resetting the token ends it and
// takes it out of its registry, waiting for a call in progress (see
// ObserverSlot). An owner keeps its tokens as members and resets them before
// it takes apart what the callbacks use. A default-made token observes nothing.
class [[nodiscard]] ObserverToken
{
public:
    ObserverToken() noexcept = default;
    ObserverToken(std::shared_ptr<ObserverSlot> slot, std::function<void()> unregister) noexcept;
    ~ObserverToken();
    ObserverToken(ObserverToken&& other) noexcept;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;

    // Ends the observation now; the token then observes nothing.
    void reset();
    // Whether the token holds an observation that has not ended (its
    // registry may end it, as NotificationCenter::resetDefaultCenter does).
    bool isActive() const;
    explicit operator bool() const { return isActive(); }

private:
    std::shared_ptr<ObserverSlot> m_slot;
    std::function<void()> m_unregister;
};
