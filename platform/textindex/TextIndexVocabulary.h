#pragma once

#include "platform/core/Error.h"

#include "platform/textindex/TextIndexTermTable.h"
#include "platform/textindex/TextIndexTrigramDocuments.h"
#include <QByteArray>
#include <expected>

#include <string_view>
#include <unordered_map>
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
// The same is kept of the trigrams of the words (three characters in a row
// inside a word): each distinct trigram has a number, and the documents of
// each trigram are kept (TextIndexTrigramDocuments), so that a search for
// three characters reads the documents of one trigram instead of uniting
// those of every word that contains it, hundreds for "tra".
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
        std::vector<quint32> records;        // in the table of words
        std::vector<quint32> trigramRecords; // in the table of trigrams
    };

    // A word of folded text as the vocabulary keeps it: without the ASCII
    // punctuation at either end, so that "haus", "haus." and "(haus)" are
    // one word. Searches for text with such punctuation test the texts.
    static std::string_view vocabularyForm(std::string_view word);
    // The token that stands for a word's (or a trigram's) number in the index of documents.
    static void appendToken(QByteArray& out, qint64 termID);
    static QByteArray token(qint64 termID);

    bool isLoaded() const { return m_loaded; }
    void invalidate();
    std::expected<void, Error> load(TextIndexConnection& connection);

    // Counts one more document for each distinct word of folded text (words
    // are separated by single spaces; in their vocabulary form) and for each
    // distinct trigram of those words, adding the words and trigrams not yet
    // known, and adds the document to its trigrams' documents; answers the
    // document's tokens of its words, separated by spaces.
    std::expected<QByteArray, Error> addText(TextIndexConnection& connection, const QByteArray& folded,
                                             qint64 documentID);
    // The words and trigrams of a text that was added before, with the
    // tokens of the words as addText() gave them; an unknown word or trigram
    // means the file is out of step with itself (Damaged).
    std::expected<Held, Error> hold(const QByteArray& folded);
    // Takes the document out of the documents of the held trigrams.
    void removeTrigrams(const Held& held, qint64 documentID);
    // Counts one document less for each held word and trigram, deleting
    // those left without one. Nothing else may change the vocabulary between hold() and this.
    std::expected<void, Error> release(TextIndexConnection& connection, const Held& held);

    // Memory held by changes to the trigrams' documents not yet written, and
    // writing them (before the writer commits).
    size_t pendingTrigramBytes() const { return m_trigramDocuments.pendingBytes(); }
    std::expected<void, Error> flushTrigramDocuments(TextIndexConnection& connection);

private:
    // Calls `visit` with the record of each distinct word of the text (in
    // its vocabulary form), None for a word not in the vocabulary.
    template <typename Visit>
    std::expected<void, Error> forEachDistinctWord(const QByteArray& folded, const Visit& visit);
    // Reads the numbered words or trigrams of `select` into `table`.
    static std::expected<std::unordered_map<qint64, quint32>, Error>
    loadTable(TextIndexConnection& connection, TextIndexTermTable& table, const char* select);
    std::expected<quint32, Error> insertTerm(TextIndexConnection& connection, std::string_view word);
    std::expected<void, Error> deleteTerm(TextIndexConnection& connection, quint32 record);
    std::expected<quint32, Error> insertTrigram(TextIndexConnection& connection, std::string_view trigram);
    std::expected<void, Error> deleteTrigram(TextIndexConnection& connection, quint32 record);
    // The trigram records of a word's record, worked out once. A trigram not
    // yet known is added when a connection is given, and is Damaged without.
    std::expected<std::pair<const quint32*, const quint32*>, Error> trigramsOfWord(TextIndexConnection* connection,
                                                                                   quint32 record);
    // Calls `visit(record)` for each trigram of the word not yet met in the current text.
    template <typename Visit>
    std::expected<void, Error> forEachNewTrigram(TextIndexConnection* connection, quint32 wordRecord,
                                                 const Visit& visit);

    bool m_loaded = false;
    TextIndexTermTable m_terms;
    TextIndexTermTable m_trigrams;
    TextIndexTrigramDocuments m_trigramDocuments;
    quint64 m_stamp = 0;

    // Where each word's trigram records lie in m_wordTrigrams, by word
    // record. A list is good while no trigram has been deleted since it was
    // made (a deleted trigram's record may be given to another).
    struct TrigramList
    {
        quint32 offset = 0;
        quint32 count = 0;
        quint64 generation = 0; // 0: not worked out
    };
    std::vector<TrigramList> m_trigramLists;
    std::vector<quint32> m_wordTrigrams;
    quint64 m_trigramGeneration = 1;
};
