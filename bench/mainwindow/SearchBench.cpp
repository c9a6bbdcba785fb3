// The toolbar's search field over the Library of the generated library: a
// word typed one character at a time under "Name", "All" and "Contents",
// each search timed from its start (after the field's pause) until its
// results are in the list and painted, beside the same searches in plain
// SQLite (LIKE over the same columns, a bare FTS5 trigram table of the same
// texts for contents); the longest wait of the event loop meanwhile; one
// filter tag over the Library; and the memory held afterwards, and after a
// broad search paged through to its end.
//
// The library is the one bench_mainwindow --generate made through the
// store's own saves, in a process of its own that closed it as the
// application does: its planner statistics are what the store left, nothing
// run by hand here.
#include "bench/mainwindow/InProcess.h"

#include "bench/mainwindow/ListBaseline.h"
#include "bench/support/BenchFigures.h"
#include "bench/support/BenchLibrary.h"

#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemSearchFieldController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGMainWindowController.h"
#include "model/OGCollection.h"
#include "model/OGManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "store/OGPersistentStoreManager.h"
#include "store/search/OGManagedSearchIndex.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <vector>

using namespace objectstore;

namespace InProcess {

namespace {

constexpr int Rounds = 3;
constexpr int AnswerTimeoutMs = 60000;
// How long the list is given to take an answer before the search counts as
// shown without it (a list that does not show search results yet).
constexpr int ListTimeoutMs = 3000;
const QString TypedWord = QStringLiteral("journal");
// A search that leaves most of the Library in the list.
const QString BroadWord = QStringLiteral("e");
const QString BareFileName = QStringLiteral("bench-search-bare.db");

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The longest time between two turns of the event loop while it runs: a
// zero timer fires at every turn. Each measured run names its phase, so
// that the longest stall of each phase can be told apart.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start(const QString& phase)
    {
        m_phase = phase;
        if (!m_longest.contains(phase))
            m_order.append(phase);
        m_clock.start();
        m_timer.start();
    }
    void stop()
    {
        tick();
        m_timer.stop();
    }
    double maxMs() const { return m_max; }
    // The longest stall of each phase, in the order they first ran.
    void printPhases() const
    {
        for (const QString& phase : m_order)
            std::printf("note: search.uistall.max in %s: %.1f ms\n", qPrintable(phase), m_longest.value(phase));
        std::fflush(stdout);
    }

private:
    void tick()
    {
        const double ms = m_clock.nsecsElapsed() / 1e6;
        m_max = std::max(m_max, ms);
        double& longest = m_longest[m_phase];
        longest = std::max(longest, ms);
        m_clock.restart();
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_max = 0;
    QString m_phase;
    QStringList m_order;
    QHash<QString, double> m_longest;
};

sqlite3* openBare(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        BenchLibrary::fail(QStringLiteral("cannot open %1").arg(path));
    return db;
}

void exec(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK)
        BenchLibrary::fail(QStringLiteral("baseline: %1").arg(QString::fromUtf8(message)));
}

// The bare FTS5 trigram table of the library's texts (rowid = the text
// record's key), as bench/search makes it; made once beside the library.
QString bareContentTable(const QString& home)
{
    const QString path = QDir(home).filePath(BareFileName);
    if (QFileInfo::exists(path))
        return path;
    const QString building = path + QStringLiteral(".part");
    QFile::remove(building);
    sqlite3* db = openBare(building);
    exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536;");
    exec(db, "CREATE VIRTUAL TABLE bare USING fts5(body, tokenize = 'trigram')");
    const QByteArray attach = QStringLiteral("ATTACH DATABASE '%1' AS library")
                                  .arg(BenchLibrary::storePath().replace(u'\'', QStringLiteral("''")))
                                  .toUtf8();
    exec(db, attach.constData());
    exec(db, "INSERT INTO bare (rowid, body) SELECT Z_PK, ZSTRING FROM library.ZBLOBSTRINGREP "
             "WHERE ZSTRING IS NOT NULL");
    exec(db, "INSERT INTO bare (bare) VALUES ('optimize')");
    exec(db, "DETACH DATABASE library");
    exec(db, "PRAGMA journal_mode = DELETE");
    sqlite3_close(db);
    if (!QFile::rename(building, path))
        BenchLibrary::fail(QStringLiteral("cannot keep %1").arg(path));
    return path;
}

// The items whose text holds ?2 (a trigram MATCH from three characters on,
// a LIKE ?1 scan below, as FTS5 itself must).
QString contentItems(qsizetype length)
{
    return QStringLiteral("SELECT b.ZOWNER FROM ZBLOB b JOIN ZBLOBSTRINGREP s ON s.ZBLOB = b.Z_PK WHERE s.Z_PK IN "
                          "(SELECT rowid FROM bare.bare WHERE %1)")
        .arg(length >= 3 ? QStringLiteral("bare MATCH ?2") : QStringLiteral("body LIKE ?1"));
}

// The baseline's query of each identifier for a word of `length` characters.
QByteArray baselineQuery(const QString& identifier, qsizetype length)
{
    QString condition;
    if (identifier == u"name") {
        condition = QStringLiteral("ZNAME LIKE ?1");
    } else if (identifier == u"contents") {
        condition = QStringLiteral("Z_PK IN (%1)").arg(contentItems(length));
    } else {
        condition = QStringLiteral("ZNAME LIKE ?1 OR ZCOMMENTS LIKE ?1 OR ZURLSTRING LIKE ?1 OR ZLOCATION LIKE ?1"
                                   " OR ZACCOUNT LIKE ?1 OR ZOWNERNAME LIKE ?1 OR ZOWNEREMAIL LIKE ?1"
                                   " OR ZORGANIZATION LIKE ?1 OR ZSERIALNUMBER LIKE ?1 OR ZACTIVATIONKEY LIKE ?1"
                                   " OR ZLABEL IN (SELECT Z_PK FROM ZLABEL WHERE ZNAME LIKE ?1)"
                                   " OR Z_PK IN (SELECT Z_SRC FROM Z_ITEM_TAGS WHERE Z_DST IN"
                                   " (SELECT Z_PK FROM ZTAG WHERE ZNAME LIKE ?1))"
                                   " OR Z_PK IN (%1)")
                        .arg(contentItems(length));
    }
    return QStringLiteral("SELECT Z_PK, ZNAME FROM ZITEM WHERE ZINTRASH = 0 AND (%1) "
                          "ORDER BY ZDATEMODIFIED DESC, Z_PK")
        .arg(condition)
        .toUtf8();
}

// Runs `sql` with ?1 = "%word%" and ?2 = the quoted word into `model`.
bool readBaseline(sqlite3* db, SqliteRows::Model& model, const QByteArray& sql, const QString& word)
{
    const bool ok = model.readWith(db, sql, {(u'%' + word + u'%').toUtf8(), (u'"' + word + u'"').toUtf8()});
    if (!ok)
        std::printf("note: baseline query failed: %s\n", sqlite3_errmsg(db));
    return ok;
}

// Whether the library's file holds SQLite's planner statistics.
bool hasPlannerStatistics(sqlite3* db)
{
    sqlite3_stmt* statement = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM main.sqlite_stat1", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        found = sqlite3_column_int64(statement, 0) > 0;
    sqlite3_finalize(statement);
    return found;
}

void openContentIndex(const std::shared_ptr<PersistentStoreCoordinator>& coordinator)
{
    // As the application opens it at start.
    QVariantMap options = OGManagedSearchIndex::standardOpenOptions();
    options.insert(OGManagedSearchIndex::OverrideSearchIndexLockfileOption, true);
    OGManagedSearchIndex::setSearchIndex(BenchLibrary::openContentIndex(coordinator, options),
                                         OGBlobStringRepSearchIndexIdentifier);
}

// What a resident size is made of: the heap in use, the rest of the
// anonymous pages, and pages of mapped files (the content index's).
void noteResidentParts(const char* figure)
{
    std::printf("note: %s: heap in use %.1f MB, anonymous %.1f MB, files %.1f MB\n", figure, heapMB(),
                double(statusKB("RssAnon:")) / 1024.0, double(statusKB("RssFile:")) / 1024.0);
    std::fflush(stdout);
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Selects the Library and waits until its rows are painted; `library`
// gets the rows as plain SQLite reads them.
void showLibrary(Window& window, SqliteRows::Model& library)
{
    library.read(window.db, SqliteRows::LibraryQuery);
    const qsizetype libraryRow =
        rowOf(*window.collections, [&](OGCollection* c) { return c == window.collections->library(); });
    if (libraryRow < 0 || library.rows.empty()
        || selectAndPaint(window, libraryRow, qsizetype(library.rows.size()), library.rows.front().second) < 0)
        BenchLibrary::fail(QStringLiteral("the window never showed the Library's rows"));
}

} // namespace

int measureSearch(const QString& home)
{
    std::unique_ptr<Window> window = openWindow(home);
    if (!hasItemsTable(*window))
        return 0;
    QElapsedTimer preparing;
    preparing.start();
    const QString barePath = bareContentTable(home);
    std::printf("note: the bare content table took %.1f s to make or find\n", preparing.nsecsElapsed() / 1e9);
    const QByteArray attach = QStringLiteral("ATTACH DATABASE '%1' AS bare")
                                  .arg(QString(barePath).replace(u'\'', QStringLiteral("''")))
                                  .toUtf8();
    std::printf("note: the library's planner statistics (sqlite_stat1): %s\n",
                hasPlannerStatistics(window->db) ? "present" : "absent");
    exec(window->db, attach.constData());
    openContentIndex(window->coordinator);

    SqliteRows::Model library;
    showLibrary(*window, library);

    OGItemSearchFieldController* search = window->controller->searchFieldController();
    OGItemsArrayController* items = window->controller->itemsArrayController();
    QLineEdit* field = search->searchField();
    bool answered = false;
    QObject::connect(search, &OGItemSearchFieldController::searchDidFinish, [&] { answered = true; });

    QTableView bare;
    bare.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    bare.verticalHeader()->setDefaultSectionSize(window->items->verticalHeader()->defaultSectionSize());
    bare.resize(window->items->size());
    bare.show();
    SqliteRows::Model baselineRows;
    // The baseline's window and the library window draw for the first time
    // before the stalls are metered: their first paint belongs to no search.
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    StallMeter stalls;
    bool listTakesResults = true;
    // The first rows of an answer show before the whole answer is in: when
    // the list first changes after a search starts.
    QElapsedTimer searchClock;
    double firstRowsMs = -1;
    QObject::connect(items, &ui::ArrayController::arrangedObjectsChanged, [&] {
        if (firstRowsMs >= 0 || !searchClock.isValid() || items->arrangedCount() == 0)
            return;
        window->items->viewport()->repaint();
        firstRowsMs = searchClock.nsecsElapsed() / 1e6;
    });
    for (const QString& identifier : {QStringLiteral("name"), QStringLiteral("all"), QStringLiteral("contents")}) {
        search->setSearchFilterIdentifier(identifier);
        std::vector<double> ours, baseline, firstRows;
        std::vector<double> found;
        for (int round = 0; round < Rounds; ++round) {
            field->clear();
            search->relinquishItemsArrayControllerBinding();
            for (qsizetype length = 1; length <= TypedWord.size(); ++length) {
                const QString typed = TypedWord.left(length);
                field->setText(typed);
                answered = false;
                stalls.start(QStringLiteral("search.") + identifier);
                QElapsedTimer timer;
                timer.start();
                firstRowsMs = -1;
                searchClock.start();
                search->performSearch();
                if (!waitFor([&] { return answered; }, AnswerTimeoutMs))
                    BenchLibrary::fail(QStringLiteral("search.%1: no answer for \"%2\"").arg(identifier, typed));
                const qsizetype expected = search->searchResults().size();
                double ms = timer.nsecsElapsed() / 1e6;
                if (listTakesResults) {
                    if (waitFor([&] { return items->arrangedCount() == expected; }, ListTimeoutMs)) {
                        window->items->viewport()->repaint();
                        ms = timer.nsecsElapsed() / 1e6;
                    } else {
                        std::printf("note: the items list does not show search results: timed until the answer\n");
                        listTakesResults = false;
                    }
                }
                ours.push_back(ms);
                searchClock.invalidate();
                firstRows.push_back(firstRowsMs >= 0 ? std::min(firstRowsMs, ms) : ms);
                if (round == 0)
                    std::printf("note: search.%s \"%s\": %.1f ms, first rows %.1f ms, %lld items\n",
                                qPrintable(identifier), qPrintable(typed), ms, firstRows.back(),
                                static_cast<long long>(expected));
                stalls.stop();
                if (round == 0)
                    found.push_back(double(expected));

                QElapsedTimer base;
                base.start();
                bare.setModel(nullptr);
                readBaseline(window->db, baselineRows, baselineQuery(identifier, length), typed);
                bare.setModel(&baselineRows);
                bare.viewport()->repaint();
                baseline.push_back(base.nsecsElapsed() / 1e6);
                if (round == 0 && qsizetype(baselineRows.rows.size()) != expected)
                    std::printf("note: search.%s \"%s\": %lld found, %zu by plain SQLite\n", qPrintable(identifier),
                                qPrintable(typed), static_cast<long long>(expected), baselineRows.rows.size());
            }
        }
        bare.setModel(nullptr);
        const QString figure = QStringLiteral("search.") + identifier;
        print(figure, median(ours), "ms");
        print(figure + QStringLiteral(".max"), *std::max_element(ours.begin(), ours.end()), "ms");
        print(figure + QStringLiteral(".baseline"), median(baseline), "ms");
        slowdown(figure, median(ours), median(baseline));
        print(figure + QStringLiteral(".first"), found.front(), "items");
        print(figure + QStringLiteral(".firstrows"), median(firstRows), "ms");
        print(figure + QStringLiteral(".firstrows.max"), *std::max_element(firstRows.begin(), firstRows.end()), "ms");
    }
    field->clear();
    search->relinquishItemsArrayControllerBinding();
    // The tag explorer's runs wait on the same event loop.
    measureTagExplorer(*window, qsizetype(library.rows.size()),
                       [&](const QString& phase) { phase.isEmpty() ? stalls.stop() : stalls.start(phase); });
    stalls.printPhases();
    print("search.uistall.max", stalls.maxMs(), "ms");
    print("memory.search.rss", double(statusKB("VmRSS:")) / 1024.0, "MB");
    noteResidentParts("memory.search.rss");

    // One broad search (nearly every name holds an "e"), its answer paged
    // through to the end as a user scrolls: rows far from view must give
    // their objects back as they do in the Library's own list.
    search->setSearchFilterIdentifier(QStringLiteral("name"));
    field->setText(BroadWord);
    answered = false;
    search->performSearch();
    if (!waitFor([&] { return answered; }, AnswerTimeoutMs))
        BenchLibrary::fail(QStringLiteral("no answer for the broad search \"%1\"").arg(BroadWord));
    const qsizetype broad = search->searchResults().size();
    if (listTakesResults && !waitFor([&] { return items->arrangedCount() == broad; }, ListTimeoutMs))
        std::printf("note: the items list does not show the broad search's %lld results\n",
                    static_cast<long long>(broad));
    std::printf("note: the broad search \"%s\" found %lld items\n", qPrintable(BroadWord),
                static_cast<long long>(broad));
    SqliteRows::pageThrough(*window->items);
    print("memory.search.scrolled.rss", double(statusKB("VmRSS:")) / 1024.0, "MB");
    noteResidentParts("memory.search.scrolled.rss");
    print("memory.search.scrolled.registered_objects", double(window->context->registeredObjects().size()), "objects");
    field->clear();
    search->relinquishItemsArrayControllerBinding();
    waitFor([&] { return items->arrangedCount() == qsizetype(library.rows.size()); }, AnswerTimeoutMs);

    // One filter tag over the Library, until the list shows its rows.
    const QString tagName = QStringLiteral("journal-15");
    FetchRequest request(window->coordinator->model()->entity(u"Tag"),
                         Predicate::fromFormat(QStringLiteral("name == %@"), {tagName}));
    auto tags = window->context->fetchObjects(request);
    if (!tags || tags->isEmpty()) {
        std::printf("note: no tag \"%s\" for filter.tag\n", qPrintable(tagName));
        return 0;
    }
    const QByteArray tagged = "SELECT Z_PK, ZNAME FROM ZITEM WHERE ZINTRASH = 0 AND Z_PK IN (SELECT t.Z_SRC FROM "
                              "Z_ITEM_TAGS t JOIN ZTAG g ON g.Z_PK = t.Z_DST WHERE g.ZNAME = ?1) "
                              "ORDER BY ZDATEMODIFIED DESC, Z_PK";
    std::vector<double> ours, baseline;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer base;
        base.start();
        bare.setModel(nullptr);
        baselineRows.readWith(window->db, tagged, {tagName.toUtf8()});
        bare.setModel(&baselineRows);
        bare.viewport()->repaint();
        baseline.push_back(base.nsecsElapsed() / 1e6);

        const qsizetype expected = qsizetype(baselineRows.rows.size());
        QElapsedTimer timer;
        timer.start();
        items->setFilterTags({tags->first()});
        if (!waitFor([&] { return items->arrangedCount() == expected; }, AnswerTimeoutMs)) {
            std::printf("note: filter.tag: the list shows %lld rows, plain SQLite %lld\n",
                        static_cast<long long>(items->arrangedCount()), static_cast<long long>(expected));
            return 0;
        }
        window->items->viewport()->repaint();
        ours.push_back(timer.nsecsElapsed() / 1e6);
        items->setFilterTags({});
        waitFor([&] { return items->arrangedCount() == qsizetype(library.rows.size()); }, AnswerTimeoutMs);
    }
    print("filter.tag", median(ours), "ms");
    print("filter.tag.baseline", median(baseline), "ms");
    slowdown("filter.tag", median(ours), median(baseline));
    return 0;
}

int measureTagExplorerOnly(const QString& home)
{
    std::unique_ptr<Window> window = openWindow(home);
    if (!hasItemsTable(*window))
        return 0;
    SqliteRows::Model library;
    showLibrary(*window, library);
    StallMeter stalls;
    measureTagExplorer(*window, qsizetype(library.rows.size()),
                       [&](const QString& phase) { phase.isEmpty() ? stalls.stop() : stalls.start(phase); });
    stalls.printPhases();
    print("tagexplorer.uistall.max", stalls.maxMs(), "ms");
    return 0;
}

} // namespace InProcess
