/*
 * Compares, splits, rewrites and shortens QString text, and derives titles and file names from it.
 * Splitting, testing and removal by character set walk the text through forEachCodePoint(), so a
 * surrogate pair is looked up and kept as one; trimming and collapsing of whitespace look at
 * single UTF-16 units. Collators and ICU transliterators are costly to make, so each thread builds
 * its own on first use and keeps them in thread_local storage, which needs no lock. The file name
 * functions build on each other: legalizedFilename() replaces characters, splits off the extension
 * and truncates what is left.
 */
#include "foundation/StringExtensions.h"

#include "foundation/CharacterSetExtensions.h"

#include <QCollator>
#include <QDir>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>

#include <unicode/utrans.h>

#include <map>
#include <memory>
#include <vector>

namespace {

// Calls `f(codePoint, position, length)` for each code point of `string`;
// a lone surrogate counts as one code point of one unit.
template <typename F> void forEachCodePoint(const QString& string, F&& f)
{
    const qsizetype size = string.size();
    for (qsizetype i = 0; i < size;) {
        const QChar unit = string.at(i);
        // The bound is tested before looking ahead, so a high surrogate at the very end falls to
        // the other branch and is passed on alone. The position and length let the callback slice
        // the original string: a letter followed by an emoji gives (0, 1) and then (1, 2).
        if (unit.isHighSurrogate() && i + 1 < size && string.at(i + 1).isLowSurrogate()) {
            f(QChar::surrogateToUcs4(unit, string.at(i + 1)), i, 2);
            i += 2;
        } else {
            f(char32_t(unit.unicode()), i, 1);
            ++i;
        }
    }
}

bool isWhitespace(char32_t c)
{
    return whitespaceAndNewlineCharacterSet().contains(c);
}

QString trimmedOfWhitespace(const QString& string)
{
    qsizetype begin = 0;
    qsizetype end = string.size();
    // In a string of nothing but whitespace begin runs up to end, the second loop never starts and
    // the result is empty.
    while (begin < end && isWhitespace(string.at(begin).unicode()))
        ++begin;
    while (end > begin && isWhitespace(string.at(end - 1).unicode()))
        --end;
    return string.mid(begin, end - begin);
}

// Gives one piece more than there are separators: "a,,b" split at "," becomes "a", "" and "b", and
// an empty string gives one empty piece.
QStringList componentsSeparatedBySet(const QString& string, const CharacterSet& set)
{
    QStringList pieces;
    qsizetype start = 0;
    forEachCodePoint(string, [&](char32_t c, qsizetype position, qsizetype length) {
        if (set.contains(c)) {
            pieces.append(string.mid(start, position - start));
            start = position + length;
        }
    });
    pieces.append(string.mid(start));
    return pieces;
}

// Lines without their terminators, as the platform counts lines: CR LF, LF,
// CR, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR each end one.
QStringList linesOf(const QString& string)
{
    QStringList lines;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < string.size()) {
        const char16_t c = string.at(i).unicode();
        if (c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029) {
            lines.append(string.mid(start, i - start));
            // CR LF is stepped over as a pair; taken singly it would add an empty line between the
            // two.
            i += (c == u'\r' && i + 1 < string.size() && string.at(i + 1) == u'\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    // The rest is appended even when empty, so the list has at least one entry.
    // titleSummaryString() relies on that when it takes the first line.
    lines.append(string.mid(start));
    return lines;
}

// Words as a spell checker counts them: segments between word boundaries
// that hold a letter or a digit.
int wordCount(const QString& string)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, string);
    int count = 0;
    qsizetype start = 0;
    // The finder starts at 0 and returns -1 once it has passed the end. Each segment [start, end)
    // counts at most once, at its first letter or digit: "Hi, you" breaks into "Hi", ",", a space
    // and "you", and counts 2.
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        for (qsizetype i = start; i < end; ++i) {
            if (string.at(i).isLetterOrNumber()) {
                ++count;
                break;
            }
        }
        start = end;
    }
    return count;
}

// The reference holds until the same thread calls again under a changed default locale, which
// replaces the collator. Callers therefore use it at once and do not keep it.
const QCollator& currentCollator()
{
    // QCollator must not be shared between threads; one per thread, rebuilt
    // when the locale changes. The "C" locale would switch the numeric
    // ordering off, so it sorts as English does.
    // Sorting asks for it at every comparison: telling the locale unchanged
    // compares two QLocale values, and builds no string.
    thread_local std::unique_ptr<QCollator> collator;
    thread_local QLocale requested;
    const QLocale locale;
    if (!collator || locale != requested) {
        requested = locale;
        collator = std::make_unique<QCollator>(
            locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale);
        collator->setCaseSensitivity(Qt::CaseInsensitive);
        collator->setNumericMode(true);
    }
    return *collator;
}

