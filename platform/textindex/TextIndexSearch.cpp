#include "platform/textindex/TextIndexSearch.h"

#include "platform/textindex/TextIndexConnection.h"
#include "platform/textindex/TextIndexError.h"
#include "platform/textindex/TextIndexMatcher.h"
#include "platform/textindex/TextIndexReaderPool.h"
#include "platform/textindex/TextIndexURLCache.h"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace {
// Virtual machine steps between two looks at the cancel flag: frequent
// enough to stop within microseconds, rare enough to cost nothing measurable.
constexpr int ProgressInterval = 1000;

// URLs of documents whose IDs lie this close together (on average) are read
// by one pass over their range rather than one look-up each.
constexpr qint64 DenseRangeFactor = 4;

// Matching goes range of document IDs by range: a first range of one block
// of the trigrams' documents, larger ones while they take little time.
constexpr qint64 FirstRangeDocuments = 4096;
constexpr qint64 SmallestRangeDocuments = 512;
constexpr qint64 LargestRangeDocuments = qint64(1) << 24;
constexpr auto QuickRange = std::chrono::milliseconds(8);
constexpr auto SlowRange = std::chrono::milliseconds(30);

Error cancelledError()
{
    return TextIndexError::make(TextIndexError::Cancelled, QStringLiteral("The search was cancelled."));
}
} // namespace

TextIndexSearch::TextIndexSearch(TextIndexQuery query, std::shared_ptr<TextIndexReaderPool> pool,
                                 std::shared_ptr<TextIndexURLCache> urls,
                                 std::unique_ptr<TextIndexConnection> connection)
    : m_query(std::move(query)), m_pool(std::move(pool)), m_urls(std::move(urls)), m_connection(std::move(connection))
{
    sqlite3_progress_handler(m_connection->handle(), ProgressInterval, &TextIndexSearch::progress, this);
}

TextIndexSearch::~TextIndexSearch()
{
    finish();
}

int TextIndexSearch::progress(void* search)
{
    return static_cast<TextIndexSearch*>(search)->m_cancelled.load(std::memory_order_relaxed) ? 1 : 0;
}

void TextIndexSearch::cancel()
{
    m_cancelled.store(true, std::memory_order_relaxed);
}

void TextIndexSearch::finish()
{
    m_done = true;
    m_matches = {};
    m_matcher.reset();
    if (!m_connection)
        return;
    // Before ending the transaction: a cancelled search would interrupt that too.
    sqlite3_progress_handler(m_connection->handle(), 0, nullptr, nullptr);
    // Ends the read transaction, so that the snapshot does not hold back checkpoints.
    if (!sqlite3_get_autocommit(m_connection->handle()))
        m_connection->exec("ROLLBACK");
    m_pool->release(std::move(m_connection));
}

std::expected<TextIndexSearch::Batch, Error> TextIndexSearch::findMatches(int maxCount,
                                                                          std::chrono::nanoseconds maxTime)
{
    return nextMatches(maxCount, maxTime, true);
}

std::expected<TextIndexSearch::Batch, Error> TextIndexSearch::findMatchingDocumentIDs(int maxCount,
                                                                                      std::chrono::nanoseconds maxTime)
{
    return nextMatches(maxCount, maxTime, false);
}

std::expected<TextIndexSearch::Batch, Error> TextIndexSearch::documentURLs(const QList<qint64>& documentIDs)
{
    if (isCancelled()) {
        finish();
        return std::unexpected(cancelledError());
    }
    if (!m_connection) {
        // Finished: URLs never change, a fresh reader answers the same.
        auto reader = m_pool->acquire();
        if (!reader)
            return std::unexpected(reader.error());
        m_connection = std::move(*reader);
    }
    Batch batch;
    batch.documentIDs = documentIDs;
    // The caller keeps what it makes of these by ID: the shared cache would only hold them twice.
    if (auto resolved = resolveURLs(batch, false); !resolved)
        return std::unexpected(resolved.error());
    return batch;
}

