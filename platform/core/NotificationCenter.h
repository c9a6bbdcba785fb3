#pragma once

#include "platform/core/ObserverList.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

// A named notification with an optional sender and user information.
struct Notification
{
    QString name;
    const void* sender = nullptr; // compared by identity only, never dereferenced
    QVariantMap userInfo;
};

// Observation of named notifications. Delivery is synchronous on the posting
// thread, in the order observers were added. Adding or ending observations
// (its own included) during a delivery is safe: an observation ended during a
// delivery is not called afterwards, one added is called from the next post.
// Ending an observation waits for a delivery in progress on another thread
// (see ObserverToken).
class NotificationCenter
{
public:
    using Handler = std::function<void(const Notification&)>;
    // Holds one observation; destroying it ends the observation.
    using Token = ObserverToken;

    static NotificationCenter& defaultCenter();
    // For tests: ends every observation of the default centre.
    static void resetDefaultCenter();

    NotificationCenter();
    ~NotificationCenter();

    // Observes `name` (empty: every name) from `sender` (null: any sender)
    // for as long as the returned token lives.
    Token addObserver(const QString& name, const void* sender, Handler handler);

    void post(const Notification& notification);
    void post(const QString& name, const void* sender = nullptr, const QVariantMap& userInfo = {});

private:
    struct Filter
    {
        QString name;
        const void* sender = nullptr;
    };
    ObserverList<void(const Notification&), Filter> m_observers;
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
