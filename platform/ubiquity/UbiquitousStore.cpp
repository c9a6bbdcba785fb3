/*
 * Keeps a SQLite store in step with its copies on other computers by exchanging numbered log files
 * through a shared folder. Each save turns its row changes into a log in an outbox table, within
 * the save's own transaction, and after the commit the log is written to this peer's folder.
 * Importing scans the peers' folders, applies logs in order of sequence and dependency, settles
 * competing writes by the later (stamp, peer) pair and posts a notification. The UBQ_ tables keep
 * this bookkeeping in the store's own database, next to the rows it describes.
 */
#include "platform/ubiquity/UbiquitousStore.h"

#include "platform/core/BinaryPropertyListReader.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/PropertyList.h"
#include "platform/objectstore/AttributeDescription.h"
#include "platform/objectstore/AttributeValues.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/ObjectStoreError.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/RelationshipDescription.h"
#include "platform/objectstore/SqliteConnection.h"
#include "platform/ubiquity/FileCoordinator.h"
#include "platform/ubiquity/UbiquityLogging.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMetaObject>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <map>
#include <unistd.h>

using namespace objectstore;

namespace {

// Written into each log and compared for equality on reading. A log with another number is
// refused, and since a peer's logs apply strictly in sequence, that peer's later logs wait behind
// it.
constexpr int LogFormat = 1;
// Bounds on what a log from the folder may hold: it comes from other
// computers through a tool we do not control.
constexpr qint64 MaxLogBytes = qint64(256) * 1024 * 1024;
// Compared with the declared array lengths before an entry is decoded. apply() keeps one byte per
// object, so this limit also bounds that table to a million bytes.
constexpr qsizetype MaxObjectsPerLog = 1000000;
constexpr qsizetype MaxMembersPerLog = 4000000;
// Bounds the peer folders one scan visits, the folders considered for watching, and the entries a
// log may list as its dependencies.
constexpr qsizetype MaxPeers = 10000;
// What one round of a scan reads of one peer's logs (always its next one);
// the rest wait for the next round. Every peer's next log is read, so the one
// that depends on no other is always among them, and each round applies some.
constexpr qsizetype MaxLogsPerPeer = 2000;
// Tested before a log is read, not after, so a round can go past it by a log: with 63 MiB read so
// far, one more log of any accepted size is still taken.
constexpr qint64 MaxBytesPerRound = qint64(64) * 1024 * 1024;
// Objects and members of a log are decoded, applied and let go this many at
// a time: what a log holds is bounded by its file, not by the tree of values
// it would expand to.
constexpr qsizetype BatchSize = 1000;

// A global ID: the peer an object was born on, its root entity and its row
// key there.
struct GlobalID
{
    // The identifier of the store the object was born in, which is also the name of that peer's
    // folder of logs.
    QString peer;
    QString root;
    // Above 0 in a valid ID. The same object usually has another row key in each other store;
    // UBQ_OBJECTS maps between the two.
    qint64 born = 0;
    bool operator==(const GlobalID&) const = default;
};

// The "entity" field holds the root entity, not the object's own one, because row keys are counted
// per root. fromPlist() is the counterpart and relies on the same three names.
QVariantMap toPlist(const GlobalID& id)
{
    return {{QStringLiteral("peer"), id.peer}, {QStringLiteral("entity"), id.root}, {QStringLiteral("key"), id.born}};
}

// QUuid also parses lower-case text, so the comparison with the upper-case form leaves exactly one
// accepted spelling per peer. Peer names are compared as plain text in the tables and in later(),
// where two spellings would count as two peers.
bool isPeerName(const QString& name)
{
    return name.size() == 36 && !QUuid::fromString(name).isNull() && name == name.toUpper();
}

// Answers nothing for a value that is no dictionary, a malformed peer, an entity that is unknown
// or not a root, or a key that is not positive; an absent key reads as 0 and falls under the last.
// Callers decide what that means: an object's own ID makes the whole log fail, while a bad
// reference becomes nil.
std::optional<GlobalID> fromPlist(const QVariant& value, const ManagedObjectModel& model)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    GlobalID id{map.value(QStringLiteral("peer")).toString(), map.value(QStringLiteral("entity")).toString(),
                map.value(QStringLiteral("key")).toLongLong()};
    const EntityDescription* root = model.entity(id.root);
    if (!isPeerName(id.peer) || !root || root->rootEntity() != root || id.born <= 0)
        return std::nullopt;
    return id;
}

// Whether (stamp, peer) comes after (otherStamp, otherPeer): the later writer.
bool later(qint64 stamp, const QString& peer, qint64 otherStamp, const QString& otherPeer)
{
    // (8, A) is later than (7, B), and (7, B) is later than (7, A). An equal pair is not later, so
    // a writer never overrides itself at the same stamp. Since each peer compares the same pairs,
    // all reach the same winner in whatever order the logs arrive.
    return stamp != otherStamp ? stamp > otherStamp : peer > otherPeer;
}

// A name without a row reads as 0, so a new store needs no starting values: its first save gets
// stamp 1 and sequence 1.
std::expected<qint64, Error> stateValue(SqliteConnection& db, const QString& name)
{
    auto value = db.scalar(QStringLiteral("SELECT VALUE FROM UBQ_STATE WHERE NAME = ?"), {name});
    if (!value)
        return std::unexpected(value.error());
    return value->toLongLong();
}

std::expected<void, Error> setStateValue(SqliteConnection& db, const QString& name, qint64 value)
{
    return db.query(QStringLiteral("INSERT INTO UBQ_STATE (NAME, VALUE) VALUES (?, ?) "
                                   "ON CONFLICT (NAME) DO UPDATE SET VALUE = excluded.VALUE"),
                    {name, value});
}

// What this store knows of a global ID.
struct Local
{
    // Known and deleted can both be true: a deletion stays recorded for good. When the object
    // never had a row here its PK is NULL, and `key` is then 0.
    bool known = false;
    bool deleted = false;
    QString entity;
    qint64 key = 0;
    // The writer that brought the object into being, used for each property that has no row of its
    // own in UBQ_KEYS. It stays 0 with an empty peer for rows recorded nowhere, so a log with a
    // positive stamp wins over them.
    qint64 stamp = 0;
    QString stampPeer;
};

// Looks the ID up in UBQ_OBJECTS first and falls back to the store's own rows. An ID found in
// neither place is no error but an answer with `known` false.
std::expected<Local, Error> localOf(SqliteConnection& db, const GlobalID& id, const SQLiteStore& store)
{
    Local local;
    auto read = db.query(QStringLiteral("SELECT ENTITY, PK, STAMP, SPEER, DELETED FROM UBQ_OBJECTS "
                                        "WHERE PEER = ? AND ROOT = ? AND BORN = ?"),
                         {id.peer, id.root, id.born}, [&](const QVariantList& row) {
                             local.known = true;
                             local.entity = row.at(0).toString();
                             local.key = row.at(1).toLongLong();
                             local.stamp = row.at(2).toLongLong();
                             local.stampPeer = row.at(3).toString();
                             local.deleted = row.at(4).toLongLong() != 0;
                         });
    if (!read)
        return std::unexpected(read.error());
    // A row of this store recorded nowhere (made before the store shared its
    // changes) goes by the global ID it was born with.
    const EntityDescription* root = store.model().entity(id.root);
    // The fallback takes the birth key as the row key. If row 12 is recorded as an object born on
    // another peer, the query finds nothing for our own ID 12, so two global IDs never lead to one
    // row.
    if (!local.known && id.peer == store.identifier() && root) {
        // ...unless the row is recorded under another global ID.
        auto code = db.scalar(QStringLiteral("SELECT Z_ENT FROM %1 WHERE Z_PK = ? AND NOT EXISTS (SELECT 1 FROM "
                                             "UBQ_OBJECTS WHERE ROOT = ? AND PK = ?)")
                                  .arg(root->tableName()),
                              {id.born, id.root, id.born});
        if (!code)
            return std::unexpected(code.error());
        // The root's table also holds rows of its subentities, so the concrete entity comes from
        // the row's Z_ENT code. A row that is not there, or a code the schema does not have,
        // leaves the object unknown.
        if (const EntityDescription* entity = code->isValid() ? store.schema().entityForCode(code->toInt()) : nullptr) {
            local.known = true;
            local.entity = entity->name();
            local.key = id.born;
        }
    }
    return local;
}

// The global ID of a row of this store: as recorded, or for a row recorded
// nowhere (made before the store shared its changes) one born here.
std::expected<GlobalID, Error> globalOf(SqliteConnection& db, const QString& ownPeer, const ManagedObjectID& id)
{
    const QString root = id.entity()->rootEntity()->name();
    // Starts as an ID born here and is overwritten when a record exists: row 40, imported as key 7
    // of peer B, gives (B, root, 7), while an unrecorded row 40 gives (own peer, root, 40).
    GlobalID global{ownPeer, root, id.key()};
    auto read = db.query(QStringLiteral("SELECT PEER, BORN FROM UBQ_OBJECTS WHERE ROOT = ? AND PK = ?"),
                         {root, id.key()}, [&](const QVariantList& row) {
                             global.peer = row.at(0).toString();
                             global.born = row.at(1).toLongLong();
                         });
    if (!read)
        return std::unexpected(read.error());
    return global;
}

