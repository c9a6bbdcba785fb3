// The baseline of the library window's start and memory: a bare Qt program
// with the same outline (a split window, a list of collections, an items
// table) and nothing of ours. It writes the start-up line the application
// writes once its first window with rows has painted, in the same words, so
// that the benchmark times both the same way.
//
//   bench_mainwindow_bare --empty          the empty table
//   bench_mainwindow_bare --library FILE   the table filled with the Library's
//                                          IDs and names read by plain SQLite;
//                                          once painted it pages through every
//                                          row and prints "scrolled-rss <kB>"
//
// It runs until it is told to stop (SIGTERM, Ctrl+Q, or the window closed).
// Without arguments (bench/run starts every program of the benchmarks) it
// says what it is for and ends.
#include "bench/mainwindow/ListBaseline.h"
#include "bench/support/BenchFigures.h"
#include "foundation/OGDebugRuntime.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeySequence>
#include <QListWidget>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <unistd.h>

namespace {

// What to do once the first window with rows has painted.
std::function<void()> afterFirstPaint;

// The milestone line, as the application writes it (without its switch and
// the rest of its run-time set-up, which this program does not have).
void logFirstPaint()
{
    static bool logged = false;
    if (logged)
        return;
    logged = true;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const double epochMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    const QByteArray line =
        OGDebugRuntime::startupMilestoneLine(QStringLiteral("first-window-painted"),
                                             OGDebugRuntime::millisecondsSinceProcessStart(), epochMs)
            .toUtf8();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
    if (afterFirstPaint)
        QTimer::singleShot(0, afterFirstPaint);
}

class CollectionsList : public QListWidget
{
protected:
    void paintEvent(QPaintEvent* event) override
    {
        QListWidget::paintEvent(event);
        if (count() > 0)
            logFirstPaint();
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::printf("bench_mainwindow_bare: the baseline program of bench_mainwindow, which starts it\n");
        return 0;
    }
    QApplication application(argc, argv);
    // A plain quit on SIGTERM, as the application quits.
    std::signal(SIGTERM, [](int) { ::_exit(0); });

    QString library;
    const QStringList arguments = application.arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--library")); at >= 0 && at + 1 < arguments.size())
        library = arguments[at + 1];

    QSplitter window;
    window.setWindowTitle(QStringLiteral("Bare — Library"));
    auto* collections = new CollectionsList;
    for (const char* name : {"Library", "Flagged Items", "Recent Items", "Archives", "Bookmarks", "Notes",
                             "Large Folder", "Tag Collection 1", "Trash"})
        collections->addItem(QString::fromUtf8(name));
    auto* items = new QTableView;
    items->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    items->verticalHeader()->setDefaultSectionSize(20);
    SqliteRows::Model model;
    if (!library.isEmpty()) {
        sqlite3* db = SqliteRows::openReadOnly(library);
        const bool read = db && model.read(db, SqliteRows::LibraryQuery);
        sqlite3_close(db);
        if (!read) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(library));
            return 1;
        }
    }
    items->setModel(&model);
    window.addWidget(collections);
    window.addWidget(items);
    window.setSizes({220, 980});
    window.resize(1200, 800);
    auto* quit = new QShortcut(QKeySequence::Quit, &window);
    QObject::connect(quit, &QShortcut::activated, &application, &QCoreApplication::quit);
    window.show();

    if (!library.isEmpty()) {
        afterFirstPaint = [items] {
            SqliteRows::pageThrough(*items);
            std::printf("scrolled-rss %lld\n", static_cast<long long>(statusKB("VmRSS:")));
            std::fflush(stdout);
        };
    }
    return application.exec();
}
