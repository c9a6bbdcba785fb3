// The library window's queries on a library of 100,000 items made through
// the store manager, whose coordinator holds the SQLite store and the
// in-memory store of the built-in collections; each beside hand-written
// SQLite on the same file in the same run.
#include "bench/support/BenchFigures.h"
#include "bench/support/BenchLibrary.h"

#include "model/ModelEntityClasses.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGCollection.h"
#include "model/OGItem.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "store/OGPersistentStoreManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace objectstore;

namespace {

// Both the number of items made and the least number of rows the second measurement accepts.
constexpr int ItemCount = 100000;

// A second connection to the file the coordinator has open, read-only so that the baselines cannot
// change it. The caller closes it.
sqlite3* openRaw(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        BenchLibrary::fail(QStringLiteral("cannot open %1").arg(path));
    return db;
}

} // namespace

// The library is made once and then measured in three blocks. Each block has a context of its own,
// so objects registered by one measurement are not at hand for the next, and each checks its
// result against the hand-written SQL before printing.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The library lives in a home folder of its own, never the user's.
    QTemporaryDir home;
    const std::shared_ptr<PersistentStoreCoordinator> coordinator = BenchLibrary::open(home);
    QElapsedTimer making;
    making.start();
    BenchLibrary::makeItems(coordinator, ItemCount);
    print("make_library_100k", making.nsecsElapsed() / 1e6, "ms");
    const QString path = BenchLibrary::storePath();
    // One connection serves all the baselines, so its page cache carries over between runs.
    sqlite3* raw = openRaw(path);
    const EntityDescription* itemEntity = coordinator->model()->entity(u"Item");

    // The Library's item IDs, newest first, through the application's coordinator.
    {
        OGManagedObjectContext context(coordinator);
        auto library = OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(&context);
        if (!library)
            BenchLibrary::fail(QStringLiteral("no Library"));
        // The Library's own predicate selects the rows; the baseline's ZINTRASH = 0 has to mean
        // the same for the sizes to agree.
        FetchRequest request(itemEntity, library->predicate());
        request.sortDescriptors = {SortDescriptor(QStringLiteral("dateModified"), false)};
        // Taken after the Library object was fetched, so the difference printed below counts only
        // what the ID fetches register.
        const qsizetype registeredBefore = context.registeredObjects().size();
        const double heapBefore = heapMB();
        // Set by the fetch and read by the baseline, so the fetch has to run first.
        qsizetype found = 0;
        double heapAfter = 0;
        const double ms = bestOf(5, [&] {
            auto ids = context.fetchObjectIDs(request);
            if (!ids)
                BenchLibrary::fail(ids.error().localizedDescription());
            found = ids->size();
            // Read while `ids` is still alive, so the list itself is part of the growth. The
            // highest of the five runs is kept.
            heapAfter = std::max(heapAfter, heapMB());
        });
        // Preparing, stepping and finalizing all fall within the time, and the rows are collected
        // in a vector so that the baseline also builds a list. Z_PK settles the order of equal
        // dates.
        const double rawMs = bestOf(5, [&] {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(raw,
                               "SELECT Z_PK, Z_ENT FROM ZITEM WHERE ZINTRASH = 0 ORDER BY ZDATEMODIFIED DESC, Z_PK", -1,
                               &statement, nullptr);
            std::vector<std::pair<qint64, int>> ids;
            while (sqlite3_step(statement) == SQLITE_ROW)
                ids.emplace_back(sqlite3_column_int64(statement, 0), sqlite3_column_int(statement, 1));
            sqlite3_finalize(statement);
            // Only the sizes are compared. A difference would mean that the two times are for
            // different work.
            if (qsizetype(ids.size()) != found)
                BenchLibrary::fail(QStringLiteral("the two fetches disagree"));
        });
        print("fetch_sorted_ids_two_stores", ms, "ms");
        print("fetch_sorted_ids_two_stores.baseline", rawMs, "ms");
        slowdown("fetch_sorted_ids_two_stores", ms, rawMs);
        print("fetch_sorted_ids_two_stores.heap_growth", heapAfter - heapBefore, "MB");
        print("fetch_sorted_ids_two_stores.registered_objects",
              double(context.registeredObjects().size() - registeredBefore), "objects");
    }

    // IDs with name, date, kind and flag of every item, by date.
    {
        OGManagedObjectContext context(coordinator);
        // No predicate, so items in the trash are included, as in the baseline, which has no
        // WHERE.
        FetchRequest request(itemEntity);
        request.sortDescriptors = {SortDescriptor(QStringLiteral("dateModified"))};
        request.propertiesToFetch = {QStringLiteral("name"), QStringLiteral("dateModified"), QStringLiteral("kind"),
                                     QStringLiteral("flagged")};
        qsizetype found = 0;
        const double ms = bestOf(5, [&] {
            auto rows = context.fetchObjectIDsWithValues(request);
            if (!rows)
                BenchLibrary::fail(rows.error().localizedDescription());
            found = rows->size();
        });
        // Holds the same four values as the fetch, with key and entity number, so that the
        // baseline also pays for converting and storing them.
        struct Row
        {
            qint64 key;
            int entity;
            QString name;
            double date;
            qint64 kind;
            bool flagged;
        };
        const double rawMs = bestOf(5, [&] {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(raw,
                               "SELECT Z_PK, Z_ENT, ZNAME, ZDATEMODIFIED, ZKIND, ZFLAGGED FROM ZITEM "
                               "ORDER BY ZDATEMODIFIED, Z_PK",
                               -1, &statement, nullptr);
            std::vector<Row> rows;
            while (sqlite3_step(statement) == SQLITE_ROW) {
                // The pointer is SQLite's and ends with the next step or finalize, so fromUtf8
                // copies the text at once. The byte count is asked for after the text, when it is
                // the UTF-8 length; a NULL name gives length 0 and an empty string.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
                rows.push_back({sqlite3_column_int64(statement, 0), sqlite3_column_int(statement, 1),
                                QString::fromUtf8(text, sqlite3_column_bytes(statement, 2)),
                                sqlite3_column_double(statement, 3), sqlite3_column_int64(statement, 4),
                                sqlite3_column_int(statement, 5) != 0});
            }
            sqlite3_finalize(statement);
            // The new library's welcome notes are items too.
            if (qsizetype(rows.size()) != found || found < ItemCount)
                BenchLibrary::fail(QStringLiteral("%1 rows with values, %2 by hand").arg(found).arg(rows.size()));
        });
        print("fetch_ids_with_values_100k", ms, "ms");
        print("fetch_ids_with_values_100k.baseline", rawMs, "ms");
        slowdown("fetch_ids_with_values_100k", ms, rawMs);
    }

    // Every built-in collection counted, as the collections list shows them.
    {
        OGManagedObjectContext context(coordinator);
        auto collections = context.fetchObjects(FetchRequest(coordinator->model()->entity(u"Collection")));
        if (!collections)
            BenchLibrary::fail(collections.error().localizedDescription());
        QList<std::shared_ptr<OGCollection>> builtIn;
        // Objects of another class fail the cast and are passed over, as are collections that are
        // not built in.
        for (const ObjectRef& object : *collections) {
            auto collection = std::dynamic_pointer_cast<OGCollection>(object);
            if (collection && collection->isBuiltIn())
                builtIn.append(collection);
        }
        // Must equal the number of statements in `counts` below, since the two sums are compared.
        if (builtIn.size() != 12)
            BenchLibrary::fail(QStringLiteral("expected twelve built-in collections, found %1").arg(builtIn.size()));
        // The counter belongs to the class, not to a context, so only its growth matters. The
        // figure printed at the end covers all five runs together.
        const quint64 firedBefore = OGItem::awakeFromFetchCount();
        qint64 total = 0;
        const double ms = bestOf(5, [&] {
            // Begins again in each run; otherwise five runs would add up to five times the sum the
            // baseline is checked against.
            total = 0;
            for (const auto& collection : std::as_const(builtIn)) {
                auto counted = collection->countOfItems();
                if (!counted)
                    BenchLibrary::fail(counted.error().localizedDescription());
                total += *counted;
            }
        });
        // One statement for each built-in collection; their order is free, as only the sum is
        // used. The LIMIT 20 sits in a subquery because COUNT returns a single row: outside it
        // would limit nothing, inside it caps 100,000 matching items at 20.
        const char* const counts[] = {
            "SELECT COUNT(*) FROM ZITEM WHERE ZINTRASH = 0",
            "SELECT COUNT(*) FROM ZITEM WHERE ZINTRASH = 1",
            "SELECT COUNT(*) FROM ZITEM WHERE ZFLAGGED = 1 AND ZINTRASH = 0",
            "SELECT COUNT(*) FROM (SELECT 1 FROM ZITEM WHERE ZINTRASH = 0 LIMIT 20)",
            "SELECT COUNT(*) FROM ZITEM WHERE ZINTRASH = 0 AND ZHASFOLDERCOLLECTIONS = 0",
            "SELECT COUNT(*) FROM ZITEM WHERE ZINTRASH = 0 AND ZHASTAGS = 0",
            "SELECT COUNT(*) FROM ZITEM WHERE ZINTRASH = 0 AND ZKIND IN (1001, 1002)",
            "SELECT COUNT(*) FROM ZITEM WHERE ZINTRASH = 0 AND ZKIND = 3002",
            "SELECT COUNT(*) FROM ZITEM WHERE ZINTRASH = 0 AND ZKIND = 1003",
            "SELECT COUNT(*) FROM ZITEM WHERE ZINTRASH = 0 AND ZKIND = 1000",
            "SELECT COUNT(*) FROM ZITEM WHERE ZINTRASH = 0 AND ZKIND = 3000",
            "SELECT COUNT(*) FROM ZITEM WHERE ZINTRASH = 0 AND ZKIND = 3001",
        };
        qint64 rawTotal = 0;
        const double rawMs = bestOf(5, [&] {
            rawTotal = 0;
            for (const char* sql : counts) {
                sqlite3_stmt* statement = nullptr;
                // Each statement is prepared anew in every run, so its compilation is part of the
                // baseline's time.
                sqlite3_prepare_v2(raw, sql, -1, &statement, nullptr);
                if (sqlite3_step(statement) == SQLITE_ROW)
                    rawTotal += sqlite3_column_int64(statement, 0);
                sqlite3_finalize(statement);
            }
        });
        // Compares the sums of the last run on each side; neither side writes to the library
        // between runs.
        if (rawTotal != total)
            BenchLibrary::fail(QStringLiteral("the counts disagree: %1 and %2 by hand").arg(total).arg(rawTotal));
        print("count_builtin_collections", ms, "ms");
        print("count_builtin_collections.baseline", rawMs, "ms");
        slowdown("count_builtin_collections", ms, rawMs);
        print("count_builtin_collections.fired_items", double(OGItem::awakeFromFetchCount() - firedBefore), "items");
    }

    sqlite3_close(raw);
    // Done while `home` still exists: its destructor deletes the folder with the store when main
    // returns.
    OGPersistentStoreManager::resetSharedManager();
    return 0;
}
