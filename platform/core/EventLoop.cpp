#include "platform/core/EventLoop.h"

#include "platform/core/CoreLogging.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <exception>
#include <memory>
#include <unistd.h>
#include <vector>

namespace EventLoop {
namespace {

struct Request
{
    quint64 id = 0;
    const void* target = nullptr;
    QThread* thread = nullptr;
    QTimer* timer = nullptr;
    std::function<void()> call;
    bool hasContext = false;
    QPointer<QObject> context;
};

// Every pending request of every thread. A request leaves it when it runs or
// is cancelled, whichever comes first, under the lock, so it runs at most once
// and never after a cancel has returned on its own thread.
struct Registry
{
    QMutex mutex;
    QHash<quint64, std::shared_ptr<Request>> pending;
    quint64 nextId = 1;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

// No exception crosses the event loop: a failing call is logged and the loop goes on.
void runGuarded(const std::function<void()>& call, const char* what)
{
    try {
        call();
    } catch (const std::exception& e) {
        qCCritical(lcCore, "EventLoop: %s raised: %s", what, e.what());
    } catch (...) {
        qCCritical(lcCore, "EventLoop: %s raised an unknown exception", what);
    }
}

std::shared_ptr<Request> take(quint64 id)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    return r.pending.take(id);
}

// Stops a taken request's timer. Only its own thread may touch the timer; a
// request cancelled from elsewhere is already out of the registry, so its timer
// finds nothing to run when it fires and deletes itself then.
void discard(const std::shared_ptr<Request>& request)
{
    if (request && request->thread == QThread::currentThread() && request->timer) {
        request->timer->stop();
        request->timer->deleteLater();
        request->timer = nullptr;
    }
}

void fire(quint64 id, QTimer* timer)
{
    timer->deleteLater();
    const std::shared_ptr<Request> request = take(id);
    if (!request)
        return;
    request->timer = nullptr;
    if (request->hasContext && request->context.isNull())
        return;
    runGuarded(request->call, "a delayed call");
}

quint64 schedule(const void* target, int delayMs, std::function<void()> call, QObject* context)
{
    auto request = std::make_shared<Request>();
    request->target = target;
    request->thread = QThread::currentThread();
    request->call = std::move(call);
    request->hasContext = context != nullptr;
    request->context = context;

    auto* timer = new QTimer; // deletes itself once it fired or was cancelled
    timer->setSingleShot(true);
    timer->setInterval(std::max(0, delayMs));
    request->timer = timer;
    {
        Registry& r = registry();
        QMutexLocker lock(&r.mutex);
        request->id = r.nextId++;
        r.pending.insert(request->id, request);
    }
    const quint64 id = request->id;
    QObject::connect(timer, &QTimer::timeout, timer, [id, timer] { fire(id, timer); });
    if (context) {
        // Drop the request with its context rather than keep its captures alive until the timer fires.
        QObject::connect(context, &QObject::destroyed, timer, [id] { discard(take(id)); });
    }
    timer->start();
    return id;
}

} // namespace

quint64 performAfterDelay(const void* target, int delayMs, std::function<void()> call)
{
    return schedule(target, delayMs, std::move(call), nullptr);
}

quint64 performAfterDelay(QObject* context, int delayMs, std::function<void()> call)
{
    // The context is also the target; it is known by its most derived object's
    // address, which is what `this` of its own class converts to.
    const void* target = context ? dynamic_cast<const void*>(context) : nullptr;
    return schedule(target, delayMs, std::move(call), context);
}

void cancelPreviousPerformRequests(const void* target)
{
    std::vector<std::shared_ptr<Request>> cancelled;
    {
        Registry& r = registry();
        QMutexLocker lock(&r.mutex);
        QThread* current = QThread::currentThread();
        for (auto it = r.pending.begin(); it != r.pending.end();) {
            if (it.value()->target == target && it.value()->thread == current) {
                cancelled.push_back(it.value());
                it = r.pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& request : cancelled)
        discard(request);
}

void cancelPerformRequest(quint64 id)
{
    discard(take(id));
}

void postToMainThread(std::function<void()> call)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        qCWarning(lcCore, "EventLoop::postToMainThread: no QCoreApplication; the call is dropped");
        return;
    }
    QMetaObject::invokeMethod(
        app, [call = std::move(call)] { runGuarded(call, "a call posted to the main thread"); }, Qt::QueuedConnection);
}

void postToThreadOf(QObject* context, std::function<void()> call)
{
    if (!context) {
        qCWarning(lcCore, "EventLoop::postToThreadOf: no context; the call is dropped");
        return;
    }
    // Queued with the context as receiver: dropped if the context dies first.
    QMetaObject::invokeMethod(
        context, [call = std::move(call)] { runGuarded(call, "a call posted to a thread"); }, Qt::QueuedConnection);
}

bool isMainThread()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    // Before the application exists: on Linux the main thread's id is the process id.
    return gettid() == getpid();
}

} // namespace EventLoop