// Whether a value of a log has the form the attribute stores: anything else
// is a damaged or foreign log, not something to coerce.
bool storedFormFits(AttributeType type, const QVariant& value)
{
    const int id = value.typeId();
    const bool integer = id == QMetaType::LongLong || id == QMetaType::ULongLong || id == QMetaType::Int
                         || id == QMetaType::UInt || id == QMetaType::Bool;
    switch (type) {
    case AttributeType::Int16:
    case AttributeType::Int32:
    case AttributeType::Int64:
    case AttributeType::Boolean:
        return integer;
    case AttributeType::Decimal:
    case AttributeType::Double:
    case AttributeType::Float:
    case AttributeType::Date:
        // A whole number passes for a fractional type, but a Double does not pass for an integer
        // type, where it would lose its fraction.
        return integer || id == QMetaType::Double;
    case AttributeType::String:
    case AttributeType::ObjectID:
        return id == QMetaType::QString;
    case AttributeType::Binary:
    case AttributeType::Transformable:
    case AttributeType::Undefined:
        return id == QMetaType::QByteArray;
    }
    return false;
}

// One error code for all faults in a log's contents. importNow() reports it once per path and
// drops that peer's remaining logs from the round.
Error logError(const QString& reason)
{
    return Error::withDescription(Error::CocoaDomain, ObjectStoreError::FileReadCorruptFile, reason);
}

} // namespace

namespace {

// Guards the observer, which may be set on one thread while another reaches a step.
QMutex stepMutex;
// Built on first use, so it does not depend on the order in which static objects are constructed.
// The caller must hold stepMutex.
std::function<void(UbiquitousStore::Step)>& stepObserver()
{
    static std::function<void(UbiquitousStore::Step)> observer;
    return observer;
}

} // namespace

void UbiquitousStore::setStepObserver(std::function<void(Step)> observer)
{
    QMutexLocker locker(&stepMutex);
    stepObserver() = std::move(observer);
}

void UbiquitousStore::reachStep(Step step)
{
    // Copied under the lock and called outside it. QMutex is not recursive, so an observer that
    // called setStepObserver() with the lock still held would deadlock.
    std::function<void(Step)> observer;
    {
        QMutexLocker locker(&stepMutex);
        observer = stepObserver();
    }
    if (observer)
        observer(step);
}

// The header of a scanned log, small enough to keep for each waiting log. apply() reads the file
// again and compares stamp and dependencies with this copy.
struct UbiquitousStore::PendingLog
{
    QString path;
    QString peer;
    // The number in the file name. A peer's logs count 1, 2, 3 and so on, and one is applied only
    // directly after its predecessor.
    qint64 sequence = 0;
    qint64 stamp = 0;
    // For each other peer, the last log the writer had applied when it saved. These are the
    // dependencies: the log waits until this store has come at least as far with each of them.
    QHash<QString, qint64> imported;
    // The file's size, counted against the round's budget of bytes.
    qint64 bytes = 0;
};

// The reader of one log of the folder: its header checked and decoded, its
// objects and members decoded one at a time when asked for.
struct UbiquitousStore::LogFile
{
    PendingLog header;
    BinaryPropertyListReader plist;
    BinaryPropertyListReader::Ref objects = 0;
    BinaryPropertyListReader::Ref members = 0;
    qsizetype objectCount = 0;
    qsizetype memberCount = 0;

    // The log at `path`, which must be `peer`'s log `sequence`; why not.
    static std::expected<LogFile, QString> read(const QString& path, const QString& peer, qint64 sequence,
                                                bool scanning)
    {
        auto data = FileCoordinator::read(path, MaxLogBytes);
        // The step is announced for the scan only; the second read in apply() passes false and
        // stays silent.
        if (scanning)
            reachStep(Step::ReadingLog);
        if (!data)
            return std::unexpected(data.error().localizedDescription());
        const qint64 bytes = data->size();
        auto plist = BinaryPropertyListReader::open(std::move(*data));
        if (!plist)
            return std::unexpected(plist.error().localizedDescription());
        const QString wrong = QStringLiteral("fields missing or wrong");
        const auto top = plist->dictionary(plist->top());
        if (!top)
            return std::unexpected(wrong);
        auto scalar = [&](const char* key) -> QVariant {
            const auto entry = top->constFind(QString::fromLatin1(key));
            if (entry == top->cend() || plist->arrayCount(*entry) || plist->dictionary(*entry))
                return {};
            auto value = plist->value(*entry);
            return value ? *value : QVariant();
        };
        // Takes the array's length without decoding its entries, so an oversized log is refused
        // before its contents cost memory.
        auto count = [&](const char* key, qsizetype limit) -> std::optional<qsizetype> {
            const auto entry = top->constFind(QString::fromLatin1(key));
            const auto n = entry == top->cend() ? std::nullopt : plist->arrayCount(*entry);
            if (!n || *n > limit)
                return std::nullopt;
            return n;
        };
        LogFile log{{}, std::move(*plist), 0, 0, 0, 0};
        log.header.path = path;
        log.header.bytes = bytes;
        log.header.peer = scalar("peer").toString();
        log.header.sequence = scalar("sequence").toLongLong();
        log.header.stamp = scalar("stamp").toLongLong();
        const auto objects = count("objects", MaxObjectsPerLog);
        const auto members = count("members", MaxMembersPerLog);
        const auto importedEntry = top->constFind(QStringLiteral("imported"));
        const auto imported = importedEntry == top->cend() ? std::nullopt : log.plist.dictionary(*importedEntry);
        // The peer and sequence inside must agree with the folder and file name, so a log copied
        // to another number or folder is refused. An empty list of dependencies is fine, but the
        // field has to be there.
        if (!scalar("complete").toBool() || scalar("format").toLongLong() != LogFormat || log.header.peer != peer
            || log.header.sequence != sequence || log.header.stamp <= 0 || !objects || !members || !imported
            || imported->size() > MaxPeers)
            return std::unexpected(wrong);
        for (auto it = imported->cbegin(); it != imported->cend(); ++it) {
            auto value = log.plist.value(it.value());
            log.header.imported.insert(it.key(), value ? value->toLongLong() : 0);
        }
        log.objects = top->value(QStringLiteral("objects"));
        log.members = top->value(QStringLiteral("members"));
        log.objectCount = *objects;
        log.memberCount = *members;
        return log;
    }

    QVariantMap object(qsizetype index) const { return entry(objects, index); }
    QVariantMap member(qsizetype index) const { return entry(members, index); }

private:
    // An entry that cannot be decoded becomes an empty map. It then has no valid global ID, and
    // apply() refuses the log for that reason.
    QVariantMap entry(BinaryPropertyListReader::Ref array, qsizetype index) const
    {
        auto value = plist.value(plist.arrayMember(array, index));
        return value ? value->toMap() : QVariantMap();
    }
};

