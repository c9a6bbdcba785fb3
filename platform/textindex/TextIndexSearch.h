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
class TextIndexMatcher;
class TextIndexReaderPool;
class TextIndexURLCache;

// One running search of a text index, made by TextIndex::createSearch().
// It reads one snapshot of the index, taken at its first findMatches():
// documents added later, or not yet flushed, are not among its results.
//
// Matches are worked out range of document IDs by range (TextIndexMatcher)
// as the calls ask for them, in ascending order of ID, so that the first
// come back before the last are known: a search that must test every text
// hands out its first matches after a few thousand texts. The ranges grow
// while they are quick. findMatches() is called on one thread at a time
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
    // found when the limit passes (checked between ranges and between
    // matches) with `more` set, at least one match while any is left; a
    // range under way is stopped only by cancel().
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
    // How many matches the search has found so far (all of them once a
    // batch came back without `more`).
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
    // Works out one range after another; null before the first call.
    std::unique_ptr<TextIndexMatcher> m_matcher;
    qint64 m_nextID = 1;
    qint64 m_largestID = 0;
    qint64 m_rangeSize = 0;
    bool m_done = false;
    // Worked out but not yet handed out from m_next on.
    std::vector<qint64> m_matches;
    size_t m_next = 0;
    qsizetype m_matchCount = 0;
    // Works out the next range; false with nothing left.
    std::expected<bool, Error> matchNextRange();
};
