#pragma once

#include "platform/core/Error.h"

#include "platform/textindex/TextIndexQueryNode.h"

#include <QString>
#include <expected>
#include <memory>

// A query string of the search-kit syntax, parsed into a tree that
// TextIndexMatcher evaluates against the index.
//
// Syntax: words separated by spaces must all occur (any of them with the
// SpaceMeansOR option); "AND" or "&", "OR" or "|", "NOT" or "!" (unary),
// parentheses, and double-quoted phrases that must occur as written. A word
// matches anywhere inside the text, so "kamera" finds "Videokamera"; the
// wildcard "*" at either end of a word is therefore accepted and changes
// nothing. Operators are recognised in capitals only, so that the word "or"
// can be searched. Words and phrases of three or more characters go through
// the trigram index; shorter ones through the trigrams that contain them, or
// are tested as substrings of the texts of the documents the other terms
// left. Matching is case-insensitive (full Unicode case folding).
//
// A query being typed is taken as far as it goes: an unclosed quote or
// parenthesis ends at the end of the string and a trailing operator is
// dropped. A query with nothing to search for, an operator without a left
// operand or a stray ")" is an InvalidQuery error.
class TextIndexQuery
{
public:
    enum Option : quint32 {
        DefaultOptions = 0,
        // Accepted for compatibility: this index has no scores to turn off.
        NoRelevanceScores = 1,
        SpaceMeansOR = 2,
        // Treated like SpaceMeansOR: any word of the example text.
        FindSimilar = 4,
    };

    static std::expected<TextIndexQuery, Error> compile(const QString& queryString, quint32 options,
                                                        bool foldDiacritics);

    const QString& queryString() const { return m_queryString; }
    // Never null for a compiled query.
    const TextIndexQueryNode& root() const { return *m_root; }

private:
    QString m_queryString;
    std::shared_ptr<const TextIndexQueryNode> m_root;
};
