#pragma once

#include "platform/richtext/TextRange.h"

#include <QString>
#include <optional>

// How an occurrence of the find string must sit among the words around it.
// The values are bit flags, so that a find target can list the ones it
// supports in one mask.
enum OGTextFinderMatchType : int {
    OGTextFinderMatchContains = 1,
    OGTextFinderMatchStartsWith = 2,
    OGTextFinderMatchEndsWith = 4,
    OGTextFinderMatchWholeWord = 8,
    OGTextFinderAllMatchTypes = 15,
};

// Options of a search.
enum OGTextFinderSearchOption : unsigned {
    OGTextFinderCaseInsensitiveSearch = 1,
    OGTextFinderBackwardsSearch = 4,
};

// Whether the occurrence at `range` of `string` begins (ends) a word: it does
// at the string's edge or when the neighbouring character is no letter, mark
// or digit. Neighbours are read from the whole string.
bool occurrenceBeginsWord(const QString& string, const TextRange& range);
bool occurrenceEndsWord(const QString& string, const TextRange& range);
// Whether an occurrence passes `matchType`; a value that is no match type
// never passes.
bool occurrenceMatches(const QString& string, const TextRange& range, int matchType);

// The first (last, when searching backwards) occurrence of `target` inside
// `searchRange` of `string` that passes `matchType`; nullopt when there is
// none. An empty target is found nowhere.
std::optional<TextRange> findString(const QString& string, const QString& target, unsigned options, int matchType,
                                    const TextRange& searchRange);
// The same over the whole string.
std::optional<TextRange> findString(const QString& string, const QString& target, unsigned options, int matchType);
// Searches on from a selection: forward from its end, backwards from its
// start; with `wrap`, the rest of the string after that. Finding the selection
// itself again while wrapping counts as nothing found, so that a lone
// occurrence does not look like a second one.
std::optional<TextRange> findString(const QString& string, const QString& target, unsigned options, int matchType,
                                    bool wrap, const TextRange& selectedRange);
