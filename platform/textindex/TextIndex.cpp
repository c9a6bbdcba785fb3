#include "platform/textindex/TextIndex.h"

#include "platform/core/FileIdentity.h"
#include "platform/core/OGException.h"
#include "platform/core/PropertyList.h"
#include "platform/textindex/TextFolding.h"
#include "platform/textindex/TextIndexConnection.h"
#include "platform/textindex/TextIndexError.h"
#include "platform/textindex/TextIndexLogging.h"
#include "platform/textindex/TextIndexReaderPool.h"
#include "platform/textindex/TextIndexURLCache.h"
#include "platform/textindex/TextIndexVocabulary.h"

#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <sqlite3.h>

namespace {

// "VTIX" in the header's application field marks our index files.
constexpr qint64 ApplicationID = 0x56544958;
// 2: documents indexed by the numbers of their words, with a trigram index of the words.
// 3: with the documents of each trigram of the words.
constexpr qint64 FormatVersion = 3;
// A long rebuild commits along the way so that the write-ahead log stays small.
constexpr qint64 CommitThresholdBytes = 64 * 1024 * 1024;

// A search term never holds white space, so it occurs inside one word: the
// index finds the words that contain a term through the trigrams of the
// vocabulary (thousands of words rather than millions of trigrams of
// documents), then the documents that hold any of those words. A term of
// three characters is itself a trigram, and may stand for hundreds of
// words: its documents are read straight from the documents by trigram.
const char* const Schema =
    "PRAGMA application_id = 1448364376;"
    "PRAGMA user_version = 3;"
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value);"
    // AUTOINCREMENT: an ID once given out is never given to another document.
    "CREATE TABLE documents (id INTEGER PRIMARY KEY AUTOINCREMENT, uri TEXT NOT NULL UNIQUE, properties BLOB);"
    // The whole folded text: phrases may span words, and removing a document
    // tells the full-text tables which words it had.
    "CREATE TABLE texts (id INTEGER PRIMARY KEY, text TEXT NOT NULL);"
    // Each distinct folded word of all texts once; numbers are never reused.
    "CREATE TABLE terms (id INTEGER PRIMARY KEY AUTOINCREMENT, term TEXT NOT NULL UNIQUE);"
    // The trigrams of the words, by word number. Contentless: "terms" has the words.
    "CREATE VIRTUAL TABLE vocabulary USING fts5(term, content = '', tokenize = 'trigram case_sensitive 1');"
    // Each document's words as their numbers (TextIndexVocabulary::token), by
    // document ID. Only which documents hold a word is kept, not where, nor
    // how many words a document has.
    "CREATE VIRTUAL TABLE words USING fts5(body, content = '', detail = none, columnsize = 0, tokenize = 'ascii');"
    // Documents whose words could not be taken out (the file out of step
    // with itself): their IDs are left to postings that searches pass over.
    "CREATE TABLE retired (id INTEGER PRIMARY KEY);"
    // Each distinct trigram of the words once; numbers are never reused.
    "CREATE TABLE trigrams (id INTEGER PRIMARY KEY AUTOINCREMENT, trigram TEXT NOT NULL UNIQUE);"
    // The documents of each trigram, by blocks of document IDs (TextIndexTrigramDocuments).
    "CREATE TABLE trigram_documents (trigram INTEGER NOT NULL, block INTEGER NOT NULL, documents BLOB NOT NULL,"
    " PRIMARY KEY (trigram, block)) WITHOUT ROWID;"
    // Fewer, larger segments while indexing; queries read a few more segments.
    "INSERT INTO words (words, rank) VALUES ('hashsize', 4194304);"
    "INSERT INTO words (words, rank) VALUES ('automerge', 8);";

static_assert(ApplicationID == 1448364376);

Error incompatible(const QString& path, const QString& why)
{
    return TextIndexError::make(
        TextIndexError::IncompatibleFormat,
        QStringLiteral("\"%1\" is not a search index this version can read: %2.").arg(path, why), path);
}

