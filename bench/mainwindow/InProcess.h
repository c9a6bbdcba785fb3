#pragma once

#include <QString>

#include <sqlite3.h>

#include <functional>
#include <memory>

class OGCollection;
class OGCollectionsArrayController;
class OGMainWindowController;
class OGManagedObjectContext;
class QTableView;

namespace objectstore {
class PersistentStoreCoordinator;
}

// The measurements made inside a copy of the benchmark program, with the
// library window of the mainwindow library on the generated library in
// `home`. Each prints its figures and answers the exit status.
namespace InProcess {

// What the application's services object installs of the toolkit's answers
// that the window's autosave and tag fields ask.
void installInterfaceAnswers();

// memory.scrolled.rss: the window showing the Library, paged through.
int measureWindowMemory(const QString& home);
// select.*: choosing a collection until its first screen of rows paints,
// beside the same rows read by plain SQLite into a bare table.
int measureSelection(const QString& home);
// search.*, filter.tag, memory.search.rss, memory.search.scrolled.*: the
// toolbar's search field over the Library, beside the same searches in plain
// SQLite.
int measureSearch(const QString& home);
// tagexplorer.*: the tag explorer's runs alone, with their longest stall.
int measureTagExplorerOnly(const QString& home);
// inspector.count: the collection inspector's distinct item count over the
// Library and every folder, beside the same count in plain SQLite.
int measureInspectorCount(const QString& home);

// tagexplorer.*: the tag explorer over the Library (`libraryCount` items)
// of an open window; `meterStalls(phase)` starts metering a measured run
// (not the baselines) and `meterStalls({})` ends it.
struct Window;
void measureTagExplorer(Window& window, qsizetype libraryCount, const std::function<void(const QString&)>& meterStalls);

// The library window as the application opens it, with a read-only SQLite
// connection to the same library for the baselines.
struct Window
{
    std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator;
    std::unique_ptr<OGManagedObjectContext> context;
    OGMainWindowController* controller = nullptr;
    OGCollectionsArrayController* collections = nullptr;
    QTableView* items = nullptr;
    sqlite3* db = nullptr;

    ~Window();
};

std::unique_ptr<Window> openWindow(const QString& home);
// Said when the window has no items table to measure (the placeholder window).
bool hasItemsTable(const Window& window);
// The row of the collections list whose collection is `wanted`; -1 when none.
qsizetype rowOf(OGCollectionsArrayController& collections, const std::function<bool(OGCollection*)>& wanted);
// Selects `row` of the collections list and waits until the items table
// holds `expected` rows with `firstName` on top, then paints its first
// screen. The time in milliseconds, or a negative number on a timeout.
double selectAndPaint(Window& window, qsizetype row, qsizetype expected, const QString& firstName);

} // namespace InProcess