// The options are checked before the SQLite store is opened, so a bad call adds nothing to the
// coordinator. After that point each early return takes the store out of the coordinator again,
// and the caller never gets a store that is shared only in part.
std::expected<std::unique_ptr<UbiquitousStore>, Error> UbiquitousStore::add(PersistentStoreCoordinator& coordinator,
                                                                            const QString& path,
                                                                            const StoreOptions& options, QObject* queue,
                                                                            std::shared_ptr<Clock> clock)
{
    auto invalid = [](const QString& reason) {
        return std::unexpected(
            Error::withDescription(Error::CocoaDomain, ObjectStoreError::PersistentStoreOpen, reason));
    };
    // Timer ticks and queued folder events are delivered on the thread this object lives in, so it
    // has to be created on the thread its imports are to run on.
    if (!queue || queue->thread() != QThread::currentThread())
        return invalid(QStringLiteral("A ubiquitous store is added on the queue its imports run on."));
    const QString name = options.extras.value(ContentNameKey).toString();
    // The name becomes one path component below the content folder. A slash or ".." would lead out
    // of it, and a leading dot would hide the folder and give it the look of a temporary name.
    if (name.isEmpty() || name.size() > 255 || name.contains(u'/') || name.contains(QChar(0)) || name == u"."
        || name == u".." || name.startsWith(u'.'))
        return invalid(QStringLiteral("The ubiquitous content name is missing or not a plain folder name."));
    const QVariant urlValue = options.extras.value(ContentURLKey);
    QString content = urlValue.typeId() == QMetaType::QUrl ? urlValue.toUrl().toLocalFile() : urlValue.toString();
    if (content.startsWith(QStringLiteral("file:")))
        content = QUrl(content).toLocalFile();
    if (content.isEmpty())
        return invalid(QStringLiteral("The ubiquitous content URL is missing or not a local folder."));
    const QFileInfo contentInfo(content);
    // The content folder has to exist already. This test must come before mkpath, which would
    // create it along with the log folder.
    if (!FileCoordinator::isWritableFolder(content))
        return std::unexpected(ObjectStoreError::cocoa(
            ObjectStoreError::FileWriteNoPermission,
            QStringLiteral("The shared folder \"%1\" does not exist or cannot be written.").arg(content), content));
    const QString logFolder = QDir::cleanPath(contentInfo.absoluteFilePath()) + u'/' + name;
    if (!QDir().mkpath(logFolder) || !FileCoordinator::isWritableFolder(logFolder))
        return std::unexpected(
            ObjectStoreError::cocoa(ObjectStoreError::FileWriteNoPermission,
                                    QStringLiteral("The folder \"%1\" cannot be written.").arg(logFolder), logFolder));

    auto added = coordinator.addSQLiteStore(path, options);
    if (!added)
        return std::unexpected(added.error());
    auto* sqlite = dynamic_cast<SQLiteStore*>(*added);
    if (!sqlite || sqlite->isReadOnly()) {
        coordinator.removeStore(*added);
        return invalid(QStringLiteral("A ubiquitous store is a writable SQLite store."));
    }
    std::unique_ptr<UbiquitousStore> ubiquitous(
        new UbiquitousStore(coordinator, sqlite, logFolder, clock ? std::move(clock) : Clock::system()));
    // The tables must be there before the store becomes save participant, since willWrite() reads
    // and writes them within each save.
    if (auto created = ubiquitous->createTables(); !created) {
        ubiquitous->remove();
        return std::unexpected(created.error());
    }
    if (!QDir().mkpath(logFolder + u'/' + ubiquitous->m_peer)) {
        ubiquitous->remove();
        return std::unexpected(Error::posix(EACCES, logFolder + u'/' + ubiquitous->m_peer));
    }
    // Only this store writes its folder: a temporary file there is one a kill
    // left while a log was being written, and its log is still in the outbox.
    const QString ownFolder = logFolder + u'/' + ubiquitous->m_peer;
    // The Hidden filter is needed because the temporary names FileCoordinator makes begin with a
    // dot, which a plain listing leaves out.
    for (const QString& name : QDir(ownFolder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (FileCoordinator::isTemporaryName(name))
            (void)FileCoordinator::remove(ownFolder + u'/' + name);
    }
    // From here on saves are recorded. This comes before the first import, whose notification may
    // lead an observer to save: such a save then gets its log too.
    sqlite->setSaveParticipant(ubiquitous.get());
    // Logs a kill kept back go out first, then what others wrote comes in.
    if (auto published = ubiquitous->publishPendingLogs(); !published)
        qCWarning(lcUbiquity) << "Logs kept back could not be written yet:" << published.error().localizedDescription();
    ubiquitous->importNow();
    // Each tick retries logs whose publication failed, even if no further save happens, and finds
    // new logs without depending on a folder event. The raw pointer holds because this object owns
    // the timer and detach() drops it first.
    ubiquitous->m_rescanTimer =
        ubiquitous->m_clock->createTimer(Clock::TimerKind::Repeating, ubiquitous.get(), [raw = ubiquitous.get()] {
            (void)raw->publishPendingLogs();
            raw->importNow();
        });
    ubiquitous->m_rescanTimer->start(RescanIntervalMs);
    return ubiquitous;
}

// The store's identifier serves as peer name, and with it as the name of the folder this store
// writes to. The store itself belongs to the coordinator; only a plain pointer is kept here.
UbiquitousStore::UbiquitousStore(PersistentStoreCoordinator& coordinator, SQLiteStore* store, QString logFolder,
                                 std::shared_ptr<Clock> clock)
    : m_coordinator(coordinator), m_store(store), m_peer(store->identifier()), m_logFolder(std::move(logFolder)),
      m_clock(std::move(clock)), m_watcher(new QFileSystemWatcher(this))
{
    // Queued: a file event never runs an import inside whatever the queue is doing.
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &UbiquitousStore::importNow, Qt::QueuedConnection);
}

UbiquitousStore::~UbiquitousStore()
{
    // importNow() keeps a weak pointer to this while observers run. Once it has expired,
    // importNow() returns without touching another member.
    m_alive.reset();
    detach();
}

void UbiquitousStore::detach()
{
    // Dropped first, so that no tick starts a publication or an import on a store being let go.
    m_rescanTimer.reset();
    // The coordinator may have removed and destroyed the store on its own. The pointer is
    // therefore looked up in its list before it is followed.
    if (m_store && m_coordinator.stores().contains(m_store))
        m_store->setSaveParticipant(nullptr);
}

void UbiquitousStore::remove()
{
    detach();
    if (m_store && m_coordinator.stores().contains(m_store))
        m_coordinator.removeStore(m_store);
    // A null store turns publishing, importing and confirming into calls that do nothing, and ends
    // the loop in importNow() if an observer removed the store in the middle of it.
    m_store = nullptr;
}

void UbiquitousStore::setPublishingSuspended(bool suspended)
{
    // Waits for a publication under way to finish. While suspended, saves go on filling the
    // outbox; lifting the suspension sends nothing by itself, and the next save or timer tick
    // does.
    QMutexLocker locker(&m_publishMutex);
    m_publishingSuspended = suspended;
}

std::expected<void, Error> UbiquitousStore::createTables()
{
    return m_store->transact([](StoreTransaction& transaction) -> std::expected<void, Error> {
        SqliteConnection& db = transaction.connection();
        // UBQ_OBJECTS maps global IDs to rows here and keeps deletions; UBQ_KEYS holds the last
        // writer of single properties, UBQ_MEMBERS that of single memberships. UBQ_APPLIED has the
        // last log applied of each other peer, UBQ_OUTBOX the logs not yet published, UBQ_IMPORTS
        // the imports not yet confirmed. UBQ_STATE holds the counters "lamport", "sequence" and
        // "imports". The statements run at each opening, so each must tolerate that its table
        // exists.
        for (const char* statement : {
                 "CREATE TABLE IF NOT EXISTS UBQ_STATE (NAME TEXT PRIMARY KEY, VALUE INTEGER NOT NULL)",
                 "CREATE TABLE IF NOT EXISTS UBQ_OBJECTS (PEER TEXT NOT NULL, ROOT TEXT NOT NULL, BORN INTEGER NOT "
                 "NULL, ENTITY TEXT NOT NULL, PK INTEGER, STAMP INTEGER NOT NULL, SPEER TEXT NOT NULL, DELETED INTEGER "
                 "NOT NULL, PRIMARY KEY (PEER, ROOT, BORN))",
                 "CREATE INDEX IF NOT EXISTS UBQ_OBJECTS_ROW ON UBQ_OBJECTS (ROOT, PK)",
                 "CREATE TABLE IF NOT EXISTS UBQ_KEYS (PEER TEXT NOT NULL, ROOT TEXT NOT NULL, BORN INTEGER NOT NULL, "
                 "KEY TEXT NOT NULL, STAMP INTEGER NOT NULL, SPEER TEXT NOT NULL, PRIMARY KEY (PEER, ROOT, BORN, KEY))",
                 "CREATE TABLE IF NOT EXISTS UBQ_MEMBERS (PEER TEXT NOT NULL, ROOT TEXT NOT NULL, BORN INTEGER NOT "
                 "NULL, REL TEXT NOT NULL, MPEER TEXT NOT NULL, MROOT TEXT NOT NULL, MBORN INTEGER NOT NULL, STAMP "
                 "INTEGER NOT NULL, SPEER TEXT NOT NULL, PRESENT INTEGER NOT NULL, PRIMARY KEY (PEER, ROOT, BORN, REL, "
                 "MPEER, MROOT, MBORN))",
                 "CREATE TABLE IF NOT EXISTS UBQ_APPLIED (PEER TEXT PRIMARY KEY, SEQ INTEGER NOT NULL)",
                 "CREATE TABLE IF NOT EXISTS UBQ_OUTBOX (SEQ INTEGER PRIMARY KEY, LOG BLOB NOT NULL)",
                 "CREATE TABLE IF NOT EXISTS UBQ_IMPORTS (NUMBER INTEGER PRIMARY KEY, IDS BLOB NOT NULL)",
             }) {
            if (auto done = db.exec(QString::fromLatin1(statement)); !done)
                return done;
        }
        return {};
    });
}

// ---------------------------------------------------------------------------
// Recording a save

