#pragma once

#include <QPointer>
#include <QtGlobal>
#include <functional>

namespace ui {

// One call put off to a later turn of the event loop, never queued twice: the
// way a burst of changes becomes one update. The call is dropped when its
// owner is destroyed, and when the DeferredCall itself goes away.
class DeferredCall
{
public:
    DeferredCall(QObject* owner, std::function<void()> call);
    ~DeferredCall();

    DeferredCall(const DeferredCall&) = delete;
    DeferredCall& operator=(const DeferredCall&) = delete;

    // At the next turn of the event loop. A call already due then stays the one
    // pending; one waiting for a delay is brought forward.
    void schedule();
    // After `delayMs` milliseconds, counted from now: a pending call is put off
    // again, so a burst of requests runs once, after the burst.
    void scheduleAfter(int delayMs);
    void cancel();
    bool isPending() const { return m_pending != 0 && (!m_hasOwner || m_owner); }
    // Runs the pending call now, if there is one (a call that schedules itself
    // again from inside is pending afterwards).
    void flush();

private:
    void start(int delayMs);
    void fire();

    QPointer<QObject> m_owner;
    bool m_hasOwner;
    std::function<void()> m_call;
    quint64 m_pending = 0;
    int m_delayMs = 0;
};

} // namespace ui
