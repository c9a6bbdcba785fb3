/*
 * Matches posted notifications against the name and sender filters of an observer list, and adds a
 * queue that defers and coalesces posts. Enqueuing stores a notification under the queue's mutex
 * and, when no call is marked as scheduled, schedules one on the application's thread; that call
 * or flush() takes the whole batch and posts it to the centre synchronously. The queue's state is
 * shared so that the scheduled call can detect that the queue is gone.
 */
#include "platform/core/NotificationCenter.h"

#include "platform/core/CoreLogging.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <exception>

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

void NotificationCenter::resetDefaultCenter()
{
    defaultCenter().m_observers.clear();
}

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter() = default;

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, const void* sender, Handler handler)
{
    return m_observers.add(std::move(handler), Filter{name, sender});
}

void NotificationCenter::post(const Notification& notification)
{
    // The list tests the filters while holding its own mutex, so this predicate must not call back
    // into the list.
    m_observers.notifyMatching(
        [&](const Filter& filter) {
            return (filter.name.isEmpty() || filter.name == notification.name)
                   && (filter.sender == nullptr || filter.sender == notification.sender);
        },
        notification);
}

void NotificationCenter::post(const QString& name, const void* sender, const QVariantMap& userInfo)
{
    post(Notification{name, sender, userInfo});
}

// ---------------------------------------------------------------------------

struct NotificationQueue::State
{
    NotificationCenter* center = nullptr;
    QMutex mutex;
    QList<Notification> pending;
    bool scheduled = false;

    // The batch is taken out and the flag cleared under one lock, then posted without it, so
    // observers may enqueue again and get a fresh call. An exception from an observer leaves the
    // rest of the batch undelivered.
    void postPending()
    {
        QList<Notification> batch;
        {
            QMutexLocker lock(&mutex);
            batch.swap(pending);
            scheduled = false;
        }
        for (const Notification& notification : batch)
            center->post(notification);
    }
};

NotificationQueue& NotificationQueue::defaultQueue()
{
    // The centre is built first, as the argument, and so is destroyed after the queue that points
    // to it.
    static NotificationQueue queue(NotificationCenter::defaultCenter());
    return queue;
}

NotificationQueue::NotificationQueue(NotificationCenter& center) : m_state(std::make_shared<State>())
{
    m_state->center = &center;
}

NotificationQueue::~NotificationQueue() = default;

void NotificationQueue::enqueueAsap(const Notification& notification)
{
    bool schedule = false;
    {
        QMutexLocker lock(&m_state->mutex);
        for (const Notification& queued : std::as_const(m_state->pending)) {
            if (queued.name == notification.name && queued.sender == notification.sender)
                return;
        }
        m_state->pending.append(notification);
        if (!m_state->scheduled) {
            m_state->scheduled = true;
            schedule = true;
        }
    }
    if (!schedule)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        // Without an application there is no main loop to post on; flush() still delivers.
        qCWarning(lcCore, "NotificationQueue: no QCoreApplication; \"%s\" waits for flush()",
                  qPrintable(notification.name));
        // Clearing the flag lets a later enqueue of a different name or sender try to schedule
        // again, and that call delivers this notification too.
        QMutexLocker lock(&m_state->mutex);
        m_state->scheduled = false;
        return;
    }
    // A destroyed queue must not be reached by a call still in the event queue.
    std::weak_ptr<State> weak = m_state;
    QMetaObject::invokeMethod(
        app,
        [weak] {
            if (auto state = weak.lock()) {
                // No exception crosses the event loop.
                try {
                    state->postPending();
                } catch (const std::exception& e) {
                    qCCritical(lcCore, "NotificationQueue: an observer raised: %s", e.what());
                } catch (...) {
                    qCCritical(lcCore, "NotificationQueue: an observer raised an unknown exception");
                }
            }
        },
        Qt::QueuedConnection);
}

void NotificationQueue::enqueueAsap(const QString& name, const void* sender, const QVariantMap& userInfo)
{
    enqueueAsap(Notification{name, sender, userInfo});
}

// A scheduled call is not withdrawn; it posts whatever is left, possibly nothing.
void NotificationQueue::dequeue(const QString& name, const void* sender)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->pending.removeIf([&](const Notification& queued) {
        return queued.name == name && (sender == nullptr || queued.sender == sender);
    });
}

// Runs on the calling thread, and an observer's exception reaches the caller.
void NotificationQueue::flush()
{
    m_state->postPending();
}
