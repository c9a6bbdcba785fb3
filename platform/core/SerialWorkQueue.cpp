/*
 * Runs posted calls one after another on a thread of the queue's own, and lets an owner withdraw
 * its calls. Work becomes a queued event on a context object living in that thread. One post mutex
 * orders posting against shutdown, so an accepted sync() is always answered. Guarded work shares a
 * state block with its owner, which end() uses to refuse later calls and wait out a running one.
 */
#include "platform/core/SerialWorkQueue.h"

#include "platform/core/OGException.h"

#include <QMetaObject>

// ---- WorkOwner

WorkOwner::WorkOwner() : m_state(std::make_shared<State>()) {}

WorkOwner::~WorkOwner()
{
    end();
}

void WorkOwner::end()
{
    std::unique_lock lock(m_state->mutex);
    m_state->ended = true;
    // A call that ends its own owner cannot wait for itself.
    if (m_state->running > 0 && m_state->runner == std::this_thread::get_id())
        return;
    m_state->idle.wait(lock, [this] { return m_state->running == 0; });
}

bool WorkOwner::isEnded() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->ended;
}

std::function<void()> WorkOwner::guard(std::function<void()> work) const
{
    // The closure holds the state, not the owner, so it can still find out that it has ended after
    // the owner is destroyed.
    return [state = m_state, work = std::move(work)] {
        {
            std::lock_guard lock(state->mutex);
            if (state->ended)
                return;
            ++state->running;
            state->runner = std::this_thread::get_id();
        }
        // A destructor does the countdown, so end() is woken even when the work leaves by an
        // exception.
        struct Done
        {
            State& state;
            ~Done()
            {
                {
                    std::lock_guard lock(state.mutex);
                    --state.running;
                    state.runner = {};
                }
                state.idle.notify_all();
            }
        } done{*state};
        work();
    };
}

// ---- SerialWorkQueue

SerialWorkQueue::SerialWorkQueue(const QString& label) : m_label(label)
{
    m_thread.setObjectName(label);
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

SerialWorkQueue::~SerialWorkQueue()
{
    shutdown();
    // Safe only after shutdown() has waited for the thread, as no event can then be using the
    // object.
    delete m_context;
}

void SerialWorkQueue::async(std::function<void()> work)
{
    // Posted under the lock that shutdown() takes, so that every call that
    // got in stands before the thread's last event.
    std::lock_guard lock(m_postMutex);
    if (m_stopping.load())
        return;
    QMetaObject::invokeMethod(
        m_context,
        [this, work = std::move(work)] {
            // Checked again when the event runs: with three calls posted and shutdown() arriving
            // during the first, the second and third do nothing.
            if (!m_stopping.load())
                work();
        },
        Qt::QueuedConnection);
}

void SerialWorkQueue::async(const WorkOwner& owner, std::function<void()> work)
{
    async(owner.guard(std::move(work)));
}

bool SerialWorkQueue::sync(const std::function<void()>& work)
{
    // Waiting here for an event on this same thread would never end, so nested calls run directly,
    // even once stopping has begun.
    if (isCurrent()) {
        work();
        return true;
    }
    struct Wait
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool ran = false;
    };
    // Shared, because the worker may still be releasing the mutex when the caller returns. The
    // work itself can go by reference, since the caller stays until it is finished.
    auto wait = std::make_shared<Wait>();
    {
        std::lock_guard lock(m_postMutex);
        if (m_stopping.load())
            return false;
        QMetaObject::invokeMethod(
            m_context,
            [this, wait, &work] {
                const bool run = !m_stopping.load();
                if (run)
                    work();
                std::lock_guard lock(wait->mutex);
                wait->ran = run;
                wait->finished = true;
                wait->done.notify_all();
            },
            Qt::QueuedConnection);
    }
    std::unique_lock lock(wait->mutex);
    wait->done.wait(lock, [&] { return wait->finished; });
    return wait->ran;
}

void SerialWorkQueue::shutdown()
{
    if (isCurrent())
        throw OGException(OGException::InternalInconsistencyException,
                          QStringLiteral("The queue \"%1\" cannot shut itself down.").arg(m_label));
    {
        std::lock_guard lock(m_postMutex);
        // Only the first call posts the quit; later ones just wait for the thread.
        if (!m_stopping.exchange(true)) {
            // The last event: what was posted before it is skipped (and a
            // waiting sync() hears so), the running call finishes.
            QMetaObject::invokeMethod(
                m_context, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
        }
    }
    m_thread.wait();
}
