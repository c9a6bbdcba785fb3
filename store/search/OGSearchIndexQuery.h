#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// One full-text query of a managed search index: a query string in the
// index's syntax (see TextIndexQuery: words that must all occur, AND, OR,
// NOT, parentheses, quoted phrases; any word matches inside longer words)
// and search options.
class OGSearchIndexQuery
{
public:
    // The option that turns relevance scores off; every search adds it.
    static constexpr quint32 NoRelevanceScoresOption = 1;

    // Nothing for an empty query string.
    static std::optional<OGSearchIndexQuery> queryWithQueryString(const QString& queryString, quint32 options = 0);
    // Each word to be matched as part of a word: "*word* " for each, in
    // order. Nothing for an empty list.
    static std::optional<OGSearchIndexQuery> queryWithPartialWordsFromArray(const QStringList& words,
                                                                            quint32 options = 0);

    const QString& queryString() const { return m_queryString; }
    quint32 options() const { return m_options; }

private:
    OGSearchIndexQuery(QString queryString, quint32 options) : m_queryString(std::move(queryString)), m_options(options)
    {
    }

    QString m_queryString;
    quint32 m_options = 0;
};