// The index openAhead() opened and no open() has taken yet.
struct OpenedAhead
{
    std::mutex mutex;
    QString path;
    std::pair<dev_t, ino_t> file;
    std::unique_ptr<TextIndex> index;
    // Counts the closings: an index being opened while one happens is closed instead of kept.
    quint64 closings = 0;
};

OpenedAhead& openedAhead()
{
    static OpenedAhead ahead;
    return ahead;
}

// The index opened ahead on the file `path` names now, if any; one opened
// on a file the path no longer names is closed (outside the lock).
std::unique_ptr<TextIndex> takeOpenedAhead(const QString& path, bool anyFile = false)
{
    std::unique_ptr<TextIndex> taken;
    std::unique_ptr<TextIndex> stale;
    {
        OpenedAhead& ahead = openedAhead();
        const std::lock_guard lock(ahead.mutex);
        if (!ahead.index || ahead.path != path)
            return nullptr;
        const auto file = fileIdentity(path);
        (file && *file == ahead.file && !anyFile ? taken : stale) = std::move(ahead.index);
    }
    return taken;
}

void bindText(sqlite3_stmt* statement, int index, const QByteArray& utf8)
{
    sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
}

} // namespace

TextIndex::TextIndex(QString path, bool readOnly, TextIndexAnalysis analysis,
                     std::unique_ptr<TextIndexConnection> writer)
    : m_path(std::move(path)), m_readOnly(readOnly), m_analysis(analysis),
      m_readers(std::make_shared<TextIndexReaderPool>(m_path, readOnly)), m_urls(std::make_shared<TextIndexURLCache>()),
      m_writer(std::move(writer)), m_vocabulary(std::make_unique<TextIndexVocabulary>())
{
}

TextIndex::~TextIndex()
{
    if (m_open) {
        if (auto closed = close(); !closed)
            qCWarning(lcTextIndex).noquote() << "Closing search index failed:" << closed.error().debugDescription();
    }
}

std::expected<std::unique_ptr<TextIndex>, Error> TextIndex::create(const QString& path,
                                                                   const TextIndexAnalysis& analysis)
{
    if (QFileInfo::exists(path))
        return std::unexpected(TextIndexError::make(TextIndexError::CannotOpen,
                                                    QStringLiteral("A file \"%1\" already exists.").arg(path), path));
    auto connection = TextIndexConnection::open(path, TextIndexConnection::Mode::Create);
    if (!connection)
        return std::unexpected(connection.error());
    auto failed = [&](const Error& error) {
        connection->reset();
        removeFiles(path);
        return std::unexpected(error);
    };
    if (auto made = (*connection)->exec("BEGIN"); !made)
        return failed(made.error());
    if (auto made = (*connection)->exec(Schema); !made)
        return failed(made.error());
    const QString meta = QStringLiteral("INSERT INTO meta (key, value) VALUES ('foldDiacritics', %1)")
                             .arg(analysis.foldDiacritics ? 1 : 0);
    if (auto made = (*connection)->exec(meta.toUtf8().constData()); !made)
        return failed(made.error());
    if (auto made = (*connection)->exec("COMMIT"); !made)
        return failed(made.error());
    return finishOpening(path, false, std::move(*connection));
}

std::expected<std::unique_ptr<TextIndex>, Error> TextIndex::open(const QString& path, OpenMode mode)
{
    if (!QFileInfo(path).isFile())
        return std::unexpected(TextIndexError::make(
            TextIndexError::CannotOpen, QStringLiteral("The search index \"%1\" does not exist.").arg(path), path));
    const bool readOnly = mode == OpenMode::ReadOnly;
    if (!readOnly) {
        if (std::unique_ptr<TextIndex> ahead = takeOpenedAhead(path))
            return ahead;
    }
    auto connection = TextIndexConnection::open(path, readOnly ? TextIndexConnection::Mode::ReadOnly
                                                               : TextIndexConnection::Mode::ReadWrite);
    if (!connection)
        return std::unexpected(connection.error());
    return finishOpening(path, readOnly, std::move(*connection));
}

