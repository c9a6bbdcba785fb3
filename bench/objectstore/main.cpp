// Object store figures beside hand-written SQLite on the same file:
// 100,000 notes with ten tags each (1,000,000 join rows).
#include "bench/support/BenchFigures.h"

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/StoreFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace objectstore;

namespace {

// Must be a multiple of 1,000 and at least 99,800. The batched saves insert ItemCount / 1000
// batches of 1,000, and a remainder would break the later check for 2 * ItemCount rows; the uuid
// lookups reach up to item 200 * 499 = 99,800.
constexpr int ItemCount = 100000;
constexpr int TagCount = 1000;
// The tags of an item are picked in steps of 101, which shares no factor with TagCount = 1000, so
// ten picks never repeat and the join rows come to exactly ItemCount * TagsPerItem.
constexpr int TagsPerItem = 10;

// Both sides build their names here, so the stored text is the same. The CONTAINS search relies on
// this wording: "Note 123" also begins the names of items 1230 to 1239 and 12300 to 12399.
QString itemName(int i)
{
    return QStringLiteral("Note %1 of the benchmark").arg(i);
}

// Opens a file that must exist already: without SQLITE_OPEN_CREATE SQLite makes none, so a
// coordinator has to have created the store and its schema first. The caller closes the handle.
// The synchronous and foreign_keys settings belong to the connection and are therefore set on each
// open, while WAL mode stays with the file.
sqlite3* openRaw(const QString& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON", nullptr, nullptr,
                 nullptr);
    return db;
}

// Steps through the whole result and counts the rows here rather than in SQL, so the cost of
// delivering each row is part of the figure.
qint64 rawCount(sqlite3* db, const char* sql, const QByteArray& text = {})
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    // The default argument is a null array, which marks a statement without a parameter; an empty
    // but non-null text would still be bound.
    if (!text.isNull())
        sqlite3_bind_text(statement, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    qint64 rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW)
        ++rows;
    sqlite3_finalize(statement);
    return rows;
}

// Every column of the item rows read by hand into plain structures: what
// turning rows into objects is measured against.
double rawReadRows(sqlite3* db, qint64 expected)
{
    struct Row
    {
        qint64 key, entity, version, kind, inTrash, flagged;
        QString uuid, name, comments;
        double rating, dateCreated;
    };
    QElapsedTimer timer;
    // The time takes in preparing, stepping and building the vector. It is read in the return
    // expression, before the rows are destroyed, so freeing them is not counted.
    timer.start();
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT Z_PK, Z_ENT, Z_OPT, ZUUID, ZNAME, ZCOMMENTS, ZKIND, ZINTRASH, ZFLAGGED, ZRATING, "
                       "ZDATECREATED FROM ZITEM",
                       -1, &statement, nullptr);
    auto text = [statement](int column) {
        // A NULL column gives a null pointer and a length of 0, which becomes a null QString, so
        // columns the inserts leave out need no case of their own.
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                 sqlite3_column_bytes(statement, column));
    };
    std::vector<Row> rows;
    // The structure groups its fields by type while the SELECT does not, so the column numbers
    // jump: integers from 0, 1, 2, 6, 7, 8, texts from 3, 4, 5, doubles from 9 and 10. A change to
    // the column list has to be carried over here.
    while (sqlite3_step(statement) == SQLITE_ROW)
        rows.push_back({sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1),
                        sqlite3_column_int64(statement, 2), sqlite3_column_int64(statement, 6),
                        sqlite3_column_int64(statement, 7), sqlite3_column_int64(statement, 8), text(3), text(4),
                        text(5), sqlite3_column_double(statement, 9), sqlite3_column_double(statement, 10)});
    sqlite3_finalize(statement);
    // A short read would make the baseline look faster than it is, so a wrong row count ends the
    // program instead of giving a figure.
    if (qint64(rows.size()) != expected)
        std::abort();
    return timer.nsecsElapsed() / 1e6;
}

// The row the object store writes for item i of the benchmark, by hand.
const char* const InsertItemSQL =
    "INSERT INTO ZITEM (Z_PK, Z_ENT, Z_OPT, ZUUID, ZNAME, ZKIND, ZINTRASH, ZFLAGGED, ZRATING, ZDATECREATED) "
    "VALUES (?, 2, 1, ?, ?, ?, ?, 0, ?, ?)";

