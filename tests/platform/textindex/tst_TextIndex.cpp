// The text index on real SQLite files: query syntax and matching, folding,
// replacement and removal, persistence, snapshots and batches, cancellation
// from another thread, and files that are damaged or not ours.
#include "platform/core/OGException.h"
#include "platform/textindex/TextFolding.h"
#include "platform/textindex/TextIndex.h"
#include "platform/textindex/TextIndexError.h"
#include "platform/textindex/TextIndexQuery.h"
#include "platform/textindex/TextIndexSearch.h"
#include "platform/textindex/TextIndexTermTable.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/FileSizeLimit.h"
#include "support/TestPrograms.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <sqlite3.h>
#include <thread>

namespace {

// The expected lists of the query table were worked out from these ten texts, so changing a text
// means checking each row again. Other tests count on them too: the letter "e" occurs in six of
// the documents once they are folded. The texts differ on purpose in case, accents, script, letter
// width and white space.
const QList<std::pair<QString, QString>> Corpus = {
    {QStringLiteral("x-doc://video"), QStringLiteral("Die neue Videokamera liegt im Regal.")},
    {QStringLiteral("x-doc://kamera"), QStringLiteral("Eine rote Kamera und ein blaues Haus.")},
    {QStringLiteral("x-doc://haus"), QStringLiteral("Das HAUS am See, Straße 4")},
    {QStringLiteral("x-doc://cafe"), QStringLiteral("Café crème at the corner")},
    {QStringLiteral("x-doc://tokyo"), QStringLiteral("東京のカメラ店で写真を撮った")},
    {QStringLiteral("x-doc://beijing"), QStringLiteral("我在北京大学学习中文")},
    {QStringLiteral("x-doc://school"), QStringLiteral("がっこうへいく")},
    {QStringLiteral("x-doc://short"), QStringLiteral("xy ab OR cd")},
    {QStringLiteral("x-doc://quote"), QStringLiteral("He said \"hello\" to   the\n\tworld")},
    {QStringLiteral("x-doc://wide"), QStringLiteral("ＦＵＬＬＷＩＤＴＨ text")},
};

// Cuts the fixed prefix off by its length, without checking that it is there, and sorts the rest.
// Matches arrive in order of document ID, while the expected lists are alphabetical.
QStringList names(const QStringList& urls)
{
    QStringList result;
    for (const QString& url : urls)
        result << url.mid(QStringLiteral("x-doc://").size());
    result.sort();
    return result;
}

// Every match of a search, in one go.
std::expected<QStringList, Error> allMatches(TextIndex& index, const QString& query, quint32 options = 0)
{
    // A query that does not compile fails here, before a match is asked for; the caller gets that
    // error in the same way as one from a later batch.
    auto search = index.createSearch(query, options);
    if (!search)
        return std::unexpected(search.error());
    QStringList urls;
    // The flag "more" ends the loop, not the size of a batch: 2500 matches take at least three
    // rounds of up to 1024. An error part-way drops what was gathered so far, so a caller cannot
    // mistake half an answer for a whole one.
    while (true) {
        auto batch = (*search)->findMatches(1024);
        if (!batch)
            return std::unexpected(batch.error());
        urls << batch->documentURLs;
        if (!batch->more)
            break;
    }
    return urls;
}

// Makes a new index at a path where no file may exist yet; create() refuses an occupied path. A
// failure ends the whole program through qFatal, since a caller would otherwise go on with a null
// pointer.
std::unique_ptr<TextIndex> makeIndex(const QString& path, const TextIndexAnalysis& analysis = {})
{
    auto index = TextIndex::create(path, analysis);
    if (!index)
        qFatal("create failed: %s", qPrintable(index.error().debugDescription()));
    return std::move(*index);
}

// Fills the index and flushes it, since searches see flushed changes only. A failed QVERIFY in a
// helper normally leaves just the helper, so the calling test goes on and its own checks fail as
// well.
void addAll(TextIndex& index)
{
    for (const auto& [url, text] : Corpus)
        QVERIFY(index.addDocumentWithText(url, text).value());
    QVERIFY_OK(index.flush());
}

// The error of a failed result for a failure message; QVERIFY2 builds its
// message even when the check passes.
template <typename T> QByteArray describe(const std::expected<T, Error>& result)
{
    // error() may not be called on a result that holds a value, so success gives an empty message.
    return result ? QByteArray() : result.error().debugDescription().toUtf8();
}

QString filler(int i)
{
    // About 2 KB of text per document, with the words "alpha" and "beta" everywhere.
    QString text;
    // Adds whole sentences until 2000 characters are reached: for i = 5 one sentence has 32
    // characters, so 63 of them make 2016. The number after "gamma" repeats every 97 documents,
    // which makes it a rarer word than the others.
    while (text.size() < 2000)
        text += QStringLiteral("alpha beta gamma%1 delta epsilon ").arg(i % 97);
    return text;
}

// The answer of a query by its definition: each term (word or phrase) is
// looked for in every document's folded text, and the operators combine
// the sets. No index, no ordering, no ranges.
QSet<QString> naiveMatches(const TextIndexQueryNode& node, const std::map<QString, QString>& foldedTexts)
{
    // The search is a plain, case-sensitive substring test, so the query's text and the documents
    // must have been folded with the same settings before they come here.
    QSet<QString> result;
    switch (node.kind) {
    case TextIndexQueryNode::Text:
        for (const auto& [url, text] : foldedTexts) {
            if (text.contains(node.text))
                result.insert(url);
        }
        break;
    case TextIndexQueryNode::And:
        // Starts from the first child's set, because intersecting with an empty set would stay
        // empty. The node must have at least one child.
        result = naiveMatches(node.children.front(), foldedTexts);
        for (size_t i = 1; i < node.children.size(); ++i)
            result.intersect(naiveMatches(node.children[i], foldedTexts));
        break;
    case TextIndexQueryNode::Or:
        for (const TextIndexQueryNode& child : node.children)
            result.unite(naiveMatches(child, foldedTexts));
        break;
    case TextIndexQueryNode::Not: {
        // A negation is taken against the documents in the map, so removed documents must have
        // been erased from it. Just the first child counts.
        for (const auto& entry : foldedTexts)
            result.insert(entry.first);
        result.subtract(naiveMatches(node.children.front(), foldedTexts));
        break;
    }
    }
    return result;
}

// Short, much-repeated syllables, so that two letters occur in most
// documents, and a few rare words.
QString corpusText(std::mt19937& random, int number)
{
    // Two of these change length when folded or capitalised: "ße" becomes "sse" in the folded
    // text, which is what the query "ss" looks for. "ü" and "é" lose their accents and add to the
    // plain letters "u" and "e".
    static const QStringList syllables = {QStringLiteral("de"), QStringLiteral("lo"), QStringLiteral("ka"),
                                          QStringLiteral("mi"), QStringLiteral("st"), QStringLiteral("ra"),
                                          QStringLiteral("ße"), QStringLiteral("ü"),  QStringLiteral("n"),
                                          QStringLiteral("o"),  QStringLiteral("ab"), QStringLiteral("é")};
    QStringList words;
    // Between 3 and 12 words of 1 to 3 syllables each. The numbers are taken by remainder straight
    // from the generator, whose sequence the C++ standard fixes, so a seed gives the same texts on
    // each platform. Adding or removing one draw changes the texts that follow.
    const int count = 3 + int(random() % 10);
    for (int w = 0; w < count; ++w) {
        QString word;
        const int parts = 1 + int(random() % 3);
        for (int p = 0; p < parts; ++p)
            word += syllables[int(random() % syllables.size())];
        // Punctuation and capitals are strewn in so that the index must fold case and still find
        // terms such as "lo." and "," by their exact characters.
        if (random() % 9 == 0)
            word += random() % 2 ? QStringLiteral(".") : QStringLiteral(",");
        if (random() % 11 == 0)
            word = word.toUpper();
        words << word;
    }
    // Rare words, the "Kanji" of the case this is for.
    if (number % 397 == 5)
        words.insert(int(random() % words.size()), QStringLiteral("Kanji"));
    // Nine of the numbers 0 to 8999 get this pair, which is appended as one string. It makes
    // "kanji" match as part of a longer word and gives the phrase "kanjide lo" something to find.
    if (number % 1013 == 7)
        words << QStringLiteral("kanjide lo");
    // About one text in five has double spaces, which folding collapses, so a phrase such as "de
    // lo" must match across them as well.
    return words.join(random() % 5 == 0 ? QStringLiteral("  ") : QStringLiteral(" "));
}

// No expected answers stand beside these queries: naiveMatches() works them out from the texts, so
// a query can be added freely. The list mixes terms shorter than a trigram with longer ones, rare
// words with common ones in both orders, and negations at the front, in the middle and nested.
const QStringList EvaluationQueries = {
    QStringLiteral("kanji de"),
    QStringLiteral("de kanji"),
    QStringLiteral("de NOT lo"),
    QStringLiteral("NOT lo de"),
    QStringLiteral("de"),
    QStringLiteral("d"),
    QStringLiteral("ü"),
    QStringLiteral("ss"),
    QStringLiteral("kanji"),
    QStringLiteral("kan"),
    QStringLiteral("kanjid"),
    QStringLiteral("dekade"),
    QStringLiteral("de lo"),
    QStringLiteral("de lo mi ka"),
    QStringLiteral("de OR lo"),
    QStringLiteral("(de OR kanji) NOT lo"),
    QStringLiteral("NOT de"),
    QStringLiteral("NOT (de lo)"),
    QStringLiteral("kanji NOT de"),
    QStringLiteral("kanji NOT (de OR mi)"),
    QStringLiteral("(de NOT lo) OR kanji"),
    QStringLiteral("ab NOT (de OR lo OR ka)"),
    QStringLiteral("\"de lo\""),
    QStringLiteral("\"kanji de\""),
    QStringLiteral("\"kanjide lo\""),
    QStringLiteral("\"lo.\" de"),
    QStringLiteral("*de* *lo* "),
    QStringLiteral("de."),
    QStringLiteral(","),
    QStringLiteral("mira | kalo de"),
    QStringLiteral("kalo NOT NOT de"),
    QStringLiteral("destra OR (lomi AND NOT ra)"),
    QStringLiteral("e"),
};

} // namespace

// What happens to the path between openAhead() and open().
enum class MeanwhileAhead { Nothing, OtherFileMovedIn, RemovedAndMadeAnew, ClosedAhead, NoIndexThere, NotAnIndex };

