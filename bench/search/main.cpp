// Indexes generated notes with the text index and, in the same run, a bare
// FTS5 trigram table of the same SQLite build with the same texts; then runs
// the same queries against both. Indexing time includes merging each index
// into one segment at the end, as the content index does after a rebuild.
//
// Two collections: 100,000 notes of about 2 KB and 5,000 texts of about
// 35 KB, made of words of a fixed generated vocabulary drawn with a Zipf
// distribution. Some words carry letters outside ASCII (ø, æ, ł) that fold
// the same way in both indexes, so that both find the same documents and the
// Unicode path of our folding is paid for.
//
// On the notes, the worst cases of search as you type follow: a rare word
// AND two letters, two letters NOT two others (both against the bare
// table with LIKE), and two letters alone, timed to the first batch of
// matches and to the last. Then a phase of changes: 100, then 1,000
// replaced documents, each flushed on its own as the content index's
// worker does after a save, with our query times before the changes, after
// them, and after the bounded merge steps the worker takes when idle.
//
// Then the notes go into a library as text records, the library's content
// index is rebuilt from them through its own path (fetch, text, document),
// and the same queries run through the index's query path, which also
// flushes and turns every matching document back into an object ID, against
// the same bare table; and two letters through the path of the search
// field (batches every 50 ms), timed to the first batch and to the end.
//
// bench_search <percent> notes runs only the notes' phases.
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/textindex/TextIndex.h"
#include "store/search/OGBlobStringRepIndexingPolicy.h"
#include "store/search/OGManagedSearchIndex.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int VocabularySize = 20000;
constexpr int QueriesPerKind = 100;

class Random
{
public:
    explicit Random(quint64 seed) : m_engine(seed) {}
    quint64 next() { return m_engine(); }
    double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    int below(int n) { return int(next() % quint64(n)); }

private:
    std::mt19937_64 m_engine;
};

std::vector<std::string> makeVocabulary()
{
    static const char* const consonants[] = {"b", "d", "f", "g", "h", "k", "l",  "m",  "n",  "p",
                                             "r", "s", "t", "v", "w", "z", "st", "tr", "sk", "br"};
    static const char* const vowels[] = {"a", "e", "i", "o", "u", "ei", "au", "ø", "æ", "ł" /* a consonant, rarely */};
    Random random(20261212);
    std::set<std::string> seen;
    std::vector<std::string> words;
    while (int(words.size()) < VocabularySize) {
        const int syllables = 2 + random.below(3);
        std::string word;
        for (int s = 0; s < syllables; ++s) {
            word += consonants[random.below(20)];
            // One vowel in twelve is one of the non-ASCII ones.
            const int v = random.below(84);
            word += v < 7 * 11 ? vowels[v / 11] : vowels[7 + (v - 77) % 3];
        }
        if (seen.insert(word).second)
            words.push_back(word);
    }
    return words;
}

class Zipf
{
public:
    explicit Zipf(int n)
    {
        double sum = 0;
        for (int r = 1; r <= n; ++r) {
            sum += 1.0 / r;
            m_cumulative.push_back(sum);
        }
        for (double& c : m_cumulative)
            c /= sum;
    }
    int draw(Random& random) const
    {
        const double u = random.unit();
        return int(std::lower_bound(m_cumulative.begin(), m_cumulative.end(), u) - m_cumulative.begin());
    }

private:
    std::vector<double> m_cumulative;
};

// The text of document `number`, the same on every run.
QByteArray makeText(const std::vector<std::string>& vocabulary, const Zipf& zipf, quint64 seed, int number, int size)
{
    Random random(seed * 1000003 + quint64(number));
    QByteArray text;
    text.reserve(size + 64);
    bool sentenceStart = true;
    while (text.size() < size) {
        std::string word = vocabulary[size_t(zipf.draw(random))];
        if (sentenceStart)
            word[0] = char(word[0] - 32);
        text.append(word.data(), qsizetype(word.size()));
        const int end = random.below(12);
        sentenceStart = end == 0;
        text.append(sentenceStart ? ". " : end == 1 ? ", " : " ");
    }
    return text;
}

