#pragma once

#include <QList>
#include <QtGlobal>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

// Values kept by document ID for the life of one index file, shared by
// searches on any thread. An ID is never given to another document and a
// document never changes its URL, so what is made of a document once stays
// true: nothing needs invalidating but the documents that go. `T` is null
// (isNull()) where nothing is kept.
template <typename T> class TextIndexDocumentTable
{
public:
    // Calls `visit(position, value)` for each ID under one lock, with a null
    // value where nothing is kept.
    template <typename Visit> void read(const QList<qint64>& documentIDs, const Visit& visit) const
    {
        static const T none;
        std::shared_lock lock(m_mutex);
        const auto count = qint64(m_values.size());
        for (qsizetype i = 0; i < documentIDs.size(); ++i) {
            const qint64 id = documentIDs[i];
            visit(i, id > 0 && id < count ? m_values[size_t(id)] : none);
        }
    }

    void store(const QList<std::pair<qint64, T>>& entries)
    {
        std::unique_lock lock(m_mutex);
        for (const auto& [documentID, value] : entries) {
            // IDs are dense from 1; beyond this the table is not grown to match.
            if (documentID <= 0 || documentID > MaximumID)
                continue;
            if (qint64(m_values.size()) <= documentID)
                m_values.resize(size_t(documentID) + 1 + m_values.size() / 2);
            m_values[size_t(documentID)] = value;
        }
    }

    void forget(qint64 documentID)
    {
        std::unique_lock lock(m_mutex);
        if (documentID > 0 && documentID < qint64(m_values.size()))
            m_values[size_t(documentID)] = T();
    }

private:
    static constexpr qint64 MaximumID = 16 * 1024 * 1024;

    mutable std::shared_mutex m_mutex;
    std::vector<T> m_values;
};