// Each test works on real files in a directory of its own. A search gets its answer from the last
// flush, which is why nearly every test adds documents, flushes and then searches. Some open the
// file again to see what a new session reads from it, and some change it behind the index's back,
// through the sqlite3 tool or with raw bytes, to see what is noticed.
class tst_TextIndex : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void queries_data();
    void queries();
    void invalidQueries_data();
    void invalidQueries();
    void folding_data();
    void folding();
    void removingDiacritics_data();
    void removingDiacritics();
    void accentsKeptWhenAsked();

    void replaceAndRemove();
    void persistenceAcrossReopen();
    void vocabularyFollowsDocuments();
    void documentWithLostWordsIsRetired_data();
    void documentWithLostWordsIsRetired();
    void threeCharactersAgainstTexts();
    void trigramsOfManyDocuments();
    void termTableAgainstMap();
    void unflushedChangesInvisible();
    void refusedWriteLosesOnlyPendingChanges();
    void batchesOfMoreThan1024();
    void timeLimitedBatches();
    void urlsStayRightAfterChanges();
    void manyQueryShapes();
    void evaluationAgainstNaive();
    void batchesAreTheWholeAnswer();
    void searchOutlivesIndex();
    void documentProperties();
    void readOnly();
    void indexOpenedAheadServesOnlyItsFile_data();
    void indexOpenedAheadServesOnlyItsFile();
    void closedIndexIsProgrammingError();
    void fileReadableBySqliteTool();

    void cancelFromAnotherThread();
    void searchesBesideWriter();

    void unusableFiles_data();
    void unusableFiles();
    void damagedPages();
    void verifyFindsIndexOutOfStep();

private:
    // Owned through a pointer so that init() can replace it; QTemporaryDir deletes its directory
    // when it is destroyed. The indexes are local to the tests and are gone by then.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& name = QStringLiteral("ContentIndex.skindex")) const { return m_dir->filePath(name); }
};

// Qt Test calls this before each test function and again before each row of its data, so a path
// from path() names no file when a test begins.
void tst_TextIndex::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_TextIndex::queries_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<quint32>("options");
    QTest::addColumn<QStringList>("expected");
    const quint32 none = 0;
    const quint32 spaceOr = TextIndexQuery::SpaceMeansOR;
    // Sorts the names as names() does, so a row may list its documents in whatever order reads
    // best. The texts are read as UTF-8.
    auto list = [](std::initializer_list<const char*> items) {
        QStringList result;
        for (const char* item : items)
            result << QString::fromUtf8(item);
        result.sort();
        return result;
    };

    // "Videokamera" contains the word, so the document counts as a match: terms are looked for
    // inside words, not as whole words.
    QTest::newRow("part of a longer word") << "kamera" << none << list({"kamera", "video"});
    QTest::newRow("capitals in the query") << "KAMERA" << none << list({"kamera", "video"});
    QTest::newRow("capitals in the text") << "haus" << none << list({"haus", "kamera"});
    QTest::newRow("two words mean both") << "kamera rote" << none << list({"kamera"});
    QTest::newRow("explicit AND") << "kamera AND regal" << none << list({"video"});
    QTest::newRow("ampersand") << "kamera & regal" << none << list({"video"});
    QTest::newRow("OR") << "regal OR see" << none << list({"haus", "video"});
    QTest::newRow("bar") << "regal | see" << none << list({"haus", "video"});
    QTest::newRow("documents far apart") << "regal OR world" << none << list({"quote", "video"});
    QTest::newRow("NOT") << "kamera NOT video" << none << list({"kamera"});
    QTest::newRow("exclamation mark") << "kamera !video" << none << list({"kamera"});
    // The letter is looked for in the folded text, so this leaves the documents without an "a" in
    // them; "said" rules out the quote and "ab" the short one.
    QTest::newRow("NOT alone") << "NOT a" << none << list({"tokyo", "beijing", "school", "wide"});
    QTest::newRow("parentheses") << "(regal OR see) NOT video" << none << list({"haus"});
    QTest::newRow("AND binds tighter than OR") << "regal OR see AND kamera" << none << list({"video"});
    QTest::newRow("phrase") << "\"rote kamera\"" << none << list({"kamera"});
    QTest::newRow("phrase not in that order") << "\"kamera rote\"" << none << list({});
    QTest::newRow("phrase cutting words") << "\"ote kam\"" << none << list({"kamera"});
    // Inside quotation marks "or" is text, not an operator, and it matches the "OR" that stands
    // between "ab" and "cd" in the document.
    QTest::newRow("phrase of short words") << "\"ab or cd\"" << none << list({"short"});
    QTest::newRow("short words apart") << "\"ab cd\"" << none << list({});
    QTest::newRow("NOT phrase") << "NOT \"rote kamera\"" << none
                                << list({"video", "haus", "cafe", "tokyo", "beijing", "school", "short", "quote",
                                         "wide"});
    QTest::newRow("phrase OR word") << "\"rote kamera\" OR regal" << none << list({"kamera", "video"});
    QTest::newRow("phrase over collapsed white space") << "\"to the world\"" << none << list({"quote"});
    QTest::newRow("space means OR") << "regal see" << spaceOr << list({"haus", "video"});
    // An explicit operator binds tighter than the space: this reads as see OR (kamera AND regal),
    // which finds "haus" by its first half. Grouped the other way it would find "video" alone.
    QTest::newRow("space means OR, explicit AND") << "see kamera & regal" << spaceOr << list({"haus", "video"});
    QTest::newRow("wildcards on both sides") << "*kam*" << none << list({"kamera", "video"});
    QTest::newRow("one partial word") << "*ab* " << none << list({"short"});
    QTest::newRow("two partial words") << "*ab* *xy* " << none << list({"short"});
    QTest::newRow("two letters") << "ab" << none << list({"short"});
    // The folded query is "u", so it finds "neue", "und", "Haus" and the full-width "ＦＵＬＬ" alike.
    QTest::newRow("accented letter meets the plain one") << "ü" << none << list({"haus", "kamera", "video", "wide"});
    QTest::newRow("short term with a long one") << "ab cd" << none << list({"short"});
    QTest::newRow("short OR long") << "xy OR regal" << none << list({"short", "video"});
    // "rot" is found inside "rote", which removes the document "kamera" and leaves "video".
    QTest::newRow("long NOT short") << "kamera NOT rot" << none << list({"video"});
    QTest::newRow("long NOT two letters") << "the NOT ab" << none << list({"cafe", "quote"});
    QTest::newRow("two letters NOT long") << "ab NOT corner" << none << list({"short"});
    // Operators are recognised in capitals; "or" is a search term that also lies inside "corner"
    // and "world".
    QTest::newRow("operator words in lower case are words") << "or" << none << list({"short", "cafe", "quote"});
    QTest::newRow("sharp s and ss") << "STRASSE" << none << list({"haus"});
    QTest::newRow("sharp s in the query") << "straße" << none << list({"haus"});
    QTest::newRow("accent ignored") << "cafe creme" << none << list({"cafe"});
    QTest::newRow("accent in the query") << "CAFÉ" << none << list({"cafe"});
    QTest::newRow("Japanese two characters") << "東京" << none << list({"tokyo"});
    QTest::newRow("Japanese katakana word") << "カメラ" << none << list({"tokyo"});
    QTest::newRow("Chinese word") << "北京大学" << none << list({"beijing"});
    QTest::newRow("Chinese single character") << "学" << none << list({"beijing"});
    // The text begins with the voiced "が". Dropping its voicing mark like an accent would make
    // this different word match.
    QTest::newRow("voicing mark is not an accent") << "かっこう" << none << list({});
    QTest::newRow("voiced word") << "がっこう" << none << list({"school"});
    QTest::newRow("full-width letters") << "fullwidth" << none << list({"wide"});
    QTest::newRow("full-width query") << "ＷＩＤＴＨ" << none << list({"wide"});
    QTest::newRow("quote inside phrase is literal") << "\"said \"" << none << list({"quote"});
    // This row and the next two hold queries broken off while being typed. They are searched as
    // far as they go: an open quote or parenthesis is taken as closed at the end, and an operator
    // with nothing after it is ignored.
    QTest::newRow("unclosed phrase while typing") << "\"rote kam" << none << list({"kamera"});
    QTest::newRow("unclosed parenthesis while typing") << "(regal OR see" << none << list({"haus", "video"});
    QTest::newRow("trailing operator while typing") << "kamera AND" << none << list({"kamera", "video"});
    QTest::newRow("no match") << "zebra" << none << list({});
    // Punctuation is part of the text: "Haus." ends a sentence in "kamera", while in the document
    // "haus" the word is followed by a space.
    QTest::newRow("punctuation at the end of a word") << "haus." << none << list({"kamera"});
    QTest::newRow("punctuation at the start of a word") << ".4" << none << list({});
    QTest::newRow("punctuation alone") << "," << none << list({"haus"});
    QTest::newRow("word in quotation marks") << "hello" << none << list({"quote"});
    QTest::newRow("phrase with punctuation") << "\"see, strasse\"" << none << list({"haus"});
    // The text has a comma after "See", so the phrase without it does not match, although both
    // words stand next to each other.
    QTest::newRow("phrase without the punctuation") << "\"see strasse\"" << none << list({});
}

void tst_TextIndex::queries()
{
    QFETCH(QString, query);
    QFETCH(quint32, options);
    QFETCH(QStringList, expected);
    // Each row builds its own index, so no row depends on what another one left behind.
    auto index = makeIndex(path());
    addAll(*index);
    auto urls = allMatches(*index, query, options);
    QVERIFY2(urls.has_value(), describe(urls).constData());
    QCOMPARE(names(*urls), expected);
}

void tst_TextIndex::invalidQueries_data()
{
    // These differ from the unfinished queries accepted above in that no sensible reading is left:
    // there is no term at all, an operator lacks its left side, or a parenthesis closes that was
    // not opened.
    QTest::addColumn<QString>("query");
    QTest::newRow("empty") << "";
    QTest::newRow("white space") << "   \t";
    // Wildcards at the ends of a term are dropped, and here nothing remains to look for.
    QTest::newRow("only a wildcard") << "***";
    QTest::newRow("empty phrase") << "\"  \"";
    QTest::newRow("empty parentheses") << "()";
    QTest::newRow("NOT alone") << "NOT";
    QTest::newRow("operator first") << "AND kamera";
    QTest::newRow("two operators") << "kamera OR OR haus";
    QTest::newRow("stray closing parenthesis") << "kamera )";
}

void tst_TextIndex::invalidQueries()
{
    QFETCH(QString, query);
    auto index = makeIndex(path());
    // The index is empty, and still the query is refused when the search is created: the check
    // concerns the query's syntax alone.
    auto search = index->createSearch(query);
    QVERIFY(!search.has_value());
    QCOMPARE(search.error().domain(), TextIndexError::Domain);
    QCOMPARE(search.error().code(), qint64(TextIndexError::InvalidQuery));
    // The description must not be empty, for it is what can be shown to a user who typed the
    // query.
    QVERIFY(!search.error().localizedDescription().isEmpty());
}

