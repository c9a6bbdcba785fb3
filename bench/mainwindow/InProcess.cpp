// The part of the benchmark that drives the library window itself: it opens
// the window as the application does (the store manager's library, the main
// context, the shared window controller) and works its collections list.
#include "bench/mainwindow/InProcess.h"

#include "bench/mainwindow/ListBaseline.h"
#include "bench/support/BenchFigures.h"
#include "bench/support/BenchLibrary.h"

#include "appkit/OGInterfaceAnswers.h"
#include "appkit/tables/OGExtendedTableView.h"
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGMainWindowController.h"
#include "mainwindow/items/OGItemsContentSource.h"
#include "model/OGCollection.h"
#include "model/OGInterfaceServices.h"
#include "model/OGManagedObjectContext.h"
#include "store/OGPersistentStoreManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QMainWindow>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace objectstore;

// Connects the model's interface hooks to the application's answers. openWindow calls this before
// it creates the context and the window.
void InProcess::installInterfaceAnswers()
{
    OGInterfaceServices::setEditingCommitter(&OGInterfaceAnswers::commitEditing);
    OGInterfaceServices::setTokenFieldEditingQuery(&OGInterfaceAnswers::tokenFieldIsEditing);
    OGInterfaceServices::setErrorPresenter(&OGInterfaceAnswers::presentError);
    OGInterfaceAnswers::registerValueTransformers();
}