std::expected<void, Error> UbiquitousStore::willWrite(StoreTransaction& transaction, const QList<RowChange>& changes)
{
    // A save without changes makes no log and uses up no sequence number.
    if (changes.isEmpty())
        return {};
    SqliteConnection& db = transaction.connection();
    auto lamport = stateValue(db, QStringLiteral("lamport"));
    auto sequence = stateValue(db, QStringLiteral("sequence"));
    if (!lamport)
        return std::unexpected(lamport.error());
    if (!sequence)
        return std::unexpected(sequence.error());
    // One above the highest stamp this store has given or applied, as apply() raises the counter
    // to that of each log. After an import with stamp 41 the next save gets 42 and so wins over
    // what it had seen.
    const qint64 stamp = *lamport + 1;
    // Numbers must follow without a gap: readers stop at the first absent one, and what comes
    // after it would never be applied.
    const qint64 number = *sequence + 1;
    QVariantList objects;
    QVariantList members;

    for (const RowChange& change : changes) {
        const ManagedObjectID& id = change.row.id;
        const EntityDescription* entity = id.entity();
        const QString root = entity->rootEntity()->name();
        // A deletion needs no values, only the global ID. On conflict just the mark is set, so the
        // stamp and row key recorded earlier stay; a row recorded nowhere gets its first record
        // here.
        if (change.kind == RowChange::Kind::Delete) {
            auto global = globalOf(db, m_peer, id);
            if (!global)
                return std::unexpected(global.error());
            auto marked = db.query(QStringLiteral("INSERT INTO UBQ_OBJECTS (PEER, ROOT, BORN, ENTITY, PK, STAMP, "
                                                  "SPEER, DELETED) VALUES (?, ?, ?, ?, ?, ?, ?, 1) ON CONFLICT (PEER, "
                                                  "ROOT, BORN) DO UPDATE SET DELETED = 1"),
                                   {global->peer, global->root, global->born, entity->name(), id.key(), stamp, m_peer});
            if (!marked)
                return std::unexpected(marked.error());
            objects.append(QVariantMap{{QStringLiteral("id"), toPlist(*global)}, {QStringLiteral("deleted"), true}});
            continue;
        }
        const bool inserting = change.kind == RowChange::Kind::Insert;
        // An object made here is born under its own row key. For an update this is only a
        // placeholder, since the row may have come from another peer; globalOf() supplies the real
        // ID.
        GlobalID global{m_peer, root, id.key()};
        if (inserting) {
            auto recorded = db.query(QStringLiteral("INSERT OR REPLACE INTO UBQ_OBJECTS (PEER, ROOT, BORN, ENTITY, "
                                                    "PK, STAMP, SPEER, DELETED) VALUES (?, ?, ?, ?, ?, ?, ?, 0)"),
                                     {m_peer, root, id.key(), entity->name(), id.key(), stamp, m_peer});
            if (!recorded)
                return std::unexpected(recorded.error());
        } else {
            auto found = globalOf(db, m_peer, id);
            if (!found)
                return std::unexpected(found.error());
            global = *found;
        }
        QVariantMap values;
        QVariantMap toOnes;
        QVariantList nils;
        // The visitor cannot end the iteration or return an error, so the first failure is kept
        // here, later visits do nothing, and it is returned after the loop.
        std::optional<Error> failure;
        change.row.values.forEach([&](const PropertyDescription* property, const Value& value) {
            if (failure || property->isTransient)
                return;
            if (const AttributeDescription* attribute = property->asAttribute()) {
                // Nil values are listed by name instead of left out. On the reading side a
                // property that is not mentioned is unchanged, while one among the nils is
                // cleared.
                const QVariant stored = AttributeValues::toStored(attribute->type, value);
                if (stored.isNull())
                    nils.append(property->name);
                else
                    values.insert(property->name, stored);
            } else {
                // References travel as global IDs, because row keys differ between stores. The
                // target may be an object of this same save that has no record yet: globalOf()
                // then answers our peer and its row key, the very ID it is about to be recorded
                // under.
                const ManagedObjectID target = value.value<ManagedObjectID>();
                if (target.isNull()) {
                    nils.append(property->name);
                } else {
                    auto targetGlobal = globalOf(db, m_peer, target);
                    if (!targetGlobal) {
                        failure = targetGlobal.error();
                        return;
                    }
                    toOnes.insert(property->name, toPlist(*targetGlobal));
                }
            }
            // New objects need no rows per key: the stamp in UBQ_OBJECTS stands for all their
            // properties until one is changed.
            if (!inserting) {
                auto keyed = db.query(
                    QStringLiteral("INSERT INTO UBQ_KEYS (PEER, ROOT, BORN, KEY, STAMP, SPEER) VALUES (?, ?, ?, ?, ?, "
                                   "?) ON CONFLICT (PEER, ROOT, BORN, KEY) DO UPDATE SET STAMP = excluded.STAMP, "
                                   "SPEER = excluded.SPEER"),
                    {global.peer, global.root, global.born, property->name, stamp, m_peer});
                if (!keyed)
                    failure = keyed.error();
            }
        });
        if (failure)
            return std::unexpected(*failure);
        // "entity" is the concrete entity, whereas the ID names only the root; the reader needs
        // both to make the row.
        QVariantMap object{{QStringLiteral("id"), toPlist(global)}, {QStringLiteral("entity"), entity->name()}};
        if (inserting)
            object.insert(QStringLiteral("inserted"), true);
        if (!values.isEmpty())
            object.insert(QStringLiteral("values"), values);
        if (!toOnes.isEmpty())
            object.insert(QStringLiteral("toOnes"), toOnes);
        if (!nils.isEmpty())
            object.insert(QStringLiteral("nils"), nils);
        objects.append(object);

        // Membership as per-member changes: the old set is still in the join
        // table, as the save's rows are written after this.
        for (const auto& [relationship, destinations] : change.joins) {
            // Only the side that owns the join table is recorded. In the queries below Z_SRC is
            // the owner's row and Z_DST the member's.
            if (!relationship || !relationship->ownsJoinTable())
                continue;
            // Stays empty for a new object, so all its members are recorded as added.
            QSet<qint64> before;
            if (!inserting) {
                auto read =
                    db.query(QStringLiteral("SELECT Z_DST FROM %1 WHERE Z_SRC = ?").arg(relationship->joinTableName()),
                             {id.key()}, [&](const QVariantList& row) { before.insert(row.at(0).toLongLong()); });
                if (!read)
                    return std::unexpected(read.error());
            }
            // With 3 and 5 in the join table and 5 and 8 in the save, 8 is recorded as present, 3
            // as absent and 5 not at all. Two peers that add different members at once therefore
            // keep both, where a whole set would overwrite the other.
            QHash<qint64, ManagedObjectID> after;
            for (const ManagedObjectID& destination : destinations)
                after.insert(destination.key(), destination);
            // Puts the change into the log and also into our own UBQ_MEMBERS, so that an older
            // change from another peer, imported later, loses here as it does elsewhere.
            auto record = [&](const ManagedObjectID& member, bool present) -> std::expected<void, Error> {
                auto memberGlobal = globalOf(db, m_peer, member);
                if (!memberGlobal)
                    return std::unexpected(memberGlobal.error());
                members.append(QVariantMap{{QStringLiteral("owner"), toPlist(global)},
                                           {QStringLiteral("relationship"), relationship->name},
                                           {QStringLiteral("member"), toPlist(*memberGlobal)},
                                           {QStringLiteral("present"), present}});
                return db.query(QStringLiteral("INSERT INTO UBQ_MEMBERS (PEER, ROOT, BORN, REL, MPEER, MROOT, MBORN, "
                                               "STAMP, SPEER, PRESENT) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON "
                                               "CONFLICT (PEER, ROOT, BORN, REL, MPEER, MROOT, MBORN) DO UPDATE SET "
                                               "STAMP = excluded.STAMP, SPEER = excluded.SPEER, PRESENT = "
                                               "excluded.PRESENT"),
                                {global.peer, global.root, global.born, relationship->name, memberGlobal->peer,
                                 memberGlobal->root, memberGlobal->born, stamp, m_peer, present ? 1 : 0});
            };
            for (auto it = after.cbegin(); it != after.cend(); ++it) {
                if (!before.contains(it.key())) {
                    if (auto done = record(it.value(), true); !done)
                        return done;
                }
            }
            for (qint64 key : std::as_const(before)) {
                if (!after.contains(key)) {
                    // The join table gives only a key, so the ID is made with the relationship's
                    // destination entity. A member of a subentity is found all the same, as
                    // globalOf() looks up by root entity and key.
                    const ManagedObjectID member =
                        ManagedObjectID::permanent(relationship->destination, m_store->uuid(), key);
                    if (auto done = record(member, false); !done)
                        return done;
                }
            }
        }
    }

    // What this store had applied when it saved, which becomes the log's dependencies. Our own
    // peer is not among them: the sequence alone orders our logs.
    QVariantMap imported;
    auto read = db.query(QStringLiteral("SELECT PEER, SEQ FROM UBQ_APPLIED"), {},
                         [&](const QVariantList& row) { imported.insert(row.at(0).toString(), row.at(1)); });
    if (!read)
        return std::unexpected(read.error());
    const QVariantMap log{
        {QStringLiteral("format"), LogFormat}, {QStringLiteral("contentName"), QFileInfo(m_logFolder).fileName()},
        {QStringLiteral("peer"), m_peer},      {QStringLiteral("sequence"), number},
        {QStringLiteral("stamp"), stamp},      {QStringLiteral("imported"), imported},
        {QStringLiteral("objects"), objects},  {QStringLiteral("members"), members},
        {QStringLiteral("complete"), true},
    };
    auto data = PropertyList::toData(log, PropertyList::Format::Binary);
    if (!data)
        return std::unexpected(data.error());
    // The log and both counters are written in the save's transaction. If the save fails, its log
    // goes with it and the number is free for the next one, so the sequence keeps no gap.
    if (auto done = db.query(QStringLiteral("INSERT INTO UBQ_OUTBOX (SEQ, LOG) VALUES (?, ?)"), {number, *data}); !done)
        return done;
    if (auto done = setStateValue(db, QStringLiteral("lamport"), stamp); !done)
        return done;
    return setStateValue(db, QStringLiteral("sequence"), number);
}