void tst_TextIndex::folding_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("folded");
    QTest::newRow("ASCII") << "Hello WORLD"
                           << "hello world";
    QTest::newRow("white space runs") << "a \t\n\r b"
                                      << "a b";
    QTest::newRow("sharp s") << "Straße"
                             << "strasse";
    QTest::newRow("capital sharp s") << "STRAẞE"
                                     << "strasse";
    QTest::newRow("ligature") << "ﬁne"
                              << "fine";
    // Folding turns each capital sigma into the same small letter, also at the end of a word,
    // where Greek writes a different one; otherwise the same word in capitals and in small letters
    // would not meet.
    QTest::newRow("Greek final sigma") << "ΟΔΟΣ"
                                       << "οδοσ";
    QTest::newRow("accents") << "Crème Brûlée"
                             << "creme brulee";
    QTest::newRow("alternating scripts") << "ÄaÖoÜu xÉ"
                                         << "aaoouu xe";
    QTest::newRow("Russian sentence") << "Привет, МИР и Ёж"
                                      << "привет, мир и еж";
    // The accent has no letter before it to belong to; it is dropped and the space stays single.
    // The literal is split because "b" is a hexadecimal digit and would otherwise be read as part
    // of the escape before it.
    QTest::newRow("accent mark after a space") << QString::fromUtf8("a \xCC\x81"
                                                                    "b")
                                               << "a b";
    // One character may fold to several: five characters become nine here, so the length of the
    // input is no upper bound for the length of the result.
    QTest::newRow("expanding ligatures between ASCII") << "xﬃyﬄz"
                                                       << "xffiyfflz";
    QTest::newRow("decomposed accent") << QString::fromUtf8("Cafe\xCC\x81") << "cafe";
    QTest::newRow("full width") << "ＡＢＣ"
                                << "abc";
    QTest::newRow("no-break space") << QString::fromUtf8("a\xC2\xA0"
                                                         "b")
                                    << "a b";
    // Decomposed, a voiced kana is a base character with a combining mark, much like an accented
    // letter. The mark has to survive, because it makes a different syllable.
    QTest::newRow("Japanese voicing kept") << "ガッコウ"
                                           << "ガッコウ";
    QTest::newRow("Cyrillic") << "ЁЛКА"
                              << "елка";
}

void tst_TextIndex::folding()
{
    // The text and the UTF-8 form of folding are checked against the same expectation, so they
    // cannot drift apart. The second argument asks for accents to be removed.
    QFETCH(QString, input);
    QFETCH(QString, folded);
    QCOMPARE(TextFolding::fold(input, true), folded);
    QCOMPARE(QString::fromUtf8(TextFolding::foldToUtf8(input, true)), folded);
}

// Accents go by the folding's own rule; nothing else of the text changes.
void tst_TextIndex::removingDiacritics_data()
{
    // In contrast to fold(), capitals, the sharp s, wide letters and runs of white space must come
    // through as they were; the rows take one of these each.
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("stripped");
    QTest::newRow("ASCII kept as written") << "Hello WORLD"
                                           << "Hello WORLD";
    QTest::newRow("accents, case kept") << "Crème BRÛLÉE"
                                        << "Creme BRULEE";
    QTest::newRow("decomposed accent") << QString::fromUtf8("Cafe\xCC\x81") << "Cafe";
    QTest::newRow("sharp s is no accent") << "Straße"
                                          << "Straße";
    QTest::newRow("full width kept") << "ＡＢＣ"
                                     << "ＡＢＣ";
    QTest::newRow("white space kept") << "a  é\tb"
                                      << "a  e\tb";
    QTest::newRow("Japanese voicing kept") << "ガッコウ"
                                           << "ガッコウ";
    QTest::newRow("Cyrillic") << "Ёж"
                              << "Еж";
}

void tst_TextIndex::removingDiacritics()
{
    QFETCH(QString, input);
    QFETCH(QString, stripped);
    // Compares exact text, so a change of case or spacing fails a row as surely as an accent left
    // behind.
    QCOMPARE(TextFolding::removingDiacritics(input), stripped);
}

void tst_TextIndex::accentsKeptWhenAsked()
{
    TextIndexAnalysis analysis;
    analysis.foldDiacritics = false;
    {
        // The block destroys the index before the file is opened again, so the setting checked
        // below has been read from the file.
        auto index = makeIndex(path(), analysis);
        addAll(*index);
    }
    // The setting lives in the file: the reopened index searches the same way.
    auto index = TextIndex::open(path());
    QVERIFY_OK(index);
    QCOMPARE((*index)->analysis(), analysis);
    // The text keeps its accent, so the plain query finds nothing. Case is still folded, which
    // lets "CAFÉ" match, and the sharp s still becomes "ss", as it is not an accent.
    QCOMPARE(names(allMatches(**index, QStringLiteral("cafe")).value()), QStringList());
    QCOMPARE(names(allMatches(**index, QStringLiteral("CAFÉ")).value()), QStringList{QStringLiteral("cafe")});
    QCOMPARE(names(allMatches(**index, QStringLiteral("strasse")).value()), QStringList{QStringLiteral("haus")});
}

void tst_TextIndex::replaceAndRemove()
{
    auto index = makeIndex(path());
    const QString a = QStringLiteral("x-doc://a");
    const QString b = QStringLiteral("x-doc://b");
    QVERIFY(index->addDocumentWithText(a, QStringLiteral("old words here")).value());
    QVERIFY(index->addDocumentWithText(b, QStringLiteral("other text")).value());
    // IDs can be asked for before a flush, unlike matches. A document that exists has an ID above
    // 0; 0 stands for none, as the check after the removal shows.
    const qint64 idA = index->documentID(a).value();
    const qint64 idB = index->documentID(b).value();
    QVERIFY(idA > 0 && idB > idA);

    QVERIFY(index->addDocumentWithText(a, QStringLiteral("new content")).value());
    // Replacing a text keeps the document's ID, in contrast to removing it and adding it again
    // further down.
    QCOMPARE(index->documentID(a).value(), idA);
    // With false as the last argument an existing document is left as it is, and the result false
    // says that nothing was stored; the search for "never" confirms it.
    QVERIFY(!index->addDocumentWithText(a, QStringLiteral("never stored"), false).value());
    QVERIFY_OK(index->flush());
    QCOMPARE(index->documentCount().value(), 2);
    QCOMPARE(allMatches(*index, QStringLiteral("old")).value(), QStringList());
    QCOMPARE(allMatches(*index, QStringLiteral("never")).value(), QStringList());
    QCOMPARE(allMatches(*index, QStringLiteral("content")).value(), QStringList{a});

    QVERIFY(index->removeDocument(b).value());
    // Removing what is no longer there is not an error: the call succeeds and answers false.
    QVERIFY(!index->removeDocument(b).value());
    QVERIFY_OK(index->flush());
    QCOMPARE(index->documentCount().value(), 1);
    QCOMPARE(allMatches(*index, QStringLiteral("other")).value(), QStringList());
    // Two letters are fewer than a trigram, so this takes a different way than the longer terms.
    // "other text" contained them as well and must be gone from that way too.
    QCOMPARE(allMatches(*index, QStringLiteral("te")).value(), QStringList{a});
    QCOMPARE(index->documentID(b).value(), 0);

    // The removed ID was the highest; it still is not given out again.
    QVERIFY(index->addDocumentWithText(b, QStringLiteral("other text")).value());
    QVERIFY(index->documentID(b).value() > idB);
    // An ID without a document gives a null string in its place, so the answers line up with the
    // IDs asked for.
    QCOMPARE(index->documentURLsForDocumentIDs({idA, idB}).value(), (QStringList{a, QString()}));
}

// The words of all texts, as the sqlite3 tool reads them from the file.
QStringList sqliteColumn(const QString& path, const QString& sql)
{
    const ProcessResult sqlite = runProcess(QStringLiteral("sqlite3"), {path, sql});
    // The failure is returned as if it were a row, so the comparison in the calling test fails and
    // shows the tool's report. An empty list could pass for an empty table.
    if (!sqlite.ok())
        return {QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(sqlite.report())};
    // The tool ends each row with a line break, which would leave an empty part at the end. A row
    // with an empty value is dropped in the same way.
    return QString::fromUtf8(sqlite.out).split(u'\n', Qt::SkipEmptyParts);
}

QStringList storedWords(const QString& path)
{
    // SQLite compares text by its bytes unless told otherwise, so lists compared with this one
    // must be in byte order.
    return sqliteColumn(path, QStringLiteral("SELECT term FROM terms ORDER BY term"));
}

// The distinct runs of three characters of the words, sorted as SQLite sorts them (by bytes).
QStringList trigramsOf(const QStringList& words)
{
    // A set of UTF-8 byte arrays gives the byte order that SQLite uses. Sorting QString values
    // would go by UTF-16 units, which puts characters beyond the basic plane elsewhere.
    std::set<QByteArray> trigrams;
    for (const QString& word : words) {
        // Counted in whole code points, so that a character that takes two UTF-16 units is one of
        // the three.
        const QList<uint> characters = word.toUcs4();
        // The words are cut one by one, so no trigram spans a space. "kept" gives "kep" and "ept";
        // a word of one or two characters gives none.
        for (qsizetype i = 0; i + 3 <= characters.size(); ++i)
            trigrams.insert(
                QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData() + i), 3).toUtf8());
    }
    QStringList result;
    for (const QByteArray& trigram : trigrams)
        result << QString::fromUtf8(trigram);
    return result;
}

