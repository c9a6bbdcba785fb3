/*
 * Builds a query from a ready string or a list of words; empty input gives nullopt instead of a
 * query with nothing to search for.
 */
#include "store/search/OGSearchIndexQuery.h"

std::optional<OGSearchIndexQuery> OGSearchIndexQuery::queryWithQueryString(const QString& queryString, quint32 options)
{
    if (queryString.isEmpty())
        return std::nullopt;
    return OGSearchIndexQuery(queryString, options);
}

std::optional<OGSearchIndexQuery> OGSearchIndexQuery::queryWithPartialWordsFromArray(const QStringList& words,
                                                                                     quint32 options)
{
    if (words.isEmpty())
        return std::nullopt;
    QString queryString;
    // The words "ab" and "cd" give "*ab* *cd* ".
    for (const QString& word : words)
        queryString += QStringLiteral("*%1* ").arg(word);
    return OGSearchIndexQuery(queryString, options);
}
