/*
 * Turns a query tree into an ascending list of document IDs by mixing index lookups with direct
 * searches of the stored texts. Control enters through match or matchRange, which set the range,
 * walk the tree through evaluate and subtract the retired documents from the result. The `within`
 * pointer carries the documents still in question down the tree; null means the whole current
 * range. Index answers cover every document and are kept across ranges, so restrict cuts them down
 * before use. The set operations rely on ascending IDs throughout.
 */
#include "platform/textindex/TextIndexMatcher.h"

#include "platform/textindex/TextIndexConnection.h"
#include "platform/textindex/TextIndexError.h"
#include "platform/textindex/TextIndexPostings.h"
#include "platform/textindex/TextIndexTrigramDocuments.h"
#include "platform/textindex/TextIndexVocabulary.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

namespace {

constexpr qsizetype TrigramLength = 3;

// A term is tested against the texts of the documents still in question
// rather than looked up when they are no more than these: a trigram's
// documents are one read, a longer word may stand for thousands of words,
// and a short one for hundreds of trigrams.
constexpr size_t TextsBeforeTrigram = 64;
constexpr size_t TextsBeforeWords = 512;
constexpr size_t TextsBeforeShortPart = 2048;

// Looking a word's postings up costs about as much as testing two texts.
constexpr qint64 UnmarkedDocumentsPerWord = 2;
constexpr size_t WordsPerCall = 64;

using Documents = TextIndexMatcher::Documents;

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. "né" is the
// bytes 6E C3 A9: the first two are counted, A9 is not, which gives 2.
qsizetype characterCount(const QByteArray& utf8)
{
    qsizetype count = 0;
    for (char c : utf8)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

bool contains(std::string_view text, const QByteArray& part)
{
    return text.find(std::string_view(part.constData(), size_t(part.size()))) != std::string_view::npos;
}

// The view points into SQLite's own memory and holds only until the statement is stepped or reset,
// so callers use it up within the same row. A NULL column gives an empty view.
std::string_view columnText(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return {text ? text : "", size_t(sqlite3_column_bytes(statement, column))};
}

// Makes a full-text string literal by doubling the quotes inside: a"b becomes "a""b". Without
// that, a quote in a word would end the string early and the rest would be read as query syntax.
QByteArray quoted(const QByteArray& text)
{
    QByteArray out = "\"";
    for (char c : text) {
        out.append(c);
        if (c == '"')
            out.append('"');
    }
    out.append('"');
    return out;
}

// Like the two functions after it, walks both lists side by side, which needs both in ascending
// order and gives an ascending result.
Documents intersection(const Documents& a, const Documents& b)
{
    Documents out;
    out.reserve(std::min(a.size(), b.size()));
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

Documents difference(const Documents& a, const Documents& b)
{
    Documents out;
    out.reserve(a.size());
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

Documents unite(const Documents& a, const Documents& b)
{
    Documents out;
    out.reserve(a.size() + b.size());
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

// The children of an AND split into those that must match and those that
// must not, a chain of NOTs resolved.
struct Split
{
    std::vector<const TextIndexQueryNode*> positive;
    std::vector<const TextIndexQueryNode*> negated;
};

Split split(const TextIndexQueryNode& node)
{
    Split result;
    for (const TextIndexQueryNode& child : node.children) {
        const TextIndexQueryNode* inner = &child;
        bool negated = false;
        // Each NOT flips the sign: NOT NOT a ends up among the positive ones, NOT a and NOT NOT
        // NOT a among the negated. A NOT is taken to have at least one child.
        while (inner->kind == TextIndexQueryNode::Not) {
            negated = !negated;
            inner = &inner->children.front();
        }
        (negated ? result.negated : result.positive).push_back(inner);
    }
    return result;
}

std::string key(char kind, const QByteArray& text)
{
    std::string out(1, kind);
    out.append(text.constData(), size_t(text.size()));
    return out;
}

} // namespace

Error TextIndexMatcher::cancelledError() const
{
    return TextIndexError::make(TextIndexError::Cancelled, QStringLiteral("The search was cancelled."));
}

// Runs the whole ID space as a single range. An empty index has a largest ID of 0 and ends here
// with no matches.
std::expected<Documents, Error> TextIndexMatcher::match(const TextIndexQueryNode& root)
{
    auto largest = largestDocumentID();
    if (!largest)
        return std::unexpected(largest.error());
    if (*largest <= 0)
        return Documents();
    return matchRange(root, 1, *largest);
}

std::expected<Documents, Error> TextIndexMatcher::matchRange(const TextIndexQueryNode& root, qint64 first, qint64 last)
{
    // The range must be set before evaluation, because restrict, candidates and the text scans
    // read it from these members. The cached document list belongs to the previous range and goes
    // with it; the index answers, the retired IDs and the largest ID stay valid.
    m_first = first;
    m_last = last;
    m_rangeDocuments.reset();
    auto found = evaluate(root, nullptr);
    if (!found)
        return found;
    // Postings of retired documents are still in the index (almost never any).
    if (!m_retired) {
        auto retired = integers(QStringLiteral("SELECT id FROM retired ORDER BY id"));
        if (!retired)
            return std::unexpected(retired.error());
        m_retired = std::move(*retired);
    }
    if (m_retired->empty())
        return found;
    // Subtracted once from the final result rather than at each step, so results inside the tree
    // may still contain retired IDs.
    return difference(*found, *m_retired);
}

std::expected<Documents, Error> TextIndexMatcher::evaluate(const TextIndexQueryNode& node, const Documents* within)
{
    if (isCancelled())
        return std::unexpected(cancelledError());
    switch (node.kind) {
    case TextIndexQueryNode::Text:
        if (node.phrase)
            return evaluatePhrase(node.text.toUtf8(), within);
        return evaluateWord(node.text.toUtf8(), within);
    case TextIndexQueryNode::And:
        return evaluateAnd(node, within);
    case TextIndexQueryNode::Not: {
        const TextIndexQueryNode* inner = &node;
        bool negated = false;
        while (inner->kind == TextIndexQueryNode::Not) {
            negated = !negated;
            inner = &inner->children.front();
        }
        if (!negated)
            return evaluate(*inner, within);
        // A NOT needs a set to subtract from: the documents still in question, or all those of the
        // range. The inner node is then looked for only among them.
        auto base = candidates(within);
        if (!base)
            return base;
        auto found = evaluate(*inner, &*base);
        if (!found)
            return found;
        return difference(*base, *found);
    }
    case TextIndexQueryNode::Or:
        return evaluateOr(node, within);
    }
    return Documents();
}

std::expected<Documents, Error> TextIndexMatcher::evaluateAnd(const TextIndexQueryNode& node, const Documents* within)
{
    Split parts = split(node);
    // The most selective first: words the index already answered by how
    // many documents they have, then the longer words (a longer word is
    // rarer), groups, phrases (tested against texts), and the words of one
    // or two characters, which nearly every document has, last.
    const auto rank = [&](const TextIndexQueryNode* child) -> std::pair<int, qint64> {
        if (child->kind != TextIndexQueryNode::Text)
            return {2, 0};
        if (child->phrase)
            return {3, 0};
        const QByteArray word = child->text.toUtf8();
        const std::string_view form =
            TextIndexVocabulary::vocabularyForm(std::string_view(word.constData(), size_t(word.size())));
        const QByteArray part(form.data(), qsizetype(form.size()));
        if (auto known = m_indexed.find(key('w', part)); known != m_indexed.end())
            return {0, qint64(known->second.size())};
        // Pairs compare by group first, then by the second number. Lengths are negated so that
        // longer sorts first: with neither looked up yet, a word of 7 characters gets {1, -7} and
        // comes before one of 4 with {1, -4}.
        const qsizetype characters = characterCount(part);
        if (characters < TrigramLength)
            return {4, -characters};
        return {1, -characters};
    };
    std::stable_sort(parts.positive.begin(), parts.positive.end(),
                     [&](const TextIndexQueryNode* a, const TextIndexQueryNode* b) { return rank(a) < rank(b); });

    std::optional<Documents> current;
    const Documents* scope = within;
    for (const TextIndexQueryNode* child : parts.positive) {
        auto found = evaluate(*child, scope);
        if (!found)
            return found;
        current = std::move(*found);
        scope = &*current;
        if (current->empty())
            return Documents();
    }
    // Only negated children, as in NOT a AND NOT b: no positive term has given a set to subtract
    // from, so start from all candidates.
    if (!current) {
        auto base = candidates(within);
        if (!base)
            return base;
        current = std::move(*base);
    }
    for (const TextIndexQueryNode* child : parts.negated) {
        auto found = evaluate(*child, &*current);
        if (!found)
            return found;
        current = difference(*current, *found);
        if (current->empty())
            break;
    }
    return std::move(*current);
}

std::expected<Documents, Error> TextIndexMatcher::evaluateOr(const TextIndexQueryNode& node, const Documents* within)
{
    Documents result;
    // Every child gets the same `within`: the matches of one alternative say nothing about
    // another's, so nothing narrows from child to child.
    for (const TextIndexQueryNode& child : node.children) {
        auto found = evaluate(child, within);
        if (!found)
            return found;
        result = result.empty() ? std::move(*found) : unite(result, *found);
    }
    return result;
}

std::expected<Documents, Error> TextIndexMatcher::evaluateWord(const QByteArray& word, const Documents* within)
{
    const std::string_view form =
        TextIndexVocabulary::vocabularyForm(std::string_view(word.constData(), size_t(word.size())));
    if (form.empty())
        return documentsWithText(word, within);
    auto found = documentsWithWordContaining(QByteArray(form.data(), qsizetype(form.size())), within);
    // Equal lengths mean that nothing was cut off the word and the index answer is final.
    // Otherwise the found documents are a superset: if "end." has the form "end", they include
    // texts that hold "end" without the full stop.
    if (!found || qsizetype(form.size()) == word.size())
        return found;
    // The punctuation at its ends is not in the vocabulary: the texts decide.
    return documentsWithText(word, &*found);
}

// Tries the cheap answers first: one kept from before, then the texts if that was decided earlier
// or the candidates are few, and only then a new lookup, whose result is stored. Answers from the
// texts are not stored, as they cover only the candidates tested.
std::expected<Documents, Error> TextIndexMatcher::documentsWithWordContaining(const QByteArray& part,
                                                                              const Documents* within)
{
    const std::string partKey = key('w', part);
    if (auto known = m_indexed.find(partKey); known != m_indexed.end())
        return restrict(known->second, within);
    if (m_scanned.contains(partKey))
        return documentsWithText(part, within);
    // A document holds a word containing the part exactly when its text
    // contains it (the part has neither a space nor punctuation at its
    // ends): a few candidates are tested by their texts, which costs less
    // than looking the part up.
    // The candidates of every range count: a part looked up once serves
    // them all, the texts are tested range after range.
    const qsizetype characters = characterCount(part);
    const size_t limit = characters < TrigramLength    ? TextsBeforeShortPart
                         : characters == TrigramLength ? TextsBeforeTrigram
                                                       : TextsBeforeWords;
    // The limit is scaled to the share of the IDs this range covers. With 10000 as the largest ID
    // and a range of 1 to 2500 the share is 0.25, so a part of four or more characters is tested
    // by the texts for up to 512 * 0.25 = 128 candidates. The max keeps the divisor above zero.
    const double rangeShare = double(m_last - m_first + 1) / double(std::max<qint64>(1, m_largest.value_or(m_last)));
    if (within && double(within->size()) <= double(limit) * std::min(1.0, rangeShare))
        return documentsWithText(part, within);
    if (characters < TrigramLength) {
        auto found = documentsWithShortPart(part);
        if (!found)
            return std::unexpected(found.error());
        // No value means that reading the trigrams would cost more than testing the texts. Noting
        // the part here keeps later ranges from scanning the trigram list for it again.
        if (!*found) {
            m_scanned.insert(partKey);
            return documentsWithText(part, within);
        }
        return restrict(m_indexed.emplace(partKey, std::move(**found)).first->second, within);
    }
    auto found = indexedDocumentsWithWordContaining(part);
    if (!found)
        return found;
    return restrict(m_indexed.emplace(partKey, std::move(*found)).first->second, within);
}

std::expected<Documents, Error> TextIndexMatcher::indexedDocumentsWithWordContaining(const QByteArray& part)
{
    if (characterCount(part) == TrigramLength)
        return documentsWithTrigram(part);
    auto terms = termsContaining(part);
    if (!terms)
        return std::unexpected(terms.error());
    return documentsWithAnyTerm(*terms, &part);
}

std::expected<std::optional<Documents>, Error> TextIndexMatcher::documentsWithShortPart(const QByteArray& part)
{
    // A word of three or more characters contains the part exactly when one
    // of its trigrams does; a trigram's documents are those of all its
    // words. The words shorter than a trigram are few: for two characters
    // only the part itself.
    auto scan = m_connection.statement(QStringLiteral("SELECT id, trigram FROM trigrams"));
    if (!scan)
        return std::unexpected(scan.error());
    std::vector<qint64> trigrams;
    int rc;
    while ((rc = sqlite3_step(*scan)) == SQLITE_ROW) {
        if (contains(columnText(*scan, 1), part))
            trigrams.push_back(sqlite3_column_int64(*scan, 0));
    }
    sqlite3_reset(*scan);
    if (rc != SQLITE_DONE)
        return std::unexpected(isCancelled() ? cancelledError() : m_connection.error(rc));
    auto largest = largestDocumentID();
    if (!largest)
        return std::unexpected(largest.error());
    // Each trigram is read block by block; a text costs about two blocks.
    const qint64 blocks = *largest / TextIndexTrigramDocuments::BlockDocuments + 1;
    // With a largest ID of 100000 in 25 blocks, 8000 matching trigrams cost 200000 block reads,
    // just within the limit of 2 * 100000; one more trigram and the caller is told to test the
    // texts.
    if (qint64(trigrams.size()) * blocks > 2 * *largest)
        return std::optional<Documents>();

    std::vector<qint64> shortTerms;
    if (characterCount(part) == TrigramLength - 1) {
        auto term = exactTerm(part);
        if (!term)
            return std::unexpected(term.error());
        if (*term != 0)
            shortTerms.push_back(*term);
    } else {
        // A single character can also sit in a word of two, so all the short words are read;
        // length() counts the characters of a text, as characterCount does.
        auto words = m_connection.statement(QStringLiteral("SELECT id, term FROM terms WHERE length(term) < 3"));
        if (!words)
            return std::unexpected(words.error());
        while ((rc = sqlite3_step(*words)) == SQLITE_ROW) {
            if (contains(columnText(*words, 1), part))
                shortTerms.push_back(sqlite3_column_int64(*words, 0));
        }
        sqlite3_reset(*words);
        if (rc != SQLITE_DONE)
            return std::unexpected(isCancelled() ? cancelledError() : m_connection.error(rc));
    }

    // One bit per ID from 0 to the largest: ID 130 is bit 2 of word 2. The added word makes room
    // for the largest ID itself, so a largest ID of 128 gives three words.
    std::vector<quint64> bitmap(size_t(*largest / 64 + 1), 0);
    for (qint64 trigram : trigrams) {
        if (isCancelled())
            return std::unexpected(cancelledError());
        if (auto marked = TextIndexTrigramDocuments::mark(m_connection, trigram, bitmap); !marked)
            return std::unexpected(isCancelled() ? cancelledError() : marked.error());
    }
    auto shortDocuments = documentsWithAnyTerm(shortTerms);
    if (!shortDocuments)
        return std::unexpected(shortDocuments.error());
    for (qint64 id : *shortDocuments) {
        if (size_t(id / 64) < bitmap.size())
            bitmap[size_t(id / 64)] |= quint64(1) << (id % 64);
    }
    Documents documents;
    for (size_t word = 0; word < bitmap.size(); ++word) {
        // bits & (bits - 1) clears the lowest set bit, so the loop runs once per document and in
        // ascending order. Word 1 with bits 0 and 5 set yields the IDs 64 and 69.
        for (quint64 bits = bitmap[word]; bits != 0; bits &= bits - 1)
            documents.push_back(qint64(word * 64 + size_t(std::countr_zero(bits))));
    }
    return std::optional<Documents>(std::move(documents));
}

// For "art of war" the first piece may end "smart" and the last may begin "warm", so both are
// looked up as parts of words, while "of" must be a word on its own.
std::expected<Documents, Error> TextIndexMatcher::evaluatePhrase(const QByteArray& phrase, const Documents* within)
{
    // The first piece ends a word and the last begins one; those between are
    // whole words. Each narrows the documents down; the text decides.
    const QList<QByteArray> pieces = phrase.split(' ');
    std::optional<Documents> narrowed;
    const Documents* scope = within;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const std::string_view view =
            TextIndexVocabulary::vocabularyForm(std::string_view(pieces[i].constData(), size_t(pieces[i].size())));
        const QByteArray form(view.data(), qsizetype(view.size()));
        if (form.isEmpty())
            continue;
        std::expected<Documents, Error> found;
        if (i > 0 && i + 1 < pieces.size()) {
            const std::string wordKey = key('=', form);
            auto known = m_indexed.find(wordKey);
            if (known == m_indexed.end()) {
                auto term = exactTerm(form);
                if (!term)
                    return std::unexpected(term.error());
                // No part is passed: a text that contains "of" need not have it as a whole word,
                // so testing texts cannot stand in for the postings here.
                auto documents = *term == 0 ? Documents() : documentsWithAnyTerm({*term});
                if (!documents)
                    return documents;
                known = m_indexed.emplace(wordKey, std::move(*documents)).first;
            }
            found = restrict(known->second, scope);
        } else if (characterCount(form) >= TrigramLength) {
            found = documentsWithWordContaining(form, scope);
        } else {
            continue;
        }
        if (!found)
            return found;
        narrowed = std::move(*found);
        scope = &*narrowed;
        if (narrowed->empty())
            return Documents();
    }
    // Decides the order and adjacency of the pieces, which the lookups cannot. If no piece
    // narrowed anything, scope is still `within`, and null makes this a scan of the range's texts.
    return documentsWithText(phrase, scope);
}

std::expected<Documents, Error> TextIndexMatcher::candidates(const Documents* within)
{
    if (within)
        return *within;
    return documentsInRange();
}

Documents TextIndexMatcher::restrict(const Documents& documents, const Documents* within) const
{
    if (within)
        return intersection(documents, *within);
    // Binary search for the stretch of the ascending list inside the range, both ends included:
    // from 2, 5, 9, 14 the range 5 to 9 leaves 5 and 9.
    const auto begin = std::lower_bound(documents.begin(), documents.end(), m_first);
    const auto end = std::upper_bound(begin, documents.end(), m_last);
    return Documents(begin, end);
}

std::expected<std::vector<qint64>, Error> TextIndexMatcher::integers(const QString& sql, const QByteArray* parameter)
{
    auto statement = m_connection.statement(sql);
    if (!statement)
        return std::unexpected(statement.error());
    // SQLITE_STATIC makes SQLite read the caller's bytes without a copy, so they must stay in
    // place until the loop is done.
    if (parameter)
        sqlite3_bind_text(*statement, 1, parameter->constData(), int(parameter->size()), SQLITE_STATIC);
    std::vector<qint64> values;
    int rc;
    while ((rc = sqlite3_step(*statement)) == SQLITE_ROW)
        values.push_back(sqlite3_column_int64(*statement, 0));
    // Reset before the result code is judged, so that a failed step ends the statement's read as
    // well. An error that arrives once the search is cancelled is reported as the cancellation.
    sqlite3_reset(*statement);
    if (rc != SQLITE_DONE)
        return std::unexpected(isCancelled() ? cancelledError() : m_connection.error(rc));
    return values;
}

std::expected<std::vector<qint64>, Error> TextIndexMatcher::termsContaining(const QByteArray& part)
{
    const QByteArray expression = quoted(part);
    return integers(QStringLiteral("SELECT rowid FROM vocabulary WHERE vocabulary MATCH ?1"), &expression);
}

std::expected<qint64, Error> TextIndexMatcher::exactTerm(const QByteArray& word)
{
    auto ids = integers(QStringLiteral("SELECT id FROM terms WHERE term = ?1"), &word);
    if (!ids)
        return std::unexpected(ids.error());
    return ids->empty() ? 0 : ids->front();
}

std::expected<Documents, Error> TextIndexMatcher::documentsWithTrigram(const QByteArray& trigram)
{
    auto ids = integers(QStringLiteral("SELECT id FROM trigrams WHERE trigram = ?1"), &trigram);
    if (!ids)
        return std::unexpected(ids.error());
    if (ids->empty())
        return Documents();
    auto documents = TextIndexTrigramDocuments::documents(m_connection, ids->front());
    if (!documents && isCancelled())
        return std::unexpected(cancelledError());
    return documents;
}
// Feeds the words in groups to the marking function, which sets bits in marks.bitmap, then turns
// the bitmap into an ascending list. If marking stops early, the documents still unmarked are
// settled by their texts before that.
std::expected<Documents, Error> TextIndexMatcher::documentsWithAnyTerm(const std::vector<qint64>& termIDs,
                                                                       const QByteArray* part)
{
    if (termIDs.empty())
        return Documents();
    // Marks in a bitmap of all document IDs, read out in order at the end.
    auto largest = largestDocumentID();
    if (!largest)
        return std::unexpected(largest.error());
    TextIndexPostings::Marks marks;
    marks.bitmap.assign(size_t(*largest / 64 + 1), 0);
    marks.cancelled = &m_cancelled;
    // Starts as if each ID up to the largest had a document. IDs without postings are never
    // marked, so the count can be too high but not too low, and at worst the early stop comes
    // later.
    marks.unmarked = *largest;
    // Words come in the order of their numbers, the common ones (met first)
    // early: a fragment in most words soon leaves few documents unmarked.
    if (part)
        marks.unmarkedLimitPerWord = UnmarkedDocumentsPerWord;
    auto statement = m_connection.statement(QString::fromLatin1(TextIndexPostings::Query));
    if (!statement)
        return std::unexpected(statement.error());
    // In groups: each call looks every word of its expression up before it
    // begins, even those it will not need once it stops early.
    QByteArray expression;
    // 150 words go out as 64, 64 and 22, with wordsAfter at 86, 22 and 0. That count lets the
    // marking weigh the words of later groups too when it decides whether to stop.
    for (size_t first = 0; first < termIDs.size() && !marks.stoppedEarly; first += WordsPerCall) {
        const size_t end = std::min(termIDs.size(), first + WordsPerCall);
        expression.clear();
        for (size_t i = first; i < end; ++i) {
            if (!expression.isEmpty())
                expression.append(" OR ");
            // Each token is quoted separately, which makes it a phrase of its own for the marking
            // function to count and query.
            expression.append('"');
            TextIndexVocabulary::appendToken(expression, termIDs[i]);
            expression.append('"');
        }
        marks.wordsAfter = qint64(termIDs.size() - end);
        sqlite3_bind_text(*statement, 1, expression.constData(), int(expression.size()), SQLITE_STATIC);
        TextIndexPostings::bind(*statement, 2, &marks);
        const int rc = sqlite3_step(*statement);
        sqlite3_reset(*statement);
        // Drops the pointers to expression and marks, which were bound without copies: the
        // expression is rewritten for the next group, and both end with this method.
        sqlite3_clear_bindings(*statement);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return std::unexpected(isCancelled() ? cancelledError() : m_connection.error(rc));
    }
    if (marks.stoppedEarly) {
        // A document holds a word containing the part exactly when its text
        // contains it: the part has no space, nor punctuation at its ends.
        Documents unmarked;
        for (qint64 id = 1; id <= *largest; ++id) {
            if (!(marks.bitmap[size_t(id / 64)] & (quint64(1) << (id % 64))))
                unmarked.push_back(id);
        }
        // The part is set here, since the limit that permits stopping early is given only along
        // with it. IDs without a text are passed over by documentsWithText.
        auto found = documentsWithText(*part, &unmarked);
        if (!found)
            return found;
        for (qint64 id : *found)
            marks.bitmap[size_t(id / 64)] |= quint64(1) << (id % 64);
    }
    Documents documents;
    for (size_t word = 0; word < marks.bitmap.size(); ++word) {
        for (quint64 bits = marks.bitmap[word]; bits != 0; bits &= bits - 1)
            documents.push_back(qint64(word * 64 + size_t(std::countr_zero(bits))));
    }
    return documents;
}

// With `within`, its order carries over to the result, so ascending candidates give ascending
// matches. An empty `within` gives an empty result, unlike null, which means the whole range.
std::expected<Documents, Error> TextIndexMatcher::documentsWithText(const QByteArray& part, const Documents* within)
{
    Documents documents;
    int rc = SQLITE_DONE;
    if (within) {
        // Each text read straight from its row: a statement per document
        // costs more than the test itself.
        sqlite3_blob* blob = nullptr;
        std::string text;
        for (qint64 id : *within) {
            if (isCancelled()) {
                sqlite3_blob_close(blob);
                return std::unexpected(cancelledError());
            }
            rc = blob ? sqlite3_blob_reopen(blob, id)
                      : sqlite3_blob_open(m_connection.handle(), "main", "texts", "text", id, 0, &blob);
            if (rc != SQLITE_OK) {
                // No such row (a match whose document went): the handle is spent.
                sqlite3_blob_close(blob);
                blob = nullptr;
                // SQLite reports a missing row as SQLITE_ERROR; the mask strips the extended code.
                // That ID is skipped and the next one opens a new handle, while any other code
                // ends the loop as a failure.
                if ((rc & 0xff) != SQLITE_ERROR) {
                    rc = sqlite3_errcode(m_connection.handle());
                    break;
                }
                rc = SQLITE_DONE;
                continue;
            }
            text.resize(size_t(sqlite3_blob_bytes(blob)));
            rc = sqlite3_blob_read(blob, text.data(), int(text.size()), 0);
            if (rc != SQLITE_OK)
                break;
            rc = SQLITE_DONE;
            if (contains(text, part))
                documents.push_back(id);
        }
        sqlite3_blob_close(blob);
    } else {
        return documentsWithTextInRange(part, m_first, m_last);
    }
    if (rc != SQLITE_DONE)
        return std::unexpected(isCancelled() ? cancelledError() : m_connection.error(rc));
    return documents;
}

std::expected<Documents, Error> TextIndexMatcher::documentsWithTextInRange(const QByteArray& part, qint64 first,
                                                                           qint64 last)
{
    auto scan = m_connection.statement(QStringLiteral("SELECT id, text FROM texts WHERE id BETWEEN ?1 AND ?2"));
    if (!scan)
        return std::unexpected(scan.error());
    sqlite3_bind_int64(*scan, 1, first);
    sqlite3_bind_int64(*scan, 2, last);
    Documents documents;
    int rc;
    while ((rc = sqlite3_step(*scan)) == SQLITE_ROW) {
        if (contains(columnText(*scan, 1), part))
            documents.push_back(sqlite3_column_int64(*scan, 0));
    }
    sqlite3_reset(*scan);
    if (rc != SQLITE_DONE)
        return std::unexpected(isCancelled() ? cancelledError() : m_connection.error(rc));
    return documents;
}

// Kept for the rest of the range, as each NOT without a narrower set asks for it; matchRange
// clears it.
std::expected<Documents, Error> TextIndexMatcher::documentsInRange()
{
    if (!m_rangeDocuments) {
        auto statement = m_connection.statement(QStringLiteral("SELECT id FROM documents WHERE id BETWEEN ?1 AND ?2"));
        if (!statement)
            return std::unexpected(statement.error());
        sqlite3_bind_int64(*statement, 1, m_first);
        sqlite3_bind_int64(*statement, 2, m_last);
        Documents documents;
        int rc;
        while ((rc = sqlite3_step(*statement)) == SQLITE_ROW)
            documents.push_back(sqlite3_column_int64(*statement, 0));
        sqlite3_reset(*statement);
        if (rc != SQLITE_DONE)
            return std::unexpected(isCancelled() ? cancelledError() : m_connection.error(rc));
        m_rangeDocuments = std::move(documents);
    }
    return *m_rangeDocuments;
}

std::expected<qint64, Error> TextIndexMatcher::largestDocumentID()
{
    // The search reads one snapshot: the largest ID stays what it was.
    if (!m_largest) {
        auto ids = integers(QStringLiteral("SELECT max(id) FROM documents"));
        if (!ids)
            return std::unexpected(ids.error());
        // max() over an empty table still gives one row, holding NULL, which is read as 0.
        m_largest = ids->empty() ? 0 : ids->front();
    }
    return *m_largest;
}