void tst_TextIndex::vocabularyFollowsDocuments()
{
    if (!toolInstalled(QStringLiteral("sqlite3")))
        QSKIP_MISSING_TOOL("the sqlite3 tool is not installed");
    const QString a = QStringLiteral("x-doc://a");
    const QString b = QStringLiteral("x-doc://b");
    const QString c = QStringLiteral("x-doc://c");
    {
        auto index = makeIndex(path());
        // The same word four ways: plain, before a comma, in parentheses and in capitals with a
        // full stop. They must end up as one entry, "shared".
        QVERIFY(index->addDocumentWithText(a, QStringLiteral("Zephyrquartz shared, (shared) SHARED.")).value());
        QVERIFY(index->addDocumentWithText(b, QStringLiteral("shared words of b")).value());
        QVERIFY(index->addDocumentWithText(c, QStringLiteral("kept")).value());
        // Closed so that the separate sqlite3 process reads a file to which the changes have been
        // written.
        QVERIFY_OK(index->close());
    }
    // One entry per word, whatever its case and the punctuation around it,
    // and one per trigram of those words.
    QCOMPARE(storedWords(path()), (QStringList{"b", "kept", "of", "shared", "words", "zephyrquartz"}));
    QCOMPARE(sqliteColumn(path(), QStringLiteral("SELECT trigram FROM trigrams ORDER BY trigram")),
             trigramsOf(storedWords(path())));

    // A new session loads the counts from the file and goes on from there:
    // a replaced text lets its own words go and keeps the shared ones.
    {
        auto opened = TextIndex::open(path());
        QVERIFY_OK(opened);
        TextIndex& index = **opened;
        // "shared" must survive here although both of its documents change: one gets a new text
        // that has it again and the other goes. "zephyrquartz" and "of" lose their last use.
        QVERIFY(index.addDocumentWithText(a, QStringLiteral("shared and new")).value());
        QVERIFY(index.removeDocument(b).value());
        QVERIFY_OK(index.flush());
        QCOMPARE(allMatches(index, QStringLiteral("shared")).value(), QStringList{a});
        QCOMPARE(allMatches(index, QStringLiteral("zephyr")).value(), QStringList());
        QCOMPARE(allMatches(index, QStringLiteral("words")).value(), QStringList());
        // A word that left comes back when a text brings it again.
        QVERIFY(index.addDocumentWithText(c, QStringLiteral("kept words")).value());
        QVERIFY_OK(index.flush());
        // The part of a word is looked for on purpose: "ord" is found through the trigrams, so it
        // shows that these came back together with "words".
        QCOMPARE(allMatches(index, QStringLiteral("ord")).value(), QStringList{c});
        QVERIFY_OK(index.verify());
        QVERIFY_OK(index.close());
    }
    QCOMPARE(storedWords(path()), (QStringList{"and", "kept", "new", "shared", "words"}));
    QCOMPARE(sqliteColumn(path(), QStringLiteral("SELECT trigram FROM trigrams ORDER BY trigram")),
             trigramsOf(storedWords(path())));
    // Nothing of a word that left is in the file any more.
    QFile raw(path());
    QVERIFY(raw.open(QIODevice::ReadOnly));
    // SQLite may leave deleted rows readable in unused parts of a file, so the raw bytes are
    // searched as well. The first letter is left out of the pattern so that it fits the word in
    // both spellings, with "Z" and with "z".
    QVERIFY(!raw.readAll().contains("ephyrquart"));
}

void tst_TextIndex::documentWithLostWordsIsRetired_data()
{
    QTest::addColumn<QString>("damage");
    // "alpha" and its trigram "lph" belong to the first document alone, so the damage leaves the
    // second one intact.
    QTest::newRow("a word gone") << QStringLiteral("DELETE FROM terms WHERE term = 'alpha'");
    QTest::newRow("a trigram gone") << QStringLiteral("DELETE FROM trigrams WHERE trigram = 'lph'");
}

void tst_TextIndex::documentWithLostWordsIsRetired()
{
    QFETCH(QString, damage);
    if (!toolInstalled(QStringLiteral("sqlite3")))
        QSKIP_MISSING_TOOL("the sqlite3 tool is not installed");
    const QString a = QStringLiteral("x-doc://a");
    const QString b = QStringLiteral("x-doc://b");
    {
        // Neither flushed nor closed by hand: destroying the index at the end of the block writes
        // both documents, and the tool needs them in the file.
        auto index = makeIndex(path());
        QVERIFY(index->addDocumentWithText(a, QStringLiteral("alpha beta")).value());
        QVERIFY(index->addDocumentWithText(b, QStringLiteral("beta gamma")).value());
    }
    // Out of step: a word or trigram of a's text is gone from the
    // vocabulary, so a's postings can no longer be taken out one by one.
    const ProcessResult sqlite = runProcess(QStringLiteral("sqlite3"), {path(), damage});
    QVERIFY2(sqlite.ok(), sqlite.report().constData());
    auto opened = TextIndex::open(path());
    QVERIFY_OK(opened);
    TextIndex& index = **opened;
    const qint64 oldID = index.documentID(a).value();
    // Must be set before the call that warns. The test also fails if the warning does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("retires a document")));
    QVERIFY(index.addDocumentWithText(a, QStringLiteral("delta")).value());
    // A replaced document normally keeps its ID. Here it must get a new one, since postings that
    // cannot be taken out still name the old one and would otherwise count for the new text.
    QVERIFY(index.documentID(a).value() > oldID);
    QVERIFY_OK(index.flush());
    // Its old postings name an ID no document has: never found, whether
    // the search hands out URLs or document IDs alone.
    QCOMPARE(allMatches(index, QStringLiteral("delta")).value(), QStringList{a});
    QCOMPARE(allMatches(index, QStringLiteral("beta")).value(), QStringList{b});
    // A whole word and the beginning of one, as these may be answered from different tables, and
    // the old ID could be left over in either.
    for (const QString& query : {QStringLiteral("beta"), QStringLiteral("bet")}) {
        auto search = index.createSearch(query);
        QVERIFY_OK(search);
        auto ids = (*search)->findMatchingDocumentIDs(100);
        QVERIFY_OK(ids);
        // Asking for IDs alone involves no lookup of URLs that might drop a dead ID by the way, so
        // the search itself has to leave it out. The count of matches must leave it out too.
        QCOMPARE(ids->documentIDs, QList<qint64>{index.documentID(b).value()});
        QCOMPARE((*search)->matchCount(), 1);
    }
    // A negation must start from the documents that exist: the retired ID does not match "gamma"
    // either, yet it may not appear.
    QCOMPARE(allMatches(index, QStringLiteral("NOT gamma")).value(), QStringList{a});
    // A phrase tested against the texts of its candidates, the retired ID among them.
    QCOMPARE(allMatches(index, QStringLiteral("\"beta g\"")).value(), QStringList{b});
    QVERIFY(index.removeDocument(a).value());
    QVERIFY(index.removeDocument(b).value());
    QVERIFY_OK(index.flush());
    // With both documents gone the leftover postings remain without an owner, and still neither
    // the count nor the search may show them.
    QCOMPARE(index.documentCount().value(), 0);
    QCOMPARE(allMatches(index, QStringLiteral("beta")).value(), QStringList());
}

void tst_TextIndex::threeCharactersAgainstTexts()
{
    // Random texts over few letters (so that trigrams are shared by many
    // words and come and go as texts change), added, replaced and removed
    // across sessions; after each round every trigram finds exactly the
    // documents whose text contains it.
    std::mt19937 random(20261213);
    // The expected answers come from the texts as written, so the letters must be ones that
    // folding leaves alone. "ø" takes two bytes in UTF-8, so trigrams differ in their length in
    // bytes.
    const QStringList letters{"a", "b", "e", "ø", "r", "s"};
    auto word = [&] {
        QString w;
        const int length = 1 + int(random() % 6);
        for (int i = 0; i < length; ++i)
            w += letters[qsizetype(random() % letters.size())];
        return w;
    };
    std::map<QString, QString> texts; // by URL, as folded (lower case already)
    // Trigrams are collected over the rounds and not cleared, so those that have disappeared from
    // the texts are asked for again and must find nothing.
    QSet<QString> probes;
    std::unique_ptr<TextIndex> index = makeIndex(path());
    for (int round = 0; round < 6; ++round) {
        for (int change = 0; change < 40; ++change) {
            // Forty changes fall on thirty URLs, so in each round some documents are bound to be
            // changed more than once between two flushes.
            const QString url = QStringLiteral("x-doc://%1").arg(random() % 30);
            if (random() % 4 == 0) {
                // erase() returns 1 if the URL was known and 0 if not, and removeDocument() must
                // give the same answer. The map is brought up to date in the same line.
                QCOMPARE(index->removeDocument(url).value(), texts.erase(url) == 1);
                continue;
            }
            QStringList words;
            // Counts down from a number between 0 and 7 to 0, which gives 1 to 8 words, so no text
            // is empty.
            for (int i = int(random() % 8); i >= 0; --i)
                words << word();
            const QString text = words.join(u' ');
            QVERIFY(index->addDocumentWithText(url, text).value());
            texts[url] = text;
            for (const QString& trigram : trigramsOf(words))
                probes.insert(trigram);
        }
        // Rounds 1, 3 and 5 end with a reopened index, the others with a flush, so both the counts
        // kept in memory and those read from the file are carried on from.
        if (round % 2 == 1) {
            // A new session: counts and numbers come from the file.
            QVERIFY_OK(index->close());
            index = std::move(TextIndex::open(path()).value());
        } else {
            QVERIFY_OK(index->flush());
        }
        for (const QString& probe : std::as_const(probes)) {
            QStringList expected;
            for (const auto& [url, text] : texts) {
                // A trigram has no space in it, so finding it in the joined text means finding it
                // inside a single word.
                if (text.contains(probe))
                    expected << url;
            }
            auto found = allMatches(*index, probe);
            QVERIFY2(found.has_value(), describe(found).constData());
            // Matches come by document ID and the map goes by URL, so both sides are sorted before
            // they are compared.
            found->sort();
            expected.sort();
            QVERIFY2(*found == expected, qPrintable(QStringLiteral("round %1, \"%2\"").arg(round).arg(probe)));
        }
    }
    QVERIFY_OK(index->verify());
    // Every trigram left in the file belongs to a word of a text still indexed.
    if (toolInstalled(QStringLiteral("sqlite3"))) {
        // The index is closed for the sake of the tool, which must see the final state of the
        // file. It is not used after this.
        QVERIFY_OK(index->close());
        QStringList words;
        for (const auto& [url, text] : texts)
            words << text.split(u' ', Qt::SkipEmptyParts);
        // Compares in both directions: a trigram left over from a removed text fails here just as
        // a missing one does.
        QCOMPARE(sqliteColumn(path(), QStringLiteral("SELECT trigram FROM trigrams ORDER BY trigram")),
                 trigramsOf(words));
    }
}

