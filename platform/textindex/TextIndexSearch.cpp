#include "platform/textindex/TextIndexSearch.h"

#include "platform/textindex/TextIndexConnection.h"
#include "platform/textindex/TextIndexError.h"
#include "platform/textindex/TextIndexReaderPool.h"
#include "platform/textindex/TextIndexURLCache.h"

#include <sqlite3.h>

namespace {
// Virtual machine steps between two looks at the cancel flag: frequent
// enough to stop within microseconds, rare enough to cost nothing measurable.
constexpr int ProgressInterval = 1000;

Error cancelledError()
{
    return TextIndexError::make(TextIndexError::Cancelled, QStringLiteral("The search was cancelled."));
}
} // namespace

TextIndexSearch::TextIndexSearch(TextIndexQuery query, std::shared_ptr<TextIndexReaderPool> pool,
                                 std::shared_ptr<TextIndexURLCache> urls,
                                 std::unique_ptr<TextIndexConnection> connection, sqlite3_stmt* statement)
    : m_query(std::move(query))
    , m_pool(std::move(pool))
    , m_urls(std::move(urls))
    , m_connection(std::move(connection))
    , m_statement(statement)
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
    if (!m_connection)
        return;
    // Ends the read transaction, so that the snapshot does not hold back checkpoints.
    if (m_statement) {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    sqlite3_progress_handler(m_connection->handle(), 0, nullptr, nullptr);
    m_statement = nullptr;
    m_pool->release(std::move(m_connection));
}

std::expected<TextIndexSearch::Batch, Error> TextIndexSearch::findMatches(int maxCount, std::chrono::nanoseconds maxTime)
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
    const bool timed = maxTime != std::chrono::nanoseconds::max();
    const auto deadline = timed ? std::chrono::steady_clock::now() + maxTime : std::chrono::steady_clock::time_point::max();
    batch.documentIDs.reserve(std::min(maxCount, 1024));
    while (batch.documentIDs.size() < maxCount) {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW) {
            batch.documentIDs.append(sqlite3_column_int64(m_statement, 0));
            if (timed && std::chrono::steady_clock::now() >= deadline)
                break;
            continue;
        }
        if (rc == SQLITE_DONE) {
            // Done with the statement before looking URLs up: an idle
            // statement may be evicted from the connection's cache meanwhile.
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
            m_statement = nullptr;
            auto resolved = resolveURLs(batch);
            finish();
            if (!resolved)
                return std::unexpected(resolved.error());
            batch.more = false;
            return batch;
        }
        const bool interrupted = (rc & 0xff) == SQLITE_INTERRUPT;
        Error failure = interrupted && isCancelled() ? cancelledError() : m_connection->error(rc);
        finish();
        return std::unexpected(failure);
    }
    if (auto resolved = resolveURLs(batch); !resolved) {
        finish();
        return std::unexpected(resolved.error());
    }
    batch.more = true;
    return batch;
}

std::expected<void, Error> TextIndexSearch::resolveURLs(Batch& batch)
{
    m_urls->resolve(batch.documentIDs, batch.documentURLs);
    bool lost = false;
    for (qsizetype i = 0; i < batch.documentIDs.size(); ++i) {
        if (!batch.documentURLs[i].isNull())
            continue;
        auto lookUp = m_connection->statement(QStringLiteral("SELECT uri FROM documents WHERE id = ?1"));
        if (!lookUp)
            return std::unexpected(lookUp.error());
        sqlite3_bind_int64(*lookUp, 1, batch.documentIDs[i]);
        const int rc = sqlite3_step(*lookUp);
        if (rc == SQLITE_ROW) {
            const QString url = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(*lookUp, 0)),
                                                  sqlite3_column_bytes(*lookUp, 0));
            m_urls->store(batch.documentIDs[i], url);
            batch.documentURLs[i] = url;
        } else if (rc == SQLITE_DONE) {
            lost = true; // text without its document: never written so, but not worth failing over
        } else {
            const Error failure = m_connection->error(rc);
            sqlite3_reset(*lookUp);
            return std::unexpected(failure);
        }
        sqlite3_reset(*lookUp);
    }
    if (lost) {
        for (qsizetype i = batch.documentIDs.size() - 1; i >= 0; --i) {
            if (batch.documentURLs[i].isNull()) {
                batch.documentIDs.removeAt(i);
                batch.documentURLs.removeAt(i);
            }
        }
    }
    return {};
}