// Lets the unique_ptr close an ICU handle, so a cached transliterator is released when its thread
// ends.
struct TransliteratorCloser
{
    void operator()(UTransliterator* t) const { utrans_close(t); }
};
using Transliterator = std::unique_ptr<UTransliterator, TransliteratorCloser>;

// Opening a transliterator parses its rules; each thread keeps the ones it used.
UTransliterator* transliterator(const QString& transform, bool reverse)
{
    thread_local std::map<std::pair<QString, bool>, Transliterator> cache;
    // The direction is part of the key because the same identifier opened in reverse is a
    // different transliterator.
    const auto key = std::make_pair(transform, reverse);
    if (auto found = cache.find(key); found != cache.end())
        return found->second.get();
    UErrorCode status = U_ZERO_ERROR;
    Transliterator t(utrans_openU(reinterpret_cast<const UChar*>(transform.utf16()), int32_t(transform.size()),
                                  reverse ? UTRANS_REVERSE : UTRANS_FORWARD, nullptr, 0, nullptr, &status));
    // A failed open is not cached, so a bad identifier is tried again at each call.
    if (U_FAILURE(status) || !t)
        return nullptr;
    // The cache keeps ownership. Map entries do not move when others are added and none are
    // erased, so the pointer stays good until the thread ends; it must not be closed by the caller
    // or passed to another thread.
    return cache.emplace(key, std::move(t)).first->second.get();
}

} // namespace

QString stringWithCharacter(QChar character)
{
    return QString(character);
}

bool isCaseInsensitiveEqualToString(const QString& string, const QString& other)
{
    return string.compare(other, Qt::CaseInsensitive) == 0;
}

bool hasCaseInsensitivePrefix(const QString& string, const QString& prefix)
{
    // QString finds an empty prefix at the start of any string, so the emptiness test is what
    // makes it fail here; the suffix test below does likewise.
    return !prefix.isEmpty() && string.startsWith(prefix, Qt::CaseInsensitive);
}

bool hasCaseInsensitiveSuffix(const QString& string, const QString& suffix)
{
    return !suffix.isEmpty() && string.endsWith(suffix, Qt::CaseInsensitive);
}

int localizedCaseInsensitiveNumericCompare(const QString& string, const QString& other)
{
    return currentCollator().compare(string, other);
}

bool localizedCaseInsensitiveNumericLessThan(const QString& string, const QString& other)
{
    return localizedCaseInsensitiveNumericCompare(string, other) < 0;
}

// Compare only keys made under the same locale: after a locale change currentCollator() builds
// another collator, and older keys no longer fit the new ones.
QCollatorSortKey localizedCaseInsensitiveNumericSortKey(const QString& string)
{
    return currentCollator().sortKey(string);
}

bool isComposedEntirelyOfCharactersInSet(const QString& string, const CharacterSet& set)
{
    bool all = true;
    // The walk cannot stop early, but after the first miss the short circuit skips the set lookup.
    forEachCodePoint(string, [&](char32_t c, qsizetype, qsizetype) { all = all && set.contains(c); });
    return all;
}

bool looksLikeEmailAddress(const QString& string)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,4}")));
    return pattern.match(string.toUpper()).hasMatch();
}

bool matchesEntryPattern(const QString& string, const QString& pattern)
{
    // Equal lengths let the loop index both strings with one counter.
    if (string.size() != pattern.size())
        return false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar p = pattern.at(i);
        const QChar c = string.at(i);
        bool ok;
        // "$#-A" accepts "f7-a". The limit to ASCII in the letter case matters because some other
        // characters lower-case to an ASCII letter: the Kelvin sign (U+212A) becomes "k" and would
        // otherwise match "K".
        if (p == u'$')
            ok = hexLetterAndDigitsCharacterSet().contains(c);
        else if (p == u'#')
            ok = decimalDigitCharacterSet().contains(c);
        else if ((p >= u'A' && p <= u'Z') || (p >= u'a' && p <= u'z'))
            ok = c.toLower() == p.toLower() && c.unicode() < 0x80;
        else
            ok = c == p;
        if (!ok)
            return false;
    }
    return true;
}

QStringList componentsSeparatedByWhitespace(const QString& string)
{
    return componentsSeparatedBySet(string, whitespaceAndNewlineCharacterSet());
}

QStringList uniqueComponentsSeparatedByCharactersInSet(const QString& string, const CharacterSet& set,
                                                       bool caseSensitive)
{
    QStringList unique;
    QSet<QString> seen;
    for (const QString& piece : componentsSeparatedBySet(string, set)) {
        // Only the key is folded; the piece goes into the result as written. Ignoring case, "Tag
        // tag TAG" yields just "Tag".
        const QString key = caseSensitive ? piece : piece.toCaseFolded();
        if (!seen.contains(key)) {
            seen.insert(key);
            unique.append(piece);
        }
    }
    return unique;
}