void tst_TextIndex::trigramsOfManyDocuments()
{
    // Enough documents for a trigram to be kept as a bitmap and to span
    // blocks of IDs, some taken out again, across a new session.
    constexpr int Count = 4500;
    auto textOf = [](int i) {
        // "qqq" occurs in each document, "abc" in every third and "xyz" in the others, which gives
        // the trigrams very different densities. The number follows "qqq" directly, so the word
        // itself differs from document to document.
        return QStringLiteral("qqq%1 %2").arg(i).arg(i % 3 == 0 ? QStringLiteral("abc") : QStringLiteral("xyz"));
    };
    auto url = [](int i) { return QStringLiteral("x-doc://%1").arg(i); };
    {
        auto index = makeIndex(path());
        for (int i = 0; i < Count; ++i)
            QVERIFY(index->addDocumentWithText(url(i), textOf(i)).value());
        QVERIFY_OK(index->close());
    }
    auto opened = TextIndex::open(path());
    QVERIFY_OK(opened);
    TextIndex& index = **opened;
    // Every fifth one goes, every seventh has its text replaced.
    for (int i = 0; i < Count; i += 5)
        QVERIFY(index.removeDocument(url(i)).value());
    // Multiples of 5 were removed just before, and adding one again would bring it back. The new
    // text keeps "qqq" but drops "abc", so document 21 stays in the first answer and leaves the
    // second.
    for (int i = 0; i < Count; i += 7) {
        if (i % 5 != 0)
            QVERIFY(index.addDocumentWithText(url(i), QStringLiteral("qqq only")).value());
    }
    QVERIFY_OK(index.flush());
    QStringList common, abc;
    for (int i = 0; i < Count; ++i) {
        if (i % 5 == 0)
            continue;
        common << url(i);
        // Document 3 still has "abc"; 15 was removed, and 21 had its text replaced.
        if (i % 3 == 0 && i % 7 != 0)
            abc << url(i);
    }
    for (const auto& [query, expected] :
         {std::pair{QStringLiteral("qqq"), common}, std::pair{QStringLiteral("abc"), abc}}) {
        auto found = allMatches(index, query);
        QVERIFY_OK(found);
        QStringList sortedFound = *found, sortedExpected = expected;
        sortedFound.sort();
        sortedExpected.sort();
        // Sizes first, since a difference in numbers says more than a plain failure on lists of
        // thousands of URLs.
        QCOMPARE(sortedFound.size(), sortedExpected.size());
        QVERIFY(sortedFound == sortedExpected);
    }
    // The last documents of a trigram go: so does the trigram, blocks and all.
    for (const QString& gone : std::as_const(abc))
        QVERIFY(index.removeDocument(gone).value());
    QVERIFY_OK(index.flush());
    QCOMPARE(allMatches(index, QStringLiteral("abc")).value(), QStringList());
    QVERIFY_OK(index.close());
    if (toolInstalled(QStringLiteral("sqlite3"))) {
        QCOMPARE(sqliteColumn(path(), QStringLiteral("SELECT count(*) FROM trigrams WHERE trigram = 'abc'")),
                 QStringList{"0"});
        // Blocks refer to their trigram by ID; a block whose trigram has been deleted would stay
        // in the file for nothing.
        QCOMPARE(sqliteColumn(path(), QStringLiteral("SELECT count(*) FROM trigram_documents"
                                                     " WHERE trigram NOT IN (SELECT id FROM trigrams)")),
                 QStringList{"0"});
        // Blocks of both kinds were written: bitmaps and lists of offsets.
        QCOMPARE(sqliteColumn(path(),
                              QStringLiteral("SELECT count(DISTINCT length(documents) = 512) FROM trigram_documents")),
                 QStringList{"2"});
    }
}

void tst_TextIndex::termTableAgainstMap()
{
    // Random inserts and erasures of short words of few letters (many hash
    // collisions, long probe runs, erasures in the middle of them), checked
    // against a standard map after every step.
    TextIndexTermTable table;
    // Two maps follow the table: one holds the ID each word should have, the other the record
    // number insert() returned for it.
    std::map<std::string, qint64> expected;
    std::map<std::string, quint32> records;
    std::mt19937 random(20261212);
    for (int step = 0; step < 20000; ++step) {
        // Words of one to five letters from "a" to "f". There are few enough of them that many are
        // met again while they are in the table, which is when they can be erased.
        std::string word(1 + random() % 5, 'a');
        for (char& c : word)
            c = char('a' + random() % 6);
        const bool present = expected.count(word) > 0;
        QCOMPARE(table.find(word) != TextIndexTermTable::None, present);
        if (present && random() % 3 == 0) {
            // Erases by the number given at insertion, perhaps thousands of steps ago. Other
            // insertions and erasures in between must not have moved the record.
            table.erase(records[word]);
            expected.erase(word);
            records.erase(word);
        } else if (!present) {
            // The step serves as the ID, so a word that was erased and inserted again has a new
            // one, and an entry left over from before would be noticed at the end.
            records[word] = table.insert(word, {step, 1, 0});
            expected[word] = step;
        }
        QCOMPARE(table.size(), expected.size());
    }
    for (const auto& [word, id] : expected) {
        const quint32 record = table.find(word);
        QVERIFY(record != TextIndexTermTable::None);
        // During the run presence and size are checked; here the content of each remaining record
        // is compared too, in case an erasure damaged a neighbour.
        QCOMPARE(table.entry(record).id, id);
        QCOMPARE(table.word(record), std::string_view(word));
    }
}

void tst_TextIndex::persistenceAcrossReopen()
{
    {
        auto index = makeIndex(path());
        addAll(*index);
        QVERIFY(index->removeDocument(QStringLiteral("x-doc://haus")).value());
        // Not flushed: closing keeps it all the same.
        QVERIFY(index->addDocumentWithText(QStringLiteral("x-doc://late"), QStringLiteral("added last")).value());
        QVERIFY_OK(index->close());
    }
    // After a clean close the changes must be in the main file itself: the write-ahead file is
    // either gone or empty.
    QVERIFY(!QFile::exists(path() + QStringLiteral("-wal")) || QFile(path() + QStringLiteral("-wal")).size() == 0);
    auto index = TextIndex::open(path());
    QVERIFY2(index.has_value(), describe(index).constData());
    // One document was removed and one added, so the number equals that of the corpus again.
    QCOMPARE((*index)->documentCount().value(), qint64(Corpus.size()));
    QCOMPARE(names(allMatches(**index, QStringLiteral("kamera")).value()),
             (QStringList{QStringLiteral("kamera"), QStringLiteral("video")}));
    QCOMPARE(names(allMatches(**index, QStringLiteral("see")).value()), QStringList());
    QCOMPARE(names(allMatches(**index, QStringLiteral("last")).value()), QStringList{QStringLiteral("late")});
    // Compacting rewrites the file, so the check of consistency and one more search follow it.
    QVERIFY((*index)->compact().has_value());
    auto verified = (*index)->verify();
    QVERIFY2(verified.has_value(), describe(verified).constData());
    QCOMPARE(names(allMatches(**index, QStringLiteral("東京")).value()), QStringList{QStringLiteral("tokyo")});
}

void tst_TextIndex::unflushedChangesInvisible()
{
    auto index = makeIndex(path());
    QVERIFY(index->addDocumentWithText(QStringLiteral("x-doc://a"), QStringLiteral("pending words")).value());
    // The document is pending, not lost: the search simply does not see it before the flush.
    QCOMPARE(allMatches(*index, QStringLiteral("pending")).value(), QStringList());
    QVERIFY_OK(index->flush());
    QCOMPARE(allMatches(*index, QStringLiteral("pending")).value(), QStringList{QStringLiteral("x-doc://a")});

    // A search keeps the snapshot of its first batch.
    QVERIFY(index->addDocumentWithText(QStringLiteral("x-doc://b"), QStringLiteral("pending too")).value());
    auto search = index->createSearch(QStringLiteral("pending"));
    QVERIFY_OK(search);
    // Taking the first batch is what ties the search to a state of the index. The second document
    // is still pending at this point.
    auto first = (*search)->findMatches(1);
    QVERIFY_OK(first);
    QCOMPARE(first->documentURLs, QStringList{QStringLiteral("x-doc://a")});
    QVERIFY_OK(index->flush());
    // The flush in between has made the second document visible to new searches, but not to this
    // one, which may find no further match.
    auto rest = (*search)->findMatches(10);
    QVERIFY_OK(rest);
    QVERIFY(!rest->more);
    QCOMPARE(rest->documentURLs, QStringList());
}

// A write the file system refuses (here past a file-size limit) loses the
// changes since the last flush and says so, in an error that may pass
// later and in the count of losses, so that a caller knows to redo them;
// what was flushed before stays. Written again with room, they are found.
void tst_TextIndex::refusedWriteLosesOnlyPendingChanges()
{
    auto index = makeIndex(path());
    QVERIFY(index->addDocumentWithText(QStringLiteral("x-doc://kept"), QStringLiteral("leuchtfeuer")).value());
    QVERIFY_OK(index->flush());
    // Callers can compare these counts to learn whether changes reached the file: one flush with
    // changes is one commit.
    const TextIndex::WriteCounts flushed = index->writeCounts();
    QCOMPARE(flushed.commits, 1u);
    QCOMPARE(flushed.losses, 0u);
    // The added texts each contain "leucht", so this one query shows which documents are stored.
    const auto found = [&] { return names(allMatches(*index, QStringLiteral("leucht")).value()); };

    QVERIFY(index->addDocumentWithText(QStringLiteral("x-doc://dropped"), QStringLiteral("leuchtboje")).value());
    index->discardChanges();
    QCOMPARE(index->writeCounts().losses, 1u);
    index->discardChanges(); // nothing pending: nothing lost
    // A flush with nothing to write succeeds and is not counted as a commit.
    QVERIFY_OK(index->flush());
    QCOMPARE(index->writeCounts().commits, 1u);
    QCOMPARE(found(), QStringList{QStringLiteral("kept")});

    // 200000 times 11 characters is over two million bytes, well past the limit of 1 << 20, that
    // is 1048576 bytes, set below.
    const QString large = QStringLiteral("Leuchtturm ").repeated(200000);
    const auto addBoth = [&]() -> std::expected<void, Error> {
        // The small document would fit by itself. It is added first to show that it shares the
        // fate of the large one in the same batch of changes.
        if (auto added = index->addDocumentWithText(QStringLiteral("x-doc://small"), QStringLiteral("leuchtkaefer"));
            !added)
            return std::unexpected(added.error());
        if (auto added = index->addDocumentWithText(QStringLiteral("x-doc://large"), large); !added)
            return std::unexpected(added.error());
        // The refusal may come from adding or from flushing, depending on when the data is written
        // out, so either error is returned.
        return index->flush();
    };
    {
        FileSizeLimit limit(1 << 20);
        QVERIFY(limit.isValid());
        const auto written = addBoth();
        QVERIFY(!written);
        QVERIFY2(TextIndexError::mayPassLater(written.error()), qPrintable(written.error().debugDescription()));
        // Discarding after the failed write ends this batch of changes. The two together count as
        // one loss, which brings the number from 1 to 2 and not to 3.
        index->discardChanges();
    }
    QCOMPARE(index->writeCounts().losses, 2u);
    QCOMPARE(found(), QStringList{QStringLiteral("kept")});

    // The limit applied to the block above only. The caller's remedy is to make the same changes
    // again, and now they go through.
    QVERIFY_OK(addBoth());
    QCOMPARE(index->writeCounts().commits, 2u);
    QCOMPARE(found(), (QStringList{QStringLiteral("kept"), QStringLiteral("large"), QStringLiteral("small")}));
    QVERIFY_OK(index->verify());

    // Only what time may mend is worth another try.
    QVERIFY(TextIndexError::mayPassLater(TextIndexError::fromSQLite(SQLITE_FULL, QString())));
    // An extended result code, whose low byte is SQLITE_IOERR, so the decision may not rest on
    // comparing with the basic codes alone.
    QVERIFY(TextIndexError::mayPassLater(TextIndexError::fromSQLite(SQLITE_IOERR_FSTAT, QString())));
    QVERIFY(!TextIndexError::mayPassLater(TextIndexError::fromSQLite(SQLITE_CORRUPT, QString())));
    QVERIFY(!TextIndexError::mayPassLater(TextIndexError::fromSQLite(SQLITE_CONSTRAINT, QString())));
    QVERIFY(!TextIndexError::mayPassLater(TextIndexError::make(TextIndexError::ReadOnly, QString())));
}