std::expected<std::unique_ptr<TextIndex>, Error>
TextIndex::finishOpening(const QString& path, bool readOnly, std::unique_ptr<TextIndexConnection> connection)
{
    // The first read of the header tells a foreign or damaged file apart.
    auto applicationID = connection->integer("PRAGMA application_id");
    if (!applicationID)
        return std::unexpected(applicationID.error());
    if (*applicationID != ApplicationID)
        return std::unexpected(incompatible(path, QStringLiteral("it was not written as a search index")));
    auto version = connection->integer("PRAGMA user_version");
    if (!version)
        return std::unexpected(version.error());
    if (*version != FormatVersion)
        return std::unexpected(incompatible(path, QStringLiteral("its format version is %1").arg(*version)));
    auto tables = connection->integer("SELECT count(*) FROM sqlite_master WHERE name IN ('meta', 'documents', 'texts', "
                                      "'terms', 'vocabulary', 'words',"
                                      " 'trigrams', 'trigram_documents', 'retired') AND type = 'table'");
    if (!tables)
        return std::unexpected(tables.error());
    if (*tables != 9)
        return std::unexpected(incompatible(path, QStringLiteral("its tables are missing")));

    TextIndexAnalysis analysis;
    auto fold = connection->integer("SELECT value FROM meta WHERE key = 'foldDiacritics'");
    if (!fold)
        return std::unexpected(fold.error());
    analysis.foldDiacritics = *fold != 0;

    if (!readOnly) {
        // Secure deletion: a document that leaves (its content encrypted,
        // say) leaves nothing of its text in free pages.
        if (auto set = connection->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                                        " PRAGMA cache_size = -65536; PRAGMA temp_store = MEMORY;"
                                        " PRAGMA secure_delete = ON;");
            !set)
            return std::unexpected(set.error());
    } else {
        connection.reset();
    }
    return std::unique_ptr<TextIndex>(new TextIndex(path, readOnly, analysis, std::move(connection)));
}

void TextIndex::openAhead(const QString& path)
{
    OpenedAhead& ahead = openedAhead();
    quint64 closings = 0;
    {
        const std::lock_guard lock(ahead.mutex);
        if (ahead.index)
            return;
        closings = ahead.closings;
    }
    const auto file = fileIdentity(path);
    if (!file)
        return;
    auto connection = TextIndexConnection::open(path, TextIndexConnection::Mode::ReadWrite);
    if (!connection)
        return;
    auto index = finishOpening(path, false, std::move(*connection));
    if (!index || fileIdentity(path) != file)
        return;
    // Declared after the index, released before it: one not kept closes outside the lock.
    const std::lock_guard lock(ahead.mutex);
    if (ahead.closings != closings || ahead.index)
        return;
    ahead.path = path;
    ahead.file = *file;
    ahead.index = std::move(*index);
}

void TextIndex::closeOpenedAhead()
{
    std::unique_ptr<TextIndex> closing;
    OpenedAhead& ahead = openedAhead();
    const std::lock_guard lock(ahead.mutex);
    ++ahead.closings;
    closing = std::move(ahead.index);
}

std::expected<void, Error> TextIndex::removeFiles(const QString& path)
{
    // An index opened ahead on these files is closed before they go.
    takeOpenedAhead(path, true);
    for (const QString& file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        QFile handle(file);
        if (handle.exists() && !handle.remove())
            return std::unexpected(TextIndexError::make(
                TextIndexError::CannotOpen,
                QStringLiteral("\"%1\" could not be removed (%2).").arg(file, handle.errorString()), file));
    }
    return {};
}

template <typename Read>
auto TextIndex::withReadConnection(const Read& read) -> decltype(read(std::declval<TextIndexConnection&>()))
{
    // The writer sees its own unflushed changes, which these look-ups should too.
    if (m_writer) {
        std::lock_guard lock(m_writeMutex);
        return read(*m_writer);
    }
    auto reader = m_readers->acquire();
    if (!reader)
        return std::unexpected(reader.error());
    auto result = read(**reader);
    m_readers->release(std::move(*reader));
    return result;
}

