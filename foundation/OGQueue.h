#pragma once

#include <QList>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

// The blocking first-in-first-out queue through which the main thread hands
// events to a worker thread. Producers on any thread add at the tail, or at
// the head for an event that must overtake the waiting ones (terminate); the
// consumer waits in dequeueObject(). There is no closed state: a consumer
// stops on an event it recognises.
//
// Only the queue's own mutex is ever held inside these operations, and never
// while calling out, so the queue cannot take part in a lock-order cycle.
template <typename T> class OGQueue
{
public:
    OGQueue() = default;
    OGQueue(const OGQueue&) = delete;
    OGQueue& operator=(const OGQueue&) = delete;

    void enqueueObject(T object, bool atHead = false)
    {
        {
            std::lock_guard lock(m_mutex);
            if (atHead)
                m_queue.push_front(std::move(object));
            else
                m_queue.push_back(std::move(object));
        }
        m_notEmpty.notify_one();
    }

    // Appends in order; an empty list changes nothing and wakes nobody.
    void enqueueObjectsFromArray(const QList<T>& objects)
    {
        if (objects.isEmpty())
            return;
        {
            std::lock_guard lock(m_mutex);
            m_queue.insert(m_queue.end(), objects.cbegin(), objects.cend());
        }
        // Several objects may serve several waiting consumers.
        m_notEmpty.notify_all();
    }

    // Waits, with no time limit, until an object is there; removes and returns the head.
    T dequeueObject()
    {
        std::unique_lock lock(m_mutex);
        m_notEmpty.wait(lock, [this] { return !m_queue.empty(); });
        return takeHead();
    }

    // The same, giving up after `timeout`.
    template <typename Rep, typename Period> std::optional<T> dequeueObject(std::chrono::duration<Rep, Period> timeout)
    {
        std::unique_lock lock(m_mutex);
        if (!m_notEmpty.wait_for(lock, timeout, [this] { return !m_queue.empty(); }))
            return std::nullopt;
        return takeHead();
    }

    // Removes and returns everything in queue order, without waiting.
    QList<T> dequeueAllObjects()
    {
        std::lock_guard lock(m_mutex);
        QList<T> all;
        all.reserve(qsizetype(m_queue.size()));
        for (T& object : m_queue)
            all.append(std::move(object));
        m_queue.clear();
        return all;
    }

    // The contents in queue order, leaving them in place.
    QList<T> snapshot() const
    {
        std::lock_guard lock(m_mutex);
        return QList<T>(m_queue.cbegin(), m_queue.cend());
    }

    qsizetype count() const
    {
        std::lock_guard lock(m_mutex);
        return qsizetype(m_queue.size());
    }

    bool isEmpty() const { return count() == 0; }

private:
    T takeHead()
    {
        T object = std::move(m_queue.front());
        m_queue.pop_front();
        return object;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_notEmpty;
    std::deque<T> m_queue;
};