// The save is already committed, so a failure here is only a warning. The log stays in the outbox
// for the next save or timer tick.
void UbiquitousStore::didCommit()
{
    if (auto published = publishPendingLogs(); !published)
        qCWarning(lcUbiquity) << "A log could not be written to the shared folder yet:"
                              << published.error().localizedDescription();
}

std::expected<void, Error> UbiquitousStore::publishPendingLogs()
{
    // Held from reading the outbox to the last deletion, so two threads never publish at the same
    // time.
    QMutexLocker locker(&m_publishMutex);
    if (m_publishingSuspended || !m_store)
        return {};
    // The logs are copied out first, so that no transaction stays open during the slow writes to
    // the shared folder.
    std::map<qint64, QByteArray> pending;
    auto read = m_store->transact([&](StoreTransaction& transaction) {
        return transaction.connection().query(
            QStringLiteral("SELECT SEQ, LOG FROM UBQ_OUTBOX ORDER BY SEQ"), {},
            [&](const QVariantList& row) { pending.emplace(row.at(0).toLongLong(), row.at(1).toByteArray()); });
    });
    if (!read)
        return read;
    // Lowest sequence first, stopping at the first failure: log 6 does not appear in the folder
    // when 5 could not be written.
    for (const auto& [sequence, data] : pending) {
        const QString path = m_logFolder + u'/' + m_peer + u'/' + QString::number(sequence);
        reachStep(Step::PublishingLog);
        if (auto written = FileCoordinator::write(path, data); !written)
            return written;
        reachStep(Step::LogPublished);
        // Deleted only once the file is in place. After a kill between the two steps the same
        // bytes are written again under the same name, which changes nothing for readers.
        auto removed = m_store->transact([sequence](StoreTransaction& transaction) {
            return transaction.connection().query(QStringLiteral("DELETE FROM UBQ_OUTBOX WHERE SEQ = ?"), {sequence});
        });
        if (!removed)
            return removed;
    }
    return {};
}

// ---------------------------------------------------------------------------
// Importing

void UbiquitousStore::reportOnce(const QString& key, const QString& message)
{
    // Scans repeat for as long as the store is open and would otherwise warn about the same file
    // each time. The suffixes "#partial" and "#apply" in some keys let one path be reported for
    // different reasons.
    if (m_reported.contains(key))
        return;
    // Keeps the set from growing without end. After clearing it, messages given before may appear
    // once more.
    if (m_reported.size() > 100000)
        m_reported.clear();
    m_reported.insert(key);
    qCWarning(lcUbiquity).noquote() << message;
}

void UbiquitousStore::importNow()
{
    if (!m_store)
        return;
    // Reached when an observer of the import notification, or something it calls, asks for an
    // import. The request becomes another round of the loop below instead of a nested import
    // working on the same logs.
    if (m_importing) {
        m_importAgain = true;
        return;
    }
    m_importing = true;
    do {
        // Cleared before the scan, so a request that comes in during this round is not lost.
        m_importAgain = false;
        QHash<QString, qint64> applied;
        qint64 ownSequence = 0;
        // Our sequence and the applied marks are read in one transaction, so they describe the
        // same state of the store.
        auto read = m_store->transact([&](StoreTransaction& transaction) -> std::expected<void, Error> {
            SqliteConnection& db = transaction.connection();
            auto own = stateValue(db, QStringLiteral("sequence"));
            if (!own)
                return std::unexpected(own.error());
            ownSequence = *own;
            return db.query(QStringLiteral("SELECT PEER, SEQ FROM UBQ_APPLIED"), {}, [&](const QVariantList& row) {
                applied.insert(row.at(0).toString(), row.at(1).toLongLong());
            });
        });
        if (!read) {
            qCWarning(lcUbiquity) << "Cannot read what was imported:" << read.error().localizedDescription();
            break;
        }
        // Our own logs count as applied up to our last save. Our folder holds
        // more only when this store went back in time (restored from an
        // older copy): those logs are imported like another peer's, so that
        // what the store forgot comes back and no sequence is written twice.
        applied.insert(m_peer, ownSequence);

        // The logs not applied yet, by peer and sequence.
        std::map<QString, std::map<qint64, PendingLog>> logs;
        bool more = false;
        qint64 roundBytes = 0;
        const QDir folder(m_logFolder);
        const QFileInfoList peers =
            folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
        for (const QFileInfo& peerInfo : peers.mid(0, MaxPeers)) {
            const QString peer = peerInfo.fileName();
            // Passed over rather than treated as an error, since the shared folder may hold other
            // things. Each remaining name can serve as a peer in a global ID.
            if (!isPeerName(peer)) {
                reportOnce(peerInfo.absoluteFilePath(),
                           QStringLiteral("Skipping \"%1\": not a folder of logs.").arg(peerInfo.absoluteFilePath()));
                continue;
            }
            // A peer never heard of gives 0, so its logs are taken from number 1.
            const qint64 done = applied.value(peer);
            const QFileInfoList files =
                QDir(peerInfo.absoluteFilePath()).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
            std::map<qint64, QString> candidates;
            for (const QFileInfo& file : files) {
                const QString name = file.fileName();
                // At most 18 digits: the largest such number is below the limit of a 64-bit
                // integer, so the conversion cannot overflow.
                bool numeric =
                    !name.isEmpty() && name.size() <= 18
                    && std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
                const qint64 sequence = numeric ? name.toLongLong() : 0;
                // The leading zero is refused so that "7" and "07" do not both claim sequence 7.
                // Names such as "7 (copy)" are already out, being not all digits.
                if (!numeric || sequence <= 0 || name.startsWith(u'0') || file.isSymLink()) {
                    reportOnce(file.absoluteFilePath(),
                               QStringLiteral("Skipping \"%1\": a temporary file or a conflict copy, not a log.")
                                   .arg(file.absoluteFilePath()));
                    continue;
                }
                // Logs already applied are left out by name alone, without opening them. The map
                // puts the others in numeric order, whereas a listing by name would have "10"
                // before "9".
                if (sequence > done)
                    candidates.emplace(sequence, file.absoluteFilePath());
            }
            // Only the run that follows what was applied can be applied.
            // Every peer's next log is scanned, so that the one that depends
            // on no other is always among them; past it the round's budget
            // of bytes holds. Only the logs' headers stay: each is read again,
            // piece by piece, when it is applied.
            qint64 next = done + 1;
            qsizetype found = 0;
            // With 4 applied and files 5, 6 and 8 present, 5 and 6 are read and 8 waits for 7 to
            // arrive.
            for (const auto& [sequence, path] : candidates) {
                if (sequence != next)
                    break;
                if (found > 0 && (found >= MaxLogsPerPeer || roundBytes >= MaxBytesPerRound)) {
                    more = true;
                    break;
                }
                auto log = LogFile::read(path, peer, sequence, true);
                // A file still being transferred ends up here. Nothing is recorded about it, so a
                // later scan tries again; the peer's further logs cannot be applied before it and
                // are not read.
                if (!log) {
                    reportOnce(path + QStringLiteral("#partial"),
                               QStringLiteral("Skipping \"%1\": not a complete log (%2).").arg(path, log.error()));
                    break;
                }
                roundBytes += log->header.bytes;
                logs[peer].emplace(sequence, std::move(log->header));
                ++found;
                ++next;
            }
        }

        // Apply in dependency order: a log once its peer's earlier logs and
        // every log it had seen are in.
        bool progress = true;
        bool appliedAny = false;
        // Passes over all peers until one brings no progress. If A's log 3 has seen B's log 2, the
        // first pass may get no further than B's log, and the second then applies A's.
        while (progress) {
            progress = false;
            for (auto& [peer, pending] : logs) {
                while (!pending.empty()) {
                    const PendingLog& log = pending.begin()->second;
                    // The counter can have moved since the scan, and a log that is not directly
                    // the next one is never applied.
                    if (log.sequence != applied.value(peer) + 1)
                        break;
                    bool ready = true;
                    // Our own peer can be listed too. In a store restored from an older copy, a
                    // log that has seen our log 9 waits until our own logs up to 9 are back. A
                    // peer unknown here counts as 0.
                    for (auto it = log.imported.cbegin(); it != log.imported.cend() && ready; ++it)
                        ready = it.value() <= applied.value(it.key());
                    if (!ready)
                        break;
                    const std::weak_ptr<bool> alive = m_alive;
                    auto done = apply(log);
                    // An observer of the notification may have destroyed us.
                    if (alive.expired())
                        return;
                    // Only this peer's logs are given up for the round; the other peers go on. No
                    // applied mark was recorded, so a later scan tries the log again.
                    if (!done) {
                        reportOnce(log.path + QStringLiteral("#apply"),
                                   QStringLiteral("Could not import \"%1\": %2")
                                       .arg(log.path, done.error().localizedDescription()));
                        pending.clear();
                        break;
                    }
                    if (!*done) {
                        // Applied meanwhile (our own log, just written by a save).
                        pending.clear();
                        break;
                    }
                    // Kept in step with the mark apply() has committed, because the readiness
                    // tests of the following logs go by this copy.
                    applied.insert(peer, log.sequence);
                    pending.erase(pending.begin());
                    progress = true;
                    appliedAny = true;
                }
            }
        }
        // Done after each scan, as the scan may have met folders of peers that appeared since the
        // last one.
        watchFolders();
        // Another round only if this one applied something. Logs that wait for an absent
        // dependency would otherwise be read over and over without end.
        if (more && appliedAny)
            m_importAgain = true;
    } while (m_importAgain && m_store);
    m_importing = false;
}

