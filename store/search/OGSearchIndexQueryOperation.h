#pragma once

#include "store/search/OGSearchIndexQuery.h"

#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QObject>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

class OGManagedSearchIndex;

// A search of a managed search index that runs on a pool thread, so that
// the thread that asks (the search field's, the main thread) never waits
// for it. Matches come back in batches on the asking thread's event loop,
// then the completion. cancel() stops it: from then on neither handler is
// called, and the running search ends within a fraction of a millisecond.
// Destroying the operation cancels it.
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
    ~OGSearchIndexQueryOperation() override;

    // Starts the search; call once, on the thread that is to receive the results.
    void start();
    void cancel();
    bool isCancelled() const;
    bool isFinished() const { return m_finished; }

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::shared_ptr<OGManagedSearchIndex> m_index;
    OGSearchIndexQuery m_query;
    BatchHandler m_batchHandler;
    CompletionHandler m_completionHandler;
    bool m_started = false;
    bool m_finished = false;
};
