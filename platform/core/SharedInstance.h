#pragma once

#include "platform/core/SharedServices.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

// The holder of one process-wide service: made on first use, recorded with
// SharedServices as it is made, and ended there, in the order of all the
// services. Declare it `constinit` at namespace scope, so that it is ready
// before any code runs and outlives every teardown. A service still alive
// when static destruction reaches the holder is left, not destroyed (see
// SharedServices).
template <typename T> class SharedInstance
{
public:
    constexpr SharedInstance() = default;
    ~SharedInstance() { static_cast<void>(m_instance.release()); }
    SharedInstance(const SharedInstance&) = delete;
    SharedInstance& operator=(const SharedInstance&) = delete;

    // The service; `make` (giving a std::unique_ptr<T>) makes it when there is
    // none. When `make` gives none, the answer is null and the next call asks
    // again; so is it for the service's own making, should it ask for itself.
    template <typename Make> T* get(Make&& make)
    {
        if (isBeingMadeHere())
            return nullptr;
        std::lock_guard lock(m_mutex);
        if (!m_instance) {
            struct Making
            {
                std::atomic<const void*>& maker;
                ~Making() { maker = nullptr; } // also when `make` raises
            } making{m_maker};
            m_maker = currentThread();
            m_instance = std::forward<Make>(make)();
            if (m_instance)
                SharedServices::add(this, [this] { end(); });
        }
        return m_instance.get();
    }

    // The service when it lives, without making it (null while it is made).
    T* existing()
    {
        if (isBeingMadeHere())
            return nullptr;
        std::lock_guard lock(m_mutex);
        return m_instance.get();
    }

    // Ends the service now, through SharedServices (as at exit).
    void reset() { SharedServices::tearDown(this); }

private:
    // A mark of the calling thread, without needing a thread ID at compile time.
    static const void* currentThread()
    {
        static thread_local const char marker = 0;
        return &marker;
    }
    bool isBeingMadeHere() const { return m_maker.load() == currentThread(); }

    void end()
    {
        std::unique_ptr<T> old;
        {
            std::lock_guard lock(m_mutex);
            old = std::move(m_instance);
        }
        // Destroyed outside the lock: its end may ask for the service again.
    }

    std::mutex m_mutex;
    std::unique_ptr<T> m_instance;
    // The thread making the service, so that what the making asks of the
    // holder answers at once instead of waiting on the lock it holds.
    std::atomic<const void*> m_maker = nullptr;
};
