#include "platform/core/ObserverToken.h"

#include <algorithm>
#include <utility>

bool ObserverSlot::enter()
{
    std::lock_guard lock(m_mutex);
    if (m_ended)
        return false;
    m_callers.push_back(std::this_thread::get_id());
    return true;
}

void ObserverSlot::exit()
{
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find(m_callers.begin(), m_callers.end(), std::this_thread::get_id());
        if (it != m_callers.end())
            m_callers.erase(it);
    }
    m_callReturned.notify_all();
}

void ObserverSlot::end()
{
    const std::thread::id self = std::this_thread::get_id();
    bool release = false;
    {
        std::unique_lock lock(m_mutex);
        m_ended = true;
        m_callReturned.wait(lock, [&] {
            return std::all_of(m_callers.begin(), m_callers.end(), [&](std::thread::id id) { return id == self; });
        });
        // A call of our own still on the stack uses the callback: the last
        // holder of the slot lets it go when that call is over.
        if (m_callers.empty() && !m_released) {
            m_released = true;
            release = true;
        }
    }
    if (release)
        releaseCallback();
}

bool ObserverSlot::hasEnded() const
{
    std::lock_guard lock(m_mutex);
    return m_ended;
}

ObserverToken::ObserverToken(std::shared_ptr<ObserverSlot> slot, std::function<void()> unregister) noexcept
    : m_slot(std::move(slot)), m_unregister(std::move(unregister))
{
}

ObserverToken::~ObserverToken()
{
    reset();
}

ObserverToken::ObserverToken(ObserverToken&& other) noexcept
    : m_slot(std::move(other.m_slot)), m_unregister(std::move(other.m_unregister))
{
    other.m_slot.reset();
    other.m_unregister = nullptr;
}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept
{
    if (this != &other) {
        reset();
        m_slot = std::exchange(other.m_slot, nullptr);
        m_unregister = std::exchange(other.m_unregister, nullptr);
    }
    return *this;
}

void ObserverToken::reset()
{
    // Taken out first, so that whatever the ending sets off (a captured object
    // going away, a callback of this thread) finds the token already empty.
    std::shared_ptr<ObserverSlot> slot = std::exchange(m_slot, nullptr);
    std::function<void()> unregister = std::exchange(m_unregister, nullptr);
    if (!slot)
        return;
    slot->end();
    if (unregister)
        unregister();
}

bool ObserverToken::isActive() const
{
    return m_slot && !m_slot->hasEnded();
}
