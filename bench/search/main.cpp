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
// Then the notes go into a library as text records, the library's content
// index is rebuilt from them through its own path (fetch, text, document),
// and the same queries run through the index's query path, which also
// flushes and turns every matching document back into an object ID, against
// the same bare table.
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

void runCollection(const char* name, int documents, int size, quint64 seed, const std::vector<std::string>& vocabulary,
                   const Zipf& zipf, const QDir& folder)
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
    runCollection("notes", 100000 * percent / 100, 2048, 1, vocabulary, zipf, folder);
    // The same notes, in a library, through the content index's own paths.
    runManaged("managed", 100000 * percent / 100, 2048, 1, vocabulary, zipf, folder,
               folder.filePath(QStringLiteral("notes.bare")));
    runCollection("long", 5000 * percent / 100, 35 * 1024, 2, vocabulary, zipf, folder);
    return 0;
}
