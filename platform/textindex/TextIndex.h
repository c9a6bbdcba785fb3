#pragma once

#include "platform/core/Error.h"
#include "platform/textindex/TextIndexAnalysis.h"
#include "platform/textindex/TextIndexSearch.h"
#include "platform/textindex/TextIndexVocabulary.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

class TextIndexConnection;
class TextIndexReaderPool;
class TextIndexURLCache;

// A full-text index of documents keyed by URL, in one SQLite file: each
// document's folded text (TextFolding), the vocabulary of all distinct words
// with an FTS5 trigram index over it, so that any part of a word is found,
// an FTS5 index from each word to the documents that hold it, and a table
// from document URL to document ID. IDs are never reused, not even
// after a document is removed. Query syntax: TextIndexQuery.
//
// Changes collect in a write transaction until flush(): searches do not see
// them before. One thread writes at a time (the calls serialise on a lock);
// any number of searches run at once on other threads, each on a snapshot
// of its own connection (write-ahead log).
//
// A file that turns out damaged or of another format gives errors for which
// TextIndexError::needsRebuild() is true: remove it with removeFiles() and
// create it again. Using the index after close() is a programming error
// (OGException).
class TextIndex
{
public:
    enum class OpenMode { ReadOnly, ReadWrite };

    ~TextIndex();
    TextIndex(const TextIndex&) = delete;
    TextIndex& operator=(const TextIndex&) = delete;

    // A new, empty index at `path`; CannotOpen when a file is already there.
    static std::expected<std::unique_ptr<TextIndex>, Error> create(const QString& path,
                                                                   const TextIndexAnalysis& analysis = {});
    // Checks the header, the format and the tables, reading no documents: a
    // large index opens in the same time as a small one. documentCount()
    // reads every document's entry, which shows a damaged page among them.
    static std::expected<std::unique_ptr<TextIndex>, Error> open(const QString& path,
                                                                 OpenMode mode = OpenMode::ReadWrite);
    // Deletes the index file and its write-ahead log; no error when they are absent.
    static std::expected<void, Error> removeFiles(const QString& path);

    // Opens the index at `path` for writing, on the calling thread, for the
    // next open() of that very file in this process to take: a start opens
    // its index while the UI thread is at other work. Nothing is kept where
    // no index is, or where it does not open as it is (open() then finds out
    // and says why); one that a removeFiles() or another file at the path has
    // made stale is closed rather than taken. closeOpenedAhead() closes the
    // one nobody took.
    static void openAhead(const QString& path);
    static void closeOpenedAhead();

    const QString& path() const { return m_path; }
    const TextIndexAnalysis& analysis() const { return m_analysis; }
    bool isOpen() const { return m_open; }
    bool isReadOnly() const { return m_readOnly; }

    // Flushes and closes; the object can only be destroyed afterwards. Searches
    // still running keep their own connection until they end.
    std::expected<void, Error> close();

    // Stores `text` as the document's text. An existing document keeps its ID
    // and gets the new text when `canReplace`; otherwise it is left as it is
    // and the answer is false.
    std::expected<bool, Error> addDocumentWithText(const QString& documentURL, const QString& text,
                                                   bool canReplace = true);
    // False when no such document exists.
    std::expected<bool, Error> removeDocument(const QString& documentURL);
    // Free-form properties of a document (kept as a binary property list).
    std::expected<void, Error> setDocumentProperties(const QString& documentURL, const QVariantMap& properties);
    std::expected<QVariantMap, Error> documentProperties(const QString& documentURL);

    // Makes the changes so far durable and visible to new searches.
    std::expected<void, Error> flush();
    // Drops the changes made since the last flush. A write that fails (the
    // disk full) may have taken some or all of them with it: a caller that
    // means to redo them starts again from the last flush.
    void discardChanges();

