#pragma once

#include "store/search/OGSearchIndexQuery.h"

#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QObject>
#include <QSet>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class OGManagedSearchIndex;
class SerialWorkQueue;

// A search of a managed search index that runs on a thread of its own, so that
// the thread that asks (the search field's, the main thread) never waits
// for it. Matches come back in batches on the asking thread's event loop,
// then the completion. cancel() stops it: from then on neither handler is
// called, and the running search ends within a fraction of a millisecond.
// Destroying the operation cancels it and waits for its thread to let go.
//
// Two forms: with handlers, batches of SearchBatchSize matches; or, for
// search as you type, without handlers and with the signals matchesFound()
// and finished(), batches handed over as the search finds them: the first
// as soon as there is any (a search that must test every text finds its
// first matches in its first few thousand documents), then at least every
// deliveryInterval(). Both forms emit the signals, and either can be given
// the other's pace with setDeliveryInterval().
class OGSearchIndexQueryOperation : public QObject
{
    Q_OBJECT

public:
    using BatchHandler = std::function<void(const QSet<objectstore::ManagedObjectID>& batch)>;
    // No error: every match has been handed over.
    using CompletionHandler = std::function<void(const std::optional<Error>& error)>;

    OGSearchIndexQueryOperation(std::shared_ptr<OGManagedSearchIndex> index, OGSearchIndexQuery query,
                                BatchHandler batchHandler, CompletionHandler completionHandler,
                                QObject* parent = nullptr);
    // The batch form: results through the signals, every 50 ms at most apart.
    OGSearchIndexQueryOperation(std::shared_ptr<OGManagedSearchIndex> index, OGSearchIndexQuery query,
                                QObject* parent = nullptr);
    ~OGSearchIndexQueryOperation() override;

    // Zero: batches of SearchBatchSize (the handlers' form). Otherwise a
    // batch is handed over once this long has passed since the last one
    // (or the search began) and it holds anything. Set before start().
    void setDeliveryInterval(std::chrono::milliseconds interval) { m_deliveryInterval = interval; }
    std::chrono::milliseconds deliveryInterval() const { return m_deliveryInterval; }
    // Every match handed over so far, on the asking thread.
    const QSet<objectstore::ManagedObjectID>& matchesSoFar() const { return m_matchesSoFar; }

    // Starts the search; call once, on the thread that is to receive the results.
    void start();
    void cancel();
    bool isCancelled() const;
    bool isFinished() const { return m_finished; }
    // The search's thread is through with it: what it handed over is at
    // this thread's event loop, in order, or has been delivered (a test's
    // sign that nothing more is on its way).
    bool hasEndedOnItsThread() const;

signals:
    // New matches, never one twice; matchesSoFar() already holds them.
    void matchesFound(const QSet<objectstore::ManagedObjectID>& batch);
    // After the last batch. No error: every match has been handed over.
    void finished(const std::optional<Error>& error);

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::shared_ptr<OGManagedSearchIndex> m_index;
    OGSearchIndexQuery m_query;
    BatchHandler m_batchHandler;
    CompletionHandler m_completionHandler;
    std::chrono::milliseconds m_deliveryInterval{0};
    QSet<objectstore::ManagedObjectID> m_matchesSoFar;
    bool m_started = false;
    bool m_finished = false;
    // The search's thread; last, so that it is joined before the rest goes.
    std::unique_ptr<SerialWorkQueue> m_queue;
};
