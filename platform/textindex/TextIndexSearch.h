#pragma once

#include "platform/core/Error.h"
#include "platform/textindex/TextIndexQuery.h"

#include <QList>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <vector>

class TextIndexConnection;
class TextIndexReaderPool;
class TextIndexURLCache;

// One running search of a text index, made by TextIndex::createSearch().
// It reads one snapshot of the index, taken at its first findMatches():
// documents added later, or not yet flushed, are not among its results.
//
// The first findMatches() works out every match (TextIndexMatcher); later
// calls hand them out. findMatches() is called on one thread at a time
// (normally a worker thread); cancel() may be called from any thread at any
// moment and stops a findMatches() that is running within a fraction of a
// millisecond.
class TextIndexSearch
{
public:
    struct Batch
    {
        // In ascending order of ID; the URL at the same position belongs to the ID.
        QList<qint64> documentIDs;
        QStringList documentURLs;
        // False once the search has returned its last match.
        bool more = false;
    };

    ~TextIndexSearch();
    TextIndexSearch(const TextIndexSearch&) = delete;
    TextIndexSearch& operator=(const TextIndexSearch&) = delete;

    // Up to `maxCount` further matches. With a time limit, returns what it
    // found when the limit passes (checked between matches) with `more` set;
    // the first call works out every match before it hands out any, and that
    // part is stopped only by cancel().
    // A cancelled search answers the Cancelled error, now and on every later call.
    std::expected<Batch, Error> findMatches(int maxCount,
                                            std::chrono::nanoseconds maxTime = std::chrono::nanoseconds::max());
    // The same without the URLs (documentURLs stays empty), for a caller
    // that keeps what it made of earlier URLs by document ID: a URL costs
    // more to hand out than an ID. The search keeps its snapshot for
    // documentURLs() until it is destroyed.
    std::expected<Batch, Error>
    findMatchingDocumentIDs(int maxCount, std::chrono::nanoseconds maxTime = std::chrono::nanoseconds::max());
    // The documents of the IDs with their URLs, read from this search's
    // snapshot; IDs that name no document are left out.
    std::expected<Batch, Error> documentURLs(const QList<qint64>& documentIDs);
    // How many matches the search found in all, once findMatches() or
    // findMatchingDocumentIDs() has answered (0 before).
    qsizetype matchCount() const { return m_matchCount; }
    void cancel();
    bool isCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

    const TextIndexQuery& query() const { return m_query; }

private:
    friend class TextIndex;
    TextIndexSearch(TextIndexQuery query, std::shared_ptr<TextIndexReaderPool> pool,
                    std::shared_ptr<TextIndexURLCache> urls, std::unique_ptr<TextIndexConnection> connection);
    static int progress(void* search);
    std::expected<Batch, Error> nextMatches(int maxCount, std::chrono::nanoseconds maxTime, bool withURLs);
    void finish();
    // Fills in the URLs of the batch's IDs from this search's snapshot, and
    // when `cached` from the shared cache first, keeping what it read there.
    std::expected<void, Error> resolveURLs(Batch& batch, bool cached);

    TextIndexQuery m_query;
    std::shared_ptr<TextIndexReaderPool> m_pool;
    std::shared_ptr<TextIndexURLCache> m_urls;
    std::unique_ptr<TextIndexConnection> m_connection;
    std::atomic<bool> m_cancelled{false};
    bool m_matched = false;
    bool m_done = false;
    // Worked out at the first findMatches(), handed out from m_next on.
    std::vector<qint64> m_matches;
    size_t m_next = 0;
    qsizetype m_matchCount = 0;
};