void TextIndex::requireOpen(const char* operation) const
{
    if (!m_open)
        throw OGException(OGException::GenericException,
                          QStringLiteral("%1 called on a closed search index.").arg(QLatin1String(operation)));
}

std::expected<void, Error> TextIndex::requireWritable() const
{
    if (m_readOnly)
        return std::unexpected(TextIndexError::make(
            TextIndexError::ReadOnly, QStringLiteral("The search index \"%1\" is open for reading only.").arg(m_path),
            m_path));
    return {};
}

std::expected<void, Error> TextIndex::beginIfNeeded()
{
    if (m_inTransaction)
        return {};
    if (auto begun = m_writer->exec("BEGIN IMMEDIATE"); !begun)
        return begun;
    m_inTransaction = true;
    return {};
}

std::expected<void, Error> TextIndex::commitLocked()
{
    if (!m_inTransaction)
        return {};
    if (auto flushed = m_vocabulary->flushTrigramDocuments(*m_writer); !flushed)
        return std::unexpected(abandonTransaction(flushed.error()));
    if (auto committed = m_writer->exec("COMMIT"); !committed) {
        writeFailure(committed.error());
        return committed;
    }
    m_inTransaction = false;
    m_pendingBytes = 0;
    transactionEnded(true);
    if (m_removedSinceCheckpoint) {
        // Secure deletion wipes the freed pages of the file; the log still
        // holds their earlier versions until it is folded in and emptied.
        // A reader in the way only delays this to the next commit.
        // The first column says whether a reader kept it from finishing.
        if (auto busy = m_writer->integer("PRAGMA wal_checkpoint(TRUNCATE)"); busy && *busy == 0)
            m_removedSinceCheckpoint = false;
    }
    return {};
}

Error TextIndex::writeFailure(const Error& error)
{
    if (sqlite3_get_autocommit(m_writer->handle())) {
        m_inTransaction = false;
        // Rolled back: the file is the truth again.
        m_vocabulary->invalidate();
        transactionEnded(false);
    }
    return error;
}

void TextIndex::transactionEnded(bool committed)
{
    if (!std::exchange(m_changesPending, false))
        return;
    if (committed)
        ++m_writeCounts.commits;
    else
        ++m_writeCounts.losses;
}

TextIndex::WriteCounts TextIndex::writeCounts() const
{
    std::lock_guard lock(m_writeMutex);
    return m_writeCounts;
}

void TextIndex::discardChanges()
{
    requireOpen("discardChanges");
    if (!m_writer)
        return;
    std::lock_guard lock(m_writeMutex);
    // Loading the vocabulary again is costly: only when there was something to drop.
    if (m_inTransaction || !sqlite3_get_autocommit(m_writer->handle()))
        abandonTransaction(Error());
}

Error TextIndex::abandonTransaction(const Error& error)
{
    // A document half written would leave the tables out of step (a word
    // counted that no document holds, a text without its words), and there
    // is no savepoint per document to go back to: FTS5 writes its pending
    // terms out as a new segment at every savepoint, which would halve the
    // indexing speed. The changes since the last flush go instead; the index
    // is made from the library and is brought up to date from it again.
    if (!sqlite3_get_autocommit(m_writer->handle()))
        m_writer->exec("ROLLBACK");
    m_inTransaction = false;
    m_pendingBytes = 0;
    m_vocabulary->invalidate();
    transactionEnded(false);
    return error;
}

std::expected<void, Error> TextIndex::close()
{
    requireOpen("close");
    std::expected<void, Error> result;
    {
        std::lock_guard lock(m_writeMutex);
        if (m_writer) {
            result = commitLocked();
            if (!result && m_inTransaction) {
                m_writer->exec("ROLLBACK");
                transactionEnded(false);
            }
            m_writer.reset();
        }
        m_inTransaction = false;
        m_open = false;
    }
    m_readers->shutdown();
    return result;
}