double megabytes(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

qint64 fileSize(const QString& path)
{
    qint64 total = 0;
    for (const QString& suffix : {QString(), QStringLiteral("-wal")})
        total += QFileInfo(path + suffix).size();
    return total;
}

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "bench_search: %s\n", qPrintable(what));
    std::exit(1);
}

// The bare FTS5 table: the texts as they are, the trigram tokenizer folding case.
class Bare
{
public:
    Bare(const QString& path, bool create)
    {
        if (sqlite3_open(path.toUtf8().constData(), &m_db) != SQLITE_OK)
            fail(QStringLiteral("cannot open the baseline"));
        // The same settings as the index's own connections.
        exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536;"
             " PRAGMA temp_store = MEMORY; PRAGMA mmap_size = 268435456;");
        if (create) {
            exec("CREATE VIRTUAL TABLE bare USING fts5(body, tokenize = 'trigram')");
            exec("BEGIN");
        }
        sqlite3_prepare_v2(m_db, "INSERT INTO bare (rowid, body) VALUES (?1, ?2)", -1, &m_insert, nullptr);
        sqlite3_prepare_v2(m_db, "SELECT rowid FROM bare WHERE bare MATCH ?1 ORDER BY rowid", -1, &m_match, nullptr);
        // Below three characters the trigram index cannot help FTS5 either: LIKE scans.
        sqlite3_prepare_v2(m_db, "SELECT rowid FROM bare WHERE body LIKE ?1 ORDER BY rowid", -1, &m_like, nullptr);
    }
    ~Bare()
    {
        sqlite3_finalize(m_insert);
        sqlite3_finalize(m_match);
        sqlite3_finalize(m_like);
        sqlite3_close(m_db);
    }
    void exec(const char* sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(QStringLiteral("baseline: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    }
    void add(qint64 rowid, const QByteArray& text)
    {
        sqlite3_bind_int64(m_insert, 1, rowid);
        sqlite3_bind_text(m_insert, 2, text.constData(), int(text.size()), SQLITE_STATIC);
        if (sqlite3_step(m_insert) != SQLITE_DONE)
            fail(QStringLiteral("baseline insert: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
        sqlite3_reset(m_insert);
    }
    void commit() { exec("COMMIT"); }
    qsizetype query(const QByteArray& match, bool like)
    {
        sqlite3_stmt* statement = like ? m_like : m_match;
        std::vector<qint64> ids;
        sqlite3_bind_text(statement, 1, match.constData(), int(match.size()), SQLITE_STATIC);
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            ids.push_back(sqlite3_column_int64(statement, 0));
        if (rc != SQLITE_DONE)
            fail(QStringLiteral("baseline query: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
        sqlite3_reset(statement);
        return qsizetype(ids.size());
    }

    // Rows of `SELECT rowid FROM bare WHERE <condition>` with the texts bound as ?1, ?2.
    qsizetype count(const char* condition, const QByteArray& first, const QByteArray& second)
    {
        const QByteArray sql = QByteArray("SELECT rowid FROM bare WHERE ") + condition + " ORDER BY rowid";
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &statement, nullptr) != SQLITE_OK)
            fail(QStringLiteral("baseline: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
        sqlite3_bind_text(statement, 1, first.constData(), int(first.size()), SQLITE_STATIC);
        sqlite3_bind_text(statement, 2, second.constData(), int(second.size()), SQLITE_STATIC);
        qsizetype rows = 0;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            ++rows;
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE)
            fail(QStringLiteral("baseline query: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
        return rows;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_match = nullptr;
    sqlite3_stmt* m_like = nullptr;
};

qsizetype ourQuery(TextIndex& index, const QString& query)
{
    auto search = index.createSearch(query);
    if (!search)
        fail(search.error().debugDescription());
    qsizetype count = 0;
    while (true) {
        auto batch = (*search)->findMatches(1024);
        if (!batch)
            fail(batch.error().debugDescription());
        count += batch->documentURLs.size();
        if (!batch->more)
            break;
    }
    return count;
}

struct QueryKind
{
    const char* name;
    std::vector<QString> ours;
    std::vector<QByteArray> bare;
    bool like = false; // the baseline runs LIKE patterns instead of MATCH expressions
};

std::vector<QueryKind> makeQueries(const std::vector<std::string>& vocabulary)
{
    auto quoted = [](const std::string& word) { return QByteArray("\"") + QByteArray::fromStdString(word) + "\""; };
    std::vector<QueryKind> kinds(5);
    kinds[0].name = "rare";
    kinds[1].name = "common";
    kinds[2].name = "twowords";
    kinds[3].name = "fragment";
    // Two letters scan every document on both sides: fewer of them.
    kinds[4].name = "twoletters";
    kinds[4].like = true;
    for (int i = 0; i < QueriesPerKind / 10; ++i) {
        const std::string pair = vocabulary[size_t(2000 + i)].substr(1, 2);
        kinds[4].ours.push_back(QString::fromStdString(pair));
        kinds[4].bare.push_back(QByteArray::fromStdString("%" + pair + "%"));
    }
    for (int i = 0; i < QueriesPerKind; ++i) {
        const std::string& rare = vocabulary[size_t(15000 + i)];
        kinds[0].ours.push_back(QString::fromStdString(rare));
        kinds[0].bare.push_back(quoted(rare));
        const std::string& common = vocabulary[size_t(i)];
        kinds[1].ours.push_back(QString::fromStdString(common));
        kinds[1].bare.push_back(quoted(common));
        const std::string& first = vocabulary[size_t(30 + i)];
        const std::string& second = vocabulary[size_t(200 + 3 * i)];
        kinds[2].ours.push_back(QString::fromStdString(first + " " + second));
        kinds[2].bare.push_back(quoted(first) + " AND " + quoted(second));
        // The first three characters (not bytes) of a word of middling frequency.
        const QString fragment = QString::fromStdString(vocabulary[size_t(500 + i)]).left(3);
        kinds[3].ours.push_back(fragment);
        kinds[3].bare.push_back(quoted(fragment.toStdString()));
    }
    return kinds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Median and worst of our queries and of the baseline's, and the ratio of the totals.
void printLatencies(const char* name, const char* kind, const std::vector<double>& ours,
                    const std::vector<double>& theirs)
{
    double ourTotal = 0;
    double bareTotal = 0;
    for (double t : ours)
        ourTotal += t;
    for (double t : theirs)
        bareTotal += t;
    std::printf("%s.query.%s.median %.3f ms\n", name, kind, median(ours));
    std::printf("%s.query.%s.worst %.3f ms\n", name, kind, *std::max_element(ours.begin(), ours.end()));
    std::printf("%s.query.%s.baseline.median %.3f ms\n", name, kind, median(theirs));
    std::printf("%s.query.%s.baseline.worst %.3f ms\n", name, kind, *std::max_element(theirs.begin(), theirs.end()));
    std::printf("%s.query.%s.slowdown %.2f\n", name, kind, ourTotal / bareTotal);
    std::fflush(stdout);
}

// Two letters of a word of the vocabulary, as someone types them.
std::string pairOf(const std::vector<std::string>& vocabulary, int i)
{
    const QString word = QString::fromStdString(vocabulary[size_t(2000 + i)]);
    return word.mid(1, 2).toStdString();
}

// The worst cases of search as you type: a rare word and two letters
// ("Kanji de"), two letters without two others ("de NOT lo"), and two
// letters alone, timed to the first batch of matches and to the last.
void runTyping(const char* name, TextIndex& index, Bare& bare, const std::vector<std::string>& vocabulary)
{
    constexpr int Queries = 10;
    QElapsedTimer timer;
    struct Shape
    {
        const char* kind;
        const char* condition; // of the baseline
    };
    for (const Shape& shape : {Shape{"rareandtwoletters", "bare MATCH ?1 AND body LIKE ?2"},
                               Shape{"twolettersnottwoletters", "body LIKE ?1 AND body NOT LIKE ?2"}}) {
        const bool rare = std::strcmp(shape.kind, "rareandtwoletters") == 0;
        std::vector<double> ours;
        std::vector<double> theirs;
        qint64 matches = 0;
        for (int q = 0; q < Queries; ++q) {
            const std::string first = rare ? vocabulary[size_t(15000 + q)] : pairOf(vocabulary, q);
            const std::string second = pairOf(vocabulary, rare ? q : q + Queries);
            const QString query = QString::fromStdString(first + (rare ? " " : " NOT ") + second);
            timer.start();
            const qsizetype ourCount = ourQuery(index, query);
            ours.push_back(double(timer.nsecsElapsed()) / 1e6);
            const QByteArray bareFirst =
                rare ? QByteArray::fromStdString("\"" + first + "\"") : QByteArray::fromStdString("%" + first + "%");
            timer.start();
            const qsizetype bareCount =
                bare.count(shape.condition, bareFirst, QByteArray::fromStdString("%" + second + "%"));
            theirs.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (ourCount != bareCount)
                fail(QStringLiteral("%1: \"%2\" finds %3 documents, the baseline %4")
                         .arg(QLatin1String(shape.kind), query)
                         .arg(ourCount)
                         .arg(bareCount));
            matches += ourCount;
        }
        std::printf("%s.query.%s.matches %.0f documents\n", name, shape.kind, double(matches) / Queries);
        printLatencies(name, shape.kind, ours, theirs);
    }

    std::vector<double> first;
    std::vector<double> last;
    for (int q = 0; q < Queries; ++q) {
        timer.start();
        auto search = index.createSearch(QString::fromStdString(pairOf(vocabulary, q)));
        if (!search)
            fail(search.error().debugDescription());
        bool firstSeen = false;
        while (true) {
            auto batch = (*search)->findMatches(1024);
            if (!batch)
                fail(batch.error().debugDescription());
            if (!firstSeen && !batch->documentIDs.isEmpty()) {
                first.push_back(double(timer.nsecsElapsed()) / 1e6);
                firstSeen = true;
            }
            if (!batch->more)
                break;
        }
        last.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("%s.query.twoletters.firstbatch.median %.3f ms\n", name, median(first));
    std::printf("%s.query.twoletters.firstbatch.worst %.3f ms\n", name, *std::max_element(first.begin(), first.end()));
    std::printf("%s.query.twoletters.end.median %.3f ms\n", name, median(last));
    std::fflush(stdout);
}

// Our queries of every kind, the median of each, without the baseline.
std::vector<double> ourMedians(TextIndex& index, const std::vector<QueryKind>& kinds)
{
    std::vector<double> medians;
    QElapsedTimer timer;
    for (const QueryKind& kind : kinds) {
        std::vector<double> times;
        for (const QString& query : kind.ours) {
            timer.start();
            ourQuery(index, query);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        medians.push_back(median(times));
    }
    return medians;
}

// Ordinary changes, each flushed on its own as the content index's worker
// does after a save, then the queries; then the bounded merge steps the
// worker takes when idle, then the queries again.
void runChanges(const char* name, TextIndex& index, int documents, int size, quint64 seed,
                const std::vector<std::string>& vocabulary, const Zipf& zipf)
{
    const std::vector<QueryKind> kinds = makeQueries(vocabulary);
    const std::vector<double> before = ourMedians(index, kinds);
    int round = 0;
    for (int changes : {100, 1000}) {
        ++round;
        for (int c = 0; c < changes; ++c) {
            const int number = (c * 7919 + round * 104729) % documents;
            const QString url =
                QStringLiteral("x-coredata://6C1B2F0E-5D7A-4E55-9D3B-8E1A4C2B7F10/BlobStringRep/p%1").arg(number + 1);
            const QString text =
                QString::fromUtf8(makeText(vocabulary, zipf, seed + 17 * quint64(round), number, size));
            if (auto added = index.addDocumentWithText(url, text); !added)
                fail(added.error().debugDescription());
            if (auto flushed = index.flush(); !flushed)
                fail(flushed.error().debugDescription());
        }
        const std::vector<double> changed = ourMedians(index, kinds);
        QElapsedTimer timer;
        std::vector<double> steps;
        while (true) {
            timer.start();
            auto more = index.mergeStep();
            steps.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (!more)
                fail(more.error().debugDescription());
            if (!*more)
                break;
        }
        double total = 0;
        for (double t : steps)
            total += t;
        const std::vector<double> merged = ourMedians(index, kinds);
        for (size_t k = 0; k < kinds.size(); ++k) {
            std::printf("%s.changes%d.query.%s.median.before %.3f ms\n", name, changes, kinds[k].name, before[k]);
            std::printf("%s.changes%d.query.%s.median.changed %.3f ms\n", name, changes, kinds[k].name, changed[k]);
            std::printf("%s.changes%d.query.%s.median.merged %.3f ms\n", name, changes, kinds[k].name, merged[k]);
        }
        std::printf("%s.changes%d.merge.steps %zu\n", name, changes, steps.size());
        std::printf("%s.changes%d.merge.step.worst %.3f ms\n", name, changes,
                    *std::max_element(steps.begin(), steps.end()));
        std::printf("%s.changes%d.merge.total %.1f ms\n", name, changes, total);
        std::fflush(stdout);
    }
}

void runCollection(const char* name, int documents, int size, quint64 seed, const std::vector<std::string>& vocabulary,
                   const Zipf& zipf, const QDir& folder, bool withChanges)
{
    const QString ourPath = folder.filePath(QStringLiteral("%1.skindex").arg(QLatin1String(name)));
    const QString barePath = folder.filePath(QStringLiteral("%1.bare").arg(QLatin1String(name)));

    auto created = TextIndex::create(ourPath);
    if (!created)
        fail(created.error().debugDescription());
    std::unique_ptr<TextIndex> index = std::move(*created);
    auto bareIndex = std::make_unique<Bare>(barePath, true);
    Bare& bare = *bareIndex;

    qint64 bytes = 0;
    qint64 ourNanoseconds = 0;
    qint64 bareNanoseconds = 0;
    QElapsedTimer timer;
    for (int i = 0; i < documents; ++i) {
        const QByteArray utf8 = makeText(vocabulary, zipf, seed, i, size);
        const QString text = QString::fromUtf8(utf8);
        const QString url =
            QStringLiteral("x-coredata://6C1B2F0E-5D7A-4E55-9D3B-8E1A4C2B7F10/BlobStringRep/p%1").arg(i + 1);
        bytes += utf8.size();
        timer.start();
        if (auto added = index->addDocumentWithText(url, text); !added)
            fail(added.error().debugDescription());
        ourNanoseconds += timer.nsecsElapsed();
        timer.start();
        bare.add(i + 1, utf8);
        bareNanoseconds += timer.nsecsElapsed();
    }
    // Both end as a rebuild does: committed, their segments merged into one,
    // which is part of what indexing costs.
    timer.start();
    if (auto optimized = index->optimize(); !optimized)
        fail(optimized.error().debugDescription());
    ourNanoseconds += timer.nsecsElapsed();
    timer.start();
    bare.commit();
    bare.exec("INSERT INTO bare (bare) VALUES ('optimize')");
    bareNanoseconds += timer.nsecsElapsed();

    std::printf("%s.text %.1f MB\n", name, megabytes(bytes));
    std::printf("%s.index.throughput %.1f MB/s\n", name, megabytes(bytes) / (double(ourNanoseconds) / 1e9));
    std::printf("%s.index.baseline.throughput %.1f MB/s\n", name, megabytes(bytes) / (double(bareNanoseconds) / 1e9));
    std::printf("%s.index.slowdown %.2f\n", name, double(ourNanoseconds) / double(bareNanoseconds));
    // Sizes once closed, when the write-ahead logs are folded in; queries on
    // freshly opened files.
    if (auto closed = index->close(); !closed)
        fail(closed.error().debugDescription());
    index.reset();
    bareIndex.reset();
    std::printf("%s.index.size %.1f MB\n", name, megabytes(fileSize(ourPath)));
    std::printf("%s.index.baseline.size %.1f MB\n", name, megabytes(fileSize(barePath)));
    std::fflush(stdout);
    auto reopened = TextIndex::open(ourPath);
    if (!reopened)
        fail(reopened.error().debugDescription());
    index = std::move(*reopened);
    Bare queried(barePath, false);

    for (const QueryKind& kind : makeQueries(vocabulary)) {
        std::vector<double> ours;
        std::vector<double> theirs;
        qint64 matches = 0;
        // Ours and the baseline alternate, so that the machine's load falls on both alike.
        const int queries = int(kind.ours.size());
        for (int q = 0; q < queries; ++q) {
            timer.start();
            const qsizetype ourCount = ourQuery(*index, kind.ours[size_t(q)]);
            ours.push_back(double(timer.nsecsElapsed()) / 1e6);
            timer.start();
            const qsizetype bareCount = queried.query(kind.bare[size_t(q)], kind.like);
            theirs.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (ourCount != bareCount)
                fail(QStringLiteral("%1: \"%2\" finds %3 documents, the baseline %4")
                         .arg(QLatin1String(kind.name), kind.ours[size_t(q)])
                         .arg(ourCount)
                         .arg(bareCount));
            matches += ourCount;
        }
        std::printf("%s.query.%s.queries %d\n", name, kind.name, queries);
        std::printf("%s.query.%s.matches %.0f documents\n", name, kind.name, double(matches) / queries);
        printLatencies(name, kind.name, ours, theirs);
    }
    runTyping(name, *index, queried, vocabulary);
    if (withChanges)
        runChanges(name, *index, documents, size, seed, vocabulary, zipf);
}

void runManaged(const char* name, int documents, int size, quint64 seed, const std::vector<std::string>& vocabulary,
                const Zipf& zipf, const QDir& folder, const QString& barePath)
{
    using namespace objectstore;
    auto model = ManagedObjectModel::load(QStringLiteral(VARNOTH_SOURCE_DIR "/resources/model/VarnothData.json"));
    if (!model)
        fail(model.error().debugDescription());
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(*model);
    if (auto added = coordinator->addSQLiteStore(folder.filePath(QStringLiteral("%1.sqlite").arg(QLatin1String(name))));
        !added)
        fail(added.error().debugDescription());
    {
        ManagedObjectContext context(coordinator);
        for (int i = 0; i < documents; ++i) {
            ObjectRef record = context.insertNewObject(QStringLiteral("BlobStringRep"));
            record->setValue(u"string", QString::fromUtf8(makeText(vocabulary, zipf, seed, i, size)));
            if ((i + 1) % 1000 == 0 || i + 1 == documents) {
                if (auto saved = context.save(); !saved)
                    fail(saved.error().debugDescription());
                context.reset();
            }
        }
    }
    qint64 bytes = 0;
    for (int i = 0; i < documents; ++i)
        bytes += makeText(vocabulary, zipf, seed, i, size).size();

    auto index = std::make_shared<OGManagedSearchIndex>();
    index->setPersistentStoreCoordinator(coordinator);
    index->setFileURL(
        QUrl::fromLocalFile(folder.filePath(QStringLiteral("%1-ContentIndex.skindex").arg(QLatin1String(name)))));
    index->setIndexingPolicy(std::make_shared<OGBlobStringRepIndexingPolicy>((*model)->entity(u"BlobStringRep")));
    // A new index rebuilt at once, on this thread: the whole library through the index's own path.
    QElapsedTimer timer;
    timer.start();
    if (auto opened = index->openWithOptions({{OGManagedSearchIndex::AutomaticallyRebuildIndexOption, true}}); !opened)
        fail(opened.error().debugDescription());
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("%s.rebuild.throughput %.1f MB/s\n", name, megabytes(bytes) / seconds);
    std::printf("%s.rebuild.documents.per.second %.0f\n", name, documents / seconds);
    std::fflush(stdout);

    Bare bare(barePath, false);
    for (const QueryKind& kind : makeQueries(vocabulary)) {
        std::vector<double> ours;
        std::vector<double> theirs;
        const int queries = int(kind.ours.size());
        for (int q = 0; q < queries; ++q) {
            const auto query = OGSearchIndexQuery::queryWithQueryString(kind.ours[size_t(q)]);
            timer.start();
            auto found = index->executeQuery(*query);
            ours.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (!found)
                fail(found.error().debugDescription());
            timer.start();
            const qsizetype bareCount = bare.query(kind.bare[size_t(q)], kind.like);
            theirs.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (found->size() != bareCount)
                fail(QStringLiteral("managed %1: \"%2\" finds %3 objects, the baseline %4")
                         .arg(QLatin1String(kind.name), kind.ours[size_t(q)])
                         .arg(found->size())
                         .arg(bareCount));
        }
        printLatencies(name, kind.name, ours, theirs);
    }

    // Two letters through the query path of the search field: batches every
    // 50 ms, timed to the first and to the end.
    std::vector<double> first;
    std::vector<double> last;
    for (int q = 0; q < 10; ++q) {
        const auto query = OGSearchIndexQuery::queryWithQueryString(QString::fromStdString(pairOf(vocabulary, q)));
        std::optional<double> firstBatch;
        timer.start();
        auto done = index->executeQuery(
            *query,
            [&](const QSet<objectstore::ManagedObjectID>&) {
                if (!firstBatch)
                    firstBatch = double(timer.nsecsElapsed()) / 1e6;
            },
            {}, std::chrono::milliseconds(50));
        if (!done)
            fail(done.error().debugDescription());
        last.push_back(double(timer.nsecsElapsed()) / 1e6);
        first.push_back(firstBatch.value_or(last.back()));
    }
    std::printf("%s.query.twoletters.firstbatch.median %.3f ms\n", name, median(first));
    std::printf("%s.query.twoletters.firstbatch.worst %.3f ms\n", name, *std::max_element(first.begin(), first.end()));
    std::printf("%s.query.twoletters.end.median %.3f ms\n", name, median(last));
    std::fflush(stdout);
    if (auto closed = index->close(); !closed)
        fail(closed.error().debugDescription());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // A smaller run for trying things out: bench_search <scale percent>.
    const int percent = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 100) : 100;
    QTemporaryDir scratch;
    if (!scratch.isValid())
        fail(QStringLiteral("no scratch folder"));
    const QDir folder(scratch.path());
    const std::vector<std::string> vocabulary = makeVocabulary();
    const Zipf zipf(VocabularySize);
    // Only the notes, their queries, search-as-you-type cases and changes: bench_search <percent> notes.
    const bool notesOnly = argc > 2 && std::strcmp(argv[2], "notes") == 0;
    runCollection("notes", 100000 * percent / 100, 2048, 1, vocabulary, zipf, folder, true);
    if (notesOnly)
        return 0;
    // The same notes, in a library, through the content index's own paths.
    runManaged("managed", 100000 * percent / 100, 2048, 1, vocabulary, zipf, folder,
               folder.filePath(QStringLiteral("notes.bare")));
    runCollection("long", 5000 * percent / 100, 35 * 1024, 2, vocabulary, zipf, folder, false);
    return 0;
}
