#include "store/search/OGSearchIndexQueryOperation.h"

#include "store/search/OGManagedSearchIndex.h"

#include "platform/core/EventLoop.h"
#include "platform/core/OGException.h"
#include "platform/core/SerialWorkQueue.h"
#include "platform/textindex/TextIndexSearch.h"

#include <QPointer>
#include <atomic>
#include <mutex>

struct OGSearchIndexQueryOperation::State
{
    std::atomic<bool> cancelled{false};
    // The pool thread has let go of the search.
    std::atomic<bool> ended{false};
    std::mutex mutex;
    std::shared_ptr<TextIndexSearch> search;

    void cancel()
    {
        cancelled.store(true);
        std::lock_guard lock(mutex);
        if (search)
            search->cancel();
    }
};

OGSearchIndexQueryOperation::OGSearchIndexQueryOperation(std::shared_ptr<OGManagedSearchIndex> index,
                                                         OGSearchIndexQuery query, BatchHandler batchHandler,
                                                         CompletionHandler completionHandler, QObject* parent)
    : QObject(parent), m_state(std::make_shared<State>()), m_index(std::move(index)), m_query(std::move(query)),
      m_batchHandler(std::move(batchHandler)), m_completionHandler(std::move(completionHandler))
{
}

OGSearchIndexQueryOperation::OGSearchIndexQueryOperation(std::shared_ptr<OGManagedSearchIndex> index,
                                                         OGSearchIndexQuery query, QObject* parent)
    : OGSearchIndexQueryOperation(std::move(index), std::move(query), {}, {}, parent)
{
    m_deliveryInterval = std::chrono::milliseconds(50);
}

OGSearchIndexQueryOperation::~OGSearchIndexQueryOperation()
{
    m_state->cancel();
    // The search hands its batches to this object's thread through this
    // object: it has to be over before the object goes. Cancelled, it ends
    // at once.
    m_queue.reset();
}

bool OGSearchIndexQueryOperation::isCancelled() const
{
    return m_state->cancelled.load();
}

bool OGSearchIndexQueryOperation::hasEndedOnItsThread() const
{
    return m_state->ended.load();
}

void OGSearchIndexQueryOperation::cancel()
{
    m_state->cancel();
}

void OGSearchIndexQueryOperation::start()
{
    if (m_started)
        throw OGException(OGException::InternalInconsistencyException,
                          QStringLiteral("A search index query operation runs only once."));
    m_started = true;
    std::shared_ptr<State> state = m_state;
    std::shared_ptr<OGManagedSearchIndex> index = m_index;
    const OGSearchIndexQuery query = m_query;
    QPointer<OGSearchIndexQueryOperation> self(this);
    const std::chrono::milliseconds interval = m_deliveryInterval;

    // Handlers run on this object's thread, and only while it lives and is not
    // cancelled. The search's thread never touches the object itself, and it
    // is over before the object goes (the destructor joins it).
    const bool onMainThread = EventLoop::isMainThread();
    QObject* receiver = this;
    const auto deliver = [state, self, onMainThread, receiver](std::function<void(OGSearchIndexQueryOperation&)> call) {
        if (state->cancelled.load())
            return;
        auto run = [state, self, call = std::move(call)] {
            if (self && !state->cancelled.load())
                call(*self);
        };
        if (onMainThread)
            EventLoop::postToMainThread(std::move(run));
        else
            EventLoop::postToThreadOf(receiver, std::move(run));
    };

    // A thread of its own: a search of several words runs one operation per
    // word, side by side.
    m_queue = std::make_unique<SerialWorkQueue>(QStringLiteral("com.orlenwick.varnoth.search-query"));
    m_queue->async([state, index, query, deliver, interval] {
        std::optional<Error> failure;
        if (!index) {
            failure = Error::withDescription(OGManagedSearchIndex::OSStatusErrorDomain,
                                             OGManagedSearchIndex::CannotCreateSearchError,
                                             QStringLiteral("There is no search index to search."));
        } else if (!state->cancelled.load()) {
            try {
                auto done = index->executeQuery(
                    query,
                    [&](QSet<objectstore::ManagedObjectID> batch) {
                        deliver([batch = std::move(batch)](OGSearchIndexQueryOperation& operation) {
                            operation.m_matchesSoFar.unite(batch);
                            if (operation.m_batchHandler)
                                operation.m_batchHandler(batch);
                            // The handler may have cancelled: the signal is part of the same delivery.
                            if (!operation.isCancelled())
                                emit operation.matchesFound(batch);
                        });
                    },
                    [&](std::shared_ptr<TextIndexSearch> search) {
                        std::lock_guard lock(state->mutex);
                        state->search = std::move(search);
                        if (state->cancelled.load())
                            state->search->cancel();
                    },
                    interval);
                if (!done)
                    failure = done.error();
            } catch (const OGException& exception) {
                // The index was closed under the search: report it, never raise across threads.
                failure = Error::withDescription(OGManagedSearchIndex::OSStatusErrorDomain,
                                                 OGManagedSearchIndex::CannotCreateSearchError, exception.reason());
            } catch (const std::exception& exception) {
                failure = Error::withDescription(OGManagedSearchIndex::OSStatusErrorDomain,
                                                 OGManagedSearchIndex::CannotCreateSearchError,
                                                 QString::fromUtf8(exception.what()));
            }
        }
        {
            std::lock_guard lock(state->mutex);
            state->search.reset();
        }
        deliver([failure](OGSearchIndexQueryOperation& operation) {
            operation.m_finished = true;
            if (operation.m_completionHandler)
                operation.m_completionHandler(failure);
            if (!operation.isCancelled())
                emit operation.finished(failure);
        });
        state->ended.store(true);
    });
}
