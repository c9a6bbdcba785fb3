/*
 * Keeps the objects of a model as rows of one SQLite file and answers fetches, counts, row loads
 * and saves with SQL. open() creates the file if needed, checks it against the model and then
 * keeps one writer connection; reads borrow query-only connections from a pool, so they need not
 * wait for a save. Requests are translated to SQL, and rows come back as StoredRow values, IDs or
 * dictionaries. Saves and key allocation hold m_writeMutex for their whole transaction. Where
 * locks nest, m_writeMutex is taken first, then the metadata or statistics mutex. A background
 * thread gathers planner statistics through the same writer, table by table.
 */
#include "platform/objectstore/SQLiteStore.h"

#include "platform/objectstore/AttributeValues.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/ObjectStoreError.h"
#include "platform/objectstore/ObjectStoreLogging.h"
#include "platform/objectstore/SqlStatementCache.h"
#include "platform/objectstore/SqlTranslator.h"
#include "platform/objectstore/SqliteFunctions.h"

#include "platform/core/FileIdentity.h"
#include "platform/core/PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <sqlite3.h>

namespace objectstore {

namespace {

// What open() reads of an existing store, in this order; a connection
// opened ahead reads it too, which leaves these statements prepared on it.
const QString ApplicationIDQuery = QStringLiteral("PRAGMA application_id");
const QString MetadataQuery = QStringLiteral("SELECT Z_VERSION, Z_UUID, Z_PLIST FROM Z_METADATA");
const QString EntitiesQuery = QStringLiteral("SELECT Z_ENT, Z_NAME, Z_HASH FROM Z_ENTITIES");
// The counters of all root entities added up; coalesce turns the NULL that sum gives for an empty
// table into 0.
const QString KeysGivenOutQuery = QStringLiteral("SELECT coalesce(sum(Z_MAX), 0) FROM Z_PRIMARYKEY");
// SQLite creates sqlite_stat1 at the first ANALYZE, so the answer is 0 for a file that has no
// statistics yet and 1 for one that has.
const QString AnalysedQuery =
    QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_stat1'");

// Connections that openConnectionsAhead() opened and no store has taken yet.
struct ConnectionsAhead
{
    struct Connection
    {
        QString path;
        // Device and inode of the file at the time of opening. A path can come to name another
        // file later, and this pair tells which one the connection really holds.
        std::pair<dev_t, ino_t> file;
        std::unique_ptr<SqliteConnection> connection;
    };
    // Guards the list and the counter below; stores on several threads may ask for connections at
    // once.
    std::mutex mutex;
    std::vector<Connection> connections;
    // Counts the closings: connections being opened while one happens are
    // closed instead of kept.
    quint64 closings = 0;
};

ConnectionsAhead& connectionsAhead()
{
    // One list for the whole process, built at its first use; C++ makes that first use sound from
    // several threads.
    static ConnectionsAhead ahead;
    return ahead;
}

// A connection opened ahead to the file that `path` names now, if any.
// Those opened on a file the path no longer names are closed first: the
// write-ahead log and index files go by the path's name, and the last
// connection of the old file to close removes them.
std::unique_ptr<SqliteConnection> takeConnectionOpenedAhead(const QString& path)
{
    // Declared outside the locked block, so that closing the stale connections, which can touch
    // the disk, does not hold up other threads.
    std::vector<ConnectionsAhead::Connection> stale;
    std::unique_ptr<SqliteConnection> taken;
    {
        ConnectionsAhead& ahead = connectionsAhead();
        const std::lock_guard lock(ahead.mutex);
        if (ahead.connections.empty())
            return nullptr;
        const auto file = fileIdentity(path);
        for (auto it = ahead.connections.begin(); it != ahead.connections.end();) {
            // Without an identity the path names no file that can be compared, so every connection
            // kept for it counts as stale. Connections for other paths stay as they are.
            if (it->path == path && (!file || it->file != *file)) {
                stale.push_back(std::move(*it));
                // erase() returns the next element, which is why only the last branch advances.
                // With an old connection A, current ones B and C, and D for another path, A goes
                // to the stale list, B is taken, and C and D stay.
                it = ahead.connections.erase(it);
            } else if (it->path == path && !taken) {
                taken = std::move(it->connection);
                it = ahead.connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Has to happen before the caller uses or opens a connection to the new file: a late close of
    // the old one could remove log files that by then belong to the new one.
    stale.clear();
    return taken;
}

std::expected<QByteArray, Error> encodeMetadata(const QVariantMap& metadata)
{
    return PropertyList::toData(metadata, PropertyList::Format::Binary);
}

QVariantMap decodeMetadata(const QVariant& stored)
{
    // Anything but a non-empty byte array gives an empty map, as does a property list that cannot
    // be read. The callers then insert the UUID and the type themselves, so these two hold
    // whatever state the list is in.
    if (stored.typeId() != QMetaType::QByteArray || stored.toByteArray().isEmpty())
        return {};
    auto decoded = PropertyList::fromData(stored.toByteArray());
    return decoded ? decoded->toMap() : QVariantMap();
}

// Errors of reading a file that is not a store, or a damaged one, say so plainly.
Error notAStore(const QString& path, const QString& why)
{
    return ObjectStoreError::cocoa(ObjectStoreError::FileReadCorruptFile,
                                   QStringLiteral("The file \"%1\" is not a Varnoth store or is damaged (%2).")
                                       .arg(QFileInfo(path).fileName(), why),
                                   path);
}

Error fromOpenError(const QString& path, const Error& error)
{
    // An extended SQLite code keeps its primary code in the low byte: 267 (SQLITE_CORRUPT_VTAB) &
    // 0xff is 11, SQLITE_CORRUPT. An error without the value gives 0, which matches neither case
    // and passes through unchanged.
    const int code = error.userInfoValue(QStringLiteral("NSSQLiteErrorDomain")).toInt() & 0xff;
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT)
        return notAStore(path, error.localizedDescription()).withUnderlyingError(error);
    return error;
}

// A new store is built whole under a temporary name and then renamed into
// place: a process killed while creating it leaves no file at `path` that
// would open as a store without its schema or its metadata. The temporary
// file uses a rollback journal, so that it is one file when renamed; the
// opening that follows switches it to WAL.
std::expected<void, Error> createStoreFile(const ManagedObjectModel& model, const QString& path,
                                           const QVariantMap& initialMetadata)
{
    const QString temporary = path + QStringLiteral(".creating");
    // A creation that was killed can have left these behind. SQLite would open the old file with
    // what is in it, or roll the old journal back into the new one.
    for (const QString& leftover : {temporary, temporary + QStringLiteral("-journal")})
        QFile::remove(leftover);
    // Covers each return before the rename. The connection is declared later and so destroyed
    // earlier, which means that the file is closed by the time it is removed.
    auto removeTemporary = qScopeGuard([&] {
        for (const QString& leftover : {temporary, temporary + QStringLiteral("-journal")})
            QFile::remove(leftover);
    });
    auto connection = SqliteConnection::open(temporary, SqliteConnection::Mode::ReadWriteCreate);
    if (!connection)
        return std::unexpected(connection.error().withUserInfoValue(Error::FilePathKey, path));
    SqliteConnection& db = **connection;
    // For failures after BEGIN; the returns before it have no transaction to roll back.
    auto fail = [&](const Error& error) {
        (void)db.exec(QStringLiteral("ROLLBACK"));
        return std::unexpected(error);
    };
    // Set before BEGIN, since SQLite refuses to change this level inside a transaction.
    if (auto done = db.exec(QStringLiteral("PRAGMA synchronous=FULL")); !done)
        return std::unexpected(done.error());
    if (auto done = db.exec(QStringLiteral("BEGIN IMMEDIATE")); !done)
        return std::unexpected(done.error());
    // Part of the same transaction as the tables and the metadata, so the file is marked as a
    // store only together with its content.
    if (auto done = db.exec(QStringLiteral("PRAGMA application_id=%1").arg(SqliteSchema::ApplicationID)); !done)
        return fail(done.error());
    // These numbers go into Z_ENTITIES below, and open() reads them back from there instead of
    // computing them again. The codes in existing rows thus keep their meaning when a changed
    // model would number its entities otherwise.
    const QHash<QString, int> codes = SqliteSchema::defaultCodes(model);
    for (const QString& statement : SqliteSchema(model, codes).createStatements()) {
        if (auto done = db.exec(statement); !done)
            return fail(done.error());
    }
    QVariantMap hashes;
    for (const EntityDescription* entity : model.entities()) {
        hashes.insert(entity->name(), entity->versionHash());
        auto done =
            db.query(QStringLiteral("INSERT INTO Z_ENTITIES (Z_ENT, Z_NAME, Z_SUPER, Z_HASH) VALUES (?, ?, ?, ?)"),
                     {codes.value(entity->name()), entity->name(),
                      entity->superentity() ? entity->superentity()->name() : QVariant(), entity->versionHash()});
        if (!done)
            return fail(done.error());
        // Only a root entity has a counter, because allocateKeysLocked() gives keys out per root
        // and subentities draw from the same sequence. Starting at 0 makes the first key 1.
        if (!entity->superentity()) {
            auto counter =
                db.query(QStringLiteral("INSERT INTO Z_PRIMARYKEY (Z_NAME, Z_MAX) VALUES (?, 0)"), {entity->name()});
            if (!counter)
                return fail(counter.error());
        }
    }
    const QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QVariantMap metadata = initialMetadata;
    // Inserted after the caller's entries, so the three reserved keys replace whatever the caller
    // put under them.
    metadata.insert(PersistentStore::StoreUUIDKey, identifier);
    metadata.insert(PersistentStore::StoreTypeKey, PersistentStore::SQLiteType);
    metadata.insert(PersistentStore::ModelVersionHashesKey, hashes);
    auto plist = encodeMetadata(metadata);
    if (!plist)
        return fail(plist.error());
    auto inserted = db.query(QStringLiteral("INSERT INTO Z_METADATA (Z_VERSION, Z_UUID, Z_PLIST) VALUES (?, ?, ?)"),
                             {SqliteSchema::SchemaVersion, identifier, *plist});
    if (!inserted)
        return fail(inserted.error());
    if (auto done = db.exec(QStringLiteral("COMMIT")); !done)
        return fail(done.error());
    // Closed before the rename: SQLite derives the names of its companion files from the path it
    // opened, and that path is about to go.
    connection->reset();

    // rename() puts the file in place in one step, also over the empty file that open() accepts as
    // a store still to be created.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0)
        return std::unexpected(Error::posix(errno, path));
    // The temporary name no longer stands for this file, so there is nothing left to remove under
    // it.
    removeTemporary.dismiss();
    // The new name reaches the disk too before anything is saved under it.
    const int folder =
        ::open(QFile::encodeName(QFileInfo(path).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is no failure of the creation, since the store is already
    // complete and in place.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

} // namespace

// A read connection borrowed from the pool for the length of one operation.
class SQLiteStore::Reader
{
public:
    // A null connection means that none could be had, and the error says why. Such a reader never
    // goes back to the pool, so its generation does not matter.
    Reader(SQLiteStore* store, std::unique_ptr<SqliteConnection> connection, Error error, quint64 generation = 0)
        : m_store(store), m_connection(std::move(connection)), m_error(std::move(error)), m_generation(generation)
    {
    }
    // Moving leaves the source with a null connection, so its destructor returns nothing and the
    // connection enters the pool once.
    Reader(Reader&& other) noexcept = default;
    ~Reader()
    {
        if (m_connection) {
            QMutexLocker locker(&m_store->m_poolMutex);
            // A connection borrowed at generation 3 and returned after a gathering made it 4 is
            // not kept. It closes with the members, after the lock is released, and the next
            // reader opens a new one that sees the statistics. The store must outlive its readers,
            // since this reaches into its pool.
            if (m_generation == m_store->m_readerGeneration.load())
                m_store->m_idleReaders.push_back(std::move(m_connection));
        }
    }
    SqliteConnection* operator->() const { return m_connection.get(); }
    explicit operator bool() const { return bool(m_connection); }
    const Error& error() const { return m_error; }

private:
    SQLiteStore* m_store;
    std::unique_ptr<SqliteConnection> m_connection;
    Error m_error;
    quint64 m_generation;
};

SQLiteStore::SQLiteStore(std::shared_ptr<const ManagedObjectModel> model, QString path, StoreOptions options)
    : PersistentStore(std::move(model), std::move(path), std::move(options))
{
}

SQLiteStore::~SQLiteStore()
{
    // Statistics being gathered are finished rather than cut short: a file
    // left with some tables analysed would not be analysed again at its next
    // opening. It takes a fraction of a second at 100,000 items.
    {
        QMutexLocker locker(&m_statisticsMutex);
        if (m_statisticsThread.joinable())
            m_statisticsThread.join();
    }
    // The readers close before the writer, which leaves the writer as the last connection of this
    // store.
    m_idleReaders.clear();
    // There is no writer when open() gave up on one of its checks; the half-opened store then
    // leaves the file alone.
    if (m_writer && !isReadOnly()) {
        // What SQLite recommends before closing a connection that ran
        // queries: usually nothing, at times an ANALYZE of a table that grew
        // much, bounded so that it stays short. The writer ran the last full
        // gathering itself, so it knows every index has statistics and does
        // not sample over them.
        for (const char* pragma : {"PRAGMA analysis_limit=1000", "PRAGMA optimize"}) {
            // Stops at the first failure: if the limit could not be set, the optimize after it
            // would run without its bound.
            if (auto done = m_writer->exec(QString::fromLatin1(pragma)); !done) {
                qCWarning(lcObjectStore).noquote()
                    << "The planner statistics of" << m_path << "were not kept up:" << done.error().debugDescription();
                break;
            }
        }
        (void)m_writer->exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    // The last connection to close removes the -wal and -shm files.
    m_writer.reset();
}

std::expected<std::unique_ptr<SqliteConnection>, Error> SQLiteStore::connect(SqliteConnection::Mode mode) const
{
    if (mode == SqliteConnection::Mode::ReadWrite) {
        // Connections opened ahead are read-write ones, so they serve this mode alone. Their SQL
        // functions were registered when they were opened, hence the early return.
        if (auto ahead = takeConnectionOpenedAhead(m_path))
            return ahead;
    }
    auto connection = SqliteConnection::open(m_path, mode);
    if (!connection)
        return std::unexpected(fromOpenError(m_path, connection.error()));
    // SQLite keeps application functions per connection. Without this step, a translated predicate
    // that calls one would fail on this connection.
    if (SqliteFunctions::registerAll((*connection)->handle()) != SQLITE_OK)
        return std::unexpected((*connection)->lastError(SQLITE_ERROR));
    return connection;
}

SQLiteStore::Reader SQLiteStore::reader()
{
    {
        // A reader on another thread leaves the last idle connection to the
        // thread that opened the store (the windows' thread) and opens one of
        // its own: a new connection reads the whole schema before its first
        // query, a millisecond and more the windows' thread would otherwise
        // pay on its next read.
        QMutexLocker locker(&m_poolMutex);
        // With one idle connection, the opening thread takes it and any other thread goes on to
        // open its own; with two or more, any thread takes the last.
        if (!m_idleReaders.empty() && (m_idleReaders.size() > 1 || std::this_thread::get_id() == m_openingThread)) {
            auto connection = std::move(m_idleReaders.back());
            m_idleReaders.pop_back();
            // The current generation is right for a pooled connection: gatherStatistics() raises
            // the number and empties the pool under this same lock, so nothing older is ever in
            // it.
            return Reader(this, std::move(connection), {}, m_readerGeneration.load());
        }
    }
    // Read before connecting. If a gathering ends in between, the connection carries the older
    // number and closes on return, instead of staying in the pool with a plan made without the new
    // statistics.
    const quint64 generation = m_readerGeneration.load();
    auto connection = connect(isReadOnly() ? SqliteConnection::Mode::ReadOnly : SqliteConnection::Mode::ReadWrite);
    if (!connection)
        return Reader(this, nullptr, connection.error());
    // Readers of a writable store are opened read-write, which lets connect() hand out those
    // opened ahead; query_only makes SQLite refuse writes through them, so changes stay with the
    // writer and its mutex.
    if (!isReadOnly())
        (void)(*connection)->exec(QStringLiteral("PRAGMA query_only=1"));
    return Reader(this, std::move(*connection), {}, generation);
}

std::expected<std::unique_ptr<SQLiteStore>, Error> SQLiteStore::open(std::shared_ptr<const ManagedObjectModel> model,
                                                                     const QString& path, StoreOptions options)
{
    const QFileInfo info(path);
    // A file of zero bytes counts as not yet created. A file with content is left to the checks
    // below, which refuse it unless it is a store.
    const bool creating = !info.exists() || (info.isFile() && info.size() == 0);
    if (creating && options.readOnly)
        return std::unexpected(
            ObjectStoreError::cocoa(ObjectStoreError::FileReadNoSuchFile,
                                    QStringLiteral("The store \"%1\" does not exist.").arg(info.fileName()), path));
    if (info.exists() && !info.isFile())
        return std::unexpected(notAStore(path, QStringLiteral("not a file")));

    // A new file then goes through the same checks as an old one, so there is one path to an open
    // store.
    if (creating) {
        if (auto created = createStoreFile(*model, path, options.initialMetadata); !created)
            return std::unexpected(created.error());
    }

    std::unique_ptr<SQLiteStore> store(new SQLiteStore(model, path, options));
    auto writer =
        store->connect(options.readOnly ? SqliteConnection::Mode::ReadOnly : SqliteConnection::Mode::ReadWrite);
    if (!writer)
        return std::unexpected(writer.error());
    SqliteConnection& db = **writer;

    // An existing file: read and check before anything that could write to it.
    auto applicationID = db.scalar(ApplicationIDQuery);
    // SQLite opens files lazily, so a file that is no database shows itself at this first read and
    // not in connect(). That is why the error is translated here once more.
    if (!applicationID)
        return std::unexpected(fromOpenError(path, applicationID.error()));
    if (applicationID->toLongLong() != SqliteSchema::ApplicationID)
        return std::unexpected(notAStore(path, QStringLiteral("it belongs to another program")));
    QString identifier;
    QVariant plist;
    int version = 0;
    // The three variables keep their starting values when the table has no row; the empty
    // identifier then fails the check below.
    auto metadataRead = db.query(MetadataQuery, {}, [&](const QVariantList& row) {
        version = row.at(0).toInt();
        identifier = row.at(1).toString();
        plist = row.at(2);
    });
    if (!metadataRead)
        return std::unexpected(notAStore(path, metadataRead.error().localizedDescription()));
    if (identifier.isEmpty() || version != SqliteSchema::SchemaVersion)
        return std::unexpected(notAStore(path, QStringLiteral("its metadata is missing or of another version")));
    QHash<QString, int> codes;
    // Codes and hashes are both keyed by entity name, the one thing that the file and the model
    // have in common.
    QHash<QString, QByteArray> storedHashes;
    auto entitiesRead = db.query(EntitiesQuery, {}, [&](const QVariantList& row) {
        codes.insert(row.at(1).toString(), row.at(0).toInt());
        storedHashes.insert(row.at(1).toString(), row.at(2).toByteArray());
    });
    if (!entitiesRead)
        return std::unexpected(notAStore(path, entitiesRead.error().localizedDescription()));
    if (!options.ignoreModelVersion) {
        QStringList differing;
        // Compared in both directions. With Item and Tag in the model and Item and Album in the
        // file, this loop finds Tag, which has no stored hash, and the next one finds Album, which
        // the model lacks. Each is listed by name in the error.
        for (const EntityDescription* entity : model->entities()) {
            if (storedHashes.value(entity->name()) != entity->versionHash())
                differing << entity->name();
        }
        for (auto it = storedHashes.cbegin(); it != storedHashes.cend(); ++it) {
            if (!model->entity(it.key()))
                differing << it.key();
        }
        if (!differing.isEmpty()) {
            Error error = ObjectStoreError::cocoa(
                ObjectStoreError::IncompatibleVersionHash,
                QStringLiteral("The model used to open the store is incompatible with the one used to create the store "
                               "(entities that differ: %1).")
                    .arg(differing.join(QStringLiteral(", "))),
                path);
            return std::unexpected(error);
        }
    }
    // Built with the codes of the file, so rows written earlier are read as the entity they were
    // saved as.
    store->m_schema = SqliteSchema(*model, codes);
    store->setIdentifier(identifier);
    store->m_metadata = decodeMetadata(plist);
    // The identifier column and the store's type take precedence over what the property list says,
    // and they are present even when the list could not be decoded.
    store->m_metadata.insert(StoreUUIDKey, identifier);
    store->m_metadata.insert(StoreTypeKey, SQLiteType);
    // Comes after all the checks, so a file that is refused is not switched to WAL. Synchronous
    // level, foreign keys and secure deletion are settings of a connection, not of the file, and
    // are made here on the one that writes.
    if (!options.readOnly) {
        // Secure deletion is asked for, not left to how SQLite was built: the
        // clear text of content encrypted later must not stay in free pages.
        for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON",
                                   "PRAGMA secure_delete=ON"}) {
            if (auto done = db.exec(QString::fromLatin1(pragma)); !done)
                return std::unexpected(done.error());
        }
    }
    // Has to be in place before the statistics below, since the gathering thread works through
    // m_writer.
    store->m_writer = std::move(*writer);
    if (!options.readOnly) {
        // Keys ever given out stand for the rows: read without a scan.
        auto keys = store->m_writer->scalar(KeysGivenOutQuery);
        auto analysed = store->m_writer->scalar(AnalysedQuery);
        // A failure of either query does not stop the opening; the store then merely starts
        // without a count to measure growth against.
        if (keys && analysed) {
            QMutexLocker locker(&store->m_writeMutex);
            if (analysed->toLongLong() > 0) {
                // Statistics exist, so growth is measured from the present count. Deleted rows are
                // still in it, as a counter does not go down.
                store->m_rowsAtStatistics = keys->toLongLong();
            } else {
                store->m_rowsAtStatistics = 0;
                // Without statistics, all keys given out count as new rows, so a file that is
                // large enough starts a gathering right at its opening. The thread waits for
                // m_writeMutex, held here, before it touches the writer.
                store->noteInsertedRowsLocked(keys->toLongLong());
            }
        }
    }
    return store;
}

void SQLiteStore::noteInsertedRowsLocked(qint64 inserted)
{
    // The caller holds m_writeMutex, which guards both counts. The threshold grows with the store:
    // from 50,000 rows, and with a minimum below that, the next gathering starts after 50,000 more
    // and the one after it at 100,000 more. A full ANALYZE thus comes at each doubling, not at
    // each save.
    m_insertedSinceStatistics += inserted;
    if (m_insertedSinceStatistics < std::max(StatisticsMinimumRows, m_rowsAtStatistics))
        return;
    m_rowsAtStatistics += m_insertedSinceStatistics;
    m_insertedSinceStatistics = 0;
    startGatheringStatistics();
}

void SQLiteStore::startGatheringStatistics()
{
    QMutexLocker locker(&m_statisticsMutex);
    // One running is enough: it reads the tables as they are when it reaches them.
    if (m_gatheringStatistics.load())
        return;
    // The flag is down, so an earlier thread has finished its work and needs no lock any more;
    // joining it is brief even though the caller holds m_writeMutex. It cannot be left out:
    // assigning to a std::thread that is still joinable ends the process.
    if (m_statisticsThread.joinable())
        m_statisticsThread.join();
    // Raised here and not inside the thread. Otherwise a second call could come before the thread
    // had started, find the flag down, and join it while holding the m_writeMutex that the thread
    // waits for.
    m_gatheringStatistics = true;
    m_statisticsThread = std::thread([this] {
        gatherStatistics();
        m_gatheringStatistics = false;
    });
}

void SQLiteStore::gatherStatistics()
{
    QStringList tables;
    {
        // The lock is held for the listing and then taken anew for each table, so that saves get
        // their turn in between.
        QMutexLocker locker(&m_writeMutex);
        // ANALYZE gathers figures about indexes, so tables without one are left out; DISTINCT
        // names a table with several indexes once.
        auto listed = m_writer->query(
            QStringLiteral("SELECT DISTINCT tbl_name FROM sqlite_master WHERE type = 'index' ORDER BY tbl_name"), {},
            [&](const QVariantList& row) { tables << row.at(0).toString(); });
        if (!listed) {
            qCWarning(lcObjectStore).noquote()
                << "The planner statistics of" << m_path << "were not gathered:" << listed.error().debugDescription();
            return;
        }
    }
    for (const QString& table : std::as_const(tables)) {
        // A full ANALYZE: with analysis_limit's samples, a flag such as
        // inTrash (one value on nearly every row) looks as selective as a
        // date, and the plan stays the slow one.
        QMutexLocker locker(&m_writeMutex);
        // The limit is a setting of the connection and is put back to 0, no limit, each time. The
        // name goes into the text in quotes because SQL takes no parameter in place of a table
        // name.
        const QString sql = QStringLiteral("PRAGMA analysis_limit=0; ANALYZE \"%1\"").arg(table);
        if (auto done = m_writer->exec(sql); !done) {
            qCWarning(lcObjectStore).noquote() << "The planner statistics of" << table << "in" << m_path
                                               << "were not gathered:" << done.error().debugDescription();
            return;
        }
    }
    // Open readers planned with what they read when they opened; new ones read the statistics.
    QMutexLocker locker(&m_poolMutex);
    // Raised together with emptying the pool, under one lock. Idle readers close here, and
    // borrowed ones close when they are returned, because their number no longer matches.
    ++m_readerGeneration;
    m_idleReaders.clear();
}

void SQLiteStore::openConnectionsAhead(const QString& path, int count)
{
    ConnectionsAhead& ahead = connectionsAhead();
    quint64 closings = 0;
    {
        const std::lock_guard lock(ahead.mutex);
        // Remembered for the comparison below. The lock is not held while connections are opened,
        // so a closing can come at any moment in between.
        closings = ahead.closings;
    }
    for (int i = 0; i < count; ++i) {
        // Taken before opening and compared again after the reads. If the two differ, the path
        // changed hands meanwhile and the connection may hold either file, so it is dropped.
        const auto file = fileIdentity(path);
        if (!file)
            return;
        // Without the create flag: a file that vanished since the check above must not come back
        // as an empty database.
        auto connection = SqliteConnection::open(path, SqliteConnection::Mode::ReadWrite);
        if (!connection || SqliteFunctions::registerAll((*connection)->handle()) != SQLITE_OK)
            return;
        // Any statement on one of our tables reads the whole schema. The
        // first connection, which the store takes as its writer, also reads
        // what open() reads, which leaves those statements prepared for it.
        SqliteConnection& db = **connection;
        // The rows are of no interest here; running each query to its end is what loads the schema
        // and prepares the statements.
        const auto skip = [](const QVariantList&) {};
        const bool read = i == 0 ? db.scalar(ApplicationIDQuery) && db.query(MetadataQuery, {}, skip)
                                       && db.query(EntitiesQuery, {}, skip) && db.scalar(KeysGivenOutQuery)
                                       && db.scalar(AnalysedQuery)
                                 : db.scalar(QStringLiteral("SELECT count(*) FROM Z_METADATA")).has_value();
        if (!read || fileIdentity(path) != file)
            return;
        const std::lock_guard lock(ahead.mutex);
        // A closing took place since the start, and it could not see this connection. Returning
        // destroys it, so nothing stays open after closeConnectionsOpenedAhead() on behalf of an
        // earlier call.
        if (ahead.closings != closings)
            return;
        // Appended at the end, while takeConnectionOpenedAhead() searches from the front, so the
        // first one opened is also the first one handed out.
        ahead.connections.push_back({path, *file, std::move(*connection)});
    }
}

void SQLiteStore::closeConnectionsOpenedAhead()
{
    // Declared before the lock and therefore destroyed after it: the connections close once the
    // mutex is free again.
    std::vector<ConnectionsAhead::Connection> closing;
    ConnectionsAhead& ahead = connectionsAhead();
    const std::lock_guard lock(ahead.mutex);
    // Counted even when the list is empty, because a connection may be in the middle of being
    // opened on another thread.
    ++ahead.closings;
    closing.swap(ahead.connections);
}

std::expected<std::optional<QVariantMap>, Error> SQLiteStore::readMetadata(const QString& path)
{
    const QFileInfo info(path);
    // Reads the metadata without opening a store. An empty optional means that there is no store
    // at the path: no file, an empty one, another program's database or one without an identifier.
    // An error means that the file could not be read as it should. Neither the schema version nor
    // the model is compared here.
    if (!info.exists() || !info.isFile() || info.size() == 0)
        return std::optional<QVariantMap>();
    auto connection = SqliteConnection::open(path, SqliteConnection::Mode::ReadOnly);
    if (!connection)
        return std::unexpected(fromOpenError(path, connection.error()));
    auto applicationID = (*connection)->scalar(QStringLiteral("PRAGMA application_id"));
    if (!applicationID)
        return std::unexpected(fromOpenError(path, applicationID.error()));
    // open() reports the same case as an error; a caller that is only asking gets an empty answer.
    if (applicationID->toLongLong() != SqliteSchema::ApplicationID)
        return std::optional<QVariantMap>();
    QString identifier;
    QVariant plist;
    auto read = (*connection)
                    ->query(QStringLiteral("SELECT Z_UUID, Z_PLIST FROM Z_METADATA"), {}, [&](const QVariantList& row) {
                        identifier = row.at(0).toString();
                        plist = row.at(1);
                    });
    if (!read)
        return std::unexpected(notAStore(path, read.error().localizedDescription()));
    if (identifier.isEmpty())
        return std::optional<QVariantMap>();
    QVariantMap metadata = decodeMetadata(plist);
    // As in open(), the column and the type replace what the property list holds under these keys.
    metadata.insert(StoreUUIDKey, identifier);
    metadata.insert(StoreTypeKey, SQLiteType);
    return std::optional<QVariantMap>(metadata);
}

QVariantMap SQLiteStore::metadata() const
{
    // A mutex of its own, held for a copy or an assignment, so asking for the metadata does not
    // wait for a save that holds m_writeMutex.
    QMutexLocker locker(&m_metadataMutex);
    return m_metadata;
}

bool SQLiteStore::evaluatesInStore(const FetchRequest& request) const
{
    // Translates the request and runs nothing, so the answer costs no access to the file.
    SqlTranslator translator(m_schema, m_identifier, m_uuid);
    return translator.translate(request, true).has_value();
}

QString SQLiteStore::rowSelect(const EntityDescription* root, const QString& alias) const
{
    if (alias == u"t0")
        return m_schema.rowSelectT0(root);
    // Key, entity code and version lead the list because rowFromValues() reads them at its offset,
    // offset + 1 and offset + 2. An entity without stored properties adds no columns, and then no
    // comma may follow.
    const QString columns = m_schema.selectList(root, alias);
    return QStringLiteral("%1.Z_PK, %1.Z_ENT, %1.Z_OPT").arg(alias)
           + (columns.isEmpty() ? QString() : QStringLiteral(", ") + columns);
}

namespace {

// The value of an attribute column, read as the type the column should hold;
// a value SQLite holds in another form goes through the general conversion.
Value attributeValue(AttributeType type, const SqliteConnection::Row& row, int column)
{
    // SQLite types each value and not the column, so what is stored can differ from what the
    // attribute declares. Where it matches, the value is read directly; where it does not, the
    // break leads to the conversion at the end.
    const int stored = row.type(column);
    switch (type) {
    case AttributeType::Int16:
    case AttributeType::Int32:
    case AttributeType::Int64:
        if (stored == SQLITE_INTEGER)
            return row.int64(column);
        break;
    case AttributeType::Boolean:
        if (stored == SQLITE_INTEGER)
            return row.int64(column) != 0;
        break;
    case AttributeType::Decimal:
    case AttributeType::Double:
    case AttributeType::Float:
        // Both numeric forms are accepted, since SQLite reads an integer as a double on request: a
        // stored 3 gives 3.0.
        if (stored == SQLITE_FLOAT || stored == SQLITE_INTEGER)
            return row.real(column);
        break;
    case AttributeType::String:
        if (stored == SQLITE_TEXT)
            return row.text(column);
        break;
    case AttributeType::Date:
        if (stored == SQLITE_FLOAT || stored == SQLITE_INTEGER)
            return AttributeValues::dateFromStored(row.real(column));
        break;
    default:
        break;
    }
    // NULL becomes an empty Value for each attribute type; for instance, text in an integer column
    // goes through fromStored().
    return stored == SQLITE_NULL ? Value() : AttributeValues::fromStored(type, row.value(column));
}

} // namespace

StoredRow SQLiteStore::rowFromValues(const EntityDescription* entity, const SqliteConnection::Row& values,
                                     int offset) const
{
    StoredRow row;
    row.id = ManagedObjectID::permanent(entity, m_uuid, values.int64(offset));
    row.version = values.int64(offset + 2);
    // The fields carry positions counted from the first value column, in the order of the root's
    // select list. An entity thus picks its own columns from a row that also has those of its
    // relatives.
    const QList<SqliteSchema::RowField>& fields = m_schema.rowFields(entity);
    RowValues::Entries entries;
    entries.reserve(fields.size());
    // Skips key, code and version. At offset 0 a field of index 2 is read from column 5; if it is
    // a to-one relationship, its entity code is in column 6.
    const int first = offset + 3;
    for (const SqliteSchema::RowField& field : fields) {
        if (field.attribute)
            entries.append({field.property, attributeValue(field.attribute->type, values, first + field.index)});
        else
            entries.append({field.property, toOneValue(field.relationship, values, first + field.index)});
    }
    row.values = RowValues(entity, std::move(entries));
    return row;
}

Value SQLiteStore::toOneValue(const RelationshipDescription* relationship, const SqliteConnection::Row& values,
                              int keyColumn) const
{
    // A null key is an empty relationship, whatever the code column next to it holds.
    if (values.isNull(keyColumn))
        return Value();
    const EntityDescription* destination = m_schema.entityForCode(int(values.int64(keyColumn + 1)));
    // A code that the schema does not know, or one of an entity outside the relationship's
    // destination, falls back to the declared destination. The key is kept, so the ID still points
    // at the stored row.
    if (!destination || !destination->isKindOf(relationship->destination))
        destination = relationship->destination;
    return QVariant::fromValue(ManagedObjectID::permanent(destination, m_uuid, values.int64(keyColumn)));
}

std::expected<void, Error> SQLiteStore::selectRows(const FetchRequest& request, FetchMode mode, const QString& columns,
                                                   const RowHandler& row)
{
    QVariantList bindings;
    auto sql = selectStatement(request, mode, bindings, columns);
    if (!sql)
        return std::unexpected(sql.error());
    // Borrowed until this function returns, so the row handler runs while the statement is still
    // being stepped. A handler that reads from the store itself gets another connection.
    Reader db = reader();
    if (!db)
        return std::unexpected(db.error());
    // Rows of one entity come in runs: its code is looked up once per run.
    int lastCode = -1;
    const EntityDescription* entity = nullptr;
    return db->queryRows(*sql, bindings, [&](const SqliteConnection::Row& values) {
        // Column 1 has to be the entity code: any column list handed in must begin with Z_PK and
        // Z_ENT, as those of selectStatement() and readIDsWithValues() do.
        const int code = int(values.int64(1));
        if (code != lastCode) {
            entity = m_schema.entityForCode(code);
            lastCode = code;
        }
        // Rows whose code the schema does not know are passed over without an error.
        if (entity)
            row(entity, values);
    });
}

std::expected<QString, Error> SQLiteStore::selectStatement(const FetchRequest& request, FetchMode mode,
                                                           QVariantList& bindings, const QString& columns) const
{
    // The columns as the shape names them: given, or the mode's own.
    const QString columnsShape = !columns.isEmpty() ? columns
                                 : mode.withValues  ? QStringLiteral("*values")
                                                    : QStringLiteral("*ids");
    // The constants that shapeOf() draws from the request. Requests that differ only in them share
    // a shape and so one SQL text.
    QVariantList constants;
    const std::optional<QString> shape =
        SqlStatementCache::shapeOf(request, mode.applyPredicate, mode.applySortAndLimit, columnsShape, constants);
    // No shape means that the request cannot be cached; it is then translated on each call.
    if (shape) {
        if (std::optional<QString> sql = m_statementCache.find(*shape)) {
            // On a hit the constants serve as the bindings in place of those a translation would
            // yield, and the translator is not run at all.
            bindings = constants;
            return *sql;
        }
    }

    SqlTranslator translator(m_schema, m_identifier, m_uuid);
    // With the predicate switched off the store returns all rows of the entity, and with sort and
    // limit switched off it returns them in no set order, for a caller that does these steps
    // itself.
    auto query = translator.translate(request.entity, mode.applyPredicate ? request.predicate : std::nullopt,
                                      request.includesSubentities,
                                      mode.applySortAndLimit ? request.sortDescriptors : QList<SortDescriptor>{});
    if (!query)
        return std::unexpected(ObjectStoreError::own(
            ObjectStoreError::NotEvaluatedInStore, QStringLiteral("The predicate cannot be evaluated by the store.")));
    QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                      .arg(!columns.isEmpty() ? columns
                           : mode.withValues  ? rowSelect(request.entity, QStringLiteral("t0"))
                                              : QStringLiteral("t0.Z_PK, t0.Z_ENT"),
                           query->from, query->where);
    // An answer wanted whole is read through the index of its condition and
    // sorted: with planner statistics SQLite would rather walk the index of
    // the sort and read the rows in its order, all over the file, which at
    // 100,000 items takes longer than the sort. A unary + keeps the index of
    // the sort for the first rows of a limited fetch only.
    if (!query->orderBy.isEmpty())
        sql += QLatin1String(request.fetchLimit > 0 ? " ORDER BY " : " ORDER BY +") + query->orderBy;
    // SQLite has no OFFSET without a LIMIT, and a negative limit means none: offset 20 without a
    // limit gives LIMIT -1 OFFSET 20. Both stand in the text as numbers, not as bindings, so a
    // shape has to tell apart requests that differ in them.
    if (mode.applySortAndLimit && (request.fetchLimit > 0 || request.fetchOffset > 0))
        sql += QStringLiteral(" LIMIT %1 OFFSET %2")
                   .arg(request.fetchLimit > 0 ? request.fetchLimit : -1)
                   .arg(request.fetchOffset);
    bindings = query->bindings;
    if (shape)
        m_statementCache.insert(*shape, sql, constants, bindings);
    return sql;
}

std::expected<QList<StoredRow>, Error> SQLiteStore::fetchRows(const FetchRequest& request, FetchMode mode)
{
    QList<StoredRow> rows;
    auto done =
        selectRows(request, mode, {}, [&](const EntityDescription* entity, const SqliteConnection::Row& values) {
            // Without values the SELECT returns just key and code, so the row gets its ID and
            // nothing else; its version stays at the default.
            if (mode.withValues) {
                rows.append(rowFromValues(entity, values, 0));
            } else {
                StoredRow row;
                row.id = ManagedObjectID::permanent(entity, m_uuid, values.int64(0));
                rows.append(std::move(row));
            }
        });
    if (!done)
        return std::unexpected(done.error());
    return rows;
}

std::expected<QList<ManagedObjectID>, Error> SQLiteStore::fetchIDs(const FetchRequest& request, FetchMode mode)
{
    // Switched off in the local copy of the mode, whatever the caller asked for, so that no value
    // columns are read for a list of IDs.
    mode.withValues = false;
    QList<ManagedObjectID> ids;
    auto done =
        selectRows(request, mode, {}, [&](const EntityDescription* entity, const SqliteConnection::Row& values) {
            ids.append(ManagedObjectID::permanent(entity, m_uuid, values.int64(0)));
        });
    if (!done)
        return std::unexpected(done.error());
    return ids;
}

std::expected<void, Error> SQLiteStore::readIDsWithValues(const FetchRequest& request, FetchMode mode,
                                                          const QList<const PropertyDescription*>& properties,
                                                          const IDValuesReceiver& take)
{
    // Key and code come first because selectRows() reads the entity from column 1. The properties
    // must have columns in the entity's table, so neither transient ones nor to-many relationships
    // belong in the list.
    QString columns = QStringLiteral("t0.Z_PK, t0.Z_ENT");
    for (const PropertyDescription* property : properties) {
        columns += QStringLiteral(", t0.") + property->columnName();
        if (property->asRelationship())
            columns += QStringLiteral(", t0.") + property->columnName() + QStringLiteral("_ENT");
    }
    // One row's values at a time, in the same storage for every row.
    std::vector<Value> values(size_t(properties.size()));
    return selectRows(request, mode, columns, [&](const EntityDescription* entity, const SqliteConnection::Row& row) {
        // Follows the column list built above: an attribute takes one column and a to-one
        // relationship two. Attribute, relationship, attribute are read from 2, from 3 and 4, and
        // from 5.
        int index = 2;
        for (qsizetype i = 0; i < properties.size(); ++i) {
            const PropertyDescription* property = properties.at(i);
            if (const AttributeDescription* attribute = property->asAttribute()) {
                values[size_t(i)] = attributeValue(attribute->type, row, index++);
            } else {
                values[size_t(i)] = toOneValue(property->asRelationship(), row, index);
                index += 2;
            }
        }
        take(ManagedObjectID::permanent(entity, m_uuid, row.int64(0)), values);
    });
}

std::expected<qint64, Error> SQLiteStore::countRows(const FetchRequest& request)
{
    SqlTranslator translator(m_schema, m_identifier, m_uuid);
    // The count takes over the source and the condition of the query only. Order plays no part in
    // it, and the request's limit and offset do not reach this SQL.
    auto query = translator.translate(request, false);
    if (!query)
        return std::unexpected(ObjectStoreError::own(
            ObjectStoreError::NotEvaluatedInStore, QStringLiteral("The predicate cannot be evaluated by the store.")));
    Reader db = reader();
    if (!db)
        return std::unexpected(db.error());
    auto count =
        db->scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(query->from, query->where), query->bindings);
    if (!count)
        return std::unexpected(count.error());
    return count->toLongLong();
}

std::expected<QList<QVariantMap>, Error> SQLiteStore::fetchDictionaries(const FetchRequest& request)
{
    auto invalid = [](const QString& why) {
        return std::unexpected(ObjectStoreError::own(ObjectStoreError::InvalidFetchRequest, why));
    };
    SqlTranslator translator(m_schema, m_identifier, m_uuid);
    auto query = translator.translate(request, true);
    if (!query)
        return invalid(QStringLiteral("The predicate or sort of a dictionary fetch cannot be evaluated by the store."));
    QStringList select;
    QList<const AttributeDescription*> attributes;
    // Gives the column of a stored attribute, or nothing for an unknown key, a relationship or a
    // transient property. Names enter the SQL text through this check, so they come from the model
    // and not straight from the request.
    auto attributeColumn = [&](const QString& key) -> std::optional<QString> {
        const PropertyDescription* property = SqliteSchema::findProperty(request.entity, key);
        if (!property || !property->asAttribute() || property->isTransient)
            return std::nullopt;
        return QStringLiteral("t0.") + property->columnName();
    };
    for (const QString& key : request.propertiesToFetch) {
        auto column = attributeColumn(key);
        if (!column)
            return invalid(QStringLiteral("\"%1\" is not a stored attribute of %2.").arg(key, request.entity->name()));
        select << *column;
        // Kept in step with the select list, so that the row handler knows the type of each column
        // by its position.
        attributes << SqliteSchema::findProperty(request.entity, key)->asAttribute();
    }
    for (const auto& count : request.countExpressions) {
        if (auto column = attributeColumn(count.keyPath)) {
            // COUNT of a column passes over NULLs, so rows without a value for the attribute are
            // not counted.
            select << QStringLiteral("COUNT(%1)").arg(*column);
            continue;
        }
        // A to-many relationship counts the objects each row is related to,
        // read from the join table (or the destination's foreign key) by its
        // index: the item counts of every tag in one query, no object made.
        const PropertyDescription* property = SqliteSchema::findProperty(request.entity, count.keyPath);
        const RelationshipDescription* relationship = property ? property->asRelationship() : nullptr;
        if (!relationship || !relationship->isToMany || relationship->isTransient)
            return invalid(QStringLiteral("\"%1\" is not a stored attribute or to-many relationship of %2.")
                               .arg(count.keyPath, request.entity->name()));
        // The table is read from this entity's side. For Tag.items, with the table owned by
        // Item.tags, the tags are in Z_DST, which gives (SELECT COUNT(*) FROM Z_ITEM_TAGS j WHERE
        // j.Z_DST = t0.Z_PK). Without a join table the inverse exists and is to-one, as
        // usesJoinTable() is true for a to-many relationship lacking an inverse, and its column
        // holds the key.
        if (relationship->usesJoinTable())
            select << QStringLiteral("(SELECT COUNT(*) FROM %1 j WHERE j.%2 = t0.Z_PK)")
                          .arg(relationship->joinTableName(),
                               relationship->ownsJoinTable() ? QStringLiteral("Z_SRC") : QStringLiteral("Z_DST"));
        else
            select << QStringLiteral("(SELECT COUNT(*) FROM %1 d WHERE d.%2 = t0.Z_PK)")
                          .arg(relationship->destination->tableName(), relationship->inverse->columnName());
    }
    if (select.isEmpty())
        return invalid(QStringLiteral("A dictionary fetch needs properties to fetch."));
    QStringList groupBy;
    for (const QString& key : request.propertiesToGroupBy) {
        auto column = attributeColumn(key);
        if (!column)
            return invalid(QStringLiteral("\"%1\" is not a stored attribute of %2.").arg(key, request.entity->name()));
        groupBy << *column;
    }
    // SQL fixes the order of the clauses, so grouping, sort and limit are added in just this
    // sequence.
    QString sql = QStringLiteral("SELECT %1%2 FROM %3 WHERE %4")
                      .arg(request.returnsDistinctResults ? QStringLiteral("DISTINCT ") : QString(),
                           select.join(QStringLiteral(", ")), query->from, query->where);
    if (!groupBy.isEmpty())
        sql += QStringLiteral(" GROUP BY ") + groupBy.join(QStringLiteral(", "));
    if (!query->orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + query->orderBy;
    // As in selectStatement(), -1 stands for no limit when there is an offset alone.
    if (request.fetchLimit > 0 || request.fetchOffset > 0)
        sql += QStringLiteral(" LIMIT %1 OFFSET %2")
                   .arg(request.fetchLimit > 0 ? request.fetchLimit : -1)
                   .arg(request.fetchOffset);
    Reader db = reader();
    if (!db)
        return std::unexpected(db.error());
    QList<QVariantMap> result;
    auto done = db->query(sql, query->bindings, [&](const QVariantList& row) {
        QVariantMap map;
        int i = 0;
        // The columns come back as they were selected, properties first and counts after them,
        // with i running through both.
        for (const AttributeDescription* attribute : attributes) {
            const QVariant value = AttributeValues::fromStored(attribute->type, row.at(i++));
            // i has already moved on, hence i - 1 for the key just read. A NULL attribute is left
            // out of the map, so a missing key means no value.
            if (value.isValid() && !value.isNull())
                map.insert(request.propertiesToFetch.at(i - 1), value);
        }
        // Counts are put in even when they are 0, unlike empty attributes.
        for (const auto& count : request.countExpressions)
            map.insert(count.name, row.at(i++).toLongLong());
        result.append(map);
    });
    if (!done)
        return std::unexpected(done.error());
    return result;
}

namespace {

// Whether the rows a count starts from are at least a quarter of their
// table: two counts the store answers from its smallest index.
bool isBroadSourceSet(SqliteConnection& db, const FetchRequest& request, const SqlTranslator::Query& query)
{
    // Counts the whole root table, with the rows of all entities that share it, since the share of
    // that table is what decides.
    const auto all =
        db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(request.entity->rootEntity()->tableName()));
    // A failed count or an empty table answers false, which leaves the caller with the plain join;
    // the result is the same and only the way to it differs.
    if (!all || all->toLongLong() == 0)
        return false;
    const auto sources =
        db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(query.from, query.where), query.bindings);
    // Multiplied instead of divided, so that nothing is rounded away: of 100 rows, 25 give 100 >=
    // 100 and count as broad, while 24 give 96 and do not.
    return sources && sources->toLongLong() * 4 >= all->toLongLong();
}

} // namespace

std::expected<QHash<ManagedObjectID, qint64>, Error>
SQLiteStore::countDestinations(const FetchRequest& request, const RelationshipDescription* relationship)
{
    // Counts, for each destination, the rows matching the request that are related to it.
    // Destinations without one are absent from the result, so a caller must read a missing key as
    // 0.
    SqlTranslator translator(m_schema, m_identifier, m_uuid);
    auto query = translator.translate(request, false);
    if (!query)
        return std::unexpected(ObjectStoreError::own(
            ObjectStoreError::NotEvaluatedInStore, QStringLiteral("The predicate cannot be evaluated by the store.")));
    // The rows are counted by destination key first and only the (few)
    // groups then meet the destination table for their entity: a join per
    // counted row would look up the destination a million times.
    Reader db = reader();
    if (!db)
        return std::unexpected(db.error());
    QString counted;
    // Here the relation is a foreign key in the destination's row, held by the inverse, so the
    // destination table itself is joined to the sources. It takes a to-many relationship: the
    // inverse must be there and have a column.
    if (!relationship->usesJoinTable()) {
        counted = QStringLiteral("SELECT r.Z_PK AS k, COUNT(*) AS n FROM %1 JOIN %2 r ON r.%3 = t0.Z_PK WHERE %4 "
                                 "GROUP BY r.Z_PK")
                      .arg(query->from, relationship->destination->tableName(), relationship->inverse->columnName(),
                           query->where);
    } else {
        // The owner's objects are in Z_SRC, so seen from the other side the two columns change
        // places.
        const bool owner = relationship->ownsJoinTable();
        const QString source = owner ? QStringLiteral("Z_SRC") : QStringLiteral("Z_DST");
        const QString destination = owner ? QStringLiteral("Z_DST") : QStringLiteral("Z_SRC");
        // Every row of the sources' root table: each row of the join table
        // is one of them, and the join's destination index alone answers.
        const bool everySource = !request.entity->superentity() && request.includesSubentities
                                 && (!request.predicate || request.predicate->type() == Predicate::Type::True);
        // Leaves the source table out entirely, which gives the same counts only because no source
        // is excluded. A subentity, a request without subentities or a real predicate goes to the
        // branches below.
        if (everySource) {
            counted = QStringLiteral("SELECT j.%1 AS k, COUNT(*) AS n FROM %2 j GROUP BY j.%1")
                          .arg(destination, relationship->joinTableName());
        } else if (isBroadSourceSet(*db.operator->(), request, *query)) {
            // Most rows of the sources' table (the whole library but its
            // Trash, a search that found most of it): the join table is read
            // once in destination order, each row's source looked up in the
            // set of sources, so the counts need no sort of a million join
            // rows. The unary + keeps SQLite from driving the join from the
            // sources instead.
            counted = QStringLiteral("SELECT j.%1 AS k, COUNT(*) AS n FROM %2 j WHERE +j.%3 IN (SELECT t0.Z_PK FROM %4 "
                                     "WHERE %5) GROUP BY j.%1")
                          .arg(destination, relationship->joinTableName(), source, query->from, query->where);
        } else {
            // For a small set of sources the join starts from them: ten items with three tags each
            // touch about thirty join rows, and grouping those costs little.
            counted = QStringLiteral("SELECT j.%1 AS k, COUNT(*) AS n FROM %2 JOIN %3 j ON j.%4 = t0.Z_PK WHERE %5 "
                                     "GROUP BY j.%1")
                          .arg(destination, query->from, relationship->joinTableName(), source, query->where);
        }
    }
    // The destination's root table holds the rows of its subentities too, so a key found there
    // yields the entity that the row really has. The inner join drops keys that have no row.
    const QString sql = QStringLiteral("SELECT d.Z_PK, d.Z_ENT, c.n FROM (%1) c JOIN %2 d ON d.Z_PK = c.k")
                            .arg(counted, relationship->destination->rootEntity()->tableName());
    QHash<ManagedObjectID, qint64> counts;
    auto done = db->query(sql, query->bindings, [&](const QVariantList& row) {
        // A row with a code unknown to the schema cannot be given an ID and is left out.
        if (const EntityDescription* entity = m_schema.entityForCode(row.at(1).toInt()))
            counts.insert(ManagedObjectID::permanent(entity, m_uuid, row.at(0).toLongLong()), row.at(2).toLongLong());
    });
    if (!done)
        return std::unexpected(done.error());
    return counts;
}

std::expected<std::optional<StoredRow>, Error> SQLiteStore::loadRow(const ManagedObjectID& id)
{
    // The ID may name a superentity of what is stored. The query therefore goes to the root's
    // table, and the code in the row decides the entity of the result.
    const EntityDescription* root = id.entity()->rootEntity();
    Reader db = reader();
    if (!db)
        return std::unexpected(db.error());
    // Stays empty when there is no such row, which is an answer and not an error; the caller has
    // to tell the two apart.
    std::optional<StoredRow> row;
    auto done = db->queryRows(m_schema.rowLoadQuery(root), {id.key()}, [&](const SqliteConnection::Row& values) {
        const EntityDescription* entity = m_schema.entityForCode(int(values.int64(1)));
        if (entity)
            row = rowFromValues(entity, values, 0);
    });
    if (!done)
        return std::unexpected(done.error());
    return row;
}

std::expected<Value, Error> SQLiteStore::loadAttribute(const ManagedObjectID& id, const AttributeDescription* attribute)
{
    Reader db = reader();
    if (!db)
        return std::unexpected(db.error());
    // Reads a single column of one row, for a value that is wanted without the rest of the object.
    auto value = db->scalar(
        QStringLiteral("SELECT %1 FROM %2 WHERE Z_PK = ?").arg(attribute->columnName(), id.entity()->tableName()),
        {id.key()});
    if (!value)
        return std::unexpected(value.error());
    return AttributeValues::fromStored(attribute->type, *value);
}

std::expected<QList<ManagedObjectID>, Error> SQLiteStore::loadToMany(const ManagedObjectID& id,
                                                                     const RelationshipDescription* relationship)
{
    const QString destination = relationship->destination->tableName();
    QString sql;
    // Without a join table the destinations hold the key of this object in the inverse's column.
    if (!relationship->usesJoinTable()) {
        sql = QStringLiteral("SELECT d.Z_PK, d.Z_ENT FROM %1 d WHERE d.%2 = ?")
                  .arg(destination, relationship->inverse->columnName());
    } else {
        const bool owner = relationship->ownsJoinTable();
        // For item 12 and Item.tags, the owning side, this reads the pairs with Z_SRC = 12 and
        // finds the tags by Z_DST; for a tag's items the two columns are exchanged. There is no
        // ORDER BY, so the order of the IDs means nothing.
        sql = QStringLiteral("SELECT d.Z_PK, d.Z_ENT FROM %1 j JOIN %2 d ON d.Z_PK = j.%3 WHERE j.%4 = ?")
                  .arg(relationship->joinTableName(), destination,
                       owner ? QStringLiteral("Z_DST") : QStringLiteral("Z_SRC"),
                       owner ? QStringLiteral("Z_SRC") : QStringLiteral("Z_DST"));
    }
    Reader db = reader();
    if (!db)
        return std::unexpected(db.error());
    QList<ManagedObjectID> ids;
    auto done = db->query(sql, {id.key()}, [&](const QVariantList& row) {
        const EntityDescription* entity = m_schema.entityForCode(row.at(1).toInt());
        if (entity)
            ids.append(ManagedObjectID::permanent(entity, m_uuid, row.at(0).toLongLong()));
    });
    if (!done)
        return std::unexpected(done.error());
    return ids;
}

std::expected<QList<qint64>, Error> SQLiteStore::allocateKeys(const EntityDescription* root, int count)
{
    if (isReadOnly())
        return std::unexpected(ObjectStoreError::cocoa(ObjectStoreError::FileWriteNoPermission,
                                                       QStringLiteral("The store is read-only."), m_path));
    QMutexLocker locker(&m_writeMutex);
    SqliteConnection& db = *m_writer;
    // IMMEDIATE takes the write lock at once, so no other process can give out keys between the
    // reading of the counter and its update. SQLite does not nest BEGIN, so code inside a
    // transaction uses allocateKeysLocked() through StoreTransaction instead.
    if (auto begun = db.exec(QStringLiteral("BEGIN IMMEDIATE")); !begun)
        return std::unexpected(begun.error());
    auto keys = allocateKeysLocked(db, root, count);
    if (!keys) {
        (void)db.exec(QStringLiteral("ROLLBACK"));
        return keys;
    }
    if (auto committed = db.exec(QStringLiteral("COMMIT")); !committed) {
        (void)db.exec(QStringLiteral("ROLLBACK"));
        return std::unexpected(committed.error());
    }
    return keys;
}

std::expected<QList<qint64>, Error> SQLiteStore::allocateKeysLocked(SqliteConnection& db, const EntityDescription* root,
                                                                    int count)
{
    // Keys are unique across a root and all its subentities, because they share its table and its
    // counter.
    root = root->rootEntity();
    // The counter, never the largest key in the table, decides: SQLite would
    // hand out a deleted row's key again.
    auto last = db.scalar(QStringLiteral("SELECT MAX(COALESCE((SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = ?), 0), "
                                         "COALESCE((SELECT MAX(Z_PK) FROM %1), 0))")
                              .arg(root->tableName()),
                          {root->name()});
    if (!last)
        return std::unexpected(last.error());
    // With the counter at 7 and the largest key 5, three keys are 8, 9 and 10. With a row of key
    // 12 above that counter they are 13, 14 and 15. The COALESCE calls matter because MAX of two
    // arguments is NULL as soon as one of them is.
    const qint64 first = last->toLongLong() + 1;
    // Creates the counter if the root has none yet and otherwise moves it to the last key given
    // out. A count of 0 leaves it where it was. Keys that are never used remain gaps.
    auto updated = db.query(QStringLiteral("INSERT INTO Z_PRIMARYKEY (Z_NAME, Z_MAX) VALUES (?, ?) "
                                           "ON CONFLICT (Z_NAME) DO UPDATE SET Z_MAX = excluded.Z_MAX"),
                            {root->name(), first + count - 1});
    if (!updated)
        return std::unexpected(updated.error());
    QList<qint64> keys;
    keys.reserve(count);
    for (int i = 0; i < count; ++i)
        keys.append(first + i);
    return keys;
}

void SQLiteStore::setSaveParticipant(SaveParticipant* participant)
{
    QMutexLocker locker(&m_writeMutex);
    // Changed under the write lock, so a save sees one participant throughout. The store does not
    // own it, and a save calls didCommit() after releasing the lock, so a participant that is
    // replaced has to outlive a save already running.
    m_participant = participant;
}

std::expected<void, Error>
SQLiteStore::transact(const std::function<std::expected<void, Error>(StoreTransaction&)>& work)
{
    if (isReadOnly())
        return std::unexpected(ObjectStoreError::cocoa(ObjectStoreError::FileWriteNoPermission,
                                                       QStringLiteral("The store is read-only."), m_path));
    QMutexLocker locker(&m_writeMutex);
    SqliteConnection& db = *m_writer;
    if (auto begun = db.exec(QStringLiteral("BEGIN IMMEDIATE")); !begun)
        return std::unexpected(begun.error());
    StoreTransaction transaction(*this, db);
    // Runs with the mutex held and the transaction open. The work has to write through the
    // StoreTransaction: write(), transact() and allocateKeys() of the store would ask for the same
    // mutex and begin a second transaction. The save participant is not called on this path.
    auto done = work(transaction);
    // A commit that fails lands in the same rollback as work that fails, so that the writer is not
    // left inside a transaction.
    if (done)
        done = db.exec(QStringLiteral("COMMIT"));
    if (!done) {
        (void)db.exec(QStringLiteral("ROLLBACK"));
        return std::unexpected(done.error());
    }
    return {};
}

std::expected<void, Error> StoreTransaction::writeRows(const QList<RowChange>& changes)
{
    // Goes to the Locked variant, as does allocateKeys() below: the creator of the transaction
    // already holds the mutex and has begun.
    return m_store.writeRowsLocked(m_db, changes);
}

std::expected<QList<qint64>, Error> StoreTransaction::allocateKeys(const EntityDescription* root, int count)
{
    return m_store.allocateKeysLocked(m_db, root, count);
}

std::expected<void, Error> SQLiteStore::writeRowsLocked(SqliteConnection& db, const QList<RowChange>& changes)
{
    auto fail = [](const Error& error) { return std::unexpected(error); };
    // Turns an object reference into the key and entity code to store. An empty reference gives
    // two NULLs and succeeds; a temporary ID or one of another store gives false, since its key
    // would mean nothing in this file.
    auto foreignKey = [&](const Value& value, QVariant& key, QVariant& code) -> bool {
        const ManagedObjectID target = value.value<ManagedObjectID>();
        if (target.isNull()) {
            key = QVariant();
            code = QVariant();
            return true;
        }
        if (target.isTemporary() || target.storeUUID() != m_uuid)
            return false;
        key = target.key();
        code = m_schema.code(target.entity());
        return true;
    };
    // Conflicts are collected over all changes instead of ending at the first, so the error can
    // name each object concerned. The rows written meanwhile are undone by the caller's rollback.
    QList<ManagedObjectID> conflicts;
    const Error crossStore = ObjectStoreError::own(
        ObjectStoreError::InvalidFetchRequest,
        QStringLiteral("A relationship leads to an object of another store or one without a permanent ID."));
    // The stored columns of each entity, in table order (its own and inherited
    // properties; the entity-code companions are written with their key).
    // Each column goes with the entity's own description of its property.
    using OwnColumn = std::pair<const SqliteSchema::Column*, const PropertyDescription*>;
    QHash<const EntityDescription*, QList<OwnColumn>> columnsOf;
    auto ownColumns = [&](const EntityDescription* entity) -> const QList<OwnColumn>& {
        auto it = columnsOf.find(entity);
        if (it == columnsOf.end()) {
            QList<OwnColumn> columns;
            for (const SqliteSchema::Column& column : m_schema.columns(entity)) {
                if (column.isEntityCode)
                    continue;
                // Columns for which this entity has no property are left out.
                if (const PropertyDescription* property = entity->property(column.property->name))
                    columns.append({&column, property});
            }
            it = columnsOf.insert(entity, columns);
        }
        return *it;
    };
    // Statements prepared during this call, by shape and by relationship. The connection hands
    // them out through kept(), and nothing here finalizes them.
    QHash<QByteArray, sqlite3_stmt*> statements;
    QHash<const RelationshipDescription*, sqlite3_stmt*> joinInserts;
    QByteArray shapeKey;
    // Points into the values of the change at hand and is refilled for each one, so nothing in it
    // may be used after the loop moves on.
    QList<std::pair<const SqliteSchema::Column*, const Value*>> present;

    for (const RowChange& change : changes) {
        const ManagedObjectID& id = change.row.id;
        const EntityDescription* entity = id.entity();
        const QString table = entity->tableName();
        if (change.kind == RowChange::Kind::Delete) {
            if (change.expectedVersion > 0) {
                // -1 stands for a row that is not there. With an expected version of 3, a stored 4
                // is a conflict, while 3 or no row at all lets the delete pass.
                qint64 stored = -1;
                auto read = db.query(QStringLiteral("SELECT Z_OPT FROM %1 WHERE Z_PK = ?").arg(table), {id.key()},
                                     [&stored](const QVariantList& row) { stored = row.at(0).toLongLong(); });
                if (!read)
                    return fail(read.error());
                // A row already gone is what the delete wants; a changed one is a conflict.
                if (stored != -1 && stored != change.expectedVersion)
                    conflicts.append(id);
            }
            // Also runs for a row in conflict; the error at the end makes the caller undo it.
            if (auto done = db.query(QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?").arg(table), {id.key()}); !done)
                return fail(done.error());
            continue;
        }
        // The columns this row holds pick its statement; rows of one entity
        // and one shape (all inserts of a kind, as a rule) share it.
        const QList<OwnColumn>& candidates = ownColumns(entity);
        present.clear();
        shapeKey.resize(0);
        // The key is the entity's address, a letter for the kind of statement and one digit per
        // candidate column. An insert that holds the first and third of three columns ends in
        // "I101". The address has a fixed length, so two different shapes cannot run together into
        // one key.
        shapeKey.append(reinterpret_cast<const char*>(&entity), sizeof(entity));
        // Updates that check the version have a letter of their own, because their statement has
        // one more placeholder.
        shapeKey.append(change.kind == RowChange::Kind::Insert ? 'I' : change.expectedVersion > 0 ? 'C' : 'U');
        for (const auto& [column, property] : candidates) {
            const Value* value = change.row.values.find(property);
            shapeKey.append(value ? '1' : '0');
            if (value)
                present.append({column, value});
        }
        sqlite3_stmt* statement = statements.value(shapeKey);
        if (!statement) {
            QStringList columns;
            for (const auto& [column, value] : std::as_const(present)) {
                columns << column->name;
                if (!column->property->asAttribute())
                    columns << column->name + QStringLiteral("_ENT");
            }
            QString sql;
            if (change.kind == RowChange::Kind::Insert) {
                columns.prepend(QStringLiteral("Z_PK, Z_ENT, Z_OPT"));
                // The three names put in front are one element of the list, hence + 2. For ZTITLE,
                // ZFOLDER and ZFOLDER_ENT the list has four elements and the statement six
                // columns, so six marks.
                const QStringList marks(columns.size() + 2, QStringLiteral("?"));
                sql =
                    QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, columns.join(u','), marks.join(u','));
            } else {
                // The version is part of each update, which also keeps the statement valid when no
                // column changed and just the joins did.
                QStringList assignments{QStringLiteral("Z_OPT = ?")};
                for (const QString& column : std::as_const(columns))
                    assignments << column + QStringLiteral(" = ?");
                // With the version in the condition, check and write are one step: a row that has
                // another version is not touched.
                sql = QStringLiteral("UPDATE %1 SET %2 WHERE Z_PK = ?%3")
                          .arg(table, assignments.join(QStringLiteral(", ")),
                               change.expectedVersion > 0 ? QStringLiteral(" AND Z_OPT = ?") : QString());
            }
            auto prepared = db.kept(sql);
            if (!prepared)
                return fail(prepared.error());
            statement = *prepared;
            statements.insert(shapeKey, statement);
        }
        // The order of binding has to repeat the order of the placeholders. An insert takes key,
        // code, version and columns; an update takes version, columns, key and then, if checked,
        // the expected version.
        int index = 1;
        auto bind = [&](const QVariant& value) { return db.bind(statement, index++, value); };
        // Starts out as success. Each later step runs only while that holds, so the first failure
        // is the one reported.
        std::expected<void, Error> bound;
        if (change.kind == RowChange::Kind::Insert) {
            bound = bind(id.key());
            if (bound)
                bound = bind(m_schema.code(entity));
        }
        if (bound)
            bound = bind(change.row.version);
        // Walks the same list that shaped the statement, so each value meets its own column.
        for (qsizetype i = 0; bound && i < present.size(); ++i) {
            const auto& [column, value] = present.at(i);
            if (const AttributeDescription* attribute = column->property->asAttribute()) {
                bound = bind(AttributeValues::toStored(attribute->type, *value));
                continue;
            }
            QVariant key, code;
            if (!foreignKey(*value, key, code))
                return fail(crossStore);
            // Two placeholders for a to-one relationship, matching the column and its _ENT
            // companion in the SQL text.
            bound = bind(key);
            if (bound)
                bound = bind(code);
        }
        if (bound && change.kind != RowChange::Kind::Insert) {
            bound = bind(id.key());
            if (bound && change.expectedVersion > 0)
                bound = bind(change.expectedVersion);
        }
        if (!bound)
            return fail(bound.error());
        if (auto done = db.step(statement); !done)
            return fail(done.error());
        // No row changed means that the row is gone or has another version, and both are
        // conflicts. The count has to be read here, before the join statements below replace it.
        if (change.kind == RowChange::Kind::Update && change.expectedVersion > 0 && db.changes() == 0)
            conflicts.append(id);
        for (const auto& [relationship, destinations] : change.joins) {
            // Only the owning side writes the table, so a pair is stored once and the same way
            // round. A changed set has to arrive with the owning object, since one given for the
            // other side is passed over.
            if (!relationship || !relationship->ownsJoinTable())
                continue;
            const QString joinTable = relationship->joinTableName();
            // The list is the whole new set, so the old pairs go first: new tags 4 and 9 for item
            // 12 delete all rows with Z_SRC = 12 and insert (12, 4) and (12, 9). A new object has
            // no old pairs. An empty list ends after the delete.
            if (change.kind == RowChange::Kind::Update) {
                if (auto done = db.query(QStringLiteral("DELETE FROM %1 WHERE Z_SRC = ?").arg(joinTable), {id.key()});
                    !done)
                    return fail(done.error());
            }
            if (destinations.isEmpty())
                continue;
            sqlite3_stmt* insert = joinInserts.value(relationship);
            if (!insert) {
                // OR IGNORE passes over a pair that would break a uniqueness rule of the table,
                // instead of failing the save.
                auto prepared =
                    db.kept(QStringLiteral("INSERT OR IGNORE INTO %1 (Z_SRC, Z_DST) VALUES (?, ?)").arg(joinTable));
                if (!prepared)
                    return fail(prepared.error());
                insert = *prepared;
                joinInserts.insert(relationship, insert);
            }
            for (const ManagedObjectID& target : destinations) {
                QVariant key, code;
                // A null reference empties a to-one relationship, but in a list of destinations it
                // has no meaning, so it is refused like a foreign one.
                if (!foreignKey(QVariant::fromValue(target), key, code) || key.isNull())
                    return fail(crossStore);
                sqlite3_bind_int64(insert, 1, id.key());
                sqlite3_bind_int64(insert, 2, key.toLongLong());
                if (auto done = db.step(insert); !done)
                    return fail(done.error());
            }
        }
    }
    if (!conflicts.isEmpty()) {
        QVariantList ids;
        for (const ManagedObjectID& id : conflicts)
            ids.append(QVariant::fromValue(id));
        // The IDs travel in the error, so the caller can tell which objects to read again or
        // merge.
        return fail(ObjectStoreError::cocoa(ObjectStoreError::ManagedObjectMerge,
                                            QStringLiteral("Objects were changed in the store since they were read."))
                        .withUserInfoValue(ObjectStoreError::ConflictListKey, ids));
    }
    return {};
}

std::expected<void, Error> SQLiteStore::write(const QList<RowChange>& changes,
                                              const std::optional<QVariantMap>& metadata)
{
    if (isReadOnly())
        return std::unexpected(ObjectStoreError::cocoa(ObjectStoreError::FileWriteNoPermission,
                                                       QStringLiteral("The store is read-only."), m_path));
    SaveParticipant* participant = nullptr;
    {
        QMutexLocker locker(&m_writeMutex);
        SqliteConnection& db = *m_writer;
        if (auto begun = db.exec(QStringLiteral("BEGIN IMMEDIATE")); !begun)
            return std::unexpected(begun.error());
        auto fail = [&](const Error& error) {
            (void)db.exec(QStringLiteral("ROLLBACK"));
            return std::unexpected(error);
        };
        // Copied while the lock is held; didCommit() below thus goes to the participant that saw
        // willWrite(), even if another one is set in between.
        participant = m_participant;
        if (participant) {
            StoreTransaction transaction(*this, db);
            // Comes before the rows of the save and inside its transaction: what the participant
            // writes is kept or undone together with them, and an error from it stops the save.
            if (auto written = participant->willWrite(transaction, changes); !written)
                return fail(written.error());
        }
        if (auto written = writeRowsLocked(db, changes); !written)
            return fail(written.error());
        QVariantMap newMetadata;
        if (metadata) {
            newMetadata = *metadata;
            // The given metadata replaces the old as a whole. UUID and type are put back over it,
            // so a save cannot change the identity of the store.
            newMetadata.insert(StoreUUIDKey, m_identifier);
            newMetadata.insert(StoreTypeKey, SQLiteType);
            QVariantMap hashes;
            for (const EntityDescription* entity : m_model->entities())
                hashes.insert(entity->name(), entity->versionHash());
            // A store opened regardless of its model version does not record the hashes of the
            // current model in its metadata.
            if (!m_options.ignoreModelVersion)
                newMetadata.insert(ModelVersionHashesKey, hashes);
            auto plist = encodeMetadata(newMetadata);
            if (!plist)
                return fail(plist.error());
            // Needs no WHERE, since createStoreFile() puts a single row into this table.
            if (auto done = db.query(QStringLiteral("UPDATE Z_METADATA SET Z_PLIST = ?"), {*plist}); !done)
                return fail(done.error());
        }
        if (auto committed = db.exec(QStringLiteral("COMMIT")); !committed)
            return fail(committed.error());
        // The copy in memory follows after the commit, so a save that fails leaves metadata() with
        // what the file still holds.
        if (metadata) {
            QMutexLocker metadataLocker(&m_metadataMutex);
            m_metadata = newMetadata;
        }
        qint64 inserted = 0;
        // Counts the inserts among the given changes; the comparison adds 1 or 0. Rows that a
        // participant wrote are not among them.
        for (const RowChange& change : changes)
            inserted += change.kind == RowChange::Kind::Insert;
        // Still under m_writeMutex, as the counters require. A gathering started here waits until
        // this block ends.
        if (inserted > 0)
            noteInsertedRowsLocked(inserted);
    }
    // Called after the lock is released, so the participant can read or save through the store
    // from here without waiting for a lock that its own thread holds.
    if (participant)
        participant->didCommit();
    return {};
}

std::expected<void, Error> SQLiteStore::checkpoint()
{
    QMutexLocker locker(&m_writeMutex);
    // A read-only store has nothing of its own to move into the file, so this succeeds without
    // doing anything.
    if (isReadOnly())
        return {};
    // Moves the content of the write-ahead log into the database file and cuts the log to zero
    // length.
    return m_writer->exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

std::expected<void, Error> SQLiteStore::copyTo(const QString& path)
{
    // Refused up front, which gives a clear error and leaves the existing file as it is.
    if (QFileInfo::exists(path))
        return std::unexpected(ObjectStoreError::cocoa(ObjectStoreError::FileWriteNoPermission,
                                                       QStringLiteral("The file \"%1\" already exists.").arg(path),
                                                       path));
    QMutexLocker locker(&m_writeMutex);
    // Writes a compact copy as a single file, with what is still in the write-ahead log included.
    // VACUUM cannot run inside a transaction, and the mutex makes sure that none is open on the
    // writer. The metadata is copied as it stands, so the copy has the same UUID as this store.
    return m_writer->query(QStringLiteral("VACUUM INTO ?"), {path});
}

} // namespace objectstore
