#pragma once

#include "platform/core/Error.h"
#include "platform/textindex/TextIndexQueryNode.h"

#include <QByteArray>
#include <atomic>
#include <expected>
#include <vector>

class TextIndexConnection;

// Works out which documents a parsed query matches, on one connection (in
// one read transaction of the caller's). A word of the query is looked up
// in the vocabulary, through its trigrams or, below three characters, by
// testing every word; the documents of the words found are then united
// (a word of three characters is a trigram: its documents are read at once)
// (and tested against their texts when the query word has punctuation at
// an end, which the vocabulary leaves out).
// A phrase narrows the documents down by its words and is tested against
// each remaining document's text.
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

    std::expected<Documents, Error> match(const TextIndexQueryNode& root);

private:
    // `within`, when given, are the only documents the caller still wants.
    std::expected<Documents, Error> evaluate(const TextIndexQueryNode& node, const Documents* within);
    std::expected<Documents, Error> evaluateAnd(const TextIndexQueryNode& node, const Documents* within);
    std::expected<Documents, Error> evaluateOr(const TextIndexQueryNode& node, const Documents* within);
    std::expected<Documents, Error> evaluateWord(const QByteArray& word);
    std::expected<Documents, Error> evaluatePhrase(const QByteArray& phrase, const Documents* within);
    // Documents with a word of the vocabulary that contains `part`.
    std::expected<Documents, Error> documentsWithWordContaining(const QByteArray& part);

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
    std::expected<Documents, Error> documentsWithText(const QByteArray& part, const Documents* within);
    std::expected<Documents, Error> allDocuments();
    std::expected<qint64, Error> largestDocumentID();

    bool isCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }
    Error cancelledError() const;

    TextIndexConnection& m_connection;
    const std::atomic<bool>& m_cancelled;
    std::optional<Documents> m_allDocuments;
};
