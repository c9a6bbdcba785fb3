#pragma once

#include <QList>
#include <QString>
#include <shared_mutex>
#include <vector>

// Document URLs by document ID, filled as searches meet them. An ID is never
// given to another document and a document never changes its URL, so an
// entry, once made, stays true: nothing needs invalidating. A search turns
// thousands of IDs into URLs per keystroke; from here that is a copy of a
// shared string instead of a B-tree look-up and a UTF-8 conversion.
class TextIndexURLCache
{
public:
    // The URL of each ID, or a null string where none is cached.
    void resolve(const QList<qint64>& documentIDs, QList<QString>& urls) const;
    void store(const QList<std::pair<qint64, QString>>& entries);
    void forget(qint64 documentID);

private:
    mutable std::shared_mutex m_mutex;
    std::vector<QString> m_urls; // indexed by document ID
};