// Binds the seven parameters of InsertItemSQL and runs it once; the statement and the transaction
// around it belong to the caller. Item 20, for example, gets uuid "U-20", kind 20 % 7 = 6, inTrash
// 1, rating 0 and date 600000020. insertPlain and the loop in main set the same values through
// objects, and all three must change together.
void insertItemRow(sqlite3_stmt* item, int i)
{
    const QByteArray uuid = QStringLiteral("U-%1").arg(i).toUtf8();
    const QByteArray name = itemName(i).toUtf8();
    sqlite3_bind_int64(item, 1, i);
    sqlite3_bind_text(item, 2, uuid.constData(), int(uuid.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(item, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(item, 4, i % 7);
    sqlite3_bind_int64(item, 5, i % 10 == 0);
    sqlite3_bind_double(item, 6, i % 5);
    sqlite3_bind_double(item, 7, 600000000.0 + i);
    sqlite3_step(item);
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the next item
    // depends on this.
    sqlite3_reset(item);
}

// Hand-written inserts of the same rows into an empty store of the same schema.
double rawInsert(const QString& path)
{
    // Opening stays outside the timed part, as does closing below, where the last connection to a
    // WAL file may also write the log back into it.
    sqlite3* db = openRaw(path);
    QElapsedTimer timer;
    timer.start();
    // One transaction around all the rows means one commit to sync; without it each INSERT would
    // commit by itself. IMMEDIATE takes the write lock now rather than at the first insert.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* tag = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO ZTAG (Z_PK, Z_ENT, Z_OPT, ZNAME) VALUES (?, 4, 1, ?)", -1, &tag, nullptr);
    // Keys run from 1 to TagCount without gaps, the range the join rows below compute their
    // targets in.
    for (int t = 1; t <= TagCount; ++t) {
        const QByteArray name = QStringLiteral("tag %1").arg(t).toUtf8();
        sqlite3_bind_int64(tag, 1, t);
        sqlite3_bind_text(tag, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_step(tag);
        sqlite3_reset(tag);
    }
    sqlite3_finalize(tag);
    sqlite3_stmt* item = nullptr;
    sqlite3_prepare_v2(db, InsertItemSQL, -1, &item, nullptr);
    sqlite3_stmt* join = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Z_ITEM_TAGS (Z_SRC, Z_DST) VALUES (?, ?)", -1, &join, nullptr);
    for (int i = 1; i <= ItemCount; ++i) {
        insertItemRow(item, i);
        for (int k = 0; k < TagsPerItem; ++k) {
            sqlite3_bind_int64(join, 1, i);
            // Item 1 gets offsets 7, 108 and so on to 916, hence tag keys 8, 109 up to 917. The
            // object side uses the same offsets as indexes into a list whose entry 0 is "tag 1",
            // so both sides link the same tags.
            sqlite3_bind_int64(join, 2, 1 + (i * 7 + k * 101) % TagCount);
            sqlite3_step(join);
            sqlite3_reset(join);
        }
    }
    // Statements are finalized before the connection is closed, since sqlite3_close fails with
    // SQLITE_BUSY while any remain.
    sqlite3_finalize(item);
    sqlite3_finalize(join);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // Read after COMMIT, so the sync to disk is counted, as it is on the object side where the
    // clock stops after save().
    const double ms = timer.nsecsElapsed() / 1e6;
    sqlite3_close(db);
    return ms;
}

// 100,000 rows of the note attributes alone, by hand.
double rawInsertPlain(const QString& path, int first)
{
    sqlite3* db = openRaw(path);
    QElapsedTimer timer;
    timer.start();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* item = nullptr;
    sqlite3_prepare_v2(db, InsertItemSQL, -1, &item, nullptr);
    for (int i = first; i < first + ItemCount; ++i) {
        insertItemRow(item, i);
    }
    sqlite3_finalize(item);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double ms = timer.nsecsElapsed() / 1e6;
    sqlite3_close(db);
    return ms;
}

// Makes notes numbered first to first + count - 1 in the context only; the caller has to save
// them. The values mirror insertItemRow, but no tags are set.
void insertPlain(ManagedObjectContext& context, int first, int count)
{
    for (int i = first; i < first + count; ++i) {
        ObjectRef item = context.insertNewObject(QStringLiteral("Note"));
        item->setValue(u"uuid", QStringLiteral("U-%1").arg(i));
        item->setValue(u"name", itemName(i));
        item->setValue(u"kind", i % 7);
        item->setValue(u"inTrash", i % 10 == 0);
        item->setValue(u"rating", double(i % 5));
        // The date is given in Unix seconds, 978307200 more than the number insertItemRow binds
        // for the same item.
        item->setValue(u"dateCreated", QDateTime::fromSecsSinceEpoch(978307200 + 600000000 + i, Qt::UTC));
    }
}

// Saves of plain inserts (one save, then saves of 1,000) and a merge of
// 10,000 updates into a context that holds all objects.
void saveAndMergeFigures(const std::shared_ptr<ManagedObjectModel>& model, const QString& folder)
{
    const QString path = folder + QStringLiteral("/saves.sqlite");
    const QString rawPath = folder + QStringLiteral("/saves-raw.sqlite");
    // A folder given on the command line may still hold these stores from an earlier run, and
    // leftover rows would break the exact count of 2 * ItemCount below.
    QFile::remove(path);
    QFile::remove(rawPath);
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(model);
    if (!coordinator->addSQLiteStore(path))
        std::abort();
    {
        // Opened only so that the raw file gets its schema, which rawInsertPlain needs. The inner
        // scope lets this coordinator go before the raw connection writes.
        auto schemaOnly = std::make_shared<PersistentStoreCoordinator>(model);
        if (!schemaOnly->addSQLiteStore(rawPath))
            std::abort();
    }
    {
        ManagedObjectContext context(coordinator);
        const double before = heapMB();
        QElapsedTimer timer;
        timer.start();
        insertPlain(context, 1, ItemCount);
        // Measured from the same start as the full time below, so this figure is a part of
        // save_100k_inserts and not an addition to it.
        const double objectsMs = timer.nsecsElapsed() / 1e6;
        if (!context.save())
            std::abort();
        // Taken before the baseline runs, which would otherwise count towards the object store's
        // time.
        const double ms = timer.nsecsElapsed() / 1e6;
        const double rawMs = rawInsertPlain(rawPath, 1);
        print(QStringLiteral("save_100k_inserts"), ms, "ms");
        // Of which making the objects and setting their values, before the save.
        print(QStringLiteral("save_100k_inserts.making_objects"), objectsMs, "ms");
        print(QStringLiteral("save_100k_inserts.memory"), heapMB() - before, "MB");
        print(QStringLiteral("save_100k_inserts.baseline"), rawMs, "ms");
        slowdown(QStringLiteral("save_100k_inserts"), ms, rawMs);
    }
    {
        ManagedObjectContext context(coordinator);
        const double before = heapMB();
        double peak = 0;
        QElapsedTimer timer;
        timer.start();
        for (int batch = 0; batch < ItemCount / 1000; ++batch) {
            // Numbering goes on where the single save ended: batch 0 makes items 100,001 to
            // 101,000 and batch 99 ends at 200,000, so no uuid is used twice.
            insertPlain(context, ItemCount + 1 + batch * 1000, 1000);
            if (!context.save())
                std::abort();
            // Sampled after the save and before reset(), while the context still has the batch; a
            // sample after the reset would miss whatever the reset releases.
            peak = std::max(peak, heapMB() - before);
            context.reset();
        }
        print(QStringLiteral("save_100k_inserts_in_1000s"), timer.nsecsElapsed() / 1e6, "ms");
        print(QStringLiteral("save_100k_inserts_in_1000s.peak_memory"), peak, "MB");
    }
    {
        ManagedObjectContext holder(coordinator);
        const double before = heapMB();
        FetchRequest request(model->entity(u"Note"));
        QElapsedTimer timer;
        timer.start();
        auto all = holder.fetchObjects(request);
        // Both blocks above wrote ItemCount notes each to this store.
        if (!all || all->size() != 2 * ItemCount)
            std::abort();
        // Reading one attribute makes every object have its values, so the figure covers loaded
        // rows and not just the fetch. The sum is checked at the end of the block, which also
        // keeps the loop from being optimised away.
        qint64 total = 0;
        for (const ObjectRef& object : *all)
            total += object->value(u"kind").toLongLong();
        const double faultMs = timer.nsecsElapsed() / 1e6;
        print(QStringLiteral("fetch_fault_200k"), faultMs, "ms");
        print(QStringLiteral("fetch_fault_200k.memory"), heapMB() - before, "MB");
        sqlite3* raw = openRaw(path);
        // The baseline reads the same 200,000 rows from the same file, through a connection of its
        // own.
        slowdown(QStringLiteral("fetch_fault_200k"), faultMs, rawReadRows(raw, 2 * ItemCount));
        sqlite3_close(raw);

        ManagedObjectContext saver(coordinator);
        // The request sets no sort order, so which 10,000 notes come back is not fixed; the check
        // after the merge therefore takes its object from this result.
        request.fetchLimit = 10000;
        auto some = saver.fetchObjects(request);
        if (!some || some->size() != 10000)
            std::abort();
        // The edits are made before the clock restarts, so the figure is that of the save alone.
        for (const ObjectRef& object : *some)
            object->setValue(u"name", object->value(u"name").toString() + QStringLiteral(" (edited)"));
        SaveNotificationRef note;
        // The notification has to arrive before save() returns: the check below treats a missing
        // one as a failure, and mergeChanges needs it. The lambda writes to a local variable of
        // this block.
        QObject::connect(&saver, &ManagedObjectContext::didSave, [&note](const SaveNotificationRef& n) { note = n; });
        timer.restart();
        if (!saver.save() || !note)
            std::abort();
        print(QStringLiteral("save_10k_updates"), timer.nsecsElapsed() / 1e6, "ms");
        const double beforeMerge = heapMB();
        timer.restart();
        // The list `all` is still alive here, so the holder has all 200,000 objects, the 10,000
        // edited ones among them, when the changes come in.
        holder.mergeChanges(*note);
        print(QStringLiteral("merge_10k_updates"), timer.nsecsElapsed() / 1e6, "ms");
        print(QStringLiteral("merge_10k_updates.memory"), heapMB() - beforeMerge, "MB");
        // The edited objects belong to the saver, so the holder's own object is looked up by the
        // shared identifier. Its name must now end in "(edited)", which proves that the merge
        // reached it.
        const ObjectRef merged = holder.objectRegisteredForID(some->first()->objectID());
        if (!merged || !merged->value(u"name").toString().endsWith(u"(edited)") || total <= 0)
            std::abort();
    }
}

} // namespace

// Builds the two stores if needed, times opening and then each kind of query against the same
// file, and runs the save and merge figures last on stores of their own. Failing to load the model
// or to set up and fill the main stores returns 1; a wrong result inside a measurement aborts, so
// no figure is printed for work that was not done.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Declared ahead of the coordinators, so it is destroyed after them and the folder is removed
    // only once they are gone.
    QTemporaryDir dir;
    // With a folder argument, the stores are kept there and built only once
    // (for profiling the queries alone).
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : dir.path();
    const QString path = folder + QStringLiteral("/bench.sqlite");
    const QString rawPath = folder + QStringLiteral("/raw.sqlite");
    // Has to be asked before any store is opened, because adding a store creates its file. When
    // the file is there already, the insert figures are left out.
    const bool build = !QFile::exists(path);
    auto model = ManagedObjectModel::load(QStringLiteral(VARNOTH_TEST_DATA "/objectstore/TestModel.json"));
    if (!model) {
        std::fprintf(stderr, "%s\n", qPrintable(model.error().localizedDescription()));
        return 1;
    }

    // Insert and commit through contexts.
    double insertMs = 0;
    if (build) {
        auto coordinator = std::make_shared<PersistentStoreCoordinator>(*model);
        // The order matters: the new objects are saved to the store added first, so swapping the
        // two would leave bench.sqlite without rows.
        if (!coordinator->addSQLiteStore(path) || !coordinator->addSQLiteStore(rawPath))
            return 1;
        ManagedObjectContext context(coordinator);
        QElapsedTimer timer;
        timer.start();
        // Kept in order of creation, so that index n is "tag n+1" and the offsets computed below
        // match the keys the hand-written side uses.
        QList<ObjectRef> tags;
        for (int t = 1; t <= TagCount; ++t) {
            ObjectRef tag = context.insertNewObject(QStringLiteral("Tag"));
            tag->setValue(u"name", QStringLiteral("tag %1").arg(t));
            tags.append(tag);
        }
        for (int i = 1; i <= ItemCount; ++i) {
            ObjectRef item = context.insertNewObject(QStringLiteral("Note"));
            item->setValue(u"uuid", QStringLiteral("U-%1").arg(i));
            item->setValue(u"name", itemName(i));
            item->setValue(u"kind", i % 7);
            item->setValue(u"inTrash", i % 10 == 0);
            item->setValue(u"rating", double(i % 5));
            item->setValue(u"dateCreated", QDateTime::fromSecsSinceEpoch(978307200 + 600000000 + i, Qt::UTC));
            ObjectSet itemTags;
            for (int k = 0; k < TagsPerItem; ++k)
                itemTags.insert(tags.at((i * 7 + k * 101) % TagCount));
            item->setValue(u"tags", QVariant::fromValue(itemTags));
        }
        // Everything goes to the first store; the second only gets the schema.
        auto saved = context.save();
        if (!saved) {
            std::fprintf(stderr, "%s\n", qPrintable(saved.error().localizedDescription()));
            return 1;
        }
        insertMs = timer.nsecsElapsed() / 1e6;
    }
    // A block of its own, so that the context and the coordinator that also had raw.sqlite open
    // are out of scope before the hand-written inserts start.
    if (build) {
        const double rawInsertMs = rawInsert(rawPath);
        print(QStringLiteral("insert_commit_100k"), insertMs, "ms");
        print(QStringLiteral("insert_commit_100k.baseline"), rawInsertMs, "ms");
        slowdown(QStringLiteral("insert_commit_100k"), insertMs, rawInsertMs);
    }

    // Opening cold: a new coordinator on the closed file.
    double openMs = bestOf(5, [&] {
        // The coordinator lives only inside the lambda, so every run starts with a new one and
        // lets it go again.
        auto coordinator = std::make_shared<PersistentStoreCoordinator>(*model);
        auto store = coordinator->addSQLiteStore(path);
        if (!store)
            std::abort();
    });
    double rawOpenMs = bestOf(5, [&] {
        sqlite3* db = openRaw(path);
        // Stepping over sqlite_master makes SQLite read the schema, which opening a connection
        // does not do by itself.
        rawCount(db, "SELECT name FROM sqlite_master");
        sqlite3_close(db);
    });
    print(QStringLiteral("open_cold"), openMs, "ms");
    slowdown(QStringLiteral("open_cold"), openMs, rawOpenMs);

    // Shared by all the queries below, while each run makes a context of its own and so starts
    // without objects registered by the run before.
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(*model);
    if (!coordinator->addSQLiteStore(path))
        return 1;
    // The stores were filled with Note objects, yet fetching Item has to give ItemCount results:
    // notes are found through this entity, and their rows are in ZITEM. The pointer comes from the
    // model, which lives until main returns.
    const EntityDescription* item = (*model)->entity(u"Item");
    sqlite3* raw = openRaw(path);

    // All identifiers.
    double idsMs = bestOf(5, [&] {
        ManagedObjectContext context(coordinator);
        auto ids = context.fetchObjectIDs(FetchRequest(item));
        if (!ids || ids->size() != ItemCount)
            std::abort();
    });
    double rawIdsMs = bestOf(5, [&] {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(raw, "SELECT Z_PK, Z_ENT FROM ZITEM", -1, &statement, nullptr);
        std::vector<std::pair<qint64, int>> ids;
        while (sqlite3_step(statement) == SQLITE_ROW)
            ids.emplace_back(sqlite3_column_int64(statement, 0), sqlite3_column_int(statement, 1));
        sqlite3_finalize(statement);
        if (ids.size() != size_t(ItemCount))
            std::abort();
    });
    print(QStringLiteral("fetch_all_ids"), idsMs, "ms");
    slowdown(QStringLiteral("fetch_all_ids"), idsMs, rawIdsMs);

    // An indexed attribute: 200 lookups by uuid, objects with their values.
    // As the hand-written side prepares its statement once, the lookup's
    // predicate is parsed once and given each uuid by substitution.
    const Predicate byUUID = Predicate::fromFormat(QStringLiteral("uuid == $UUID"));
    double indexedMs = bestOf(9, [&] {
        ManagedObjectContext context(coordinator);
        // The uuids asked for are U-499, U-998 and so on to U-99800, spread over the table rather
        // than taken from neighbouring rows; each must match exactly one note.
        for (int i = 1; i <= 200; ++i) {
            auto found = context.fetchObjects(FetchRequest(
                item, byUUID.substituting({{QStringLiteral("UUID"), QStringLiteral("U-%1").arg(i * 499)}})));
            if (!found || found->size() != 1)
                std::abort();
        }
    });
    double rawIndexedMs = bestOf(9, [&] {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(
            raw,
            "SELECT Z_PK, Z_ENT, Z_OPT, ZUUID, ZGUID, ZNAME, ZCOMMENTS, ZKIND, ZINTRASH, ZFLAGGED, ZRATING, "
            "ZDATECREATED, ZLABEL, ZLABEL_ENT, ZBLOB, ZBLOB_ENT, ZTEXT, ZURLSTRING FROM ZITEM WHERE ZUUID = ?",
            -1, &statement, nullptr);
        for (int i = 1; i <= 200; ++i) {
            const QByteArray uuid = QStringLiteral("U-%1").arg(i * 499).toUtf8();
            sqlite3_bind_text(statement, 1, uuid.constData(), int(uuid.size()), SQLITE_TRANSIENT);
            int rows = 0;
            while (sqlite3_step(statement) == SQLITE_ROW) {
                // Each column is touched but not converted, so the baseline leaves out the cost of
                // making strings and objects.
                for (int c = 0; c < sqlite3_column_count(statement); ++c)
                    (void)sqlite3_column_value(statement, c);
                ++rows;
            }
            // Needed before the next uuid can be bound.
            sqlite3_reset(statement);
            if (rows != 1)
                std::abort();
        }
        sqlite3_finalize(statement);
    });
    print(QStringLiteral("fetch_indexed_200"), indexedMs, "ms");
    slowdown(QStringLiteral("fetch_indexed_200"), indexedMs, rawIndexedMs);

    // CONTAINS[cd] over every name; the baseline is SQLite's ASCII-only LIKE.
    qint64 containsRows = 0;
    double containsMs = bestOf(5, [&] {
        ManagedObjectContext context(coordinator);
        auto ids = context.fetchObjectIDs(
            FetchRequest(item, Predicate::fromFormat(QStringLiteral("name CONTAINS[cd] %@"), {"NOTE 123"})));
        if (!ids)
            std::abort();
        containsRows = ids->size();
    });
    // The names are plain ASCII, so LIKE, which ignores case for ASCII letters, must find the same
    // rows as the search above: item 123, ten from 1230 and a hundred from 12300, 111 in all.
    double rawContainsMs = bestOf(5, [&] {
        if (rawCount(raw, "SELECT Z_PK FROM ZITEM WHERE ZNAME LIKE '%' || ? || '%'", "NOTE 123") != containsRows)
            std::abort();
    });
    print(QStringLiteral("fetch_contains_cd"), containsMs, "ms");
    slowdown(QStringLiteral("fetch_contains_cd"), containsMs, rawContainsMs);

    // A count.
    double countMs = bestOf(5, [&] {
        ManagedObjectContext context(coordinator);
        // Every tenth item is in the trash, so 100,000 - 10,000 = 90,000 must be counted here and
        // in the baseline.
        auto n = context.count(FetchRequest(item, Predicate::fromFormat(QStringLiteral("inTrash == NO"))));
        if (!n || *n != ItemCount - ItemCount / 10)
            std::abort();
    });
    double rawCountMs = bestOf(5, [&] {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM ZITEM WHERE ZINTRASH = 0", -1, &statement, nullptr);
        sqlite3_step(statement);
        if (sqlite3_column_int64(statement, 0) != ItemCount - ItemCount / 10)
            std::abort();
        sqlite3_finalize(statement);
    });
    print(QStringLiteral("count"), countMs, "ms");
    slowdown(QStringLiteral("count"), countMs, rawCountMs);

    // Memory of 100,000 faults.
    {
        ManagedObjectContext context(coordinator);
        const double before = heapMB();
        FetchRequest request(item);
        // Asks for the objects without their values, so the first memory figure is that of bare
        // faults and the rows are loaded only by the loop below.
        request.includesPropertyValues = false;
        auto faults = context.fetchObjects(request);
        if (!faults || faults->size() != ItemCount)
            std::abort();
        print(QStringLiteral("memory_100k_faults"), heapMB() - before, "MB");

        // And firing them all: every row loaded.
        QElapsedTimer timer;
        timer.start();
        qint64 total = 0;
        for (const ObjectRef& object : *faults)
            total += object->value(u"kind").toLongLong();
        const double fireMs = timer.nsecsElapsed() / 1e6;
        print(QStringLiteral("fire_100k_faults"), fireMs, "ms");
        slowdown(QStringLiteral("fire_100k_faults"), fireMs, rawReadRows(raw, ItemCount));
        // The baseline's rows are freed again by now, while `faults` still holds the objects, so
        // this is the memory of the objects together with their loaded values.
        print(QStringLiteral("memory_100k_objects"), heapMB() - before, "MB");
        // The kinds run from 0 to 6, so a sum of zero would mean that the values were not loaded.
        if (total <= 0)
            std::abort();
    }
    sqlite3_close(raw);
    saveAndMergeFigures(*model, folder);
    return 0;
}
