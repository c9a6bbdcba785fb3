/*
 * Finds a string inside a text and accepts an occurrence by the characters on either side of it.
 * The search from a selection picks one or two stretches of the text and hands them to the ranged
 * search, which repeats a plain search over an ever smaller range until an occurrence passes the
 * match type. Neighbours are read from the full text, so the edge of a search range does not count
 * as the edge of a word. Positions and lengths count UTF-16 units.
 */
#include "appkit/text/TextFinderStringExtensions.h"

#include <QStringView>
#include <algorithm>

namespace {

// Marks count, so a combining accent after a letter keeps the word going. Punctuation does not,
// and the underscore is punctuation: in "foo_bar" the "bar" begins a word.
bool isWordCharacter(char32_t character)
{
    const QChar::Category category = QChar::category(character);
    switch (category) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
        return true;
    default:
        return false;
    }
}

// The code point that ends just before `index`, reading a surrogate pair whole.
char32_t codePointBefore(const QString& string, int index)
{
    // Needs an index of at least 1; occurrenceBeginsWord settles the string's start before calling
    // this.
    const QChar last = string.at(index - 1);
    if (last.isLowSurrogate() && index >= 2 && string.at(index - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(string.at(index - 2), last);
    return last.unicode();
}

char32_t codePointAt(const QString& string, int index)
{
    const QChar first = string.at(index);
    if (first.isHighSurrogate() && index + 1 < string.size() && string.at(index + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(first, string.at(index + 1));
    // A surrogate without its partner is returned as it is; its category is no word category, so
    // it ends a word.
    return first.unicode();
}

// One plain search of `target` in `range`, without regard to words.
std::optional<TextRange> rangeOfString(const QString& string, const QString& target, unsigned options,
                                       const TextRange& range)
{
    // The length test also ends findString's loop, once the shrunken range can no longer hold the
    // target.
    if (target.isEmpty() || range.length < target.size())
        return std::nullopt;
    const Qt::CaseSensitivity sensitivity =
        (options & OGTextFinderCaseInsensitiveSearch) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QStringView window = QStringView(string).mid(range.location, range.length);
    const qsizetype found = (options & OGTextFinderBackwardsSearch) ? window.lastIndexOf(target, -1, sensitivity)
                                                                    : window.indexOf(target, 0, sensitivity);
    if (found < 0)
        return std::nullopt;
    // The position found counts from the window's start, so the range's location is added back.
    return TextRange{range.location + int(found), int(target.size())};
}

// The part of `range` that lies inside the string.
TextRange clamped(const QString& string, const TextRange& range)
{
    // The end is clamped to no less than the start, so the length cannot turn negative: over 3
    // characters, {-2, 5} becomes {0, 3} and {9, 2} becomes {3, 0}.
    const int start = std::clamp(range.location, 0, int(string.size()));
    const int end = std::clamp(range.end(), start, int(string.size()));
    return {start, end - start};
}

} // namespace

bool occurrenceBeginsWord(const QString& string, const TextRange& range)
{
    return range.location <= 0 || !isWordCharacter(codePointBefore(string, range.location));
}

bool occurrenceEndsWord(const QString& string, const TextRange& range)
{
    return range.end() >= string.size() || !isWordCharacter(codePointAt(string, range.end()));
}

bool occurrenceMatches(const QString& string, const TextRange& range, int matchType)
{
    switch (matchType) {
    case OGTextFinderMatchContains:
        return true;
    case OGTextFinderMatchStartsWith:
        return occurrenceBeginsWord(string, range);
    case OGTextFinderMatchEndsWith:
        return occurrenceEndsWord(string, range);
    case OGTextFinderMatchWholeWord:
        return occurrenceBeginsWord(string, range) && occurrenceEndsWord(string, range);
    default:
        return false;
    }
}

std::optional<TextRange> findString(const QString& string, const QString& target, unsigned options, int matchType,
                                    const TextRange& searchRange)
{
    TextRange range = clamped(string, searchRange);
    const bool backwards = options & OGTextFinderBackwardsSearch;
    // Whole word "cat" in "concatenate cat": the hit at 3 follows an "n" and is rejected, the
    // range {0, 15} becomes {4, 11}, and the hit at 12 passes.
    for (;;) {
        const std::optional<TextRange> found = rangeOfString(string, target, options, range);
        if (!found || occurrenceMatches(string, *found, matchType))
            return found;
        // Search on past the rejected occurrence, one character beyond its
        // start (or before its end), so that overlapping occurrences are
        // still seen. Shrinking the range by a single character per attempt
        // finds the same rejected occurrence again and again, which costs
        // quadratic time on long texts full of near misses.
        if (backwards)
            range = {range.location, found->end() - 1 - range.location};
        else
            range = {found->location + 1, range.end() - (found->location + 1)};
    }
}

std::optional<TextRange> findString(const QString& string, const QString& target, unsigned options, int matchType)
{
    return findString(string, target, options, matchType, TextRange{0, int(string.size())});
}

std::optional<TextRange> findString(const QString& string, const QString& target, unsigned options, int matchType,
                                    bool wrap, const TextRange& selectedRange)
{
    const TextRange selection = clamped(string, selectedRange);
    const int total = int(string.size());
    const bool backwards = options & OGTextFinderBackwardsSearch;
    const TextRange first =
        backwards ? TextRange{0, selection.location} : TextRange{selection.end(), total - selection.end()};
    std::optional<TextRange> found = findString(string, target, options, matchType, first);
    if (found || !wrap)
        return found;
    // The rest takes in the selection itself, so a lone occurrence that is selected turns up again
    // here. With "cat" selected in the text "cat", the first stretch is {3, 0} and the rest {0,
    // 3}, which finds the selection.
    const TextRange rest =
        backwards ? TextRange{selection.location, total - selection.location} : TextRange{0, selection.end()};
    found = findString(string, target, options, matchType, rest);
    if (found && *found == selection)
        return std::nullopt;
    return found;
}
