#pragma once

#include "platform/objectstore/PersistentStore.h"
#include "platform/objectstore/SqlStatementCache.h"
#include "platform/objectstore/SqliteConnection.h"
#include "platform/objectstore/SqliteSchema.h"

#include <QHash>
#include <QMutex>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace objectstore {

class SQLiteStore;

// One open write transaction of an SQLite store, handed to code that keeps
// tables of its own beside the store's rows (see SaveParticipant).
class StoreTransaction
{
public:
    SqliteConnection& connection() const { return m_db; }
    const SQLiteStore& store() const { return m_store; }
    // Writes rows as a save does (row versions checked, joins replaced).
    std::expected<void, Error> writeRows(const QList<RowChange>& changes);
    // New row keys for the tree of `root`, in this transaction.
    std::expected<QList<qint64>, Error> allocateKeys(const EntityDescription* root, int count);

private:
    friend class SQLiteStore;
    StoreTransaction(SQLiteStore& store, SqliteConnection& db) : m_store(store), m_db(db) {}
    SQLiteStore& m_store;
    SqliteConnection& m_db;
};

// Keeps tables of its own in a store and writes them in the transaction of
// every save: willWrite runs after BEGIN and before the save's rows (so it
// still reads the rows as they were), and a failure rolls the whole save
// back; didCommit runs after the commit, outside the store's lock, on the
// saving thread.
class SaveParticipant
{
public:
    virtual ~SaveParticipant() = default;
    virtual std::expected<void, Error> willWrite(StoreTransaction& transaction, const QList<RowChange>& changes) = 0;
    virtual void didCommit() {}
};

// A store in an SQLite file, in WAL mode with foreign keys on and
// synchronous=FULL: a save we report survives a power cut. One writer
// connection, serialised; reads use connections of their own, so the writer
// never blocks them. Closing checkpoints the WAL into the file and removes
// the -wal and -shm files, so a closed store is one file again.
//
// The store keeps SQLite's planner statistics (sqlite_stat1) itself: without
// them SQLite plans by rule of thumb, and a date-sorted fetch of a large
// library goes through the inTrash index and sorts every row instead of
// walking the date index. A file without statistics and with many rows (an
// older library, a large import that was quit) gets them when it opens, and
// a library that has at least doubled by the saves since its statistics
// were gathered gets them again; both on a thread of the store, as a full
// ANALYZE a table at a time (a save waits at most for one table). Closing
// runs the bounded PRAGMA optimize that SQLite recommends before a
// connection closes. Any error there is logged and left.
class SQLiteStore : public PersistentStore
{
public:
    ~SQLiteStore() override;

    // Opens (or, when the file does not exist, creates) the store at `path`.
    // A file that is not one of our stores, a damaged one, or one whose entity
    // hashes differ from the model gives an error and is left as it was.
    static std::expected<std::unique_ptr<SQLiteStore>, Error> open(std::shared_ptr<const ManagedObjectModel> model,
                                                                   const QString& path, StoreOptions options);
    // The metadata of the store at `path`, read without opening it as a store;
    // nullopt for a missing file or one without our metadata.
    static std::expected<std::optional<QVariantMap>, Error> readMetadata(const QString& path);
    // Opens `count` connections to the existing store file at `path` on the
    // calling thread, with its schema read, for the next opening of that
    // store in this process to take instead of opening connections of its own
    // (the start opens the library's on a warm-up thread while the window is
    // built). Reads only. A store at `path` takes them only while the path
    // names the very file they were opened on (the same device and inode);
    // else it closes them before it opens its own.
    static void openConnectionsAhead(const QString& path, int count);
    // Closes the connections opened ahead that nothing took, and those being
    // opened ahead as it runs.
    static void closeConnectionsOpenedAhead();

    QString type() const override { return SQLiteType; }
    QVariantMap metadata() const override;
    const SqliteSchema& schema() const { return m_schema; }

    bool evaluatesInStore(const FetchRequest& request) const override;
    std::expected<QList<StoredRow>, Error> fetchRows(const FetchRequest& request, FetchMode mode) override;
    std::expected<QList<ManagedObjectID>, Error> fetchIDs(const FetchRequest& request, FetchMode mode) override;
    std::expected<void, Error> readIDsWithValues(const FetchRequest& request, FetchMode mode,
                                                 const QList<const PropertyDescription*>& properties,
                                                 const IDValuesReceiver& take) override;
    std::expected<qint64, Error> countRows(const FetchRequest& request) override;
    std::expected<QList<QVariantMap>, Error> fetchDictionaries(const FetchRequest& request) override;
    // For each destination of the to-many `relationship` of the rows the
    // request matches, how many of those rows reach it: one grouped query.
    std::expected<QHash<ManagedObjectID, qint64>, Error> countDestinations(const FetchRequest& request,
                                                                           const RelationshipDescription* relationship);
    std::expected<std::optional<StoredRow>, Error> loadRow(const ManagedObjectID& id) override;
    std::expected<Value, Error> loadAttribute(const ManagedObjectID& id,
                                              const AttributeDescription* attribute) override;
    std::expected<QList<ManagedObjectID>, Error> loadToMany(const ManagedObjectID& id,
                                                            const RelationshipDescription* relationship) override;
    std::expected<QList<qint64>, Error> allocateKeys(const EntityDescription* root, int count) override;
    std::expected<void, Error> write(const QList<RowChange>& changes,
                                     const std::optional<QVariantMap>& metadata) override;

