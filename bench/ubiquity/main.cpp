// The import of one log of 100,000 inserted notes from the shared folder:
// how long a new store takes to apply it and how far its resident size rises
// meanwhile, beside bare SQLite writing the same rows in one transaction.
#include "bench/support/BenchFigures.h"

#include "platform/core/ProcessMemory.h"
#include "platform/core/PropertyList.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/ubiquity/UbiquitousStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <sqlite3.h>

using namespace objectstore;

namespace {

// The log, the bare table and the check after the import all use this count. The printed names
// spell out 100k as fixed text, so they need changing along with it.
constexpr int NoteCount = 100000;
// Names the directory under the shared folder, and goes into both the log and the store's options,
// so that the three agree.
const QString ContentName = QStringLiteral("bench");

// Shared by the log and the bare SQLite run, so that both write the same name text for a given n.
QString noteName(int n)
{
    return QStringLiteral("Note %1 of the benchmark").arg(n);
}

// The log another computer would have written for one save of the notes.
QByteArray logOfNotes(const QString& peer)
{
    QVariantList objects;
    objects.reserve(NoteCount);
    // Counts from 1, and n is key, name and date offset at once: n = 1 gives key 1, "Note 1 of the
    // benchmark" and 800000001.0.
    for (int n = 1; n <= NoteCount; ++n) {
        objects.append(QVariantMap{
            {QStringLiteral("id"), QVariantMap{{QStringLiteral("peer"), peer},
                                               {QStringLiteral("entity"), QStringLiteral("Item")},
                                               {QStringLiteral("key"), qint64(n)}}},
            {QStringLiteral("entity"), QStringLiteral("Note")},
            {QStringLiteral("inserted"), true},
            {QStringLiteral("values"),
             QVariantMap{{QStringLiteral("uuid"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                         {QStringLiteral("name"), noteName(n)},
                         {QStringLiteral("kind"), qint64(2)},
                         {QStringLiteral("dateModified"), 800000000.0 + n}}},
        });
    }
    // The peer and sequence here match the path main writes to, a directory named after the peer
    // holding a file named 1.
    const QVariantMap log{
        {QStringLiteral("format"), 1},        {QStringLiteral("contentName"), ContentName},
        {QStringLiteral("peer"), peer},       {QStringLiteral("sequence"), qint64(1)},
        {QStringLiteral("stamp"), qint64(1)}, {QStringLiteral("imported"), QVariantMap()},
        {QStringLiteral("objects"), objects}, {QStringLiteral("members"), QVariantList()},
        {QStringLiteral("complete"), true},
    };
    // A log that cannot be serialised comes back empty, which main treats as a failure.
    return PropertyList::toData(log, PropertyList::Format::Binary).value_or(QByteArray());
}

double bareSQLite(const QString& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // With WAL and synchronous=FULL the commit waits for the log to be synced, so the baseline
    // includes the cost of a durable write. The table is made before the clock starts.
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE NOTES (PK INTEGER PRIMARY KEY, "
                 "UUID TEXT, NAME TEXT, KIND INTEGER, MODIFIED REAL)",
                 nullptr, nullptr, nullptr);
    QElapsedTimer timer;
    timer.start();
    // Without one enclosing transaction every insert would commit, and sync, by itself.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO NOTES VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (int n = 1; n <= NoteCount; ++n) {
        const QByteArray uuid = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        const QByteArray name = noteName(n).toUtf8();
        sqlite3_bind_int64(insert, 1, n);
        // SQLITE_TRANSIENT makes SQLite copy the text: bindings survive the reset below, while
        // these byte arrays end with each pass of the loop.
        sqlite3_bind_text(insert, 2, uuid.constData(), int(uuid.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, 2);
        sqlite3_bind_double(insert, 5, 800000000.0 + n);
        sqlite3_step(insert);
        // A stepped statement must be reset before it accepts new bindings for the next row.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // The commit falls inside the measured time because the sync happens here.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double ms = timer.nsecsElapsed() / 1e6;
    sqlite3_close(db);
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    ProcessMemory::mapLargeBuffersSeparately();
    QCoreApplication application(argc, argv);
    // Declared before the coordinator and the store, so it is destroyed, and its directory
    // removed, after them.
    QTemporaryDir folder;
    auto loaded = ManagedObjectModel::load(QStringLiteral(VARNOTH_MODEL));
    if (!folder.isValid() || !loaded) {
        std::fprintf(stderr, "bench_ubiquity: no scratch folder or no model\n");
        return 1;
    }
    std::shared_ptr<const ManagedObjectModel> model = (*loaded)->copyWithOptions(ManagedObjectModel::PlainObjects);

    const QString shared = folder.filePath(QStringLiteral("shared"));
    const QString peer = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QDir().mkpath(shared + u'/' + ContentName + u'/' + peer);
    {
        // The enclosing block closes the file and frees the log's bytes before the store is added.
        QFile file(shared + u'/' + ContentName + u'/' + peer + QStringLiteral("/1"));
        const QByteArray log = logOfNotes(peer);
        if (log.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(log) != log.size()) {
            std::fprintf(stderr, "bench_ubiquity: the log could not be written\n");
            return 1;
        }
        print(QStringLiteral("ubiquity.log100k.size"), log.size() / (1024.0 * 1024.0), "MB");
    }
    // Memory left over from building the log would raise the starting figure and could be reused
    // by the import, hiding part of its growth.
    ProcessMemory::returnFreedMemory();

    auto coordinator = std::make_shared<PersistentStoreCoordinator>(model);
    StoreOptions options;
    options.extras.insert(UbiquitousStore::ContentNameKey, ContentName);
    options.extras.insert(UbiquitousStore::ContentURLKey, shared);
    QObject queue;
    // The resident size is read first and the peak reset after it, so that the later VmHWM reading
    // covers the import and not the building of the log.
    const qint64 before = statusKB("VmRSS:");
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    // Adding the store imports every log that is there before it returns.
    auto store = UbiquitousStore::add(*coordinator, folder.filePath(QStringLiteral("cloud.sqlite")), options, &queue);
    const double ms = timer.nsecsElapsed() / 1e6;
    // Read before the list of imports is fetched below, which could raise the peak itself.
    const qint64 peak = statusKB("VmHWM:");
    if (!store) {
        std::fprintf(stderr, "bench_ubiquity: %s\n", qPrintable(store.error().debugDescription()));
        return 1;
    }
    auto imports = (*store)->unconfirmedImports();
    // One import holding all 100,000 insertions is required; otherwise the time would describe a
    // partial import.
    if (!imports || imports->size() != 1 || imports->first().inserted.size() != NoteCount) {
        std::fprintf(stderr, "bench_ubiquity: the log was not imported whole\n");
        return 1;
    }
    print(QStringLiteral("ubiquity.import100k.time"), ms, "ms");
    // Both readings are in kB: a rise from 60,000 to 162,400 prints as 100 MB.
    print(QStringLiteral("ubiquity.import100k.peakgrowth"), (peak - before) / 1024.0, "MB");
    // The baseline runs last, after the peak has been read, so its memory does not count towards
    // the import.
    slowdown(QStringLiteral("ubiquity.import100k.time"), ms,
             bareSQLite(folder.filePath(QStringLiteral("bare.sqlite"))));
    return 0;
}
