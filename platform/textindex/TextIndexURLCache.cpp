/*
 * Keeps URLs in m_urls, indexed directly by document ID. resolve takes the mutex shared, so
 * lookups can run side by side, while store and forget take it exclusively because they change or
 * resize the table.
 */
#include "platform/textindex/TextIndexURLCache.h"

#include <mutex>

namespace {
// IDs are dense from 1; anything beyond this is left to the database rather
// than growing the table to match.
constexpr qint64 MaximumCachedID = 16 * 1024 * 1024;
} // namespace

void TextIndexURLCache::resolve(const QList<qint64>& documentIDs, QList<QString>& urls) const
{
    urls.resize(documentIDs.size());
    std::shared_lock lock(m_mutex);
    const auto count = qint64(m_urls.size());
    for (qsizetype i = 0; i < documentIDs.size(); ++i) {
        const qint64 id = documentIDs[i];
        // Zero, negative and too large IDs give a null string, as does a forgotten one.
        urls[i] = id > 0 && id < count ? m_urls[size_t(id)] : QString();
    }
}

void TextIndexURLCache::store(const QList<std::pair<qint64, QString>>& entries)
{
    std::unique_lock lock(m_mutex);
    for (const auto& [documentID, url] : entries) {
        if (documentID <= 0 || documentID > MaximumCachedID)
            continue;
        // Index documentID must exist, hence the + 1; with 100 entries, storing ID 100 makes 151.
        if (qint64(m_urls.size()) <= documentID)
            m_urls.resize(size_t(documentID) + 1 + m_urls.size() / 2);
        m_urls[size_t(documentID)] = url;
    }
}

void TextIndexURLCache::forget(qint64 documentID)
{
    std::unique_lock lock(m_mutex);
    if (documentID > 0 && documentID < qint64(m_urls.size()))
        m_urls[size_t(documentID)] = QString();
}
