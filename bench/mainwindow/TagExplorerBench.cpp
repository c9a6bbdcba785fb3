// The tag explorer over the Library of the generated library (100,000
// items, 10 of 1,000 tags each): showing it until its groups are drawn,
// beside the same grouped count of the Library's tags with their names in
// plain SQLite; and a click on a tag until both the list and the explorer
// show the narrowed Library. The event loop's longest wait meanwhile counts
// toward search.uistall.max (the caller meters it; the baselines are left
// out of it).
#include "bench/mainwindow/InProcess.h"

#include "bench/support/BenchFigures.h"

#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGMainWindowController.h"
#include "mainwindow/OGTagExplorerController.h"
#include "mainwindow/OGTagExplorerOutlineView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <vector>

namespace InProcess {

namespace {

constexpr int Rounds = 5;
// Each waitUntil call gets this limit afresh, so a round that waits several times may take longer.
// The notes print it divided by 1000, as 60 s.
constexpr int TimeoutMs = 60000;

// Sorts its own copy, so the caller's samples keep their order. With five rounds, index 5 / 2 = 2
// picks the third smallest; an empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Tests the condition before pumping, so one that already holds returns without handling an event.
// The window lives on this thread, so nothing in it moves on unless events are processed here.
bool waitUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > TimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The grouped count the explorer asks, in plain SQLite, with the tags' names.
qint64 baselineCount(sqlite3* db)
{
    // The inner query counts per tag before the names are joined, so ZTAG is looked up once per
    // counted tag. A tag carried only by items in the Trash gives no row.
    static const char* const sql = "SELECT g.Z_PK, g.ZNAME, c.n FROM (SELECT t.Z_DST AS k, COUNT(*) AS n FROM ZITEM i "
                                   "JOIN Z_ITEM_TAGS t ON t.Z_SRC = i.Z_PK WHERE i.ZINTRASH = 0 GROUP BY t.Z_DST) c "
                                   "JOIN ZTAG g ON g.Z_PK = c.k";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return -1;
    qint64 rows = 0;
    std::vector<std::pair<QString, qint64>> counted;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // The name is copied because SQLite's text pointer holds only until the next step or
        // finalize.
        counted.emplace_back(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1))),
                             sqlite3_column_int64(statement, 2));
        ++rows;
    }
    sqlite3_finalize(statement);
    return rows;
}

// `at` is in viewport coordinates, since a scroll area takes its mouse events through its
// viewport. sendEvent delivers synchronously, so both handlers have run on return. The release
// carries NoButton because the left button is no longer held by then.
void click(OGTagExplorerOutlineView* outline, const QPoint& at)
{
    QWidget* viewport = outline->viewport();
    const QPointF global = viewport->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &release);
}

} // namespace

void measureTagExplorer(Window& window, qsizetype libraryCount, const std::function<void(const QString&)>& meterStalls)
{
    OGTagExplorerController* explorer = window.controller->tagExplorerController();
    OGItemsArrayController* items = window.controller->itemsArrayController();
    if (!explorer) {
        std::printf("note: the window has no tag explorer\n");
        return;
    }
    OGTagExplorerOutlineView* outline = explorer->tagExplorerOutlineView();
    // The whole Library must be listed first: later a count below libraryCount is the sign that a
    // click has narrowed it.
    if (!waitUntil([&] { return items->arrangedCount() == libraryCount; })) {
        std::printf("note: tagexplorer: the list never showed the Library again\n");
        return;
    }
    // Hidden before the first round, so that showing it there is a real change; the events this
    // causes are handled outside the timing.
    explorer->setTagExplorerHidden(true);
    QCoreApplication::processEvents();

    std::vector<double> shown, baseline, filtered;
    qint64 baselineTags = 0;
    for (int round = 0; round < Rounds; ++round) {
        // Runs before a name goes to meterStalls, because this query blocks the event loop and
        // would otherwise count as a stall.
        QElapsedTimer base;
        base.start();
        baselineTags = baselineCount(window.db);
        baseline.push_back(base.nsecsElapsed() / 1e6);

        meterStalls(QStringLiteral("tagexplorer.show"));
        // Read before showing, so that a tree left from an earlier round cannot end the wait.
        const quint64 built = explorer->treeBuildCount();
        QElapsedTimer timer;
        timer.start();
        explorer->setTagExplorerHidden(false);
        if (!waitUntil([&] { return explorer->treeBuildCount() > built; })) {
            meterStalls({});
            std::printf("note: tagexplorer.show: no tree within %d s\n", TimeoutMs / 1000);
            return;
        }
        // repaint() draws before it returns, where update() would only schedule it, so the time
        // includes the drawing.
        outline->viewport()->repaint();
        shown.push_back(timer.nsecsElapsed() / 1e6);
        meterStalls({});
        if (round == 0)
            std::printf("note: tagexplorer.show: %d groups, %lld tags by plain SQLite\n",
                        int(explorer->tree().children().size()), static_cast<long long>(baselineTags));

        // The most used tag, clicked where the user would.
        int row = -1;
        // Rows without a tag node are passed over; row stays -1 if none has one.
        for (int candidate = 0; candidate < outline->numberOfRows() && row < 0; ++candidate) {
            if (outline->tagNodeAtRow(candidate))
                row = candidate;
        }
        if (row < 0) {
            std::printf("note: tagexplorer.filter: no tag to click\n");
            return;
        }
        // The token's path is in content coordinates, so the scroll offset comes off: a centre at
        // y = 100 with the list scrolled by 40 is clicked at y = 60.
        const QPoint at = outline->tokenPathForRow(row).boundingRect().center().toPoint()
                          - QPoint(0, outline->verticalScrollBar()->value());
        meterStalls(QStringLiteral("tagexplorer.filter"));
        const quint64 before = explorer->treeBuildCount();
        timer.restart();
        click(outline, at);
        // List and explorer may follow the click in either order, so both are required. A tag
        // carried by every item would never lower the count and would end in the note.
        if (!waitUntil([&] { return explorer->treeBuildCount() > before && items->arrangedCount() < libraryCount; })) {
            meterStalls({});
            std::printf("note: tagexplorer.filter: the list or the explorer did not follow the click\n");
            return;
        }
        window.items->viewport()->repaint();
        outline->viewport()->repaint();
        filtered.push_back(timer.nsecsElapsed() / 1e6);
        meterStalls({});
        if (round == 0)
            std::printf("note: tagexplorer.filter: %lld items carry the tag\n",
                        static_cast<long long>(items->arrangedCount()));

        // Hiding empties the filter: the next round starts from the Library.
        explorer->setTagExplorerHidden(true);
        waitUntil([&] { return items->arrangedCount() == libraryCount; });
    }
    // Reached only after all rounds, so each list holds Rounds samples and max_element has one to
    // point at. A round that gives up returns before any figure is printed.
    print("tagexplorer.show", median(shown), "ms");
    print("tagexplorer.show.max", *std::max_element(shown.begin(), shown.end()), "ms");
    print("tagexplorer.show.baseline", median(baseline), "ms");
    slowdown("tagexplorer.show", median(shown), median(baseline));
    print("tagexplorer.filter", median(filtered), "ms");
    print("tagexplorer.filter.max", *std::max_element(filtered.begin(), filtered.end()), "ms");
}

} // namespace InProcess
