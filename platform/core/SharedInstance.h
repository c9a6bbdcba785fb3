#pragma once

#include "platform/core/SharedServices.h"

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
    // none. When `make` gives none, the answer is null and the next call asks again.
    template <typename Make> T* get(Make&& make)
    {
        std::lock_guard lock(m_mutex);
        if (!m_instance) {
            m_instance = std::forward<Make>(make)();
            if (m_instance)
                SharedServices::add(this, [this] { end(); });
        }
        return m_instance.get();
    }

    // Ends the service now, through SharedServices (as at exit).
    void reset() { SharedServices::tearDown(this); }

private:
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
};
