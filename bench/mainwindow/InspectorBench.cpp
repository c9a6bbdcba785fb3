// inspector.count: the collection inspector's distinct item count for the
// Library and the 20 folders of the generated library selected together,
// beside bare SQLite counting the same distinct item IDs.
#include "bench/mainwindow/InProcess.h"

#include "bench/mainwindow/ListBaseline.h"
#include "bench/support/BenchFigures.h"
#include "bench/support/BenchLibrary.h"

#include "mainwindow/OGCollectionInspectorViewController.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGCollection.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QStringList>

#include <algorithm>
#include <vector>

using namespace objectstore;

namespace InProcess {

namespace {

constexpr int Rounds = 15;

// Takes its argument by value, so sorting leaves the caller's samples in their order. With 15
// samples it picks index 7, the eighth smallest; an even number would give the upper of the two
// middle values, with no averaging.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Answers the first column of the first row, or -1 when the statement cannot be prepared or gives
// no row; a real COUNT(*) is never negative.
qint64 bareCount(sqlite3* db, const QByteArray& sql)
{
    sqlite3_stmt* statement = nullptr;
    qint64 count = -1;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    // Runs on the failure path too: after a failed prepare the statement is null, which SQLite
    // accepts here as a no-op.
    sqlite3_finalize(statement);
    return count;
}

} // namespace

int measureInspectorCount(const QString& home)
{
    const auto coordinator = BenchLibrary::open(home);
    sqlite3* db = SqliteRows::openReadOnly(BenchLibrary::storePath());
    if (!db)
        BenchLibrary::fail(QStringLiteral("cannot read the library with SQLite"));
    // Declared after the coordinator and before the collections fetched through it, so on return
    // those references are dropped first, then the context, then this hold on the coordinator.
    OGManagedObjectContext context(coordinator);
    QList<std::shared_ptr<OGCollection>> selected{
        OGBuiltInSmartCollectionManager::sharedManager().libraryInManagedObjectContext(&context)};
    auto folders = context.fetchObjects(FetchRequest(coordinator->model()->entity(u"FolderCollection")));
    if (!folders || !selected.first())
        BenchLibrary::fail(QStringLiteral("the library has no Library or no folders"));
    QStringList folderKeys;
    // Both sides get the same folders: the objects go to the inspector's count, their keys into
    // the SQL, so that keys 4 and 7 become "IN (4,7)".
    for (const ObjectRef& folder : std::as_const(*folders)) {
        selected.append(std::dynamic_pointer_cast<OGCollection>(folder));
        folderKeys.append(QString::number(folder->objectID().key()));
    }

    // The same distinct IDs: the Library's items and those of the folders.
    const QByteArray sql = QStringLiteral("SELECT COUNT(*) FROM ZITEM WHERE ZINTRASH = 0 OR Z_PK IN "
                                          "(SELECT Z_DST FROM Z_FOLDERCOLLECTION_ITEMS WHERE Z_SRC IN (%1))")
                               .arg(folderKeys.join(u','))
                               .toUtf8();
    // The OR tests each item row once, so an item in the Library and in three folders adds 1, not
    // 4. A trashed item still counts when one of the folders holds it.
    qint64 ours = -1;
    qint64 baseline = -1;
    std::vector<double> ourTimes, baselineTimes;
    for (int round = 0; round < Rounds; ++round) {
        ourTimes.push_back(bestOf(1, [&] {
            ours = OGCollectionInspectorViewController::countOfDistinctItems(selected, context).value_or(-1);
        }));
        baselineTimes.push_back(bestOf(1, [&] { baseline = bareCount(db, sql); }));
    }
    // A mismatch only adds a note; the timings are still printed and the exit status stays 0.
    if (ours != baseline)
        std::printf("note: inspector.count counted %lld items, SQLite %lld\n", static_cast<long long>(ours),
                    static_cast<long long>(baseline));
    std::printf("note: inspector.count over the Library and %lld folders: %lld items\n",
                static_cast<long long>(folders->size()), static_cast<long long>(ours));
    print("inspector.count", median(ourTimes), "ms");
    print("inspector.count.baseline", median(baselineTimes), "ms");
    slowdown("inspector.count", median(ourTimes), median(baselineTimes));
    sqlite3_close(db);
    return 0;
}

} // namespace InProcess
