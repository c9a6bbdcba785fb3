#pragma once

#include "platform/core/ObserverToken.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

// Observers that any thread may add, end and notify. Notifying calls them on
// the notifying thread, in the order they were added, with no lock held, so
// a callback may add, end and notify freely: one ended during a notification
// is not called afterwards, one added is called from the next notification
// on. Each observation lives as long as the ObserverToken add() returns.
// `Key` is what notifyMatching() selects observers by.
template <typename Signature, typename Key = std::monostate> class ObserverList;

template <typename Key, typename... Args> class ObserverList<void(Args...), Key>
{
public:
    using Callback = std::function<void(Args...)>;

    ObserverList() = default;
    ~ObserverList() { clear(); }
    ObserverList(const ObserverList&) = delete;
    ObserverList& operator=(const ObserverList&) = delete;

    ObserverToken add(Callback callback, Key key = {})
    {
        auto entry = std::make_shared<Entry>(std::move(key), std::move(callback));
        {
            std::lock_guard lock(m_state->mutex);
            m_state->entries.push_back(entry);
        }
        // A token may outlive the list (held by something that goes after it).
        std::weak_ptr<State> weakState = m_state;
        const Entry* raw = entry.get();
        return ObserverToken(std::move(entry), [weakState, raw] {
            if (const auto state = weakState.lock())
                state->remove(raw);
        });
    }

    void notify(Args... args)
    {
        notifyMatching([](const Key&) { return true; }, std::forward<Args>(args)...);
    }

    template <typename Matches> void notifyMatching(const Matches& matches, Args... args)
    {
        std::vector<std::shared_ptr<Entry>> targets;
        {
            std::lock_guard lock(m_state->mutex);
            for (const auto& entry : m_state->entries) {
                if (matches(entry->key))
                    targets.push_back(entry);
            }
        }
        for (const auto& entry : targets)
            entry->invoke([&] { entry->callback(args...); });
    }

    // Ends every observation, waiting for calls in progress on other threads;
    // their tokens then observe nothing.
    void clear()
    {
        std::vector<std::shared_ptr<Entry>> entries;
        {
            std::lock_guard lock(m_state->mutex);
            entries.swap(m_state->entries);
        }
        for (const auto& entry : entries)
            entry->end();
    }

    bool isEmpty() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->entries.empty();
    }

private:
    struct Entry : ObserverSlot
    {
        Entry(Key k, Callback c) : key(std::move(k)), callback(std::move(c)) {}
        void releaseCallback() override
        {
            Callback released;
            std::swap(released, callback);
        }
        const Key key;
        Callback callback;
    };

    struct State
    {
        std::mutex mutex;
        std::vector<std::shared_ptr<Entry>> entries;

        void remove(const Entry* entry)
        {
            std::shared_ptr<Entry> removed; // let go of outside the lock
            std::lock_guard lock(mutex);
            const auto it = std::find_if(entries.begin(), entries.end(),
                                         [entry](const std::shared_ptr<Entry>& e) { return e.get() == entry; });
            if (it != entries.end()) {
                removed = std::move(*it);
                entries.erase(it);
            }
        }
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
};
