#include "platform/core/NotificationCenter.h"

#include "platform/core/CoreLogging.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QMutexLocker>
#include <atomic>
#include <exception>
#include <vector>

struct NotificationCenter::Observer
{
    Token token = 0;
    QString name;
    const void* sender = nullptr;
    const void* owner = nullptr;
    Handler handler;
    // Set under the centre's mutex when the observation ends; a delivery in
    // progress holds its own copy of the list and skips removed observers.
    std::atomic<bool> removed = false;
    QMetaObject::Connection ownerConnection;

    bool matches(const Notification& n) const
    {
        return (name.isEmpty() || name == n.name) && (sender == nullptr || sender == n.sender);
    }
};

namespace {

// The address a QObject is known by: its most derived object, which is what
// a caller passing `this` of its own class converts to `const void*`.
const void* identityOf(QObject* object)
{
    return object ? dynamic_cast<const void*>(object) : nullptr;
}

void disconnectAll(const std::vector<QMetaObject::Connection>& connections)
{
    for (const auto& connection : connections)
        QObject::disconnect(connection);
}

} // namespace

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

void NotificationCenter::resetDefaultCenter()
{
    defaultCenter().removeAllObservers();
}

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter()
{
    // The destroyed() handlers refer to this centre; they must not outlive it.
    removeAllObservers();
}

void NotificationCenter::removeAllObservers()
{
    std::vector<QMetaObject::Connection> connections;
    {
        QMutexLocker lock(&m_mutex);
        for (const auto& observer : m_observers) {
            observer->removed = true;
            connections.push_back(observer->ownerConnection);
        }
        m_observers.clear();
    }
    disconnectAll(connections);
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, const void* sender, Handler handler,
                                                          const void* owner)
{
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->sender = sender;
    observer->owner = owner;
    observer->handler = std::move(handler);
    QMutexLocker lock(&m_mutex);
    observer->token = m_nextToken++;
    m_observers.push_back(observer);
    return observer->token;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, const void* sender, QObject* owner,
                                                          Handler handler)
{
    const Token token = addObserver(name, sender, std::move(handler), identityOf(owner));
    if (!owner)
        return token;
    // Connected without a context object, so the removal runs in the thread
    // that destroys the owner, before the owner's memory is gone.
    QMetaObject::Connection connection =
        QObject::connect(owner, &QObject::destroyed, [this, token] { removeObserver(token); });
    bool stored = false;
    {
        QMutexLocker lock(&m_mutex);
        for (const auto& observer : m_observers) {
            if (observer->token == token) {
                observer->ownerConnection = connection;
                stored = true;
                break;
            }
        }
    }
    // Removed by another thread in the meantime: nothing must keep pointing here.
    if (!stored)
        QObject::disconnect(connection);
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    QMetaObject::Connection connection;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = m_observers.begin(); it != m_observers.end(); ++it) {
            if ((*it)->token == token) {
                (*it)->removed = true;
                connection = (*it)->ownerConnection;
                m_observers.erase(it);
                break;
            }
        }
    }
    // Disconnecting takes Qt's own locks: never while holding ours.
    if (connection)
        QObject::disconnect(connection);
}

void NotificationCenter::removeObserver(const void* owner, const QString& name, const void* sender)
{
    // A null owner would mean every anonymous observation at once; nobody asks for that on purpose.
    if (!owner)
        return;
    std::vector<QMetaObject::Connection> connections;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = m_observers.begin(); it != m_observers.end();) {
            const Observer& observer = **it;
            if (observer.owner == owner && (name.isEmpty() || observer.name == name)
                && (sender == nullptr || observer.sender == sender)) {
                (*it)->removed = true;
                if ((*it)->ownerConnection)
                    connections.push_back((*it)->ownerConnection);
                it = m_observers.erase(it);
            } else {
                ++it;
            }
        }
    }
    disconnectAll(connections);
}

void NotificationCenter::post(const Notification& notification)
{
    // Delivery works on a snapshot so that handlers may add, remove and post
    // freely; the lock is never held while a handler runs.
    std::vector<std::shared_ptr<Observer>> targets;
    {
        QMutexLocker lock(&m_mutex);
        for (const auto& observer : m_observers) {
            if (observer->matches(notification))
                targets.push_back(observer);
        }
    }
    for (const auto& observer : targets) {
        if (!observer->removed.load())
            observer->handler(notification);
    }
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

void NotificationQueue::dequeue(const QString& name, const void* sender)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->pending.removeIf([&](const Notification& queued) {
        return queued.name == name && (sender == nullptr || queued.sender == sender);
    });
}

void NotificationQueue::flush()
{
    m_state->postPending();
}