    // The participant of every later save (null: none). It must outlive the
    // store or be unset first.
    void setSaveParticipant(SaveParticipant* participant);
    // Runs `work` in one write transaction, serialised with saves, without
    // the participant: committed when it succeeds, rolled back when it fails.
    // Not from within a participant's willWrite (the store's lock is held).
    std::expected<void, Error> transact(const std::function<std::expected<void, Error>(StoreTransaction&)>& work);

    // Writes a complete copy (rows, keys, metadata) to a new file at `path`.
    std::expected<void, Error> copyTo(const QString& path);
    // Moves the WAL into the main file and empties it.
    std::expected<void, Error> checkpoint();

    // Below this many rows (keys ever given out) the statistics are not worth a thread.
    static constexpr qint64 StatisticsMinimumRows = 1000;

private:
    friend class StoreTransaction;
    std::expected<void, Error> writeRowsLocked(SqliteConnection& db, const QList<RowChange>& changes);
    std::expected<QList<qint64>, Error> allocateKeysLocked(SqliteConnection& db, const EntityDescription* root,
                                                           int count);

    SQLiteStore(std::shared_ptr<const ManagedObjectModel> model, QString path, StoreOptions options);

    class Reader;
    Reader reader();
    std::expected<std::unique_ptr<SqliteConnection>, Error> connect(SqliteConnection::Mode mode) const;
    // The row whose Z_PK, Z_ENT and Z_OPT are at `offset` of `values`, its values after them.
    StoredRow rowFromValues(const EntityDescription* entity, const SqliteConnection::Row& values, int offset) const;
    // A to-one column's value: the destination's ID (of the entity whose code
    // follows the key) or nil.
    Value toOneValue(const RelationshipDescription* relationship, const SqliteConnection::Row& values,
                     int keyColumn) const;
    // Runs the SELECT of a fetch, handing each row of a known entity to `row`
    // (columns as selectStatement gives them, Z_PK and Z_ENT first).
    using RowHandler = std::function<void(const EntityDescription* entity, const SqliteConnection::Row& values)>;
    std::expected<void, Error> selectRows(const FetchRequest& request, FetchMode mode, const QString& columns,
                                          const RowHandler& row);
    QString rowSelect(const EntityDescription* root, const QString& alias) const;
    // The SELECT of a fetch; `columns` replaces the columns the mode selects.
    std::expected<QString, Error> selectStatement(const FetchRequest& request, FetchMode mode, QVariantList& bindings,
                                                  const QString& columns = {}) const;
    // Counts the rows a save inserted, and starts gathering the statistics
    // when the library has grown enough since they were last gathered.
    // Called with m_writeMutex held.
    void noteInsertedRowsLocked(qint64 inserted);
    void startGatheringStatistics();
    // The statistics thread: ANALYZE of each table with an index, then fresh readers.
    void gatherStatistics();

    SqliteSchema m_schema;
    mutable SqlStatementCache m_statementCache;
    QString m_rowColumnsCacheKey;
    std::unique_ptr<SqliteConnection> m_writer;
    mutable QMutex m_writeMutex;
    mutable QMutex m_poolMutex;
    std::vector<std::unique_ptr<SqliteConnection>> m_idleReaders;
    // The thread that opened the store, usually the UI thread: the last idle
    // reader is kept for it (see reader()).
    std::thread::id m_openingThread = std::this_thread::get_id();
    QVariantMap m_metadata;
    mutable QMutex m_metadataMutex;
    SaveParticipant* m_participant = nullptr;
    // Readers opened before the statistics last changed keep the old plans: they are not pooled again.
    std::atomic<quint64> m_readerGeneration{0};
    // Under m_writeMutex: rows (keys) when the statistics were gathered, and inserted since.
    qint64 m_rowsAtStatistics = 0;
    qint64 m_insertedSinceStatistics = 0;
    QMutex m_statisticsMutex;
    std::thread m_statisticsThread;
    std::atomic<bool> m_gatheringStatistics{false};
};

} // namespace objectstore