    // How often the changes pending since the last flush were made durable,
    // and how often they were lost (a failed write rolled them back, or
    // discardChanges()), on any thread. A caller that keeps what it changed
    // since the last commit it saw tells by these whether to redo it.
    struct WriteCounts
    {
        quint64 commits = 0;
        quint64 losses = 0;
    };
    WriteCounts writeCounts() const;
    // Flushes and merges each full-text index into one segment: a search
    // then looks each word up once rather than once per segment. Worth it
    // after many changes at once (a rebuild); single changes are merged
    // along the way.
    std::expected<void, Error> optimize();
    // One bounded step of merging the full-text indexes into one segment,
    // writing about `pages` pages: true while work is left. A search looks
    // each word up once per segment, and ordinary changes (each flush
    // writes a segment) soon make that several times the work; steps taken
    // while nothing else needs the writer merge them back without holding
    // it for long, unlike optimize(). Flushes first.
    std::expected<bool, Error> mergeStep(int pages = 64);
    // Optimizes and gives free pages back.
    std::expected<void, Error> compact();
    // Deep consistency check of the file and of the full-text index (slow: reads everything).
    std::expected<void, Error> verify();

    // Reads every document's entry (a damaged page among them fails with an
    // error that asks for a rebuild).
    std::expected<qint64, Error> documentCount();
    // 0 when the URL names no document.
    std::expected<qint64, Error> documentID(const QString& documentURL);
    // The URL of each ID, an empty string for an ID that names no document.
    std::expected<QStringList, Error> documentURLsForDocumentIDs(const QList<qint64>& documentIDs);

    // A search for `queryString` (syntax: TextIndexQuery) with options of
    // TextIndexQuery::Option. The search sees what was flushed: flush first
    // to include the latest changes.
    std::expected<std::unique_ptr<TextIndexSearch>, Error> createSearch(const QString& queryString,
                                                                        quint32 options = 0);

private:
    TextIndex(QString path, bool readOnly, TextIndexAnalysis analysis, std::unique_ptr<TextIndexConnection> writer);
    static std::expected<std::unique_ptr<TextIndex>, Error>
    finishOpening(const QString& path, bool readOnly, std::unique_ptr<TextIndexConnection> connection);
    void requireOpen(const char* operation) const;
    std::expected<void, Error> requireWritable() const;
    std::expected<void, Error> beginIfNeeded();
    // Before a change of a document: a rollback from now on loses something.
    void changingDocument() { m_changesPending = true; }
    // The write transaction is over, its document changes kept or not.
    void transactionEnded(bool committed);
    std::expected<void, Error> commitLocked();
    std::expected<void, Error> optimizeLocked();
    // Turns a failure inside a write into its error, noting a transaction that SQLite rolled back.
    Error writeFailure(const Error& error);
    // Rolls back what was written since the last flush after a write failed half-way.
    Error abandonTransaction(const Error& error);
    // Begins the write transaction and loads the vocabulary when needed.
    std::expected<void, Error> prepareWriteLocked();
    std::expected<std::optional<QByteArray>, Error> storedTextLocked(qint64 documentID);
    // Takes a document's words out of the word index; answers them (none
    // when it has no text) so that the caller can let them go afterwards.
    // `orphaned` when the words could not be taken out (the file is out of
    // step with itself): the document's ID must then be retired.
    std::expected<std::optional<TextIndexVocabulary::Held>, Error>
    unindexWordsLocked(qint64 documentID, std::optional<QByteArray>& oldText, bool& orphaned);
    // Deletes the document's text and row, so that its ID names nothing.
    std::expected<void, Error> retireDocumentLocked(qint64 documentID);
    // Runs a read on the writer (under its lock) or, when read-only, on a pooled reader.
    template <typename Read>
    auto withReadConnection(const Read& read) -> decltype(read(std::declval<TextIndexConnection&>()));
    std::expected<qint64, Error> lookUpLocked(TextIndexConnection& connection, const QString& documentURL);

    QString m_path;
    bool m_readOnly;
    bool m_open = true;
    TextIndexAnalysis m_analysis;
    std::shared_ptr<TextIndexReaderPool> m_readers;
    std::shared_ptr<TextIndexURLCache> m_urls;

    mutable std::mutex m_writeMutex;
    std::unique_ptr<TextIndexConnection> m_writer; // null when read-only
    std::unique_ptr<TextIndexVocabulary> m_vocabulary;
    bool m_inTransaction = false;
    // Documents were changed in the write transaction.
    bool m_changesPending = false;
    WriteCounts m_writeCounts;
    // A document left since the log was last emptied: its text is still in
    // the log's earlier frames until a checkpoint truncates it.
    bool m_removedSinceCheckpoint = false;
    qint64 m_pendingBytes = 0;
};