void UbiquitousStore::watchFolders()
{
    // The log folder itself is watched so that the folder of a new peer is noticed. Our own folder
    // is left out, or each log we publish would set off an import.
    QStringList wanted{m_logFolder};
    const QFileInfoList peers =
        QDir(m_logFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& peer : peers.mid(0, MaxPeers)) {
        if (peer.fileName() != m_peer && isPeerName(peer.fileName()))
            wanted << peer.absoluteFilePath();
    }
    const QStringList watched = m_watcher->directories();
    QStringList fresh;
    for (const QString& path : std::as_const(wanted)) {
        // Only paths not yet watched are added, so each call leaves the existing watches alone.
        if (!watched.contains(path))
            fresh << path;
    }
    if (!fresh.isEmpty())
        m_watcher->addPaths(fresh);
}

// Applies one log in one transaction: new objects first, then values, memberships and deletions,
// and at the end the applied mark and the record of the import. Each step relies on those before
// it. Answers false when the store no longer stands at the log before this one, an error when the
// log or the database fails, and true after the commit and the notification.
std::expected<bool, Error> UbiquitousStore::apply(const PendingLog& pending)
{
    // Read again, as the scan let it go; a file that changed meanwhile is
    // not the log that was scanned.
    auto file = LogFile::read(pending.path, pending.peer, pending.sequence, false);
    if (!file)
        return std::unexpected(logError(file.error()));
    if (file->header.stamp != pending.stamp || file->header.imported != pending.imported)
        return std::unexpected(logError(QStringLiteral("the log changed since it was scanned")));
    const LogFile& content = *file;
    const PendingLog& log = content.header;
    const ManagedObjectModel& model = m_store->model();
    const QUuid storeUUID = m_store->uuid();
    QList<ManagedObjectID> inserted, updated, deleted;
    // Membership tests of the lists above, which may hold every object of a log.
    QSet<ManagedObjectID> insertedSet, updatedSet;
    // An object this log creates stays in the list of inserted ones only, and an updated object is
    // listed once however many of its properties or members change.
    auto noteUpdated = [&](const ManagedObjectID& id) {
        if (!insertedSet.contains(id) && !updatedSet.contains(id)) {
            updatedSet.insert(id);
            updated.append(id);
        }
    };
    qint64 importNumber = 0;
    // One of our own logs, which happens after the store was restored from an older copy. Its
    // progress is kept in "sequence" instead of UBQ_APPLIED.
    const bool own = log.peer == m_peer;
    // Set at the very end of the transaction. It tells a log that was applied from one passed over
    // by the early return, as both end without an error.
    bool done = false;

    auto applied = m_store->transact([&](StoreTransaction& transaction) -> std::expected<void, Error> {
        SqliteConnection& db = transaction.connection();
        // Asked again inside the transaction, since a save may have moved our sequence after
        // importNow() read it. A peer without a row reads as 0, so only its log 1 fits.
        auto already = own ? db.scalar(QStringLiteral("SELECT VALUE FROM UBQ_STATE WHERE NAME = 'sequence'"))
                           : db.scalar(QStringLiteral("SELECT SEQ FROM UBQ_APPLIED WHERE PEER = ?"), {log.peer});
        if (!already)
            return std::unexpected(already.error());
        if (already->toLongLong() != log.sequence - 1)
            return {}; // not the next one (any more): nothing to do
        auto lamport = stateValue(db, QStringLiteral("lamport"));
        if (!lamport)
            return std::unexpected(lamport.error());

        // Falls back to the root entity when the model does not know the recorded name; the row
        // key is counted per root, so it still points to the same row.
        auto idOf = [&](const Local& local, const QString& root) {
            const EntityDescription* entity = model.entity(local.entity);
            if (!entity)
                entity = model.entity(root);
            return ManagedObjectID::permanent(entity, storeUUID, local.key);
        };
        // A reference to an object that is unknown, deleted or badly formed becomes nil and does
        // not fail the log. Only a database error does.
        auto resolve = [&](const QVariant& value) -> std::expected<Value, Error> {
            auto global = fromPlist(value, model);
            if (!global)
                return Value();
            auto local = localOf(db, *global, *m_store);
            if (!local)
                return std::unexpected(local.error());
            if (!local->known || local->deleted)
                return Value();
            return QVariant::fromValue(idOf(*local, global->root));
        };

        // First every object this log brings into being, so that references
        // among them resolve whatever their order. What each object is to
        // this store is kept as one byte; its values are read again, a batch
        // at a time, when they are applied.
        enum : uchar { Skip, Existing, Fresh };
        // Everything starts as Skip, so the passes below need to mark only what is to be written.
        std::vector<uchar> kinds(size_t(content.objectCount), Skip);
        QList<GlobalID> deletions;
        QHash<QString, qint64> highest; // own logs: the highest row key per root entity
        for (qsizetype index = 0; index < content.objectCount; ++index) {
            const QVariantMap map = content.object(index);
            auto global = fromPlist(map.value(QStringLiteral("id")), model);
            if (!global)
                return std::unexpected(logError(QStringLiteral("an object without a valid global ID")));
            // Counts only objects born here. One of our logs can also mention objects of other
            // peers, whose birth keys belong to another count. Deleted objects are included,
            // because their keys were given out as well.
            if (own && global->peer == m_peer)
                highest[global->root] = std::max(highest.value(global->root), global->born);
            // Kept for the end, after all values and memberships. It needs no entity, and it
            // counts for objects unknown here too.
            if (map.value(QStringLiteral("deleted")).toBool()) {
                deletions.append(*global);
                continue;
            }
            const EntityDescription* entity = model.entity(map.value(QStringLiteral("entity")).toString());
            // The row goes into the table of the root, so the entity named must descend from the
            // very root in the ID; an abstract entity can have no rows.
            if (!entity || entity->isAbstract() || entity->rootEntity()->name() != global->root)
                return std::unexpected(logError(QStringLiteral("an object of an unknown entity")));
            auto local = localOf(db, *global, *m_store);
            if (!local)
                return std::unexpected(local.error());
            if (local->deleted)
                continue; // deletions are final
            if (local->known) {
                kinds[size_t(index)] = Existing;
                continue;
            }
            if (!map.value(QStringLiteral("inserted")).toBool())
                continue; // a change of an object this store never had
            // The birth key cannot be reused, as a row here may already have it. The object gets
            // the next free key of this store: (B, root, 7) may become row 40.
            auto keys = transaction.allocateKeys(entity->rootEntity(), 1);
            if (!keys)
                return std::unexpected(keys.error());
            // The log's stamp and peer become the object's own. Later changes are measured against
            // them for each property without a row in UBQ_KEYS.
            auto recorded = db.query(
                QStringLiteral("INSERT INTO UBQ_OBJECTS (PEER, ROOT, BORN, ENTITY, PK, STAMP, SPEER, "
                               "DELETED) VALUES (?, ?, ?, ?, ?, ?, ?, 0)"),
                {global->peer, global->root, global->born, entity->name(), keys->first(), log.stamp, log.peer});
            if (!recorded)
                return std::unexpected(recorded.error());
            kinds[size_t(index)] = Fresh;
        }

        // Then the values: all of a new object's, and of an existing one
        // those whose last writer this log follows; written and let go a
        // batch at a time.
        QList<RowChange> rows;
        for (qsizetype index = 0; index < content.objectCount; ++index) {
            if (kinds[size_t(index)] == Skip)
                continue;
            const bool fresh = kinds[size_t(index)] == Fresh;
            const QVariantMap map = content.object(index);
            const auto global = fromPlist(map.value(QStringLiteral("id")), model);
            const EntityDescription* entity = model.entity(map.value(QStringLiteral("entity")).toString());
            if (!global || !entity)
                return std::unexpected(logError(QStringLiteral("an object changed while it was read")));
            // Looked up again because the first pass kept no keys; for a new object this finds the
            // record that pass made.
            auto local = localOf(db, *global, *m_store);
            if (!local)
                return std::unexpected(local.error());
            const ManagedObjectID id = idOf(*local, global->root);
            RowChange change;
            change.kind = fresh ? RowChange::Kind::Insert : RowChange::Kind::Update;
            change.row.id = id;
            change.row.values = RowValues(entity);
            // The properties whose value in this log prevails. Only these go into the row change,
            // so the others keep what the store has.
            QHash<QString, Value> winners;
            // Decides for one property whether the log's value counts. The value comes as a
            // function and is worked out only after it has won, so a losing reference costs no
            // lookup. Unknown and transient properties are passed over.
            auto consider =
                [&](const QString& key,
                    const std::function<std::expected<Value, Error>()>& value) -> std::expected<void, Error> {
                const PropertyDescription* property = entity->property(key);
                if (!property || property->isTransient)
                    return {};
                // Sets of members travel as single memberships and are merged further down.
                if (const RelationshipDescription* relationship = property->asRelationship();
                    relationship && relationship->isToMany)
                    return {};
                if (!fresh) {
                    // Begins with the object's own stamp and is replaced by the property's, if
                    // there is one. With the object at (5, A) and its title last written at (9,
                    // B), a log at (8, C) loses the title but wins a property nobody has changed
                    // since.
                    qint64 stamp = local->stamp;
                    QString peer = local->stampPeer;
                    auto read = db.query(QStringLiteral("SELECT STAMP, SPEER FROM UBQ_KEYS WHERE PEER = ? AND ROOT = "
                                                        "? AND BORN = ? AND KEY = ?"),
                                         {global->peer, global->root, global->born, key}, [&](const QVariantList& row) {
                                             stamp = row.at(0).toLongLong();
                                             peer = row.at(1).toString();
                                         });
                    if (!read)
                        return std::unexpected(read.error());
                    if (!later(log.stamp, log.peer, stamp, peer))
                        return {};
                    // Recorded in the same transaction as the value, so the next log is measured
                    // against this writer.
                    auto keyed = db.query(QStringLiteral("INSERT INTO UBQ_KEYS (PEER, ROOT, BORN, KEY, STAMP, "
                                                         "SPEER) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (PEER, ROOT, "
                                                         "BORN, KEY) DO UPDATE SET STAMP = excluded.STAMP, SPEER = "
                                                         "excluded.SPEER"),
                                          {global->peer, global->root, global->born, key, log.stamp, log.peer});
                    if (!keyed)
                        return std::unexpected(keyed.error());
                }
                auto resolved = value();
                if (!resolved)
                    return std::unexpected(resolved.error());
                winners.insert(key, *resolved);
                return {};
            };
            const QVariantMap values = map.value(QStringLiteral("values")).toMap();
            for (auto it = values.cbegin(); it != values.cend(); ++it) {
                const AttributeDescription* attribute =
                    entity->property(it.key()) ? entity->property(it.key())->asAttribute() : nullptr;
                // A name this model does not have as an attribute is passed over, not refused, and
                // the rest of the object still applies.
                if (!attribute)
                    continue;
                const QVariant stored = it.value();
                // Tested before the comparison of stamps, so a value of the wrong type fails the
                // log even where it would have lost.
                if (!storedFormFits(attribute->type, stored))
                    return std::unexpected(logError(QStringLiteral("a value of the wrong type for %1").arg(it.key())));
                if (auto done = consider(it.key(),
                                         [&]() -> std::expected<Value, Error> {
                                             return AttributeValues::fromStored(attribute->type, stored);
                                         });
                    !done)
                    return done;
            }
            const QVariantMap toOnes = map.value(QStringLiteral("toOnes")).toMap();
            for (auto it = toOnes.cbegin(); it != toOnes.cend(); ++it) {
                const PropertyDescription* property = entity->property(it.key());
                if (!property || !property->asRelationship())
                    continue;
                const QVariant target = it.value();
                if (auto done = consider(it.key(), [&] { return resolve(target); }); !done)
                    return done;
            }
            // Cleared attributes and cleared references alike. They pass the same comparison, so
            // an older nil does not wipe out a newer value.
            for (const QVariant& key : map.value(QStringLiteral("nils")).toList()) {
                if (auto done = consider(key.toString(), [] { return std::expected<Value, Error>(Value()); }); !done)
                    return done;
            }
            // An existing object that won nothing is neither written nor reported. A new one gets
            // its row even without a value, since references and memberships may point to it.
            if (winners.isEmpty() && !fresh)
                continue;
            for (auto it = winners.cbegin(); it != winners.cend(); ++it)
                change.row.values.insert(it.key(), it.value());
            if (fresh) {
                change.row.version = 1;
                inserted.append(id);
                insertedSet.insert(id);
            } else {
                // Rows of subentities lie in the root's table. The version goes one up with the
                // change, from 3 to 4 for instance, while new rows start at 1.
                auto version = db.scalar(
                    QStringLiteral("SELECT Z_OPT FROM %1 WHERE Z_PK = ?").arg(entity->rootEntity()->tableName()),
                    {local->key});
                if (!version)
                    return std::unexpected(version.error());
                if (!version->isValid())
                    continue; // the row went without a recorded deletion
                change.row.version = version->toLongLong() + 1;
                noteUpdated(id);
            }
            rows.append(change);
            // 2,500 rows go out as 1,000, 1,000 and, after the loop, the remaining 500. Clearing
            // the list is what lets the values of a written batch go.
            if (rows.size() >= BatchSize) {
                if (auto written = transaction.writeRows(rows); !written)
                    return written;
                rows.clear();
            }
        }
        if (auto written = transaction.writeRows(rows); !written)
            return written;
        rows.clear();
        reachStep(Step::InsideImport);

        // Membership, per member.
        for (qsizetype index = 0; index < content.memberCount; ++index) {
            const QVariantMap map = content.member(index);
            auto owner = fromPlist(map.value(QStringLiteral("owner")), model);
            auto member = fromPlist(map.value(QStringLiteral("member")), model);
            const QString name = map.value(QStringLiteral("relationship")).toString();
            const bool present = map.value(QStringLiteral("present")).toBool();
            // Unlike a bad to-one reference, which becomes nil, a membership without both ends has
            // no meaning and fails the log.
            if (!owner || !member)
                return std::unexpected(logError(QStringLiteral("a membership without valid global IDs")));
            // A membership never recorded compares as stamp 0 with an empty peer, and a log's
            // stamp is above 0, so the first change to arrive always wins.
            qint64 stamp = 0;
            QString peer;
            auto read =
                db.query(QStringLiteral("SELECT STAMP, SPEER FROM UBQ_MEMBERS WHERE PEER = ? AND ROOT = ? AND "
                                        "BORN = ? AND REL = ? AND MPEER = ? AND MROOT = ? AND MBORN = ?"),
                         {owner->peer, owner->root, owner->born, name, member->peer, member->root, member->born},
                         [&](const QVariantList& row) {
                             stamp = row.at(0).toLongLong();
                             peer = row.at(1).toString();
                         });
            if (!read)
                return std::unexpected(read.error());
            if (!later(log.stamp, log.peer, stamp, peer))
                continue;
            // Recorded before it is known whether both ends exist here, and kept even when one
            // does not. An older change that arrives later then loses to this one all the same.
            auto recorded = db.query(QStringLiteral("INSERT INTO UBQ_MEMBERS (PEER, ROOT, BORN, REL, MPEER, MROOT, "
                                                    "MBORN, STAMP, SPEER, PRESENT) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                                    "?) ON CONFLICT (PEER, ROOT, BORN, REL, MPEER, MROOT, MBORN) DO "
                                                    "UPDATE SET STAMP = excluded.STAMP, SPEER = excluded.SPEER, "
                                                    "PRESENT = excluded.PRESENT"),
                                     {owner->peer, owner->root, owner->born, name, member->peer, member->root,
                                      member->born, log.stamp, log.peer, present ? 1 : 0});
            if (!recorded)
                return std::unexpected(recorded.error());
            auto ownerLocal = localOf(db, *owner, *m_store);
            auto memberLocal = localOf(db, *member, *m_store);
            if (!ownerLocal || !memberLocal)
                return std::unexpected(ownerLocal ? memberLocal.error() : ownerLocal.error());
            // The join table gets a row only between two living objects; a deleted one must not
            // come back through a membership.
            if (!ownerLocal->known || ownerLocal->deleted || !memberLocal->known || memberLocal->deleted)
                continue;
            const EntityDescription* ownerEntity = model.entity(ownerLocal->entity);
            const PropertyDescription* property = ownerEntity ? ownerEntity->property(name) : nullptr;
            const RelationshipDescription* relationship = property ? property->asRelationship() : nullptr;
            if (!relationship || !relationship->ownsJoinTable())
                continue;
            // Both forms may be repeated: adding a pair that is there, or removing one that is
            // not, changes nothing. That matters when two peers made the same change
            // independently.
            const QString sql = present ? QStringLiteral("INSERT OR IGNORE INTO %1 (Z_SRC, Z_DST) VALUES (?, ?)")
                                        : QStringLiteral("DELETE FROM %1 WHERE Z_SRC = ? AND Z_DST = ?");
            if (auto done = db.query(sql.arg(relationship->joinTableName()), {ownerLocal->key, memberLocal->key});
                !done)
                return done;
            // Only the owner is reported as updated, not the member.
            noteUpdated(idOf(*ownerLocal, owner->root));
        }

        // Deletions last; they are final.
        QList<RowChange> removals;
        for (const GlobalID& global : std::as_const(deletions)) {
            auto local = localOf(db, global, *m_store);
            if (!local)
                return std::unexpected(local.error());
            // Another peer deleted the same object and that log came first, so there is nothing
            // left to do.
            if (local->known && local->deleted)
                continue;
            // The mark is kept even for an object this store never had, with no row key and the
            // root's name as its entity. Should a log that creates the object arrive afterwards,
            // the first pass finds the mark and skips it.
            auto marked = db.query(QStringLiteral("INSERT INTO UBQ_OBJECTS (PEER, ROOT, BORN, ENTITY, PK, STAMP, "
                                                  "SPEER, DELETED) VALUES (?, ?, ?, ?, NULL, ?, ?, 1) ON CONFLICT "
                                                  "(PEER, ROOT, BORN) DO UPDATE SET DELETED = 1"),
                                   {global.peer, global.root, global.born, global.root, log.stamp, log.peer});
            if (!marked)
                return std::unexpected(marked.error());
            if (!local->known)
                continue;
            const ManagedObjectID id = idOf(*local, global.root);
            // References to it become nil here, as they are on every peer
            // that applies the deletion first; no delete rule cascades.
            for (const EntityDescription* entity : model.entities()) {
                for (const RelationshipDescription* relationship : entity->relationships()) {
                    // Inherited relationships are passed over, since they come up at the entity
                    // that declares them; each column is handled once. To-many ones have no column
                    // and follow in the next loop.
                    if (relationship->entity != entity || relationship->isToMany || !relationship->destination
                        || relationship->destination->rootEntity()->name() != global.root || relationship->isTransient)
                        continue;
                    const QString table = entity->rootEntity()->tableName();
                    const QString column = relationship->columnName();
                    // Read before the update, which removes the very values these rows are found
                    // by.
                    QList<qint64> sources;
                    auto found =
                        db.query(QStringLiteral("SELECT Z_PK FROM %1 WHERE %2 = ?").arg(table, column), {local->key},
                                 [&](const QVariantList& row) { sources.append(row.at(0).toLongLong()); });
                    if (!found)
                        return std::unexpected(found.error());
                    if (sources.isEmpty())
                        continue;
                    // The target's key and its entity code are cleared together, and the version
                    // goes up because the row changes.
                    auto cleared = db.query(QStringLiteral("UPDATE %1 SET %2 = NULL, %2_ENT = NULL, Z_OPT = Z_OPT + 1 "
                                                           "WHERE %2 = ?")
                                                .arg(table, column),
                                            {local->key});
                    if (!cleared)
                        return std::unexpected(cleared.error());
                    for (qint64 source : std::as_const(sources))
                        noteUpdated(ManagedObjectID::permanent(entity, storeUUID, source));
                }
                for (const RelationshipDescription* relationship : entity->relationships()) {
                    if (relationship->entity != entity || !relationship->ownsJoinTable() || !relationship->destination)
                        continue;
                    const QString table = relationship->joinTableName();
                    // Two separate tests, not a choice: in a relationship between objects of one
                    // root the deleted object can stand on either side of the join table.
                    if (entity->rootEntity()->name() == global.root) {
                        if (auto done =
                                db.query(QStringLiteral("DELETE FROM %1 WHERE Z_SRC = ?").arg(table), {local->key});
                            !done)
                            return done;
                    }
                    if (relationship->destination->rootEntity()->name() == global.root) {
                        if (auto done =
                                db.query(QStringLiteral("DELETE FROM %1 WHERE Z_DST = ?").arg(table), {local->key});
                            !done)
                            return done;
                    }
                }
            }
            RowChange removal;
            removal.kind = RowChange::Kind::Delete;
            removal.row.id = id;
            removals.append(removal);
            // An object that this log also created or changed is reported only as deleted, so the
            // three lists never share an ID.
            if (insertedSet.remove(id))
                inserted.removeAll(id);
            if (updatedSet.remove(id))
                updated.removeAll(id);
            deleted.append(id);
        }
        // The rows go once all references and memberships of all deleted objects are cleared.
        if (auto written = transaction.writeRows(removals); !written)
            return written;

        // The applied-mark, in the same transaction as the rows. For a log of
        // our own, the sequence moves on and row keys skip every key the
        // forgotten saves gave out, so that no later object is born with the
        // global ID of one of theirs.
        if (own) {
            if (auto done = setStateValue(db, QStringLiteral("sequence"), log.sequence); !done)
                return done;
            // If the restored store has given out keys up to 10 and the forgotten saves went up to
            // 14, the counter becomes 14 and the next object gets 15. MAX leaves a counter that is
            // already higher alone.
            for (auto it = highest.cbegin(); it != highest.cend(); ++it) {
                auto bumped =
                    db.query(QStringLiteral("INSERT INTO Z_PRIMARYKEY (Z_NAME, Z_MAX) VALUES (?, ?) ON "
                                            "CONFLICT (Z_NAME) DO UPDATE SET Z_MAX = MAX(Z_MAX, excluded.Z_MAX)"),
                             {it.key(), it.value()});
                if (!bumped)
                    return bumped;
            }
        } else if (auto done = db.query(QStringLiteral("INSERT INTO UBQ_APPLIED (PEER, SEQ) VALUES (?, ?) ON CONFLICT "
                                                       "(PEER) DO UPDATE SET SEQ = excluded.SEQ"),
                                        {log.peer, log.sequence});
                   !done)
            return done;
        // The counter never goes back: at 5, a log with stamp 9 raises it to 9 and the next save
        // gets 10, while a log with stamp 3 leaves it at 5.
        if (auto done = setStateValue(db, QStringLiteral("lamport"), std::max(*lamport, log.stamp)); !done)
            return done;
        auto last = stateValue(db, QStringLiteral("imports"));
        if (!last)
            return std::unexpected(last.error());
        // Imports are numbered by this store alone, across all peers. confirmImports() takes this
        // number.
        importNumber = *last + 1;
        // The record may be read after a restart, so the IDs are stored as URI text, which
        // unconfirmedImports() turns back into IDs.
        auto uris = [](const QList<ManagedObjectID>& ids) {
            QVariantList list;
            for (const ManagedObjectID& id : ids)
                list.append(id.uri().toString());
            return list;
        };
        // Committed together with the imported rows. If the process ends before an observer has
        // dealt with the notification, the lists are still there to be fetched at the next start,
        // until they are confirmed.
        auto data = PropertyList::toData(
            QVariantMap{{InsertedKey, uris(inserted)}, {UpdatedKey, uris(updated)}, {DeletedKey, uris(deleted)}},
            PropertyList::Format::Binary);
        if (!data)
            return std::unexpected(data.error());
        if (auto done =
                db.query(QStringLiteral("INSERT INTO UBQ_IMPORTS (NUMBER, IDS) VALUES (?, ?)"), {importNumber, *data});
            !done)
            return done;
        done = true;
        return setStateValue(db, QStringLiteral("imports"), importNumber);
    });
    if (!applied)
        return std::unexpected(applied.error());
    if (!done)
        return false;

    // The notification carries the IDs themselves, not the URI text kept in the table.
    auto list = [](const QList<ManagedObjectID>& ids) {
        QVariantList result;
        for (const ManagedObjectID& id : ids)
            result.append(QVariant::fromValue(id));
        return result;
    };
    reachStep(Step::ImportCommitted);
    // Posted after the commit, so observers that fetch see the imported rows. One of them may
    // destroy this object, so nothing below may touch a member.
    NotificationCenter::defaultCenter().post(DidImportNotification, &m_coordinator,
                                             {{InsertedKey, list(inserted)},
                                              {UpdatedKey, list(updated)},
                                              {DeletedKey, list(deleted)},
                                              {ImportNumberKey, importNumber}});
    reachStep(Step::ImportPosted);
    return true;
}