void tst_TextIndex::batchesOfMoreThan1024()
{
    auto index = makeIndex(path());
    const int count = 2500;
    for (int i = 0; i < count; ++i)
        QVERIFY(index->addDocumentWithText(QStringLiteral("x-doc://%1").arg(i), filler(i)).value());
    QVERIFY_OK(index->flush());
    // Both terms occur in each document, one of them longer than a trigram and one shorter, so
    // both ways of finding matches have to divide their answer into batches.
    for (const QString& query : {QStringLiteral("alpha"), QStringLiteral("ta")}) {
        auto search = index->createSearch(query);
        QVERIFY_OK(search);
        QList<qint64> ids;
        QSet<QString> urls;
        QList<qsizetype> sizes;
        while (true) {
            auto batch = (*search)->findMatches(1024);
            QVERIFY_OK(batch);
            QCOMPARE(batch->documentIDs.size(), batch->documentURLs.size());
            ids << batch->documentIDs;
            // URLs go into a set, so one that is handed out twice makes the set smaller than the
            // number of documents.
            for (const QString& url : batch->documentURLs)
                urls.insert(url);
            sizes << batch->documentIDs.size();
            if (!batch->more)
                break;
        }
        QCOMPARE(ids.size(), count);
        QCOMPARE(urls.size(), count);
        QVERIFY(std::is_sorted(ids.begin(), ids.end()));
        // 2500 matches make two full batches with 452 left over. Only the first two sizes are
        // fixed here; the end of the answer may come in more than one piece.
        QCOMPARE(sizes.mid(0, 2), (QList<qsizetype>{1024, 1024}));
        // Asking after the end answers nothing more.
        auto after = (*search)->findMatches(1024);
        QVERIFY(after.has_value() && after->documentIDs.isEmpty() && !after->more);
    }
}

void tst_TextIndex::timeLimitedBatches()
{
    auto index = makeIndex(path());
    for (int i = 0; i < 50; ++i)
        QVERIFY(index->addDocumentWithText(QStringLiteral("x-doc://%1").arg(i), filler(i)).value());
    QVERIFY_OK(index->flush());
    auto search = index->createSearch(QStringLiteral("alpha"));
    QVERIFY_OK(search);
    // A limit that has passed at the first match: one match per call, never a lost one.
    int total = 0;
    int calls = 0;
    while (true) {
        auto batch = (*search)->findMatches(1000, std::chrono::nanoseconds(0));
        QVERIFY_OK(batch);
        // A batch may also be empty, so the loop relies on "more" alone.
        QVERIFY(batch->documentIDs.size() <= 1);
        total += int(batch->documentIDs.size());
        ++calls;
        if (!batch->more)
            break;
    }
    QCOMPARE(total, 50);
    // With at most one match per call, 50 matches need at least 50 calls; a further one may be
    // needed to learn that the end is reached.
    QVERIFY(calls >= 50);
}

void tst_TextIndex::urlsStayRightAfterChanges()
{
    // Searches remember the URLs they met; removals, re-additions and new
    // documents must never make a search answer a wrong URL for an ID.
    auto index = makeIndex(path());
    addAll(*index);
    // This search is here to make the index meet the URLs of six documents, "kamera" among them,
    // before they change.
    QCOMPARE(allMatches(*index, QStringLiteral("e")).value().size(), 6);
    // Removed and added again, the same URL belongs to a new ID, while "extra" is a URL not seen
    // before.
    QVERIFY(index->removeDocument(QStringLiteral("x-doc://kamera")).value());
    QVERIFY(index->addDocumentWithText(QStringLiteral("x-doc://kamera"), QStringLiteral("eine neue Kamera")).value());
    QVERIFY(index->addDocumentWithText(QStringLiteral("x-doc://extra"), QStringLiteral("kamera extra")).value());
    QVERIFY_OK(index->flush());
    auto search = index->createSearch(QStringLiteral("kamera"));
    QVERIFY_OK(search);
    auto batch = (*search)->findMatches(100);
    QVERIFY_OK(batch);
    QCOMPARE(names(batch->documentURLs),
             (QStringList{QStringLiteral("extra"), QStringLiteral("kamera"), QStringLiteral("video")}));
    // Looks the URLs up once more by ID, without a search, and expects the same ones in the same
    // order.
    QCOMPARE(index->documentURLsForDocumentIDs(batch->documentIDs).value(), batch->documentURLs);
}

void tst_TextIndex::manyQueryShapes()
{
    // More shapes of statement than a connection keeps prepared: old ones
    // are dropped, never the one a search is reading.
    auto index = makeIndex(path());
    addAll(*index);
    QString query = QStringLiteral("kamera");
    // The query grows by one term in each round, and each length is a statement of its own. k / 10
    // picks the letter and k % 10 the digit: round 12 adds "j2".
    for (int k = 0; k < 70; ++k) {
        // Two characters each, so that every term adds a condition of its own.
        query += QStringLiteral(" NOT %1%2").arg(QChar(u"qjxvwyz"[k / 10])).arg(k % 10);
        auto urls = allMatches(*index, query);
        QVERIFY_OK(urls);
        // None of the excluded pairs occurs in the corpus, so the answer stays the same for all 70
        // queries.
        QCOMPARE(names(*urls), (QStringList{QStringLiteral("kamera"), QStringLiteral("video")}));
    }
}

// Terms evaluated most selective first, short ones against the candidates'
// texts or through their trigrams, range by range: the same answers as the
// definition, on a corpus large enough for several ranges, then after many
// flushed changes (each its own segment), then merged step by step.
void tst_TextIndex::evaluationAgainstNaive()
{
    auto index = makeIndex(path());
    // Taken from the index and used for the texts and the queries as well; with another setting
    // the definition would answer a different question.
    const bool foldDiacritics = index->analysis().foldDiacritics;
    std::mt19937 random(31);
    std::map<QString, QString> texts;
    // Changes the index and the map together. A failed check in here leaves just the lambda, so
    // the test looks at currentTestFailed() before each new phase.
    const auto put = [&](int number, const QString& text) {
        const QString url = QStringLiteral("x-doc://%1").arg(number);
        QVERIFY(index->addDocumentWithText(url, text).value());
        texts[url] = TextFolding::fold(text, foldDiacritics);
    };
    constexpr int Documents = 9000;
    for (int i = 0; i < Documents; ++i)
        put(i, corpusText(random, i));
    // Gaps in the IDs.
    for (int i = 100; i < Documents; i += 701) {
        QVERIFY(index->removeDocument(QStringLiteral("x-doc://%1").arg(i)).value());
        // The map must lose the document as well, or the definition would go on finding it, above
        // all in negations.
        texts.erase(QStringLiteral("x-doc://%1").arg(i));
    }
    QVERIFY_OK(index->flush());

    const auto compareAll = [&](const char* phase) {
        for (const QString& query : EvaluationQueries) {
            // The query is compiled by the code that the index itself uses, so this test compares
            // how a query is evaluated, not how it is parsed.
            auto compiled = TextIndexQuery::compile(query, 0, foldDiacritics);
            QVERIFY_OK(compiled);
            const QSet<QString> expected = naiveMatches(compiled->root(), texts);
            auto urls = allMatches(*index, query);
            QVERIFY_OK(urls);
            const QSet<QString> found(urls->begin(), urls->end());
            QVERIFY2(found == expected, qPrintable(QStringLiteral("%1: \"%2\" finds %3 documents, by definition %4")
                                                       .arg(QLatin1String(phase), query)
                                                       .arg(found.size())
                                                       .arg(expected.size())));
            // The set has swallowed duplicates; equal sizes mean that no URL was handed out twice.
            QCOMPARE(qsizetype(urls->size()), found.size());
        }
    };
    compareAll("fresh");
    if (QTest::currentTestFailed())
        return;

    // Ordinary changes, one flush each, as a library's saves come.
    for (int c = 0; c < 150; ++c) {
        // Steps of 61 spread the changes over the whole range of IDs: 0, 61, 122, up to 8967, and
        // then from 28 on.
        const int number = (c * 61) % Documents;
        // Documents removed above stay removed, so the gaps in the IDs are still there in the
        // later phases.
        if (!texts.contains(QStringLiteral("x-doc://%1").arg(number)))
            continue;
        // The shifted number moves the rare words: a document that had "Kanji" by its own number
        // does not get it again, and others may gain it.
        put(number, corpusText(random, number + 1));
        QVERIFY_OK(index->flush());
    }
    // A document added after the others gets the highest ID, at the end of the last range.
    put(Documents + 1, QStringLiteral("Kanji de lo, new"));
    QVERIFY_OK(index->flush());
    compareAll("changed");
    if (QTest::currentTestFailed())
        return;

    int steps = 0;
    while (true) {
        // Each call does a limited amount of work and answers whether more is left, so a long
        // merge can be spread out between other work.
        auto more = index->mergeStep(16);
        QVERIFY_OK(more);
        ++steps;
        if (!*more)
            break;
        // Stops the test if merging should report more work for ever.
        QVERIFY(steps < 100000);
    }
    // Several bounded steps, then nothing left to merge.
    QVERIFY2(steps > 2, qPrintable(QString::number(steps)));
    // Once merging has finished, a further step must say so again and not find new work.
    QCOMPARE(index->mergeStep().value(), false);
    compareAll("merged");
    QVERIFY_OK(index->verify());
}

// Matches handed out range by range, in small batches or as time allows,
// are exactly the whole answer, once each and in ascending order.
void tst_TextIndex::batchesAreTheWholeAnswer()
{
    auto index = makeIndex(path());
    // The seed is another one than in the test before, and the corpus is as large, so the answers
    // again spread over several ranges.
    std::mt19937 random(7);
    for (int i = 0; i < 9000; ++i)
        QVERIFY(index->addDocumentWithText(QStringLiteral("x-doc://%1").arg(i), corpusText(random, i)).value());
    QVERIFY_OK(index->flush());
    for (const QString& query : {QStringLiteral("de"), QStringLiteral("kanji de"), QStringLiteral("de NOT lo"),
                                 QStringLiteral("NOT kanji"), QStringLiteral("\"de lo\"")}) {
        auto whole = index->createSearch(query);
        QVERIFY_OK(whole);
        // With the largest count and no time limit the whole answer comes in a single batch, which
        // then serves as the measure for the divided searches.
        auto all = (*whole)->findMatchingDocumentIDs(std::numeric_limits<int>::max());
        QVERIFY_OK(all);
        QVERIFY(!all->more);
        // The count of matches must agree with the number of IDs handed out.
        QCOMPARE((*whole)->matchCount(), all->documentIDs.size());

        // Three ways to be interrupted: by a count of 7, by a time limit of zero, and by whichever
        // comes first of 300 matches and 100 microseconds.
        for (const auto& [count, time] :
             {std::pair(7, std::chrono::nanoseconds::max()), std::pair(1000, std::chrono::nanoseconds(0)),
              std::pair(300, std::chrono::nanoseconds(100000))}) {
            auto search = index->createSearch(query);
            QVERIFY_OK(search);
            QList<qint64> gathered;
            while (true) {
                auto batch = (*search)->findMatchingDocumentIDs(count, time);
                QVERIFY_OK(batch);
                QVERIFY(batch->documentIDs.size() <= count);
                // The pieces are joined in the order in which they come, and the lists are
                // compared as they are, so a match that is lost, repeated or out of order at a
                // border between batches fails the test.
                gathered << batch->documentIDs;
                if (!batch->more)
                    break;
            }
            QCOMPARE(gathered, all->documentIDs);
        }
    }
}