namespace InProcess {

namespace {

// An odd number, so that the median of a full set is a measured middle value.
constexpr int Rounds = 5;
constexpr int RowsTimeoutMs = 60000;

// Searches all columns, so the check does not depend on where the name column stands.
bool rowShowsName(QAbstractItemModel* model, int row, const QString& name)
{
    for (int column = 0; column < model->columnCount(); ++column) {
        if (model->index(row, column).data().toString() == name)
            return true;
    }
    return false;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count yields the upper of the
// two middle values: 1, 2, 3, 4 gives 3. No values give 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// `wanted` and `sql` must describe the same collection: the rows of the query tell selectAndPaint
// when the window's list has arrived.
struct Target
{
    const char* figure;
    std::function<bool(OGCollection*)> wanted;
    const char* sql;
    QString parameter;
};

} // namespace

// The body runs before the members are destroyed, so the window controller goes while the context
// it was created with still exists.
Window::~Window()
{
    OGMainWindowController::destroySharedMainWindowController();
    sqlite3_close(db);
}

// Returns the first match as an index among the arranged objects, the same index that
// selectAndPaint hands to setSelectionIndexes, or -1 if none matches. Empty entries are skipped
// before `wanted` sees them.
qsizetype rowOf(OGCollectionsArrayController& collections, const std::function<bool(OGCollection*)>& wanted)
{
    for (qsizetype row = 0; row < collections.arrangedCount(); ++row) {
        if (OGCollection* collection = collections.collectionAtArrangedObjectIndex(row);
            collection && wanted(collection))
            return row;
    }
    return -1;
}

// Returns the milliseconds from setting the selection to the finished repaint, or -1 if the
// expected rows do not show up in time.
double selectAndPaint(Window& window, qsizetype row, qsizetype expected, const QString& firstName)
{
    QElapsedTimer timer;
    timer.start();
    window.collections->setSelectionIndexes({row});
    // The count alone could match the list shown before, so the first row's name is compared as
    // well. An empty list has no first row, and there the count decides.
    const auto arrived = [&] {
        QAbstractItemModel* model = window.items->model();
        return model && model->rowCount() == expected && (expected == 0 || rowShowsName(model, 0, firstName));
    };
    while (!arrived()) {
        if (timer.elapsed() > RowsTimeoutMs)
            return -1;
        // The rows may arrive through events, so the loop has to keep processing them while it
        // waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // repaint() paints before it returns, so the painting is part of the time; update() would only
    // queue it.
    window.items->viewport()->repaint();
    return timer.nsecsElapsed() / 1e6;
}

// The window as the application opens it. The collections list and the
// items table are found among the window controller's objects.
std::unique_ptr<Window> openWindow(const QString& home)
{
    auto window = std::make_unique<Window>();
    window->coordinator = BenchLibrary::open(home);
    // A second, read-only connection to the same store, used for the plain SQLite figures and for
    // the expected rows.
    window->db = SqliteRows::openReadOnly(BenchLibrary::storePath());
    if (!window->db)
        BenchLibrary::fail(QStringLiteral("cannot read the library with SQLite"));
    installInterfaceAnswers();
    window->context = std::make_unique<OGManagedObjectContext>(window->coordinator);
    window->controller = OGMainWindowController::createSharedMainWindowController(window->context.get());
    window->controller->showWindow();
    // The window shows the first rows of a large list at once and reads the
    // rest on a worker: what is measured here starts from the whole list.
    if (OGItemsArrayController* list = window->controller->itemsArrayController();
        list && list->contentSource().isFetchingRest()) {
        // The loop ends when the rest has been read or after ten minutes. Both ways quit it alike,
        // so the state is asked again afterwards.
        QEventLoop loop;
        QObject::connect(&list->contentSource(), &OGItemsContentSource::restFetched, &loop, &QEventLoop::quit);
        QTimer::singleShot(10 * 60000, &loop, &QEventLoop::quit);
        loop.exec();
        if (list->contentSource().isFetchingRest())
            BenchLibrary::fail(QStringLiteral("the window never read the rest of its first list"));
    }
    // The list may belong to the controller or to its window, so both are searched. If neither has
    // it, `collections` and `items` stay unset, and hasItemsTable reports that.
    window->collections = window->controller->findChild<OGCollectionsArrayController*>();
    if (!window->collections && window->controller->window())
        window->collections = window->controller->window()->findChild<OGCollectionsArrayController*>();
    if (window->collections)
        window->items = window->collections->itemsTableView();
    return window;
}

// A missing table is a note and not a failure: the callers then return 0.
bool hasItemsTable(const Window& window)
{
    if (window.items)
        return true;
    std::printf("note: the library window has no collections list with an items table yet\n");
    std::fflush(stdout);
    return false;
}

int measureWindowMemory(const QString& home)
{
    std::unique_ptr<Window> window = openWindow(home);
    if (!hasItemsTable(*window))
        return 0;
    // Read with plain SQLite, so that the wait below knows the row count and the first name. The
    // rows stay in memory until the function ends and count in both resident sizes.
    SqliteRows::Model library;
    library.read(window->db, SqliteRows::LibraryQuery);
    const qsizetype row =
        rowOf(*window->collections, [&](OGCollection* c) { return c == window->collections->library(); });
    // The checks run in this order because front() needs at least one row.
    if (row < 0 || library.rows.empty()
        || selectAndPaint(*window, row, qsizetype(library.rows.size()), library.rows.front().second) < 0)
        BenchLibrary::fail(QStringLiteral("the window never showed the Library's rows"));
    print("memory.inprocess.startup.rss", double(statusKB("VmRSS:")) / 1024.0, "MB");
    // Pages through the whole table between the two readings, so their difference shows what
    // scrolling adds.
    SqliteRows::pageThrough(*window->items);
    print("memory.scrolled.rss", double(statusKB("VmRSS:")) / 1024.0, "MB");
    print("memory.scrolled.registered_objects", double(window->context->registeredObjects().size()), "objects");
    return 0;
}

int measureSelection(const QString& home)
{
    std::unique_ptr<Window> window = openWindow(home);
    const std::vector<Target> targets = {
        {"select.library", [&](OGCollection* c) { return c == window->collections->library(); },
         SqliteRows::LibraryQuery, QString()},
        {"select.folder", [](OGCollection* c) { return c->name() == QLatin1String("Large Folder"); },
         SqliteRows::FolderQuery, QStringLiteral("Large Folder")},
        {"select.tagcollection", [](OGCollection* c) { return c->name() == QLatin1String("Tag Collection 1"); },
         SqliteRows::TagCollectionQuery, QStringLiteral("Tag Collection 1")},
        {"select.flagged", [](OGCollection* c) { return c->name() == QLatin1String("Flagged Items"); },
         SqliteRows::FlaggedQuery, QString()},
    };

    // The baseline first: it also tells how many rows each selection shows.
    QTableView bare;
    // Row height and size are taken from the window's table, so that both paint about the same
    // number of rows. Without that table, 20 pixels and 900 x 700 stand in.
    bare.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    bare.verticalHeader()->setDefaultSectionSize(window->items ? window->items->verticalHeader()->defaultSectionSize()
                                                               : 20);
    bare.resize(window->items ? window->items->size() : QSize(900, 700));
    // A hidden widget ignores repaint(), so the view must be shown before the timing.
    bare.show();
    std::vector<std::unique_ptr<SqliteRows::Model>> expected;
    std::vector<double> baselines;
    for (const Target& target : targets) {
        auto model = std::make_unique<SqliteRows::Model>();
        std::vector<double> times;
        for (int round = 0; round < Rounds; ++round) {
            // Detached before the clock starts, so the model is not refilled under the view and
            // setting it again costs a full reset in each round.
            bare.setModel(nullptr);
            QElapsedTimer timer;
            timer.start();
            if (!model->read(window->db, target.sql, target.parameter))
                BenchLibrary::fail(QStringLiteral("%1: the baseline query failed").arg(QLatin1String(target.figure)));
            bare.setModel(model.get());
            bare.viewport()->repaint();
            times.push_back(timer.nsecsElapsed() / 1e6);
        }
        // The view lets go of the model, which lives on in `expected` to supply row counts and
        // first names.
        bare.setModel(nullptr);
        baselines.push_back(median(times));
        expected.push_back(std::move(model));
    }

    for (size_t t = 0; t < targets.size(); ++t) {
        print(QString::fromLatin1(targets[t].figure) + QStringLiteral(".baseline"), baselines[t], "ms");
        print(QString::fromLatin1(targets[t].figure) + QStringLiteral(".rows"), double(expected[t]->rows.size()),
              "rows");
    }
    if (!hasItemsTable(*window))
        return 0;

    // The window: each round selects the collections in turn, so that each
    // selection replaces a list of another size.
    std::vector<std::vector<double>> times(targets.size());
    std::vector<qsizetype> rows(targets.size(), -1);
    for (size_t t = 0; t < targets.size(); ++t) {
        // Looked up once, before the rounds, so the rows hold only while the order of the
        // collections list stays the same.
        rows[t] = rowOf(*window->collections, targets[t].wanted);
        if (rows[t] < 0)
            std::printf("note: %s: no such collection in the list\n", targets[t].figure);
    }
    std::vector<bool> failed(targets.size(), false);
    for (int round = 0; round < Rounds; ++round) {
        for (size_t t = 0; t < targets.size(); ++t) {
            // A collection that failed once is left out of later rounds, as each further wait
            // could take the whole minute.
            if (rows[t] < 0 || failed[t])
                continue;
            const auto& model = *expected[t];
            const double ms = selectAndPaint(*window, rows[t], qsizetype(model.rows.size()),
                                             model.rows.empty() ? QString() : model.rows.front().second);
            if (ms < 0) {
                const QAbstractItemModel* shown = window->items->model();
                std::printf("note: %s: the list never showed the %zu rows of plain SQLite (it shows %d)\n",
                            targets[t].figure, model.rows.size(), shown ? shown->rowCount() : -1);
                failed[t] = true;
                continue;
            }
            times[t].push_back(ms);
        }
    }
    for (size_t t = 0; t < targets.size(); ++t) {
        const QString figure = QString::fromLatin1(targets[t].figure);
        // A collection that failed in a later round still prints the median of its earlier ones;
        // one without any time prints no figure here.
        if (!times[t].empty()) {
            print(figure, median(times[t]), "ms");
            slowdown(figure, median(times[t]), baselines[t]);
        }
    }
    std::fflush(stdout);
    return 0;
}

} // namespace InProcess
