/*
 * Times a tags editor from its construction until its list holds and has drawn every tag, and sets
 * that against one SQL query for the same names and counts. The query runs first, because its row
 * count also tells the editor's loop when the list is complete. Each side is run five times and
 * reduced to its median. A missing relationship, an unopenable store or a wait past the limit ends
 * the run through BenchLibrary::fail.
 */
#include "bench/mainwindow/TagsEditorBench.h"
#include "bench/mainwindow/InProcess.h"

#include "bench/support/BenchFigures.h"
#include "bench/support/BenchLibrary.h"

#include "appkit/tables/OGExtendedTableView.h"
#include "appkit/tables/OGSortedArrayController.h"
#include "mainwindow/OGTagsEditor.h"
#include "model/OGTag.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/RelationshipDescription.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QVBoxLayout>
#include <QWidget>

#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int Runs = 5;
constexpr qint64 TimeoutMs = 60000;

// Needs at least one value. Five give the one at index 2; four would give the mean of those at 1
// and 2.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The tags with their item counts, most used first, as plain SQLite reads
// them from the same tables: the work the editor's list stands for.
double baselineMs(const objectstore::ManagedObjectModel& model, qsizetype* rows)
{
    const objectstore::EntityDescription* tag = model.entity(OGTag::EntityName);
    // The cast gives null when the property is not a relationship, which the check below catches
    // together with a missing entity.
    const auto* items =
        tag ? dynamic_cast<const objectstore::RelationshipDescription*>(tag->property(u"items")) : nullptr;
    const auto* name = tag ? tag->property(u"name") : nullptr;
    if (!items || !name || !items->usesJoinTable())
        BenchLibrary::fail(QStringLiteral("the tags' item relationship is not where the baseline looks"));
    // Table and column names come from the model. The side that owns the join table has its key in
    // Z_SRC, the other in Z_DST. Counting in a subquery keeps tags without items, as rows with 0,
    // so the row count covers every tag.
    const QString sql =
        QStringLiteral("SELECT t.Z_PK, t.%1, (SELECT COUNT(*) FROM %2 j WHERE j.%3 = t.Z_PK) AS c FROM %4 t "
                       "ORDER BY c DESC, t.%1")
            .arg(name->columnName(), items->joinTableName(),
                 items->ownsJoinTable() ? QStringLiteral("Z_SRC") : QStringLiteral("Z_DST"), tag->tableName());
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(BenchLibrary::storePath()).constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        != SQLITE_OK)
        BenchLibrary::fail(QStringLiteral("cannot read the library with SQLite"));
    std::vector<double> times;
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        sqlite3_stmt* statement = nullptr;
        // Prepared and finalized inside the timing, so each run pays for compiling the query as
        // well as for reading its rows.
        sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr);
        qsizetype count = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            (void)sqlite3_column_int64(statement, 0);
            (void)sqlite3_column_text(statement, 1);
            (void)sqlite3_column_int64(statement, 2);
            ++count;
        }
        sqlite3_finalize(statement);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        *rows = count;
    }
    sqlite3_close(db);
    return median(times);
}

} // namespace

int measureTagsEditorCounts(const QString& home)
{
    const auto coordinator = BenchLibrary::open(home);
    InProcess::installInterfaceAnswers();
    // Set before any editor exists, so that each one starts in the order the baseline query sorts
    // by.
    UserDefaults::standardUserDefaults().setBool(OGTagsEditor::SortByItemCountKey, true);
    qsizetype tags = 0;
    const double baseline = baselineMs(*coordinator->model(), &tags);

    std::vector<double> times;
    for (int run = 0; run < Runs; ++run) {
        QWidget window;
        window.resize(280, 600);
        auto* layout = new QVBoxLayout(&window);
        QElapsedTimer timer;
        timer.start();
        // A new editor in a new window for each run, so no run finds a list already filled by the
        // one before; the clock starts just ahead of its construction.
        auto* editor = new OGTagsEditor(QStringLiteral("OGTagsEditor"), &window);
        layout->addWidget(editor->view());
        window.show();
        // Until the worker's answer is in the list and the list is drawn with it.
        while (editor->rebuildCount() == 0 || editor->tagsArrayController()->arrangedCount() != tags) {
            // The answer reaches the list only through this thread's events. The loop also asks
            // for a rebuild, since in a library without tags the empty list would match the count
            // of 0 at once.
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            if (timer.elapsed() > TimeoutMs)
                BenchLibrary::fail(QStringLiteral("the tags editor never showed the library's tags"));
        }
        // Draws at once rather than on a later event, so the sample ends with the rows painted.
        editor->tableView()->viewport()->repaint();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Deleted after the sample is taken, which keeps the tear-down out of the figure.
        delete editor;
    }
    print(QStringLiteral("tagseditor.counts"), median(times), "ms");
    print(QStringLiteral("tagseditor.counts.baseline"), baseline, "ms");
    slowdown(QStringLiteral("tagseditor.counts"), median(times), baseline);
    return 0;
}