void tst_TextIndex::searchOutlivesIndex()
{
    auto index = makeIndex(path());
    addAll(*index);
    auto search = index->createSearch(QStringLiteral("e"));
    QVERIFY_OK(search);
    // Two of the six matches, so the search is in the middle of its answer when the index goes
    // away.
    auto first = (*search)->findMatches(2);
    QVERIFY(first.has_value() && first->more);
    QVERIFY_OK(index->close());
    // Destroys the index object itself, so the search may not hold on to anything that the index
    // alone owns.
    index.reset();
    // The search reads on from its own snapshot to the end.
    auto rest = (*search)->findMatches(100);
    QVERIFY_OK(rest);
    QVERIFY(!rest->more);
    QCOMPARE(first->documentURLs.size() + rest->documentURLs.size(), 6);
    // The arrow reaches the pointer inside the result, so this destroys the search and with it
    // what it still held open, before the file is opened again.
    search->reset();
    // And the file is whole for the next user.
    auto reopened = TextIndex::open(path());
    QVERIFY_OK(reopened);
    QCOMPARE((*reopened)->documentCount().value(), qint64(Corpus.size()));
}

void tst_TextIndex::documentProperties()
{
    auto index = makeIndex(path());
    const QString url = QStringLiteral("x-doc://a");
    QVERIFY(index->addDocumentWithText(url, QStringLiteral("text")).value());
    // A document without properties answers with an empty map, not with an error.
    QCOMPARE(index->documentProperties(url).value(), QVariantMap());
    // A text with a letter outside ASCII and a 64-bit number: both the value and its type have to
    // survive storage for the maps to be equal.
    const QVariantMap properties{{QStringLiteral("title"), QStringLiteral("Über")},
                                 {QStringLiteral("size"), qint64(42)}};
    QVERIFY_OK(index->setDocumentProperties(url, properties));
    // The properties have not been flushed by hand; closing must write them as it writes texts.
    QVERIFY_OK(index->close());
    auto reopened = TextIndex::open(path(), TextIndex::OpenMode::ReadOnly);
    QVERIFY_OK(reopened);
    QCOMPARE((*reopened)->documentProperties(url).value(), properties);
}

void tst_TextIndex::readOnly()
{
    {
        auto index = makeIndex(path());
        addAll(*index);
    }
    auto index = TextIndex::open(path(), TextIndex::OpenMode::ReadOnly);
    QVERIFY_OK(index);
    QVERIFY((*index)->isReadOnly());
    // The write is refused at once and with a code of its own, not at a later flush.
    auto added = (*index)->addDocumentWithText(QStringLiteral("x-doc://new"), QStringLiteral("text"));
    QVERIFY(!added.has_value());
    QCOMPARE(added.error().code(), qint64(TextIndexError::ReadOnly));
    QCOMPARE((*index)->removeDocument(QStringLiteral("x-doc://haus")).error().code(), qint64(TextIndexError::ReadOnly));
    // The refused calls have left the number of documents as it was, and searching works as usual.
    QCOMPARE((*index)->documentCount().value(), qint64(Corpus.size()));
    QCOMPARE(names(allMatches(**index, QStringLiteral("regal")).value()), QStringList{QStringLiteral("video")});
}

void tst_TextIndex::indexOpenedAheadServesOnlyItsFile_data()
{
    QTest::addColumn<MeanwhileAhead>("meanwhile");
    // The documents that "kamera" must find afterwards, which tells the files apart: two of the
    // corpus, or the single one of the other index. The last two rows leave it empty, as opening
    // fails there.
    QTest::addColumn<QStringList>("found");
    const QStringList corpus{QStringLiteral("kamera"), QStringLiteral("video")};
    const QStringList other{QStringLiteral("other")};
    QTest::newRow("taken") << MeanwhileAhead::Nothing << corpus;
    QTest::newRow("another index moved in") << MeanwhileAhead::OtherFileMovedIn << other;
    QTest::newRow("removed and made anew") << MeanwhileAhead::RemovedAndMadeAnew << other;
    QTest::newRow("closed before anyone took it") << MeanwhileAhead::ClosedAhead << corpus;
    QTest::newRow("no index there") << MeanwhileAhead::NoIndexThere << QStringList();
    QTest::newRow("not an index") << MeanwhileAhead::NotAnIndex << QStringList();
}

// An index opened ahead is what the next open() of its file gets; an open()
// of another file at that path gets that file, and the index opened on the
// old one is closed, leaving no write-ahead files behind.
void tst_TextIndex::indexOpenedAheadServesOnlyItsFile()
{
    QFETCH(MeanwhileAhead, meanwhile);
    QFETCH(QStringList, found);
    const QString wal = path() + QStringLiteral("-wal");
    const QString shm = path() + QStringLiteral("-shm");
    // Closes the index it has made, so that no connection and no write-ahead file of its own
    // disturbs the checks that follow.
    const auto otherIndex = [](const QString& at) {
        auto other = makeIndex(at);
        QVERIFY(other->addDocumentWithText(QStringLiteral("x-doc://other"), QStringLiteral("eine kamera")).value());
        QVERIFY_OK(other->close());
    };
    if (meanwhile == MeanwhileAhead::NotAnIndex) {
        QFile junk(path());
        // 8192 bytes of one letter, which is not a database.
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(8192, 'x'));
    } else if (meanwhile != MeanwhileAhead::NoIndexThere) {
        auto index = makeIndex(path());
        addAll(*index);
        QVERIFY_OK(index->close());
    }

    // Reports nothing to the caller, not even for a missing or useless file; those cases show up
    // in the open() below.
    TextIndex::openAhead(path());
    switch (meanwhile) {
    case MeanwhileAhead::Nothing:
        // Opened: its connection holds the write-ahead files open.
        QVERIFY(QFile::exists(wal) && QFile::exists(shm));
        break;
    case MeanwhileAhead::OtherFileMovedIn: {
        otherIndex(path(QStringLiteral("other.skindex")));
        // The system's rename() replaces an existing target, which QFile::rename() refuses to do.
        // The index opened ahead then still holds the old file, although the path names the new
        // one.
        QVERIFY(::rename(QFile::encodeName(path(QStringLiteral("other.skindex"))).constData(),
                         QFile::encodeName(path()).constData())
                == 0);
        break;
    }
    case MeanwhileAhead::RemovedAndMadeAnew:
        QVERIFY_OK(TextIndex::removeFiles(path()));
        // Checked before the new index is made, since that one has write-ahead files of the same
        // names while it is open.
        QVERIFY(!QFile::exists(wal) && !QFile::exists(shm));
        otherIndex(path());
        break;
    case MeanwhileAhead::ClosedAhead:
        // Gives up an index that nobody took. The open() below then has to start afresh and still
        // finds the corpus.
        TextIndex::closeOpenedAhead();
        QVERIFY(!QFile::exists(wal));
        break;
    case MeanwhileAhead::NoIndexThere:
    case MeanwhileAhead::NotAnIndex:
        // Nothing made, nothing kept.
        QVERIFY(!QFile::exists(wal) && !QFile::exists(shm));
        break;
    }

    auto index = TextIndex::open(path());
    if (meanwhile == MeanwhileAhead::NoIndexThere || meanwhile == MeanwhileAhead::NotAnIndex) {
        QVERIFY(!index);
        // A missing file cannot be opened, and rebuilding is not the point; a file with the wrong
        // content is reported as one to be rebuilt.
        if (meanwhile == MeanwhileAhead::NoIndexThere)
            QCOMPARE(index.error().code(), qint64(TextIndexError::CannotOpen));
        else
            QVERIFY(TextIndexError::needsRebuild(index.error()));
        QVERIFY(!QFile::exists(wal));
        return;
    }
    QVERIFY2(index, describe(index).constData());
    // This decides which file was opened: an index still tied to the replaced file would find the
    // corpus and not the other document.
    QCOMPARE(names(allMatches(**index, QStringLiteral("kamera")).value()), found);
    // It writes, and what it wrote is in the file the path names.
    QVERIFY((*index)->addDocumentWithText(QStringLiteral("x-doc://late"), QStringLiteral("added last")).value());
    QVERIFY_OK((*index)->close());
    // No connection is left on the file (nor on one it replaced): the last
    // one to close took the write-ahead files with it.
    QVERIFY(!QFile::exists(wal) && !QFile::exists(shm));
    // Opened once more by its path: had the writing gone to a replaced file, "last" would find
    // nothing here.
    auto again = TextIndex::open(path(), TextIndex::OpenMode::ReadOnly);
    QVERIFY_OK(again);
    QCOMPARE(names(allMatches(**again, QStringLiteral("last")).value()), QStringList{QStringLiteral("late")});
    QCOMPARE(names(allMatches(**again, QStringLiteral("kamera")).value()), found);
}

void tst_TextIndex::closedIndexIsProgrammingError()
{
    auto index = makeIndex(path());
    QVERIFY_OK(index->close());
    QVERIFY(!index->isOpen());
    // Using a closed index throws, where failures of a file or a query come back as results.
    // Closing it a second time counts as such a mistake too.
    QVERIFY_THROWS_EXCEPTION(OGException, index->addDocumentWithText(QStringLiteral("x"), QStringLiteral("y")));
    QVERIFY_THROWS_EXCEPTION(OGException, index->createSearch(QStringLiteral("y")));
    QVERIFY_THROWS_EXCEPTION(OGException, index->close());
}