// "a a  b" gives "a", "" and "b": the double space leaves an empty piece, which is kept once like
// the others.
QStringList uniqueComponentsSeparatedByWhitespace(const QString& string)
{
    return uniqueComponentsSeparatedByCharactersInSet(string, whitespaceAndNewlineCharacterSet(), true);
}

QStringList uniqueComponentsSeparatedByWhitespaceIgnoringCase(const QString& string)
{
    return uniqueComponentsSeparatedByCharactersInSet(string, whitespaceAndNewlineCharacterSet(), false);
}

QString stringByEscapingLikeWildcardCharacters(const QString& string)
{
    if (!string.contains(u'*') && !string.contains(u'?'))
        return string;
    QString escaped = string;
    // Neither replacement inserts a character that the other looks for, so their order does not
    // matter: "a*?" becomes "a\*\?".
    escaped.replace(QStringLiteral("*"), QStringLiteral("\\*"));
    escaped.replace(QStringLiteral("?"), QStringLiteral("\\?"));
    return escaped;
}

QString stringByCollapsingWhitespaceRunsWithOptions(const QString& string, unsigned options)
{
    bool hasWhitespace = false;
    // One whitespace character is enough to go on, even without a run, since a lone tab or newline
    // must also turn into a space.
    for (QChar c : string)
        hasWhitespace = hasWhitespace || isWhitespace(c.unicode());
    if (!hasWhitespace)
        return string;
    // Trimming has to come before collapsing, or a run at either end would already be a space in
    // the result. " a  b " gives "a b" with the option and " a b " without it.
    const QString source = (options & CollapseWhitespaceTrimEnds) ? trimmedOfWhitespace(string) : string;
    QString collapsed;
    collapsed.reserve(source.size());
    bool inRun = false;
    for (QChar c : source) {
        if (isWhitespace(c.unicode())) {
            // Only the first character of a run writes a space; inRun holds back the others until
            // something else is appended.
            if (!inRun)
                collapsed.append(u' ');
            inRun = true;
        } else {
            collapsed.append(c);
            inRun = false;
        }
    }
    return collapsed;
}

QString stringByCollapsingWhitespaceRuns(const QString& string)
{
    return stringByCollapsingWhitespaceRunsWithOptions(string, 0);
}

QString stringByRemovingCharactersInSet(const QString& string, const CharacterSet& set)
{
    QString kept;
    bool removed = false;
    forEachCodePoint(string, [&](char32_t c, qsizetype position, qsizetype length) {
        if (set.contains(c))
            removed = true;
        else
            kept.append(QStringView(string).mid(position, length));
    });
    // The copy is dropped when nothing was removed, so the caller gets the original with its
    // shared data.
    return removed ? kept : string;
}

std::optional<QString> stringByApplyingCFStringTransform(const QString& string, const QString& transform, bool reverse)
{
    // Works on a copy, so a failed transform leaves nothing half changed to hand back.
    QString copy = string;
    if (!applyCFStringTransform(copy, transform, reverse))
        return std::nullopt;
    return copy;
}

bool applyCFStringTransform(QString& string, const QString& transform, bool reverse)
{
    return applyCFStringTransform(string, transform, reverse, 0, string.size());
}

bool applyCFStringTransform(QString& string, const QString& transform, bool reverse, qsizetype position,
                            qsizetype length)
{
    if (position < 0 || length < 0 || position + length > string.size())
        return false;
    UTransliterator* t = transliterator(transform, reverse);
    if (!t)
        return false;
    // A transform may lengthen the text (transliteration to Latin does):
    // grow the buffer until ICU has room.
    int32_t capacity = int32_t(string.size() * 2 + 16);
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Each attempt starts from a fresh copy of the untouched string, because a pass that ran
        // out of room may already have written into the buffer. A text of 5 units starts with room
        // for 26, then at least 52, doubling or more each time for at most eight attempts.
        std::vector<UChar> buffer(static_cast<size_t>(capacity));
        std::copy(string.utf16(), string.utf16() + string.size(), buffer.begin());
        int32_t textLength = int32_t(string.size());
        int32_t limit = int32_t(position + length);
        UErrorCode status = U_ZERO_ERROR;
        // ICU works in place and updates textLength and limit. Text outside [position, limit) is
        // kept and serves as context for the transform.
        utrans_transUChars(t, buffer.data(), &textLength, capacity, int32_t(position), &limit, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            capacity = std::max(capacity * 2, textLength + 16);
            continue;
        }
        if (U_FAILURE(status))
            return false;
        // The caller's string is assigned only here, after success; every failing path leaves it
        // as it was.
        string = QString(reinterpret_cast<const QChar*>(buffer.data()), textLength);
        return true;
    }
    return false;
}

