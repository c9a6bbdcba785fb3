// The items list on a library of 100,000 items: an array controller in an
// offscreen table, beside hand-written SQLite on the same file and std::sort
// in the same run.
#include "bench/support/BenchFigures.h"
#include "bench/support/BenchLibrary.h"

#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGCollection.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/SortDescriptor.h"
#include "platform/ui/ArrayController.h"
#include "store/OGPersistentStoreManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <vector>

using namespace objectstore;

namespace {

constexpr int ItemCount = 100000;
constexpr int PagedRows = 5000;

// Members are destroyed in reverse order, so the controller goes before the context whose raw
// pointer it was given. Swapping the two fields would turn that round.
struct List
{
    std::unique_ptr<OGManagedObjectContext> context;
    std::unique_ptr<ui::ArrayController> controller;
};

// The Library in entity mode, newest first, with the list's columns.
List makeList(const std::shared_ptr<PersistentStoreCoordinator>& coordinator)
{
    // Sets the controller up without fetching. Timed callers start their clock on the returned
    // list, so this setup stays out of their figures.
    List list;
    list.context = std::make_unique<OGManagedObjectContext>(coordinator);
    auto library = OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(list.context.get());
    if (!library)
        BenchLibrary::fail(QStringLiteral("no Library"));
    list.controller = std::make_unique<ui::ArrayController>();
    ui::ArrayController& controller = *list.controller;
    controller.setManagedObjectContext(list.context.get());
    controller.setEntityName(QStringLiteral("Item"));
    controller.setFetchPredicate(library->predicate());
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("dateModified"), false)});
    // The order matters: name becomes column 0, which the re-sort check further down reads by
    // number.
    for (const char* key : {"name", "dateModified", "kind", "flagged"})
        controller.addColumn(QString::fromUtf8(key), QString::fromUtf8(key));
    return list;
}

// Rows have a fixed height of 20 pixels, so the rows on a screen follow by division from the
// viewport height. At 700 pixels in all, that is 35 rows at the most, less what the column header
// takes.
std::unique_ptr<QTableView> makeView()
{
    auto view = std::make_unique<QTableView>();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(20);
    view->resize(900, 700);
    view->show();
    return view;
}

// The model has to be set first: QTableView makes a selection model of its own in setModel, and
// refuses one that belongs to a different model than the view shows.
void showList(QTableView& view, ui::ArrayController& controller)
{
    view.setModel(controller.model());
    view.setSelectionModel(controller.selectionModel());
}