std::expected<QList<UbiquitousStore::Import>, Error> UbiquitousStore::unconfirmedImports() const
{
    QList<Import> imports;
    if (!m_store)
        return imports;
    // Copied out first; decoding and the lookup through the coordinator happen after the
    // transaction has ended.
    QList<std::pair<qint64, QByteArray>> rows;
    auto read = m_store->transact([&](StoreTransaction& transaction) {
        return transaction.connection().query(QStringLiteral("SELECT NUMBER, IDS FROM UBQ_IMPORTS ORDER BY NUMBER"), {},
                                              [&](const QVariantList& row) {
                                                  rows.append({row.at(0).toLongLong(), row.at(1).toByteArray()});
                                              });
    });
    if (!read)
        return std::unexpected(read.error());
    for (const auto& [number, data] : rows) {
        auto parsed = PropertyList::fromData(data);
        // One record that cannot be decoded fails the whole call, so the caller never takes an
        // incomplete list for all there is.
        if (!parsed)
            return std::unexpected(parsed.error());
        const QVariantMap map = parsed->toMap();
        Import import;
        import.number = number;
        // A URI the coordinator cannot resolve is left out without an error, so a list can be
        // shorter than the one recorded.
        auto ids = [&](const QString& key) {
            QList<ManagedObjectID> result;
            for (const QVariant& uri : map.value(key).toList()) {
                if (auto id = m_coordinator.objectIDForURI(QUrl(uri.toString())))
                    result.append(*id);
            }
            return result;
        };
        import.inserted = ids(InsertedKey);
        import.updated = ids(UpdatedKey);
        import.deleted = ids(DeletedKey);
        imports.append(import);
    }
    return imports;
}

std::expected<void, Error> UbiquitousStore::confirmImports(qint64 number)
{
    if (!m_store)
        return {};
    // Confirms everything up to and including `number`: with 5 to 8 waiting, confirming 7 leaves
    // only 8. Imports should therefore be dealt with in order, as unconfirmedImports() lists them.
    return m_store->transact([number](StoreTransaction& transaction) {
        return transaction.connection().query(QStringLiteral("DELETE FROM UBQ_IMPORTS WHERE NUMBER <= ?"), {number});
    });
}
