#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class SerialWorkQueue;

// What a piece of work is done for. An object that hands calls to a
// SerialWorkQueue holds one and ends it before it goes: from then on its
// calls that have not started are dropped, and end() waits for the one that
// is running (unless end() is called from inside it). So a call never runs
// on an object that is gone, whichever thread ends it.
class WorkOwner
{
public:
    WorkOwner();
    // Ends the owner.
    ~WorkOwner();
    WorkOwner(const WorkOwner&) = delete;
    WorkOwner& operator=(const WorkOwner&) = delete;

    void end();
    bool isEnded() const;

    // Wraps `work` so that it runs only while this owner has not ended; the
    // wrapper may be called on any thread, at any time, or never.
    std::function<void()> guard(std::function<void()> work) const;

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable idle;
        bool ended = false;
        int running = 0;
        std::thread::id runner;
    };
    std::shared_ptr<State> m_state;
};

// One thread with an event loop of its own that runs the calls handed to it
// one at a time, in the order they came: the place for an object's work off
// the main thread. Timers and file watchers whose owner is context() live on
// it too. The queue owns its thread: destroying it (or shutdown()) drops the
// calls that have not started, waits for the running one and joins the
// thread, so nothing runs there once the queue has gone. Like any event
// loop it needs the application object.
class SerialWorkQueue
{
public:
    explicit SerialWorkQueue(const QString& label);
    ~SerialWorkQueue();
    SerialWorkQueue(const SerialWorkQueue&) = delete;
    SerialWorkQueue& operator=(const SerialWorkQueue&) = delete;

    QString label() const { return m_label; }
    // Lives on the queue's thread: the owner to give its timers and watchers.
    QObject* context() const { return m_context; }
    QThread* thread() { return &m_thread; }
    bool isCurrent() const { return QThread::currentThread() == &m_thread; }

    // Runs `work` later on the queue; dropped once the queue shuts down.
    void async(std::function<void()> work);
    // The same, dropped too once `owner` has ended.
    void async(const WorkOwner& owner, std::function<void()> work);
    // Runs `work` on the queue and waits for it (at once when called on the
    // queue). False when it did not run: the queue has shut down.
    bool sync(const std::function<void()>& work);

    // Drops what has not started, waits for the running call and ends the
    // thread. Idempotent; never call it on the queue itself.
    void shutdown();
    bool isShutDown() const { return m_stopping.load(); }

private:
    QString m_label;
    QThread m_thread;
    QObject* m_context = nullptr;
    std::mutex m_postMutex;
    std::atomic<bool> m_stopping = false;
};