// Every row's data, as a view reads it.
void readRows(QAbstractItemModel* model, int first, int last)
{
    for (int row = first; row < last; ++row) {
        for (int column = 0; column < model->columnCount(); ++column)
            model->index(row, column).data();
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir home;
    const std::shared_ptr<PersistentStoreCoordinator> coordinator = BenchLibrary::open(home);
    BenchLibrary::makeItems(coordinator, ItemCount);
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(BenchLibrary::storePath().toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr)
        != SQLITE_OK)
        BenchLibrary::fail(QStringLiteral("cannot open the library"));

    // The bare query of the same IDs and dates.
    std::vector<std::pair<qint64, double>> rawRows;
    // Run several times by bestOf below. clear keeps the vector's capacity, so later runs do not
    // pay for growing it again, and the rows of the last run stay behind for the count check.
    const auto rawQuery = [&] {
        rawRows.clear();
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(raw,
                           "SELECT Z_PK, Z_ENT, ZDATEMODIFIED FROM ZITEM WHERE ZINTRASH = 0 "
                           "ORDER BY ZDATEMODIFIED DESC, Z_PK",
                           -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            rawRows.emplace_back(sqlite3_column_int64(statement, 0), sqlite3_column_double(statement, 2));
        sqlite3_finalize(statement);
    };

    // Content: the Library's IDs with their dates into the controller, and
    // the first screen painted.
    {
        auto view = makeView();
        double best = 1e300;
        double bestFetch = 0;
        qsizetype rows = 0, registered = 0;
        for (int run = 0; run < 5; ++run) {
            view->setModel(nullptr);
            List list = makeList(coordinator);
            QElapsedTimer timer;
            timer.start();
            if (auto fetched = list.controller->fetch(); !fetched)
                BenchLibrary::fail(fetched.error().localizedDescription());
            const double fetchMs = timer.nsecsElapsed() / 1e6;
            showList(*view, *list.controller);
            // grab paints the widget into a pixmap before it returns, so the painting of the first
            // screen falls inside the timing without the event loop running.
            view->grab();
            const double totalMs = timer.nsecsElapsed() / 1e6;
            // The fetch time kept is that of the fastest whole run, not the fastest fetch, so the
            // two figures can be subtracted: a best of 90 ms with a fetch of 70 ms leaves 20 ms
            // for the first screen.
            if (totalMs < best) {
                best = totalMs;
                bestFetch = fetchMs;
            }
            rows = list.controller->arrangedCount();
            registered = list.context->registeredObjects().size();
            // The list dies at the end of this run while the view lives on, so the view must let
            // go of the model first.
            view->setModel(nullptr);
        }
        const double rawMs = bestOf(5, rawQuery);
        // The ratio means something only if both sides listed the same number of rows, so a
        // different count is a failure.
        if (qsizetype(rawRows.size()) != rows)
            BenchLibrary::fail(QStringLiteral("%1 rows listed, %2 by hand").arg(rows).arg(rawRows.size()));
        print("list.content", best, "ms");
        // Of which the fetch into the controller; the rest is the first screen.
        print("list.content.fetch", bestFetch, "ms");
        print("list.content.baseline", rawMs, "ms");
        slowdown("list.content", best, rawMs);
        print("list.content.registered_objects", double(registered), "objects");

        // The same IDs handed over as IDs (a search result, say): their dates
        // come in one more query.
        auto ids = OGManagedObjectContext(coordinator).fetchObjectIDs([&] {
            FetchRequest request(coordinator->model()->entity(u"Item"),
                                 Predicate::fromFormat(QStringLiteral("inTrash == NO")));
            request.sortDescriptors = {SortDescriptor(QStringLiteral("dateModified"), false)};
            return request;
        }());
        if (!ids)
            BenchLibrary::fail(ids.error().localizedDescription());
        best = 1e300;
        for (int run = 0; run < 5; ++run) {
            view->setModel(nullptr);
            List list = makeList(coordinator);
            QElapsedTimer timer;
            timer.start();
            list.controller->setContentObjectIDs(*ids);
            showList(*view, *list.controller);
            view->grab();
            best = std::min(best, timer.nsecsElapsed() / 1e6);
            view->setModel(nullptr);
        }
        print("list.content_ids", best, "ms");
        slowdown("list.content_ids", best, rawMs);
    }

    // Re-sorting by name, against std::sort of the same names with the same comparison.
    {
        const SortDescriptor byName(QStringLiteral("name"), true, SortDescriptor::Comparator::LocalizedCaseInsensitive);
        double best = 1e300;
        QStringList firstNames;
        for (int run = 0; run < 3; ++run) {
            List list = makeList(coordinator);
            if (auto fetched = list.controller->fetch(); !fetched)
                BenchLibrary::fail(fetched.error().localizedDescription());
            QElapsedTimer timer;
            timer.start();
            // The list is already fetched in date order, so the change of order is timed alone,
            // with no view attached.
            list.controller->setSortDescriptors({byName});
            best = std::min(best, timer.nsecsElapsed() / 1e6);
            firstNames.clear();
            for (int row = 0; row < 3; ++row)
                firstNames.append(list.controller->model()->index(row, 0).data().toString());
        }
        std::vector<QVariant> names;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(raw, "SELECT ZNAME FROM ZITEM WHERE ZINTRASH = 0 ORDER BY ZDATEMODIFIED DESC, Z_PK", -1,
                           &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            names.emplace_back(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                                                 sqlite3_column_bytes(statement, 0)));
        sqlite3_finalize(statement);
        double rawMs = 1e300;
        for (int run = 0; run < 3; ++run) {
            // Each run sorts a fresh copy, made before the timer starts; sorting the same vector
            // again would time input already in order.
            std::vector<QVariant> sorted = names;
            QElapsedTimer timer;
            timer.start();
            // A negative result means a comes before b. Equal names give false both ways, and the
            // stable sort leaves them in the date order they were read in.
            std::stable_sort(sorted.begin(), sorted.end(), [&byName](const QVariant& a, const QVariant& b) {
                return byName.compareValues(a, b) < 0;
            });
            rawMs = std::min(rawMs, timer.nsecsElapsed() / 1e6);
            if (sorted.front().toString() != firstNames.value(0))
                BenchLibrary::fail(QStringLiteral("the sorts disagree: %1 and %2")
                                       .arg(firstNames.value(0), sorted.front().toString()));
        }
        print("list.resort_name", best, "ms");
        print("list.resort_name.baseline", rawMs, "ms");
        slowdown("list.resort_name", best, rawMs);
    }

    // Paging through the first 5,000 rows a screen at a time, and heap growth.
    {
        auto view = makeView();
        // Taken once the view exists, so the memory used to create the widget is not charged to
        // the list.
        const double heapBefore = heapMB();
        List list = makeList(coordinator);
        if (auto fetched = list.controller->fetch(); !fetched)
            BenchLibrary::fail(fetched.error().localizedDescription());
        showList(*view, *list.controller);
        view->grab();
        const double heapLoaded = heapMB();
        // The lower bound of 1 keeps the loops below moving, since a step of 0 would never reach
        // the end. With a viewport of 660 pixels and rows of 20 the step is 33, which gives 152
        // pages, the last starting at row 4,983.
        const int pageRows = std::max(1, view->viewport()->height() / view->verticalHeader()->defaultSectionSize());
        QElapsedTimer timer;
        timer.start();
        int pages = 0;
        for (int row = 0; row < PagedRows; row += pageRows, ++pages) {
            // Passing a row number works while the view scrolls by item, where one unit of the
            // scroll bar is one row.
            view->verticalScrollBar()->setValue(row);
            view->grab();
        }
        const double pageMs = timer.nsecsElapsed() / 1e6 / pages;

        // The same rows read by hand, a page at a time by key.
        std::vector<qint64> keys;
        // Collected before the second timer starts, so looking up the IDs is not counted against
        // the hand-written read.
        for (int row = 0; row < PagedRows; ++row)
            keys.push_back(list.controller->arrangedObjectIDAt(row).key());
        QElapsedTimer rawTimer;
        rawTimer.start();
        qsizetype read = 0;
        for (int first = 0; first < PagedRows; first += pageRows) {
            QString sql =
                QStringLiteral("SELECT Z_PK, ZNAME, ZDATEMODIFIED, ZKIND, ZFLAGGED FROM ZITEM WHERE Z_PK IN (");
            // The end is capped at PagedRows, and the last key of a page closes the parenthesis.
            // With a step of 33 the last page runs from 4,983 to 4,999 and holds 17 keys.
            for (int row = first; row < std::min(PagedRows, first + pageRows); ++row)
                sql +=
                    QString::number(keys[size_t(row)]) + (row + 1 < std::min(PagedRows, first + pageRows) ? "," : ")");
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(raw, sql.toUtf8().constData(), -1, &statement, nullptr);
            while (sqlite3_step(statement) == SQLITE_ROW) {
                // The string is thrown away; building it charges the baseline for decoding the
                // name. IN promises no row order, which does not matter as the rows are only
                // counted.
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
                ++read;
            }
            sqlite3_finalize(statement);
        }
        const double rawPageMs = rawTimer.nsecsElapsed() / 1e6 / pages;
        if (read != PagedRows)
            BenchLibrary::fail(QStringLiteral("read %1 rows by hand").arg(read));
        print("list.page", pageMs, "ms");
        print("list.page.baseline", rawPageMs, "ms");
        slowdown("list.page", pageMs, rawPageMs);

        // Through all of them, a screen painted now and then.
        QAbstractItemModel* model = list.controller->model();
        for (int row = 0; row < model->rowCount(); row += 1000) {
            readRows(model, row, std::min(model->rowCount(), row + 1000));
            view->verticalScrollBar()->setValue(row);
            view->grab();
        }
        qsizetype filled = 0;
        for (const ObjectRef& object : list.context->registeredObjects())
            filled += object->isFault() ? 0 : 1;
        print("list.heap_growth_100k", heapLoaded - heapBefore, "MB");
        print("list.heap_growth_paged_all", heapMB() - heapBefore, "MB");
        print("list.paged_all.filled_objects", double(filled), "objects");
        print("list.paged_all.registered_objects", double(list.context->registeredObjects().size()), "objects");
        // The list was declared after the view and is destroyed before it, so the view has to drop
        // the model here.
        view->setModel(nullptr);
    }

    // sqlite3_close refuses while a statement is still open, which is why each query above
    // finalizes its own.
    sqlite3_close(raw);
    OGPersistentStoreManager::resetSharedManager();
    return 0;
}
