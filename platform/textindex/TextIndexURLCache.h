#pragma once

#include "platform/textindex/TextIndexDocumentTable.h"

#include <QString>

// Document URLs by document ID, filled as searches meet them. A search turns
// thousands of IDs into URLs per keystroke; from here that is a copy of a
// shared string instead of a B-tree look-up and a UTF-8 conversion.
class TextIndexURLCache : public TextIndexDocumentTable<QString>
{
public:
    // The URL of each ID, or a null string where none is cached.
    void resolve(const QList<qint64>& documentIDs, QList<QString>& urls) const
    {
        urls.resize(documentIDs.size());
        read(documentIDs, [&](qsizetype i, const QString& url) { urls[i] = url; });
    }
};