QString titleSummaryString(const QString& string)
{
    // Trimming first means the first line is empty only when the whole text is blank, in which
    // case the summary comes out empty too.
    const QString text = trimmedOfWhitespace(string);
    const QStringList lines = linesOf(text);
    const QString& firstLine = lines.first();
    if (firstLine.size() >= 24 && firstLine.size() <= 128)
        return firstLine;
    // A short line needs at least three words to stand as a title: "Buy milk today" does, while
    // "Groceries" is joined with the lines after it.
    if (firstLine.size() <= 23 && wordCount(firstLine) > 2)
        return firstLine;

    QString summary;
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        // Checked before a line is added, so the last line may carry the summary well past 128
        // units; the cut below deals with that.
        if (summary.size() > 127)
            break;
        if (!summary.isEmpty())
            summary.append(u' ');
        summary.append(line);
    }
    if (summary.size() <= 128)
        return summary;
    // Cuts at the last whitespace among the first 128 units, dropping that whitespace, so no word
    // is split and at most 127 units remain.
    for (qsizetype i = 127; i >= 0; --i) {
        if (isWhitespace(summary.at(i).unicode()))
            return summary.left(i);
    }
    // Reached when the first word alone fills 128 units. It is kept whole: a word of 150 units
    // followed by a space gives a title of 150, and text without any whitespace is returned uncut.
    for (qsizetype i = 128; i < summary.size(); ++i) {
        if (isWhitespace(summary.at(i).unicode()))
            return summary.left(i);
    }
    return summary;
}

QString pathExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // Covers both no dot (-1) and a leading dot (0). "archive.tar.gz" gives "gz", and "notes."
    // gives an empty extension.
    if (dot <= 0)
        return QString();
    return fileName.mid(dot + 1);
}

QString stringByDeletingPathExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot <= 0)
        return fileName;
    return fileName.left(dot);
}

QString stringByExpandingTildeInPath(const QString& path)
{
    if (path == u"~")
        return QDir::homePath();
    // Taking the path from index 1 keeps its slash. A form such as "~name/x" matches neither test
    // and is returned unchanged.
    if (path.startsWith(u"~/"))
        return QDir::homePath() + path.mid(1);
    return path;
}

QString stringByAbbreviatingWithTildeInPath(const QString& path)
{
    const QString home = QDir::homePath();
    if (home.isEmpty() || home == u"/")
        return path;
    if (path == home)
        return QStringLiteral("~");
    // The slash added to the home folder makes the match end at a folder boundary: with "/home/me"
    // as home, "/home/media/x" stays as it is.
    if (path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}

QString stringByTruncatingToUTF8Length(const QString& string, qsizetype maxBytes)
{
    if (string.toUtf8().size() <= maxBytes)
        return string;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    qsizetype bytes = 0;
    qsizetype cut = 0;
    qsizetype start = 0;
    // Clusters are added up while they fit, and cut marks the end of the last one that did. "aéb"
    // with a limit of 2 gives "a", since "é" takes two bytes and would make three; if the first
    // cluster is already too long, the result is empty.
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        bytes += QStringView(string).mid(start, end - start).toUtf8().size();
        if (bytes > maxBytes)
            break;
        cut = end;
        start = end;
    }
    return string.left(cut);
}

QString legalizedFilename(const QString& name)
{
    // The illegal characters go first: a control character takes up to four
    // bytes and its "-" one, so the length limit then keeps more of the name.
    static const CharacterSet illegal =
        CharacterSet::fromCharacters(QStringLiteral(":/")).unitedWith(controlCharacterSet());
    QString legal;
    legal.reserve(name.size());
    forEachCodePoint(name, [&](char32_t c, qsizetype position, qsizetype length) {
        if (illegal.contains(c))
            legal.append(u'-');
        else
            legal.append(QStringView(name).mid(position, length));
    });

    if (legal.toUtf8().size() <= MaximumFilenameUTF8Length)
        return legal;
    const QString extension = pathExtension(legal);
    const qsizetype extensionBytes = extension.toUtf8().size();
    // An extension that leaves no room for a name is no extension to keep.
    if (extension.isEmpty() || extensionBytes + 2 > MaximumFilenameUTF8Length)
        return stringByTruncatingToUTF8Length(legal, MaximumFilenameUTF8Length);
    // The dot and the extension are paid for first: "txt" leaves 255 - 1 - 3 = 251 bytes for the
    // base, and the joined name stays within 255. The test above guarantees a budget of at least
    // one byte.
    const QString base = stringByTruncatingToUTF8Length(stringByDeletingPathExtension(legal),
                                                        MaximumFilenameUTF8Length - 1 - extensionBytes);
    return base + u'.' + extension;
}
