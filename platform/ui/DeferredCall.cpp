#include "platform/ui/DeferredCall.h"

#include "platform/core/EventLoop.h"

#include <QObject>

namespace ui {

DeferredCall::DeferredCall(QObject* owner, std::function<void()> call)
    : m_owner(owner), m_hasOwner(owner != nullptr), m_call(std::move(call))
{
}

DeferredCall::~DeferredCall()
{
    cancel();
}

void DeferredCall::schedule()
{
    if (m_pending && m_delayMs == 0)
        return;
    start(0);
}

void DeferredCall::scheduleAfter(int delayMs)
{
    start(std::max(0, delayMs));
}

void DeferredCall::start(int delayMs)
{
    cancel();
    if (m_hasOwner && !m_owner)
        return; // nothing left to call on behalf of
    m_delayMs = delayMs;
    // The request carries no pointer to this object beyond the owner's life:
    // the owner's destruction drops it, and our own destructor cancels it.
    if (m_hasOwner)
        m_pending = EventLoop::performAfterDelay(m_owner, delayMs, [this] { fire(); });
    else
        m_pending = EventLoop::performAfterDelay(static_cast<const void*>(this), delayMs, [this] { fire(); });
}

void DeferredCall::cancel()
{
    if (!m_pending)
        return;
    EventLoop::cancelPerformRequest(m_pending);
    m_pending = 0;
}

void DeferredCall::flush()
{
    if (!isPending())
        return;
    cancel();
    if (m_call)
        m_call();
}

void DeferredCall::fire()
{
    // Cleared first, so that the call may schedule itself again.
    m_pending = 0;
    if (m_call)
        m_call();
}

} // namespace ui