std::expected<TextIndexSearch::Batch, Error>
TextIndexSearch::nextMatches(int maxCount, std::chrono::nanoseconds maxTime, bool withURLs)
{
    if (isCancelled()) {
        finish();
        return std::unexpected(cancelledError());
    }
    Batch batch;
    if (m_done || maxCount <= 0) {
        batch.more = !m_done;
        return batch;
    }
    // The time runs from the call.
    const bool timed = maxTime != std::chrono::nanoseconds::max();
    const auto deadline =
        timed ? std::chrono::steady_clock::now() + maxTime : std::chrono::steady_clock::time_point::max();
    if (!m_matcher) {
        // One snapshot for the whole search: every look-up of the matcher
        // and every URL of later batches.
        if (auto begun = m_connection->exec("BEGIN"); !begun) {
            finish();
            return std::unexpected(begun.error());
        }
        m_matcher = std::make_unique<TextIndexMatcher>(*m_connection, m_cancelled);
        auto largest = m_matcher->largestDocumentID();
        if (!largest) {
            const Error failure = isCancelled() ? cancelledError() : largest.error();
            finish();
            return std::unexpected(failure);
        }
        m_largestID = *largest;
        m_rangeSize = FirstRangeDocuments;
    }
    // Ranges until the batch is full, the time is up (with at least a
    // match, or everything done) or the documents run out.
    while (m_matches.size() - m_next < size_t(maxCount)) {
        if (m_next == m_matches.size() ? false : std::chrono::steady_clock::now() >= deadline)
            break;
        auto more = matchNextRange();
        if (!more) {
            const Error failure = isCancelled() ? cancelledError() : more.error();
            finish();
            return std::unexpected(failure);
        }
        if (!*more)
            break;
    }
    const size_t end = std::min(m_matches.size(), m_next + size_t(maxCount));
    // IDs cost nothing to hand out; URLs are read for each, within the time.
    if (!timed || !withURLs) {
        batch.documentIDs = QList<qint64>(m_matches.begin() + qsizetype(m_next), m_matches.begin() + qsizetype(end));
        m_next = end;
    }
    while (m_next < end) {
        batch.documentIDs.append(m_matches[m_next++]);
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    // What was handed out goes once it is most of what is kept.
    if (m_next > 4096 && m_next * 2 > m_matches.size()) {
        m_matches.erase(m_matches.begin(), m_matches.begin() + qsizetype(m_next));
        m_next = 0;
    }
    if (withURLs) {
        if (auto resolved = resolveURLs(batch, true); !resolved) {
            finish();
            return std::unexpected(resolved.error());
        }
    }
    batch.more = m_next < m_matches.size() || m_nextID <= m_largestID;
    if (!batch.more) {
        if (withURLs) {
            finish();
        } else {
            m_done = true;
            m_matches = {};
            m_matcher.reset();
        }
    }
    return batch;
}

std::expected<bool, Error> TextIndexSearch::matchNextRange()
{
    if (m_nextID > m_largestID)
        return false;
    const qint64 first = m_nextID;
    const qint64 last = std::min(m_largestID, first + m_rangeSize - 1);
    const auto started = std::chrono::steady_clock::now();
    auto found = m_matcher->matchRange(m_query.root(), first, last);
    if (!found)
        return std::unexpected(found.error());
    m_matches.insert(m_matches.end(), found->begin(), found->end());
    m_matchCount += qsizetype(found->size());
    m_nextID = last + 1;
    // Quick ranges (the index answered, or few texts) grow; slow ones
    // (every text tested) shrink, so that a batch never waits long.
    const auto took = std::chrono::steady_clock::now() - started;
    if (took < QuickRange)
        m_rangeSize = std::min(m_rangeSize * 2, LargestRangeDocuments);
    else if (took > SlowRange)
        m_rangeSize = std::max(m_rangeSize / 2, SmallestRangeDocuments);
    return true;
}

std::expected<void, Error> TextIndexSearch::resolveURLs(Batch& batch, bool cached)
{
    if (cached)
        m_urls->resolve(batch.documentIDs, batch.documentURLs);
    else
        batch.documentURLs.resize(batch.documentIDs.size());
    // The positions still without a URL, by ascending ID.
    std::vector<std::pair<qint64, qsizetype>> missing;
    for (qsizetype i = 0; i < batch.documentIDs.size(); ++i) {
        if (batch.documentURLs[i].isNull())
            missing.emplace_back(batch.documentIDs[i], i);
    }
    if (missing.empty())
        return {};
    std::sort(missing.begin(), missing.end());

    QList<std::pair<qint64, QString>> found;
    found.reserve(qsizetype(missing.size()));
    const auto take = [&](sqlite3_stmt* statement, int column, qsizetype position) {
        const QString url = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                              sqlite3_column_bytes(statement, column));
        batch.documentURLs[position] = url;
        found.append({batch.documentIDs[position], url});
    };
    int rc = SQLITE_DONE;
    const qint64 span = missing.back().first - missing.front().first + 1;
    if (span <= qint64(missing.size()) * DenseRangeFactor) {
        // Dense, as the documents of a common word are: one pass over the
        // range reads each row for a fraction of what a look-up costs.
        auto scan = m_connection->statement(QStringLiteral("SELECT id, uri FROM documents WHERE id BETWEEN ?1 AND ?2"));
        if (!scan)
            return std::unexpected(scan.error());
        sqlite3_bind_int64(*scan, 1, missing.front().first);
        sqlite3_bind_int64(*scan, 2, missing.back().first);
        size_t next = 0;
        while (next < missing.size() && (rc = sqlite3_step(*scan)) == SQLITE_ROW) {
            const qint64 id = sqlite3_column_int64(*scan, 0);
            while (next < missing.size() && missing[next].first < id)
                ++next;
            if (next < missing.size() && missing[next].first == id)
                take(*scan, 1, missing[next++].second);
        }
        if (rc == SQLITE_ROW)
            rc = SQLITE_DONE;
        sqlite3_reset(*scan);
    } else {
        auto lookUp = m_connection->statement(QStringLiteral("SELECT uri FROM documents WHERE id = ?1"));
        if (!lookUp)
            return std::unexpected(lookUp.error());
        for (const auto& [id, position] : missing) {
            sqlite3_bind_int64(*lookUp, 1, id);
            rc = sqlite3_step(*lookUp);
            if (rc == SQLITE_ROW)
                take(*lookUp, 0, position);
            sqlite3_reset(*lookUp);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                break;
            rc = SQLITE_DONE;
        }
    }
    if (rc != SQLITE_DONE)
        return std::unexpected(m_connection->error(rc));
    if (cached)
        m_urls->store(found);
    // A match without its document: never written so, but not worth failing over.
    if (found.size() < qsizetype(missing.size())) {
        for (qsizetype i = batch.documentIDs.size() - 1; i >= 0; --i) {
            if (batch.documentURLs[i].isNull()) {
                batch.documentIDs.removeAt(i);
                batch.documentURLs.removeAt(i);
            }
        }
    }
    return {};
}