std::expected<qint64, Error> TextIndex::lookUpLocked(TextIndexConnection& connection, const QString& documentURL)
{
    auto statement = connection.statement(QStringLiteral("SELECT id FROM documents WHERE uri = ?1"));
    if (!statement)
        return std::unexpected(statement.error());
    const QByteArray url = documentURL.toUtf8();
    bindText(*statement, 1, url);
    const int rc = sqlite3_step(*statement);
    qint64 id = 0;
    if (rc == SQLITE_ROW)
        id = sqlite3_column_int64(*statement, 0);
    else if (rc != SQLITE_DONE)
        return std::unexpected(connection.error(rc));
    sqlite3_reset(*statement);
    return id;
}

std::expected<void, Error> TextIndex::prepareWriteLocked()
{
    if (auto begun = beginIfNeeded(); !begun)
        return begun;
    if (m_vocabulary->isLoaded())
        return {};
    if (auto loaded = m_vocabulary->load(*m_writer); !loaded)
        return std::unexpected(abandonTransaction(loaded.error()));
    return {};
}

std::expected<std::optional<QByteArray>, Error> TextIndex::storedTextLocked(qint64 documentID)
{
    auto read = m_writer->statement(QStringLiteral("SELECT text FROM texts WHERE id = ?1"));
    if (!read)
        return std::unexpected(read.error());
    sqlite3_bind_int64(*read, 1, documentID);
    std::optional<QByteArray> text;
    const int rc = sqlite3_step(*read);
    if (rc == SQLITE_ROW)
        text = QByteArray(static_cast<const char*>(sqlite3_column_blob(*read, 0)), sqlite3_column_bytes(*read, 0));
    sqlite3_reset(*read);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return std::unexpected(m_writer->error(rc));
    return text;
}

std::expected<std::optional<TextIndexVocabulary::Held>, Error>
TextIndex::unindexWordsLocked(qint64 documentID, std::optional<QByteArray>& oldText, bool& orphaned)
{
    orphaned = false;
    auto stored = storedTextLocked(documentID);
    if (!stored)
        return std::unexpected(stored.error());
    oldText = std::move(*stored);
    if (!oldText)
        return std::optional<TextIndexVocabulary::Held>();
    auto held = m_vocabulary->hold(*oldText);
    if (!held) {
        // The file is out of step with itself (a word of the text missing
        // from the vocabulary): the postings cannot be taken out. The caller
        // retires the document's ID instead; postings left to an ID that no
        // document has are never found.
        qCWarning(lcTextIndex).noquote() << "Search index" << m_path
                                         << "retires a document whose words it cannot take out:"
                                         << held.error().debugDescription();
        orphaned = true;
        return std::optional<TextIndexVocabulary::Held>();
    }
    // The table keeps no copy of what it indexed: it is told.
    if (auto removed =
            m_writer->execute(QStringLiteral("INSERT INTO words (words, rowid, body) VALUES ('delete', ?1, ?2)"),
                              documentID, held->tokens);
        !removed)
        return std::unexpected(removed.error());
    m_vocabulary->removeTrigrams(*held, documentID);
    return std::move(*held);
}

std::expected<void, Error> TextIndex::retireDocumentLocked(qint64 documentID)
{
    for (const QString& sql :
         {QStringLiteral("DELETE FROM texts WHERE id = ?1"), QStringLiteral("DELETE FROM documents WHERE id = ?1"),
          QStringLiteral("INSERT OR IGNORE INTO retired (id) VALUES (?1)")}) {
        if (auto removed = m_writer->execute(sql, documentID); !removed)
            return removed;
    }
    m_urls->forget(documentID);
    return {};
}

