#pragma once

#include "foundation/CharacterSet.h"

#include <QCollatorSortKey>
#include <QString>
#include <QStringList>
#include <optional>

// Text operations the whole application shares. Lengths and positions count
// UTF-16 units, as QString does. "Whitespace" always means
// whitespaceAndNewlineCharacterSet() (CharacterSetExtensions.h).
// Everything here is free of side effects and safe on any thread.

// A one-character string.
QString stringWithCharacter(QChar character);

bool isCaseInsensitiveEqualToString(const QString& string, const QString& other);
// An empty prefix or suffix never matches.
bool hasCaseInsensitivePrefix(const QString& string, const QString& prefix);
bool hasCaseInsensitiveSuffix(const QString& string, const QString& suffix);

// The sort order of every list of names: case-insensitive, runs of digits by
// their numeric value ("Tag 2" before "tag 10"), in the user's locale.
// Negative, zero or positive, like QString::compare.
int localizedCaseInsensitiveNumericCompare(const QString& string, const QString& other);
// The same as a less-than, for std::sort.
bool localizedCaseInsensitiveNumericLessThan(const QString& string, const QString& other);
// The same order as a key, for sorting many strings: each is collated once
// instead of at every comparison.
QCollatorSortKey localizedCaseInsensitiveNumericSortKey(const QString& string);

// True for the empty string.
bool isComposedEntirelyOfCharactersInSet(const QString& string, const CharacterSet& set);

// The sync sign-up's test: the upper-cased text matches, as a whole,
// "[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,4}".
bool looksLikeEmailAddress(const QString& string);

// Compares with a pattern of the same length: "$" takes a hexadecimal digit,
// "#" a decimal digit, an ASCII letter the same letter in either case, and
// any other character itself.
bool matchesEntryPattern(const QString& string, const QString& pattern);

// The pieces between whitespace characters; two separators in a row give an
// empty piece.
QStringList componentsSeparatedByWhitespace(const QString& string);
// The pieces between characters of `set`, each distinct piece once, in order
// of first occurrence. Ignoring case, the first spelling met is kept. An
// empty piece counts as a piece.
QStringList uniqueComponentsSeparatedByCharactersInSet(const QString& string, const CharacterSet& set,
                                                       bool caseSensitive);
QStringList uniqueComponentsSeparatedByWhitespace(const QString& string);
QStringList uniqueComponentsSeparatedByWhitespaceIgnoringCase(const QString& string);

// The rewriting operations hand back the string itself (sharing its data)
// when there is nothing to change.

// "*" and "?" preceded by a backslash, so that a LIKE predicate takes them literally.
QString stringByEscapingLikeWildcardCharacters(const QString& string);

enum CollapseWhitespaceOption : unsigned {
    // Trim whitespace from both ends before collapsing the runs.
    CollapseWhitespaceTrimEnds = 1,
};
// Every run of whitespace becomes one space; with CollapseWhitespaceTrimEnds
// the ends are trimmed first, without it a run at either end also becomes one space.
QString stringByCollapsingWhitespaceRunsWithOptions(const QString& string, unsigned options);
QString stringByCollapsingWhitespaceRuns(const QString& string);

QString stringByRemovingCharactersInSet(const QString& string, const CharacterSet& set);

// ICU transliterator identifiers. Every caller strips diacritics.
inline const QString StringTransformStripDiacritics = QStringLiteral("NFD; [:Nonspacing Mark:] Remove; NFC");
// The string transformed by the ICU transform `transform` (any ICU
// transliterator identifier), in reverse when `reverse` is set; nothing when
// the transform cannot be made or fails.
std::optional<QString> stringByApplyingCFStringTransform(const QString& string, const QString& transform, bool reverse);
// The same in place, over the whole string or the units [position, position + length).
bool applyCFStringTransform(QString& string, const QString& transform, bool reverse);
bool applyCFStringTransform(QString& string, const QString& transform, bool reverse, qsizetype position,
                            qsizetype length);

// The name a new note takes from its text: its first line when that reads
// as a title, else its lines joined and cut near 128 characters.
QString titleSummaryString(const QString& string);

// The part of a file name after its last ".", empty when there is none (a
// leading dot, as in ".hidden", starts no extension).
QString pathExtension(const QString& fileName);
// The file name without "." and its extension.
QString stringByDeletingPathExtension(const QString& fileName);

// "~" and "~/..." with the home folder written out, and the reverse.
QString stringByExpandingTildeInPath(const QString& path);
QString stringByAbbreviatingWithTildeInPath(const QString& path);

// The longest prefix of `string` that takes at most `maxBytes` bytes in
// UTF-8 and ends on a whole character (grapheme cluster), so a cut never
// splits a character or separates a letter from its accents.
QString stringByTruncatingToUTF8Length(const QString& string, qsizetype maxBytes);

// Linux limits a file name to 255 bytes.
inline constexpr qsizetype MaximumFilenameUTF8Length = 255;

// A name usable as a file name: ":" "/" and control characters (Cc, Cf)
// become "-", and a name longer than 255 UTF-8 bytes is cut on whole
// characters, keeping its extension.
QString legalizedFilename(const QString& name);
