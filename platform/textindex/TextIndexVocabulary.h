#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <expected>
#include "platform/textindex/TextIndexTermTable.h"

#include <string_view>
#include <vector>

class TextIndexConnection;

// The writer's view of the distinct words of all indexed texts: each word
// has a number that never changes (and is never given to another word), and
// a count of the documents that hold it.
//
// Documents are indexed by the numbers of their words, not by the words
// themselves: a word whose last document goes is deleted from the tables,
// and nothing of it lingers in the full-text segments, which keep deleted
// entries until they are next merged. It also keeps the postings small.
//
// Loaded from the file on first use; after a failed write the file is the
// truth again and the view is loaded anew.
class TextIndexVocabulary
{
public:
    // The words a text holds, as hold() found them, until release().
    struct Held
    {
        QByteArray tokens;
        std::vector<quint32> records; // in the table of words
    };

    // A word of folded text as the vocabulary keeps it: without the ASCII
    // punctuation at either end, so that "haus", "haus." and "(haus)" are
    // one word. Searches for text with such punctuation test the texts.
    static std::string_view vocabularyForm(std::string_view word);
    // The token that stands for a word's number in the index of documents.
    static void appendToken(QByteArray& out, qint64 termID);
    static QByteArray token(qint64 termID);

    bool isLoaded() const { return m_loaded; }
    void invalidate();
    std::expected<void, Error> load(TextIndexConnection& connection);

    // Counts one more document for each distinct word of folded text (words
    // are separated by single spaces; in their vocabulary form), adding the words not yet known;
    // answers the document's tokens separated by spaces.
    std::expected<QByteArray, Error> addText(TextIndexConnection& connection, const QByteArray& folded);
    // The words of a text that was added before, with their tokens as
    // addText() gave them; an unknown word means the file is out of step
    // with itself (Damaged).
    std::expected<Held, Error> hold(const QByteArray& folded);
    // Counts one document less for each held word, deleting the words left
    // without one. Nothing else may change the vocabulary between hold() and this.
    std::expected<void, Error> release(TextIndexConnection& connection, const Held& held);

private:
    // Calls `visit` with the record of each distinct word of the text (in
    // its vocabulary form), None for a word not in the vocabulary.
    template <typename Visit>
    std::expected<void, Error> forEachDistinctWord(const QByteArray& folded, const Visit& visit);
    std::expected<quint32, Error> insertTerm(TextIndexConnection& connection, std::string_view word);
    std::expected<void, Error> deleteTerm(TextIndexConnection& connection, quint32 record);

    bool m_loaded = false;
    TextIndexTermTable m_terms;
    quint64 m_stamp = 0;
};
