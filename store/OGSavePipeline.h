#pragma once

#include "foundation/OGLog.h"
#include "foundation/OGMainThreadInvoker.h"
#include "foundation/OGQueue.h"
#include "platform/core/Clock.h"
#include "platform/core/EventLoop.h"
#include "platform/core/ObserverToken.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/SaveNotification.h"

#include <QDeadlineTimer>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

// The way a service follows the library's saves: a save, on whatever thread
// made it, becomes the service's events; they wait in a queue; one consumer
// handles them in order, in the background so that no save waits for the
// service. The content index, the metadata stubs and the website export
// each run one with a worker thread of its own; device sync's capture runs
// one whose consumer is its manager on the main thread.
//
// The pipeline owns the save observation, the queue, the worker, the count
// of pending work, the pause on suspension or before another try, the
// delayed event on the clock seam (a full rebuild after start-up) and the
// stop: the worker ends after its current event and the events it did not
// reach go back to the service, which keeps them (a queue file) or drops
// them. What differs between services (what an event does, a retry's
// delay, ending a helper process that holds the worker up) is a hook of
// the service's Handler.
template <typename Event> class OGSavePipeline
{
public:
    enum class Outcome {
        Done,
        // The change could not be made for now: the worker pauses for
        // retryDelay() (or until a save brings work, or the stop).
        Retry,
        // Not handled: the event stays at the head of the queue and the worker ends.
        Stop,
    };

    class Handler
    {
    public:
        virtual ~Handler() = default;
        // On the saving thread, which must not wait for the service: the
        // events a save brings. An exception is logged and the save ignored.
        virtual QList<Event> eventsForSave(const objectstore::SaveNotificationRef& save) = 0;

        // On the worker, before the first event and after the last.
        virtual void workerWillStart() {}
        virtual void workerDidFinish() {}
        // On the worker (or the receiver's thread). An exception costs its event only.
        virtual Outcome handleEvent(const Event& event) = 0;
        // On the worker after each event that was handled (or threw);
        // `drained`: nothing else waits, so this is where a batch ends.
        virtual Outcome eventDidEnd(const Event& /*event*/, bool /*drained*/) { return Outcome::Done; }
        // A batch on the receiver's thread (receiver pipelines only).
        virtual void handleEvents(const QList<Event>& events)
        {
            for (const Event& event : events)
                handleEvent(event);
        }
        // On the worker: once the queue has been dry this long, performIdleWork()
        // runs (nothing when there is no such work now).
        virtual std::optional<std::chrono::milliseconds> idleWorkDelay() { return std::nullopt; }
        virtual void performIdleWork() {}
        // On the worker, after an event that asked for another try.
        virtual std::chrono::milliseconds retryDelay() { return std::chrono::seconds(1); }
        // On the stopping thread, again and again while it waits for the
        // worker: ends what may hold the worker up (a helper process).
        virtual void workerShouldStop() {}
    };

    // `name` names the worker thread and the log lines.
    OGSavePipeline(Handler& handler, QString name, const QLoggingCategory& category)
        : m_handler(handler), m_name(std::move(name)), m_category(category)
    {
    }
    // The owner stops the pipeline before it takes its handler apart.
    ~OGSavePipeline() { stop(); }
    OGSavePipeline(const OGSavePipeline&) = delete;
    OGSavePipeline& operator=(const OGSavePipeline&) = delete;

    // The clock the delayed event and the pause before another try run on
    // (the system's unless set); set before start.
    void setClock(std::shared_ptr<Clock> clock) { m_clock = clock ? std::move(clock) : Clock::system(); }
    const std::shared_ptr<Clock>& clock() const { return m_clock; }

    // Starts the worker thread with `initial` (what the last session left)
    // and begins to follow saves. Timers are made on the calling thread.
    void start(const QList<Event>& initial = {})
    {
        if (isRunning())
            return;
        const auto state = std::make_shared<State>();
        state->pause =
            m_clock->createTimer(Clock::TimerKind::SingleShot, nullptr, [weak = std::weak_ptr<State>(state)] {
                if (auto live = weak.lock())
                    live->wake();
            });
        state->suspended = m_suspended.load();
        state->enqueue(initial, false);
        setState(state);
        m_thread.reset(QThread::create([this, state] { run(*state); }));
        m_thread->setObjectName(m_name);
        m_running = true;
        m_thread->start();
        observeSaves();
    }

    // Starts without a worker: the events go to `receiver`'s thread in
    // batches (handleEvents()), at once when the save is made there.
    void startDeliveringTo(QObject* receiver)
    {
        if (isRunning())
            return;
        const auto state = std::make_shared<State>();
        state->receiver = receiver;
        setState(state);
        m_running = true;
        observeSaves();
    }

    bool isRunning() const { return m_running.load(); }

    // Receiver pipelines, on the receiver's thread: delivers now what saves
    // on other threads captured, rather than at the next turn of its loop.
    void deliverPending()
    {
        if (const std::shared_ptr<State> state = this->state(); state && state->receiver)
            drain(*state);
    }

    // Ends the save observation and the worker after its current event, and
    // hands back the events it did not reach, in queue order (a receiver
    // pipeline first delivers what was captured). The delayed event is
    // dropped; see takeScheduledEvent().
    QList<Event> stop()
    {
        if (!isRunning())
            return {};
        // No save may add work once the final queue is taken; a save under
        // way on another thread finishes first.
        m_saveObserver.reset();
        m_scheduled.reset();
        const std::shared_ptr<State> state = this->state();
        if (!m_thread) {
            drain(*state);
            setState(nullptr);
            m_running = false;
            return {};
        }
        {
            std::lock_guard lock(state->mutex);
            state->stopping = true;
            state->woken = true;
        }
        state->condition.notify_all();
        // Wakes a worker waiting for work; one that finds it first sees the flag.
        state->queue.enqueueObject(std::nullopt, true);
        // Serves the worker's calls to the main thread (a password request)
        // while it finishes its current event.
        m_handler.workerShouldStop();
        while (!waitForWorker(100))
            m_handler.workerShouldStop();
        m_thread.reset();
        // Until here the worker may still add work (a rebuild's next page): it is handed back too.
        setState(nullptr);
        state->pause.reset();
        QList<Event> remaining;
        for (std::optional<Event>& entry : state->queue.dequeueAllObjects()) {
            if (entry)
                remaining.append(std::move(*entry));
        }
        state->pending = 0;
        m_running = false;
        return remaining;
    }

    // From any thread; counted as pending until handled.
    void enqueue(const QList<Event>& events, bool atHead = false)
    {
        if (const std::shared_ptr<State> state = this->state())
            state->enqueue(events, atHead);
    }
    void enqueue(const Event& event, bool atHead = false) { enqueue(QList<Event>{event}, atHead); }

    // Adds `event` (at the head with `atHead`) once `delayMs` have passed on
    // the clock, unless the pipeline stops first: the delayed rebuild after
    // start-up. One at a time; its timer is made on the calling thread.
    void scheduleEvent(const Event& event, int delayMs, bool atHead = false)
    {
        const std::shared_ptr<State> state = this->state();
        if (!state)
            return;
        m_scheduled = m_clock->createTimer(Clock::TimerKind::SingleShot, nullptr,
                                           [weak = std::weak_ptr<State>(state), event, atHead] {
                                               if (auto live = weak.lock())
                                                   live->enqueue({event}, atHead);
                                           });
        m_scheduled->start(delayMs);
    }
    bool hasScheduledEvent() const { return m_scheduled && m_scheduled->isActive(); }
    // Cancels the delayed event; true when it had not been added yet.
    bool cancelScheduledEvent()
    {
        const bool waiting = hasScheduledEvent();
        m_scheduled.reset();
        return waiting;
    }

    // Events queued or being handled (the delayed one not among them).
    qint64 pendingCount() const
    {
        const std::shared_ptr<State> state = this->state();
        return state ? state->pending.load() : 0;
    }
    bool isIdle() const { return pendingCount() == 0; }
    // The events waiting, in queue order.
    QList<Event> pendingEvents() const
    {
        QList<Event> events;
        if (const std::shared_ptr<State> state = this->state()) {
            for (const std::optional<Event>& entry : state->queue.snapshot())
                if (entry)
                    events.append(*entry);
        }
        return events;
    }
    bool queueIsEmpty() const
    {
        const std::shared_ptr<State> state = this->state();
        return !state || state->queue.isEmpty();
    }

    // Holds the worker between two events, or lets it go on; stop still
    // ends it at once. A suspension lasts across a stop and a start.
    void suspend()
    {
        m_suspended = true;
        if (const std::shared_ptr<State> state = this->state()) {
            std::lock_guard lock(state->mutex);
            state->suspended = true;
        }
    }
    void resume()
    {
        m_suspended = false;
        if (const std::shared_ptr<State> state = this->state()) {
            {
                std::lock_guard lock(state->mutex);
                state->suspended = false;
            }
            state->condition.notify_all();
        }
    }
    // For idle work on the worker: time to give the worker back (work came,
    // the pipeline is suspended or stopping).
    bool shouldYield() const
    {
        const std::shared_ptr<State> state = this->state();
        if (!state)
            return true;
        if (!state->queue.isEmpty())
            return true;
        std::lock_guard lock(state->mutex);
        return state->suspended || state->stopping;
    }
    // For a handler on the worker: a stop is under way.
    bool isStopping() const
    {
        const std::shared_ptr<State> state = this->state();
        if (!state)
            return true;
        std::lock_guard lock(state->mutex);
        return state->stopping;
    }

private:
    // Shared with the save observer, the timers and the worker, so that none
    // of them can reach a pipeline that is gone.
    struct State
    {
        // An empty entry wakes the worker for a stop.
        OGQueue<std::optional<Event>> queue;
        std::atomic<qint64> pending{0};
        std::mutex mutex;
        std::condition_variable condition;
        bool suspended = false;
        bool stopping = false;
        // Ends a pause before another try: the pause's timer, a save bringing work, or the stop.
        bool woken = false;
        std::unique_ptr<Timer> pause;
        // Receiver pipelines: where the events go, and whether a delivery is on its way.
        QPointer<QObject> receiver;
        bool deliveryScheduled = false;

        void enqueue(const QList<Event>& events, bool atHead)
        {
            if (events.isEmpty())
                return;
            pending.fetch_add(events.size());
            if (atHead) {
                for (auto it = events.crbegin(); it != events.crend(); ++it)
                    queue.enqueueObject(*it, true);
            } else {
                QList<std::optional<Event>> entries;
                entries.reserve(events.size());
                for (const Event& event : events)
                    entries.append(event);
                queue.enqueueObjectsFromArray(entries);
            }
        }
        void wake()
        {
            {
                std::lock_guard lock(mutex);
                woken = true;
            }
            condition.notify_all();
        }
    };

    std::shared_ptr<State> state() const
    {
        std::lock_guard lock(m_stateMutex);
        return m_state;
    }
    void setState(std::shared_ptr<State> state)
    {
        std::lock_guard lock(m_stateMutex);
        m_state = std::move(state);
    }

    void observeSaves()
    {
        m_saveObserver = objectstore::ManagedObjectContext::addDidSaveObserver(
            [this, state = this->state()](const objectstore::SaveNotificationRef& save) { saved(*state, save); });
    }

    // On the saving thread; nothing may escape into it.
    void saved(State& state, const objectstore::SaveNotificationRef& save)
    {
        QList<Event> events;
        try {
            events = m_handler.eventsForSave(save);
        } catch (const std::exception& exception) {
            OGLog(m_category, "Ignored exception in %1: %2", m_name + QStringLiteral("::contextDidSave"),
                  exception.what());
            return;
        }
        if (events.isEmpty())
            return;
        state.enqueue(events, false);
        if (!state.receiver) {
            // A save after a refused write may find the way clear again.
            state.wake();
            return;
        }
        if (QThread::currentThread() == state.receiver->thread()) {
            drain(state);
            return;
        }
        std::lock_guard lock(state.mutex);
        if (state.deliveryScheduled)
            return;
        state.deliveryScheduled = true;
        QMetaObject::invokeMethod(
            state.receiver,
            [this, weak = std::weak_ptr<State>(this->state())] {
                // A delivery that arrives after the stop finds the work done.
                if (auto live = weak.lock(); live && live == this->state())
                    drain(*live);
            },
            Qt::QueuedConnection);
    }

    // Receiver pipelines, on the receiver's thread.
    void drain(State& state)
    {
        {
            std::lock_guard lock(state.mutex);
            state.deliveryScheduled = false;
        }
        QList<Event> events;
        for (std::optional<Event>& entry : state.queue.dequeueAllObjects())
            if (entry)
                events.append(std::move(*entry));
        if (events.isEmpty())
            return;
        guarded("handleEvents", [&] { m_handler.handleEvents(events); });
        state.pending.fetch_sub(events.size());
    }

    bool waitForWorker(int timeoutMs)
    {
        if (EventLoop::isMainThread())
            return OGMainThreadInvoker::waitForThread(m_thread.get(), timeoutMs);
        return m_thread->wait(QDeadlineTimer(timeoutMs));
    }

    template <typename Call> Outcome guarded(const char* hook, Call&& call)
    {
        try {
            if constexpr (std::is_void_v<decltype(call())>) {
                call();
                return Outcome::Done;
            } else {
                return call();
            }
        } catch (const std::exception& exception) {
            OGLog(m_category, "Ignored exception in %1: %2", m_name + QStringLiteral("::") + QLatin1String(hook),
                  exception.what());
        }
        return Outcome::Done;
    }

    // On the worker: false when a stop ended the pause.
    bool pause(State& state, std::chrono::milliseconds delay)
    {
        state.pause->start(delay.count());
        bool stopping;
        {
            std::unique_lock lock(state.mutex);
            state.condition.wait(lock, [&] { return state.woken || state.stopping; });
            stopping = state.stopping;
        }
        state.pause->stop();
        return !stopping;
    }

    void run(State& state)
    {
        guarded("workerWillStart", [&] { m_handler.workerWillStart(); });
        for (;;) {
            bool suspended;
            {
                std::lock_guard lock(state.mutex);
                suspended = state.suspended;
            }
            std::optional<std::optional<Event>> next;
            if (const auto idle = suspended ? std::nullopt : m_handler.idleWorkDelay()) {
                next = state.queue.dequeueObject(*idle);
                if (!next) {
                    guarded("performIdleWork", [&] { m_handler.performIdleWork(); });
                    continue;
                }
            } else {
                next = state.queue.dequeueObject();
            }
            if (!*next)
                break;
            Event event = std::move(**next);
            {
                std::unique_lock lock(state.mutex);
                if (state.stopping) {
                    // Left for the stop to hand back.
                    state.queue.enqueueObject(std::move(event), true);
                    break;
                }
                if (state.suspended) {
                    // Goes back where it was, so that a stop in the meantime hands it back.
                    state.queue.enqueueObject(std::move(event), true);
                    state.condition.wait(lock, [&] { return !state.suspended || state.stopping; });
                    continue;
                }
                // Should this event ask for another try, a save from now on
                // ends the pause: it may come after the way cleared.
                state.woken = false;
            }
            Outcome outcome = guarded("handleEvent", [&] { return m_handler.handleEvent(event); });
            if (outcome == Outcome::Stop) {
                state.queue.enqueueObject(std::move(event), true);
                break;
            }
            const bool drained = state.queue.isEmpty();
            if (guarded("eventDidEnd", [&] { return m_handler.eventDidEnd(event, drained); }) == Outcome::Retry)
                outcome = Outcome::Retry;
            state.pending.fetch_sub(1);
            if (outcome == Outcome::Retry && !pause(state, m_handler.retryDelay()))
                break;
        }
        guarded("workerDidFinish", [&] { m_handler.workerDidFinish(); });
    }

    Handler& m_handler;
    const QString m_name;
    const QLoggingCategory& m_category;
    std::shared_ptr<Clock> m_clock = Clock::system();
    mutable std::mutex m_stateMutex;
    std::shared_ptr<State> m_state;
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_running = false;
    std::atomic<bool> m_suspended = false;
    std::unique_ptr<Timer> m_scheduled;
    ObserverToken m_saveObserver;
};