std::expected<bool, Error> TextIndex::addDocumentWithText(const QString& documentURL, const QString& text,
                                                          bool canReplace)
{
    requireOpen("addDocumentWithText");
    if (auto writable = requireWritable(); !writable)
        return std::unexpected(writable.error());
    if (documentURL.isEmpty())
        throw OGException(OGException::InvalidArgumentException, QStringLiteral("A document needs a URL."));
    // Folding is the costly part of adding: do it before taking the lock.
    const QByteArray folded = TextFolding::foldToUtf8(text, m_analysis.foldDiacritics);
    const QByteArray url = documentURL.toUtf8();

    std::lock_guard lock(m_writeMutex);
    if (auto prepared = prepareWriteLocked(); !prepared)
        return std::unexpected(prepared.error());
    changingDocument();
    auto existing = lookUpLocked(*m_writer, documentURL);
    if (!existing)
        return std::unexpected(abandonTransaction(existing.error()));
    qint64 id = *existing;
    if (id != 0 && !canReplace)
        return false;

    std::optional<QByteArray> oldText;
    std::optional<TextIndexVocabulary::Held> oldWords;
    if (id != 0) {
        bool orphaned = false;
        auto unindexed = unindexWordsLocked(id, oldText, orphaned);
        if (!unindexed)
            return std::unexpected(abandonTransaction(unindexed.error()));
        oldWords = std::move(*unindexed);
        if (orphaned) {
            if (auto retired = retireDocumentLocked(id); !retired)
                return std::unexpected(abandonTransaction(retired.error()));
            id = 0;
        }
    }
    if (id == 0) {
        auto insert = m_writer->statement(QStringLiteral("INSERT INTO documents (uri) VALUES (?1)"));
        if (!insert)
            return std::unexpected(abandonTransaction(insert.error()));
        bindText(*insert, 1, url);
        const int rc = sqlite3_step(*insert);
        sqlite3_reset(*insert);
        if (rc != SQLITE_DONE)
            return std::unexpected(abandonTransaction(m_writer->error(rc)));
        id = sqlite3_last_insert_rowid(m_writer->handle());
    }
    // New words are counted before the old ones are let go, so that a word
    // in both texts keeps its number.
    auto tokens = m_vocabulary->addText(*m_writer, folded, id);
    if (!tokens)
        return std::unexpected(abandonTransaction(tokens.error()));
    if (auto stored = m_writer->execute(QStringLiteral("INSERT INTO words (rowid, body) VALUES (?1, ?2)"), id, *tokens);
        !stored)
        return std::unexpected(abandonTransaction(stored.error()));
    if (auto kept =
            m_writer->execute(QStringLiteral("INSERT OR REPLACE INTO texts (id, text) VALUES (?1, ?2)"), id, folded);
        !kept)
        return std::unexpected(abandonTransaction(kept.error()));
    if (oldWords) {
        if (auto released = m_vocabulary->release(*m_writer, *oldWords); !released)
            return std::unexpected(abandonTransaction(released.error()));
    }

    m_pendingBytes += folded.size() + tokens->size();
    // The trigrams' changes wait in memory until the commit.
    if (m_pendingBytes + qint64(m_vocabulary->pendingTrigramBytes()) >= CommitThresholdBytes) {
        if (auto committed = commitLocked(); !committed)
            return std::unexpected(committed.error());
    }
    return true;
}

std::expected<bool, Error> TextIndex::removeDocument(const QString& documentURL)
{
    requireOpen("removeDocument");
    if (auto writable = requireWritable(); !writable)
        return std::unexpected(writable.error());
    std::lock_guard lock(m_writeMutex);
    if (auto prepared = prepareWriteLocked(); !prepared)
        return std::unexpected(prepared.error());
    changingDocument();
    auto id = lookUpLocked(*m_writer, documentURL);
    if (!id)
        return std::unexpected(abandonTransaction(id.error()));
    if (*id == 0)
        return false;
    std::optional<QByteArray> oldText;
    bool orphaned = false;
    auto oldWords = unindexWordsLocked(*id, oldText, orphaned);
    if (!oldWords)
        return std::unexpected(abandonTransaction(oldWords.error()));
    if (auto retired = retireDocumentLocked(*id); !retired)
        return std::unexpected(abandonTransaction(retired.error()));
    m_removedSinceCheckpoint = true;
    if (*oldWords) {
        if (auto released = m_vocabulary->release(*m_writer, **oldWords); !released)
            return std::unexpected(abandonTransaction(released.error()));
    }
    return true;
}