void tst_TextIndex::fileReadableBySqliteTool()
{
    if (!toolInstalled(QStringLiteral("sqlite3")))
        QSKIP_MISSING_TOOL("the sqlite3 tool is not installed");
    {
        auto index = makeIndex(path());
        addAll(*index);
    }
    // The words that contain "kamera", found through the trigram index of the vocabulary.
    const ProcessResult sqlite =
        runProcess(QStringLiteral("sqlite3"),
                   {path(), QStringLiteral("SELECT t.term FROM vocabulary v JOIN terms t ON t.id = v.rowid"
                                           " WHERE vocabulary MATCH '\"kamera\"' ORDER BY t.term;"
                                           " PRAGMA integrity_check;")});
    // The tool must have run the search and the integrity check without an error before its output
    // means anything.
    QVERIFY2(sqlite.ok(), sqlite.report().constData());
    // The first two rows are words, the full word and the longer one that contains it. The last is
    // the answer of the integrity check when it finds no fault.
    QCOMPARE(QString::fromUtf8(sqlite.out).split(u'\n', Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("kamera"), QStringLiteral("videokamera"), QStringLiteral("ok")}));
}

void tst_TextIndex::cancelFromAnotherThread()
{
    auto index = makeIndex(path());
    // Ten thousand texts of about 2000 characters are some 20 million characters to look through
    // for each phrase.
    for (int i = 0; i < 10000; ++i)
        QVERIFY(index->addDocumentWithText(QStringLiteral("x-doc://%1").arg(i), filler(i)).value());
    QVERIFY_OK(index->flush());

    // Forty phrases of short words that occur nowhere: nothing narrows them
    // down, so each is tested against every document's text, long enough to
    // be cancelled half-way.
    QStringList pairs;
    for (const char* letter : {"q", "j", "x", "v"}) {
        // For "q" and 0 the phrase is "q0 0q": two words of two characters, each too short for a
        // trigram.
        for (int digit = 0; digit < 10; ++digit)
            pairs << QStringLiteral("\"%1%2 %2%1\"").arg(QLatin1String(letter)).arg(digit);
    }
    const QString slowQuery = pairs.join(QStringLiteral(" OR "));

    for (int round = 0; round < 3; ++round) {
        auto search = index->createSearch(slowQuery);
        QVERIFY_OK(search);
        // A plain pointer for the worker; the search stays owned here, and the thread is joined
        // before it is destroyed at the end of the round.
        TextIndexSearch* running = search->get();
        std::atomic<bool> started{false};
        // Begins as an error because a batch has yet to come. The worker assigns it and this
        // thread reads it after join(), so it needs no lock.
        std::expected<TextIndexSearch::Batch, Error> outcome = std::unexpected(Error());
        std::thread worker([&] {
            started = true;
            outcome = running->findMatches(std::numeric_limits<int>::max());
        });
        // Waits until the thread is running, though perhaps not yet inside findMatches(). In round
        // 0 the request may therefore come first, and the search must still end as cancelled.
        while (!started)
            std::this_thread::yield();
        // At once (perhaps before the search begins), then part-way through.
        if (round > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * round));
        // Called while the other thread may be inside findMatches(): cancelling is the one thing
        // done here to a search that is in use elsewhere.
        running->cancel();
        worker.join();
        QVERIFY(!outcome.has_value());
        QCOMPARE(outcome.error().code(), qint64(TextIndexError::Cancelled));
        QVERIFY(running->isCancelled());
        // Stays cancelled; the connection went back to the pool in working order.
        QCOMPARE((*search)->findMatches(10).error().code(), qint64(TextIndexError::Cancelled));
    }
    // An ordinary search after three cancelled ones. "gamma5" stands in the 104 documents whose
    // number leaves 5 when divided by 97, and also begins "gamma50" to "gamma59", so more than 100
    // matches are certain.
    auto urls = allMatches(*index, QStringLiteral("gamma5 delta"));
    QVERIFY_OK(urls);
    QVERIFY(urls->size() > 100);
}

void tst_TextIndex::searchesBesideWriter()
{
    auto index = makeIndex(path());
    for (int i = 0; i < 200; ++i)
        QVERIFY(index->addDocumentWithText(QStringLiteral("x-doc://%1").arg(i), filler(i)).value());
    QVERIFY_OK(index->flush());

    std::atomic<bool> stop{false};
    // The readers count their failures and the test's own thread checks the sum, since a check
    // that fails inside a reader could only leave the reader's function.
    std::atomic<int> failures{0};
    std::atomic<int> searches{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                // Each round makes a new search on the shared index while the main thread adds and
                // flushes, so each may see a later state than the one before.
                auto urls = allMatches(*index, QStringLiteral("alpha"));
                // Each search sees a whole flush or none of it: 200 plus a multiple of 50.
                if (!urls || urls->size() < 200 || urls->size() % 50 != 0)
                    ++failures;
                ++searches;
            }
        });
    }
    for (int i = 200; i < 1200; ++i) {
        QVERIFY(index->addDocumentWithText(QStringLiteral("x-doc://%1").arg(i), filler(i)).value());
        // Flushes after documents 249, 299 and so on up to 1199, so the total visible to a search
        // goes from 200 to 1200 in steps of 50.
        if (i % 50 == 49)
            QVERIFY_OK(index->flush());
    }
    // On a fast machine the writer may finish before the readers have done much; ten searches are
    // waited for so that the count of failures means something.
    while (searches < 10)
        std::this_thread::yield();
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    QCOMPARE(failures.load(), 0);
    // The last flush came with the last document, so a search after the writing sees them all.
    QCOMPARE(allMatches(*index, QStringLiteral("alpha")).value().size(), 1200);
}

void tst_TextIndex::unusableFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("code");
    QByteArray garbage;
    // Computed bytes and not random ones, so the file is the same in each run.
    for (int i = 0; i < 8192; ++i)
        garbage.append(char((i * 7919) % 251));
    QTest::newRow("not a database") << garbage << qint64(TextIndexError::Damaged);
    // SQLite takes an empty file for a database without tables, so it is not damaged; it just
    // lacks what makes it an index.
    QTest::newRow("empty file") << QByteArray() << qint64(TextIndexError::IncompatibleFormat);
    // The prefix marks SQL that the tool runs to make the file; the other contents are written as
    // they stand.
    QTest::newRow("another database") << QByteArray("sqlite:CREATE TABLE t (x)")
                                      << qint64(TextIndexError::IncompatibleFormat);
    // A sound database with tables of its own, which has to be turned away for its format and not
    // read as an index.
    QTest::newRow("index of an older format")
        << QByteArray("sqlite:PRAGMA application_id = 1448364376; PRAGMA user_version = 1; CREATE TABLE fts (x)")
        << qint64(TextIndexError::IncompatibleFormat);
}

void tst_TextIndex::unusableFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, code);
    if (content.startsWith("sqlite:")) {
        if (!toolInstalled(QStringLiteral("sqlite3")))
            QSKIP_MISSING_TOOL("the sqlite3 tool is not installed");
        // Skips the seven characters of the prefix and passes on the SQL alone.
        const ProcessResult sqlite = runProcess(QStringLiteral("sqlite3"), {path(), QString::fromUtf8(content.mid(7))});
        QVERIFY2(sqlite.ok(), sqlite.report().constData());
    } else {
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    auto opened = TextIndex::open(path());
    QVERIFY(!opened.has_value());
    QCOMPARE(opened.error().domain(), TextIndexError::Domain);
    QCOMPARE(opened.error().code(), code);
    // Although the codes differ, the answer to each of these files is the same: make the index
    // anew.
    QVERIFY(TextIndexError::needsRebuild(opened.error()));
    // The error names the file, so whoever handles it knows what to remove.
    QCOMPARE(opened.error().userInfoValue(Error::FilePathKey).toString(), path());

    // The remedy the error asks for works.
    QCOMPARE(TextIndex::create(path()).error().code(), qint64(TextIndexError::CannotOpen));
    // create() does not overwrite what is there, as the line before shows, so removing the files
    // has to come first.
    QVERIFY_OK(TextIndex::removeFiles(path()));
    auto index = makeIndex(path());
    addAll(*index);
    QCOMPARE(allMatches(*index, QStringLiteral("kamera")).value().size(), 2);
}

void tst_TextIndex::damagedPages()
{
    QCOMPARE(TextIndex::open(path()).error().code(), qint64(TextIndexError::CannotOpen));
    {
        auto index = makeIndex(path());
        // Some 6 million characters of text, so that the file is large enough for the damage to
        // hit much more than a few pages.
        for (int i = 0; i < 3000; ++i)
            QVERIFY(index->addDocumentWithText(QStringLiteral("x-doc://%1").arg(i), filler(i)).value());
    }
    {
        // Scribble over the middle of the file, leaving its header alone.
        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadWrite));
        const qint64 size = file.size();
        QVERIFY(size > 1024 * 1024);
        // A fifth of the file, written from two fifths onward: in a file of 5 MB this covers the
        // bytes from 2 MB to 3 MB.
        QByteArray noise(int(size / 5), '\0');
        for (qsizetype i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 131 + 17) % 256);
        file.seek(size * 2 / 5);
        file.write(noise);
    }
    // Somewhere on the way from opening to a full check the damage must show,
    // as an error that asks for a rebuild, and nothing may crash.
    auto index = TextIndex::open(path());
    // Filled by the first step that fails. Which one that is depends on what the damaged pages
    // held, so the test does not insist on it.
    std::optional<Error> failure;
    if (!index) {
        failure = index.error();
    } else {
        // Three kinds of search, by a whole word, by two letters and by a rarer word, read
        // different parts of the file.
        for (const QString& query : {QStringLiteral("alpha"), QStringLiteral("ta"), QStringLiteral("gamma3")}) {
            auto urls = allMatches(**index, query);
            if (!urls) {
                failure = urls.error();
                break;
            }
        }
        if (!failure) {
            // The full check is the last resort: the searches may have passed by the damaged pages
            // without reading them.
            auto checked = (*index)->verify();
            if (!checked)
                failure = checked.error();
        }
    }
    QVERIFY(failure.has_value());
    QVERIFY2(TextIndexError::needsRebuild(*failure), qPrintable(failure->debugDescription()));
}

void tst_TextIndex::verifyFindsIndexOutOfStep()
{
    if (!toolInstalled(QStringLiteral("sqlite3")))
        QSKIP_MISSING_TOOL("the sqlite3 tool is not installed");
    {
        auto index = makeIndex(path());
        addAll(*index);
    }
    // Sound pages, but the full-text index no longer matches the stored words.
    const ProcessResult sqlite =
        runProcess(QStringLiteral("sqlite3"), {path(), QStringLiteral("DELETE FROM words_data WHERE id > 10")});
    QVERIFY2(sqlite.ok(), sqlite.report().constData());
    // Opening must succeed, as it does not compare the index with the words. Finding the gap is
    // left to verify(), which has to report it as a reason to rebuild.
    auto index = TextIndex::open(path());
    QVERIFY_OK(index);
    auto verified = (*index)->verify();
    QVERIFY(!verified.has_value());
    QVERIFY2(TextIndexError::needsRebuild(verified.error()), describe(verified).constData());
}

VARNOTH_TEST_GUILESS_MAIN(tst_TextIndex)
#include "tst_TextIndex.moc"
