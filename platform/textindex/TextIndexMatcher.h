#pragma once

#include "platform/core/Error.h"
#include "platform/textindex/TextIndexQueryNode.h"

#include <QByteArray>
#include <atomic>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TextIndexConnection;

// Works out which documents a parsed query matches, on one connection (in
// one read transaction of the caller's), either all at once or range of
// document IDs by range, so that a search hands out its first matches
// before the last are known.
//
// A word of the query is looked up in the vocabulary through its trigrams
// (a word of three characters is a trigram: its documents are read at
// once); a word of one or two characters through the trigrams that contain
// it and the few shorter words. What the index answers of a word is kept
// for the later ranges. A phrase narrows the documents down by its words
// and is tested against each remaining document's text.
//
// Inside an AND the terms that leave the fewest documents go first, and
// each later term is tested only against the documents still in question:
// when they are few, against their texts rather than the index, so that a
// rare word AND a two-letter term costs a handful of texts.
//
// Stops with the Cancelled error soon after `cancelled` turns true.
class TextIndexMatcher
{
public:
    // Document IDs in ascending order.
    using Documents = std::vector<qint64>;

    TextIndexMatcher(TextIndexConnection& connection, const std::atomic<bool>& cancelled)
        : m_connection(connection), m_cancelled(cancelled)
    {
    }

    // Every match.
    std::expected<Documents, Error> match(const TextIndexQueryNode& root);
    // The matches with IDs from `first` to `last`.
    std::expected<Documents, Error> matchRange(const TextIndexQueryNode& root, qint64 first, qint64 last);
    std::expected<qint64, Error> largestDocumentID();

private:
    // The result is always within `within` when given, else within the range.
    std::expected<Documents, Error> evaluate(const TextIndexQueryNode& node, const Documents* within);
    std::expected<Documents, Error> evaluateAnd(const TextIndexQueryNode& node, const Documents* within);
    std::expected<Documents, Error> evaluateOr(const TextIndexQueryNode& node, const Documents* within);
    std::expected<Documents, Error> evaluateWord(const QByteArray& word, const Documents* within);
    std::expected<Documents, Error> evaluatePhrase(const QByteArray& phrase, const Documents* within);
    // Documents with a word of the vocabulary that contains `part` (a word
    // in its vocabulary form).
    std::expected<Documents, Error> documentsWithWordContaining(const QByteArray& part, const Documents* within);
    // The same over every document, from the index.
    std::expected<Documents, Error> indexedDocumentsWithWordContaining(const QByteArray& part);
    // For a part of one or two characters; nullopt when testing every text costs less.
    std::expected<std::optional<Documents>, Error> documentsWithShortPart(const QByteArray& part);
    // The documents of the range, or those of `within`.
    std::expected<Documents, Error> candidates(const Documents* within);
    Documents restrict(const Documents& documents, const Documents* within) const;

    // The first column of every row, as integers.
    std::expected<std::vector<qint64>, Error> integers(const QString& sql, const QByteArray* parameter = nullptr);
    // Numbers of the words that contain `part`.
    std::expected<std::vector<qint64>, Error> termsContaining(const QByteArray& part);
    // The number of the word, 0 when no document has it.
    std::expected<qint64, Error> exactTerm(const QByteArray& word);
    // Documents with a word that contains the trigram.
    std::expected<Documents, Error> documentsWithTrigram(const QByteArray& trigram);
    // With `part`, the words are those that contain it, which lets the search
    // test the texts of the last few documents instead of the last words.
    std::expected<Documents, Error> documentsWithAnyTerm(const std::vector<qint64>& termIDs,
                                                         const QByteArray* part = nullptr);
    // Documents of the range (or of `within`) whose text contains `part`.
    std::expected<Documents, Error> documentsWithText(const QByteArray& part, const Documents* within);
    std::expected<Documents, Error> documentsWithTextInRange(const QByteArray& part, qint64 first, qint64 last);
    std::expected<Documents, Error> documentsInRange();

    bool isCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }
    Error cancelledError() const;

    TextIndexConnection& m_connection;
    const std::atomic<bool>& m_cancelled;
    qint64 m_first = 1;
    qint64 m_last = 0;
    std::optional<qint64> m_largest;
    std::optional<Documents> m_retired;
    std::optional<Documents> m_rangeDocuments;
    // What the index answered of a word ("w" + part) or an exact word ("=" + word), over every document.
    std::unordered_map<std::string, Documents> m_indexed;
    // Short parts whose documents are found by testing the texts, range by range.
    std::unordered_set<std::string> m_scanned;
};