std::expected<void, Error> TextIndex::setDocumentProperties(const QString& documentURL, const QVariantMap& properties)
{
    requireOpen("setDocumentProperties");
    if (auto writable = requireWritable(); !writable)
        return writable;
    auto data = PropertyList::toData(properties, PropertyList::Format::Binary);
    if (!data)
        return std::unexpected(data.error());
    std::lock_guard lock(m_writeMutex);
    if (auto begun = beginIfNeeded(); !begun)
        return begun;
    changingDocument();
    auto statement = m_writer->statement(QStringLiteral("UPDATE documents SET properties = ?2 WHERE uri = ?1"));
    if (!statement)
        return std::unexpected(writeFailure(statement.error()));
    const QByteArray url = documentURL.toUtf8();
    bindText(*statement, 1, url);
    sqlite3_bind_blob(*statement, 2, data->constData(), int(data->size()), SQLITE_STATIC);
    const int rc = sqlite3_step(*statement);
    sqlite3_reset(*statement);
    if (rc != SQLITE_DONE)
        return std::unexpected(writeFailure(m_writer->error(rc)));
    return {};
}

std::expected<QVariantMap, Error> TextIndex::documentProperties(const QString& documentURL)
{
    requireOpen("documentProperties");
    auto read = [&](TextIndexConnection& connection) -> std::expected<QVariantMap, Error> {
        auto statement = connection.statement(QStringLiteral("SELECT properties FROM documents WHERE uri = ?1"));
        if (!statement)
            return std::unexpected(statement.error());
        const QByteArray url = documentURL.toUtf8();
        bindText(*statement, 1, url);
        const int rc = sqlite3_step(*statement);
        QByteArray data;
        if (rc == SQLITE_ROW)
            data = QByteArray(static_cast<const char*>(sqlite3_column_blob(*statement, 0)),
                              sqlite3_column_bytes(*statement, 0));
        else if (rc != SQLITE_DONE)
            return std::unexpected(connection.error(rc));
        sqlite3_reset(*statement);
        if (data.isEmpty())
            return QVariantMap();
        auto value = PropertyList::fromData(data);
        if (!value)
            return std::unexpected(value.error());
        return value->toMap();
    };
    return withReadConnection(read);
}

std::expected<void, Error> TextIndex::flush()
{
    requireOpen("flush");
    if (!m_writer)
        return {};
    std::lock_guard lock(m_writeMutex);
    return commitLocked();
}

std::expected<void, Error> TextIndex::optimize()
{
    requireOpen("optimize");
    if (auto writable = requireWritable(); !writable)
        return writable;
    std::lock_guard lock(m_writeMutex);
    return optimizeLocked();
}

std::expected<void, Error> TextIndex::optimizeLocked()
{
    if (auto committed = commitLocked(); !committed)
        return committed;
    return m_writer->exec("INSERT INTO words (words) VALUES ('optimize');"
                          " INSERT INTO vocabulary (vocabulary) VALUES ('optimize')");
}

std::expected<bool, Error> TextIndex::mergeStep(int pages)
{
    requireOpen("mergeStep");
    if (auto writable = requireWritable(); !writable)
        return std::unexpected(writable.error());
    std::lock_guard lock(m_writeMutex);
    if (auto committed = commitLocked(); !committed)
        return std::unexpected(committed.error());
    if (auto begun = beginIfNeeded(); !begun)
        return std::unexpected(begun.error());
    // A negative amount merges segments of every level, down to one; a
    // step that changed fewer than two rows found nothing to merge.
    bool worked = false;
    for (const char* table : {"words", "vocabulary"}) {
        const QString sql = QStringLiteral("INSERT INTO %1 (%1, rank) VALUES ('merge', ?1)").arg(QLatin1String(table));
        const sqlite3_int64 before = sqlite3_total_changes64(m_writer->handle());
        if (auto merged = m_writer->execute(sql, qint64(-std::max(pages, 16))); !merged)
            return std::unexpected(abandonTransaction(merged.error()));
        worked = worked || sqlite3_total_changes64(m_writer->handle()) - before >= 2;
    }
    if (auto committed = commitLocked(); !committed)
        return std::unexpected(committed.error());
    return worked;
}

