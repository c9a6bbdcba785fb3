#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <list>
#include <memory>

// A named notification with an optional sender and user information.
struct Notification
{
    QString name;
    const void* sender = nullptr; // compared by identity only, never dereferenced
    QVariantMap userInfo;
};

// Observation of named notifications. Delivery is synchronous on the posting
// thread, in the order observers were added. Adding or removing observers
// (itself included) during a delivery is safe: an observer removed during a
// delivery is not called afterwards, one added is called from the next post.
class NotificationCenter
{
public:
    using Handler = std::function<void(const Notification&)>;
    // Identifies one observation; removing it twice is harmless.
    using Token = quint64;

    static NotificationCenter& defaultCenter();
    // For tests: drops every observer of the default centre.
    static void resetDefaultCenter();

    NotificationCenter();
    ~NotificationCenter();

    // Observes `name` (empty: every name) from `sender` (null: any sender).
    // `owner` (optional) groups observations so that removeObserver(owner)
    // drops them all; when owner is a QObject, its destruction does it too.
    Token addObserver(const QString& name, const void* sender, Handler handler, const void* owner = nullptr);
    Token addObserver(const QString& name, const void* sender, QObject* owner, Handler handler);
    void removeObserver(Token token);
    void removeObserver(const void* owner, const QString& name = {}, const void* sender = nullptr);

    void post(const Notification& notification);
    void post(const QString& name, const void* sender = nullptr, const QVariantMap& userInfo = {});

private:
    struct Observer;
    void removeAllObservers();
    mutable QMutex m_mutex;
    std::list<std::shared_ptr<Observer>> m_observers;
    Token m_nextToken = 1;
};

// Posts notifications on the main event loop "as soon as possible", once for
// each name and sender however often they were enqueued in between
// (coalescing keeps the first notification's user information).
class NotificationQueue
{
public:
    static NotificationQueue& defaultQueue();
    explicit NotificationQueue(NotificationCenter& center);
    ~NotificationQueue();

    void enqueueAsap(const Notification& notification);
    void enqueueAsap(const QString& name, const void* sender = nullptr, const QVariantMap& userInfo = {});
    // Drops queued notifications of `name` (and `sender`, when given).
    void dequeue(const QString& name, const void* sender = nullptr);
    // Posts what is queued now (normally the event loop does it).
    void flush();

private:
    struct State;
    std::shared_ptr<State> m_state;
};
