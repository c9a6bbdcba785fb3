#include "foundation/OGMainThreadInvoker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace {

struct Call
{
    enum State { Pending, Done, Cancelled };
    std::function<void()> work;
    std::exception_ptr exception;
    State state = Pending;
};

struct Invoker
{
    std::mutex mutex;
    std::condition_variable finished; // a call changed state
    std::condition_variable arrived;  // a call is waiting for the main thread
    std::deque<std::shared_ptr<Call>> pending;
    bool quitting = false;
    QPointer<QCoreApplication> watchedApplication;
};

Invoker& invoker()
{
    static Invoker instance;
    return instance;
}

// Caller holds the mutex.
void cancelPending(Invoker& state)
{
    for (const auto& call : state.pending)
        call->state = Call::Cancelled;
    state.pending.clear();
    state.finished.notify_all();
}

// Caller holds the mutex. Both the end of the event loop and the end of the
// application object mean that nobody will serve calls again.
void watchApplication(Invoker& state, QCoreApplication* application)
{
    if (state.watchedApplication == application)
        return;
    state.watchedApplication = application;
    QObject::connect(application, &QCoreApplication::aboutToQuit, [] { OGMainThreadInvoker::applicationWillQuit(); });
    QObject::connect(application, &QObject::destroyed, [] { OGMainThreadInvoker::applicationWillQuit(); });
}

} // namespace

bool OGMainThreadInvoker::submit(std::function<void()> work, std::exception_ptr& exception)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return false;
    Invoker& state = invoker();
    auto call = std::make_shared<Call>();
    call->work = std::move(work);
    {
        std::lock_guard lock(state.mutex);
        if (state.quitting)
            return false;
        watchApplication(state, application);
        state.pending.push_back(call);
    }
    state.arrived.notify_all();
    // The posted event only says "there is work"; whichever of it and a
    // waiting main thread comes first runs the call.
    EventLoop::postToMainThread([] { servePendingCalls(); });

    std::unique_lock lock(state.mutex);
    state.finished.wait(lock, [&] { return call->state != Call::Pending; });
    if (call->state == Call::Cancelled)
        return false;
    exception = call->exception;
    return true;
}

void OGMainThreadInvoker::servePendingCalls()
{
    Invoker& state = invoker();
    for (;;) {
        std::shared_ptr<Call> call;
        {
            std::lock_guard lock(state.mutex);
            if (state.pending.empty())
                return;
            call = std::move(state.pending.front());
            state.pending.pop_front();
        }
        try {
            call->work();
        } catch (...) {
            call->exception = std::current_exception();
        }
        {
            std::lock_guard lock(state.mutex);
            call->state = Call::Done;
        }
        state.finished.notify_all();
    }
}

bool OGMainThreadInvoker::waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    using namespace std::chrono_literals;
    const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    Invoker& state = invoker();
    for (;;) {
        servePendingCalls();
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        // A new call wakes us at once; the condition itself is polled.
        std::unique_lock lock(state.mutex);
        auto step = std::chrono::milliseconds(5);
        if (!deadline.isForever())
            step = std::min(step, std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)));
        state.arrived.wait_for(lock, step, [&] { return !state.pending.empty(); });
    }
}

bool OGMainThreadInvoker::waitForThread(QThread* thread, int timeoutMs)
{
    if (!waitUntil([thread] { return !thread || thread->isFinished() || !thread->isRunning(); }, timeoutMs))
        return false;
    // Finished already, so this returns at once; it makes what the thread
    // wrote visible here.
    if (thread)
        thread->wait();
    return true;
}

void OGMainThreadInvoker::applicationWillQuit()
{
    Invoker& state = invoker();
    std::lock_guard lock(state.mutex);
    state.quitting = true;
    cancelPending(state);
}

bool OGMainThreadInvoker::isQuitting()
{
    Invoker& state = invoker();
    std::lock_guard lock(state.mutex);
    return state.quitting;
}

qsizetype OGMainThreadInvoker::pendingCallCount()
{
    Invoker& state = invoker();
    std::lock_guard lock(state.mutex);
    return qsizetype(state.pending.size());
}

void OGMainThreadInvoker::resetForTesting()
{
    Invoker& state = invoker();
    std::lock_guard lock(state.mutex);
    cancelPending(state);
    state.quitting = false;
}