std::expected<void, Error> TextIndex::compact()
{
    requireOpen("compact");
    if (auto writable = requireWritable(); !writable)
        return writable;
    std::lock_guard lock(m_writeMutex);
    if (auto optimized = optimizeLocked(); !optimized)
        return optimized;
    if (auto vacuumed = m_writer->exec("VACUUM"); !vacuumed)
        return vacuumed;
    return m_writer->exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

std::expected<void, Error> TextIndex::verify()
{
    requireOpen("verify");
    if (auto flushed = flush(); !flushed)
        return flushed;
    auto reader = m_readers->acquire();
    if (!reader)
        return std::unexpected(reader.error());
    std::expected<void, Error> result;
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2((*reader)->handle(), "PRAGMA quick_check", -1, &statement, nullptr);
    QStringList problems;
    while (rc != SQLITE_DONE && statement && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const QString line = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        if (line != u"ok")
            problems << line;
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE)
        result = std::unexpected((*reader)->error(rc));
    else if (!problems.isEmpty())
        result = std::unexpected(TextIndexError::fromSQLite(SQLITE_CORRUPT, problems.join(u"; "), m_path));
    m_readers->release(std::move(*reader));
    if (!result || !m_writer)
        return result;
    // The structure of the full-text indexes: needs the writer, the check is an INSERT.
    std::lock_guard lock(m_writeMutex);
    if (auto checked = m_writer->exec("INSERT INTO words (words, rank) VALUES ('integrity-check', 0);"
                                      " INSERT INTO vocabulary (vocabulary, rank) VALUES ('integrity-check', 0)");
        !checked) {
        // FTS5 reports a mismatch as corruption; keep that classification.
        return checked;
    }
    return {};
}

std::expected<qint64, Error> TextIndex::documentCount()
{
    requireOpen("documentCount");
    return withReadConnection(
        [](TextIndexConnection& connection) { return connection.integer("SELECT count(*) FROM documents"); });
}

std::expected<qint64, Error> TextIndex::documentID(const QString& documentURL)
{
    requireOpen("documentID");
    return withReadConnection([&](TextIndexConnection& connection) { return lookUpLocked(connection, documentURL); });
}

std::expected<QStringList, Error> TextIndex::documentURLsForDocumentIDs(const QList<qint64>& documentIDs)
{
    requireOpen("documentURLsForDocumentIDs");
    auto read = [&](TextIndexConnection& connection) -> std::expected<QStringList, Error> {
        auto statement = connection.statement(QStringLiteral("SELECT uri FROM documents WHERE id = ?1"));
        if (!statement)
            return std::unexpected(statement.error());
        QStringList urls;
        urls.reserve(documentIDs.size());
        for (qint64 id : documentIDs) {
            sqlite3_bind_int64(*statement, 1, id);
            const int rc = sqlite3_step(*statement);
            if (rc == SQLITE_ROW)
                urls << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(*statement, 0)),
                                          sqlite3_column_bytes(*statement, 0));
            else if (rc == SQLITE_DONE)
                urls << QString();
            else
                return std::unexpected(connection.error(rc));
            sqlite3_reset(*statement);
        }
        return urls;
    };
    return withReadConnection(read);
}

std::expected<std::unique_ptr<TextIndexSearch>, Error> TextIndex::createSearch(const QString& queryString,
                                                                               quint32 options)
{
    requireOpen("createSearch");
    auto query = TextIndexQuery::compile(queryString, options, m_analysis.foldDiacritics);
    if (!query)
        return std::unexpected(query.error());
    auto reader = m_readers->acquire();
    if (!reader)
        return std::unexpected(reader.error());
    return std::unique_ptr<TextIndexSearch>(
        new TextIndexSearch(std::move(*query), m_readers, m_urls, std::move(*reader)));
}
