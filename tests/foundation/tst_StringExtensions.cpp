/*
 * Checks the free functions for character sets and strings: comparing, pattern matching,
 * splitting, rewriting, transforming, making titles and making file names. Most tests come in
 * pairs, where a _data function fills a table and the function of the same name fetches one row at
 * a time and compares the outcome; where a table serves several functions, an operation column
 * picks the one to call. Comparison follows the default QLocale, which is shared state, so it is
 * fixed at the start and put back by the test that changes it. The last test calls several of the
 * functions from many threads at once.
 */
#include "foundation/CharacterSetExtensions.h"
#include "foundation/StringExtensions.h"
#include "support/TestPrograms.h"

#include <QLocale>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

class tst_StringExtensions : public QObject
{
    Q_OBJECT

private slots:
    // Sorting depends on the default locale, so it is set here to keep the results from varying
    // with the machine's settings.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void characterSets_data();
    void characterSets();
    void caseInsensitiveTests_data();
    void caseInsensitiveTests();
    void numericCompare_data();
    void numericCompare();
    void numericCompareSortsNamesAndIgnoresCLocale();
    void composedEntirelyOf_data();
    void composedEntirelyOf();
    void email_data();
    void email();
    void entryPattern_data();
    void entryPattern();
    void splitting_data();
    void splitting();
    void uniqueComponentsWithOtherSet();
    void rewritingReturnsTheStringItselfWhenUnchanged_data();
    void rewritingReturnsTheStringItselfWhenUnchanged();
    void likeEscaping_data();
    void likeEscaping();
    void collapsing_data();
    void collapsing();
    void removing();
    void transforms_data();
    void transforms();
    void transformInRangeAndFailures();
    void titleSummary_data();
    void titleSummary();
    void pathExtensions_data();
    void pathExtensions();
    void legalizedFilename_data();
    void legalizedFilename();
    void legalizedFilenameCutsOnWholeCharacters_data();
    void legalizedFilenameCutsOnWholeCharacters();
    void sharedValuesFromManyThreads();
};

void tst_StringExtensions::characterSets_data()
{
    QTest::addColumn<QString>("set");
    // A full code point rather than a QChar, because some rows lie above U+FFFF and would need two
    // UTF-16 units.
    QTest::addColumn<uint>("codePoint");
    QTest::addColumn<bool>("member");
    // 0x7F and 0x80 are the two sides of the border: the last ASCII code point and the first one
    // beyond it, which the non-ASCII set must claim in turn.
    QTest::newRow("ASCII NUL") << "ascii" << 0x00u << true;
    QTest::newRow("ASCII DEL") << "ascii" << 0x7Fu << true;
    QTest::newRow("ASCII U+0080") << "ascii" << 0x80u << false;
    QTest::newRow("non-ASCII U+0080") << "nonascii" << 0x80u << true;
    QTest::newRow("non-ASCII emoji") << "nonascii" << 0x1F600u << true;
    QTest::newRow("non-ASCII z") << "nonascii" << uint('z') << false;
    QTest::newRow("hex F") << "hex" << uint('F') << true;
    QTest::newRow("hex a") << "hex" << uint('a') << true;
    QTest::newRow("hex 9") << "hex" << uint('9') << true;
    QTest::newRow("hex G") << "hex" << uint('G') << false;
    // U+FF21 looks like an A and counts as a letter in Unicode, but only the ASCII letters A to F
    // are hex digits.
    QTest::newRow("hex full-width A") << "hex" << 0xFF21u << false;
    QTest::newRow("whitespace tab") << "white" << 0x09u << true;
    QTest::newRow("whitespace NBSP") << "white" << 0xA0u << true;
    QTest::newRow("whitespace line separator") << "white" << 0x2028u << true;
    QTest::newRow("whitespace NEL") << "white" << 0x85u << true;
    QTest::newRow("whitespace letter") << "white" << uint('x') << false;
    QTest::newRow("control NUL") << "control" << 0x00u << true;
    // The control set takes in format characters (category Cf) as well as true controls. The next
    // row shows the same for a code point outside the BMP.
    QTest::newRow("control zero-width space? no, ZWJ is Cf") << "control" << 0x200Du << true;
    QTest::newRow("control language tag U+E0001") << "control" << 0xE0001u << true;
    QTest::newRow("control letter") << "control" << uint('a') << false;
}

void tst_StringExtensions::characterSets()
{
    QFETCH(QString, set);
    QFETCH(uint, codePoint);
    QFETCH(bool, member);
    // Any name that is not listed falls through to the control set, so a new set needs both its
    // rows and a branch here.
    const CharacterSet& s = set == "ascii"      ? ASCIICharacterSet()
                            : set == "nonascii" ? nonASCIICharacterSet()
                            : set == "hex"      ? hexLetterAndDigitsCharacterSet()
                            : set == "white"    ? whitespaceAndNewlineCharacterSet()
                                                : controlCharacterSet();
    QCOMPARE(s.contains(char32_t(codePoint)), member);
    // The same object every time: built once.
    QCOMPARE(&ASCIICharacterSet(), &ASCIICharacterSet());
}

void tst_StringExtensions::caseInsensitiveTests_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("string");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("expected");
    // The ß is the same on both sides; only the letters around it differ in case.
    QTest::newRow("equal ignoring case") << "equal"
                                         << "Straße"
                                         << "STRAßE" << true;
    QTest::newRow("not equal") << "equal"
                               << "Apple"
                               << "Apples" << false;
    QTest::newRow("prefix differing in case") << "prefix"
                                              << "Varnoth Notes"
                                              << "vARNOTH" << true;
    // An empty prefix counts as no match, unlike QString::startsWith, which accepts it. The empty
    // suffix further down behaves likewise.
    QTest::newRow("prefix empty") << "prefix"
                                  << "Varnoth"
                                  << "" << false;
    QTest::newRow("prefix longer than string") << "prefix"
                                               << "Var"
                                               << "Varnoth" << false;
    QTest::newRow("prefix not at start") << "prefix"
                                         << "Varnoth"
                                         << "noth" << false;
    QTest::newRow("suffix differing in case") << "suffix"
                                              << "report.PDF"
                                              << ".pdf" << true;
    QTest::newRow("suffix empty") << "suffix"
                                  << "report.pdf"
                                  << "" << false;
    QTest::newRow("suffix not at end") << "suffix"
                                       << "report.pdf"
                                       << "report" << false;
}

void tst_StringExtensions::caseInsensitiveTests()
{
    QFETCH(QString, operation);
    QFETCH(QString, string);
    QFETCH(QString, argument);
    QFETCH(bool, expected);
    if (operation == "equal")
        QCOMPARE(isCaseInsensitiveEqualToString(string, argument), expected);
    else if (operation == "prefix")
        QCOMPARE(hasCaseInsensitivePrefix(string, argument), expected);
    else
        QCOMPARE(hasCaseInsensitiveSuffix(string, argument), expected);
}

void tst_StringExtensions::numericCompare_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("order");
    // Runs of digits compare by value, so 2 comes before 10. Compared character by character, the
    // 1 of 10 would come before the 2.
    QTest::newRow("Tag 2 before tag 10") << "Tag 2"
                                         << "tag 10" << -1;
    QTest::newRow("item 9 before item 10") << "item 9"
                                           << "item 10" << -1;
    QTest::newRow("case ignored") << "apple"
                                  << "APPLE" << 0;
    QTest::newRow("letters before later letters") << "banana"
                                                  << "Apple" << 1;
    // The leading zero does not count: 010 is 10, which comes after 9.
    QTest::newRow("leading zeros by value") << "file 010"
                                            << "file 9" << 1;
}

void tst_StringExtensions::numericCompare()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, order);
    const int result = localizedCaseInsensitiveNumericCompare(first, second);
    // Only the sign of the result is relied on. The two tests reduce it to -1, 0 or 1: a result of
    // 5 gives 1 - 0 = 1.
    QCOMPARE((result > 0) - (result < 0), order);
    // Swapping the arguments must turn the sign round, and 0 must stay 0; std::sort needs such a
    // consistent order.
    const int reverse = localizedCaseInsensitiveNumericCompare(second, first);
    QCOMPARE((reverse > 0) - (reverse < 0), -order);
}

void tst_StringExtensions::numericCompareSortsNamesAndIgnoresCLocale()
{
    QStringList names{"tag 10", "Tag 2", "alpha", "Tag 1", "Beta"};
    // Capitals do not form a group of their own: Beta falls between alpha and Tag 1, and the tags
    // follow the value of their numbers.
    std::sort(names.begin(), names.end(), localizedCaseInsensitiveNumericLessThan);
    QCOMPARE(names, QStringList({"alpha", "Beta", "Tag 1", "Tag 2", "tag 10"}));

    // Sort keys give the same order.
    QStringList keyed{"tag 10", "Tag 2", "alpha", "Tag 1", "Beta"};
    // Here the keys are compared as they are, without the collating function, so the case folding
    // and the number values must already be contained in them.
    std::sort(keyed.begin(), keyed.end(), [](const QString& a, const QString& b) {
        return localizedCaseInsensitiveNumericSortKey(a).compare(localizedCaseInsensitiveNumericSortKey(b)) < 0;
    });
    QCOMPARE(keyed, names);

    // The C locale must not turn the numeric order off.
    QLocale::setDefault(QLocale::c());
    QVERIFY(localizedCaseInsensitiveNumericCompare("Tag 2", "tag 10") < 0);
    // A change of locale changes the order: Swedish puts "ä" after "z".
    QVERIFY(localizedCaseInsensitiveNumericCompare(QStringLiteral("\u00e4pple"), QStringLiteral("zebra")) < 0);
    // The comparison has to notice the new default on the next call; a collator kept from the
    // earlier locale would still put the word before zebra.
    QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
    QVERIFY(localizedCaseInsensitiveNumericCompare(QStringLiteral("\u00e4pple"), QStringLiteral("zebra")) > 0);
    // Puts back the locale from initTestCase for the tests that follow, and checks that switching
    // back takes effect as well.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(localizedCaseInsensitiveNumericCompare(QStringLiteral("\u00e4pple"), QStringLiteral("zebra")) < 0);
}

void tst_StringExtensions::composedEntirelyOf_data()
{
    QTest::addColumn<QString>("string");
    QTest::addColumn<bool>("allHex");
    // No character breaks the rule in an empty string, so the answer is true. Callers that need at
    // least one digit must test for that themselves.
    QTest::newRow("empty") << "" << true;
    QTest::newRow("hex") << "DEADbeef0123" << true;
    QTest::newRow("one G") << "DEADGEEF" << false;
    QTest::newRow("space") << "AB CD" << false;
}

void tst_StringExtensions::composedEntirelyOf()
{
    QFETCH(QString, string);
    QFETCH(bool, allHex);
    QCOMPARE(isComposedEntirelyOfCharactersInSet(string, hexLetterAndDigitsCharacterSet()), allHex);
}

void tst_StringExtensions::email_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::newRow("lower-case address") << "jane.doe+notes@example.com" << true;
    QTest::newRow("upper-case address") << "JANE@EXAMPLE.ORG" << true;
    // The top level may have two to four letters as far as these rows go: com and info pass, the
    // five letters of museu and the single c do not.
    QTest::newRow("four-letter top level") << "a@b.info" << true;
    QTest::newRow("five-letter top level") << "jane@example.museu" << false;
    QTest::newRow("one-letter top level") << "jane@example.c" << false;
    QTest::newRow("no at sign") << "jane.example.com" << false;
    QTest::newRow("two at signs") << "jane@doe@example.com" << false;
    QTest::newRow("space inside") << "jane doe@example.com" << false;
    // A valid address inside a longer text is not enough.
    QTest::newRow("match must be whole") << "x jane@example.com" << false;
    // In a regular expression a plain $ also matches just before a final newline, so the end needs
    // a stricter anchor or a separate check.
    QTest::newRow("trailing newline") << "jane@example.com\n" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_StringExtensions::email()
{
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QCOMPARE(looksLikeEmailAddress(address), valid);
}

void tst_StringExtensions::entryPattern_data()
{
    // In a pattern, $ stands for one hex digit in either case and # for one decimal digit. Letters
    // match without regard to case, and other characters match only themselves.
    const QString identifierPattern = "$$$$$$$$-$$$$-$$$$-$$$$-$$$$$$$$$$$$";
    QTest::addColumn<QString>("string");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");
    QTest::newRow("upper-case identifier") << "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D" << identifierPattern << true;
    QTest::newRow("lower-case identifier") << "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d" << identifierPattern << true;
    QTest::newRow("identifier with G") << "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5G" << identifierPattern << false;
    QTest::newRow("identifier too short") << "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5" << identifierPattern << false;
    QTest::newRow("identifier too long") << "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5DD" << identifierPattern << false;
    // The length is still 36, so this fails on position alone: a 4 stands where the pattern has a
    // hyphen.
    QTest::newRow("hyphen misplaced") << "0A1B2C3D4-E5F-6A7B-8C9D-0E1F2A3B4C5D" << identifierPattern << false;
    QTest::newRow("both empty") << ""
                                << "" << true;
    QTest::newRow("digits") << "12-34"
                            << "##-##" << true;
    // For # any Unicode decimal digit will do, not just 0 to 9.
    QTest::newRow("Arabic-Indic digits are decimal digits") << QString::fromUtf8("\u0661\u0662") << "##" << true;
    QTest::newRow("letter for digit") << "1a"
                                      << "##" << false;
    QTest::newRow("letters in either case") << "sErIaL"
                                            << "Serial" << true;
    // Unicode lower-casing turns U+212A into an ordinary k, so comparing lower-cased text would
    // wrongly match here.
    QTest::newRow("Kelvin sign is not K") << QString::fromUtf8("\u212A") << "k" << false;
    QTest::newRow("other characters exactly") << "A.B"
                                              << "A-B" << false;
}

void tst_StringExtensions::entryPattern()
{
    QFETCH(QString, string);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    QCOMPARE(matchesEntryPattern(string, pattern), matches);
}

void tst_StringExtensions::splitting_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("string");
    QTest::addColumn<QStringList>("pieces");
    QTest::newRow("whitespace") << "all"
                                << "one two\tthree\nfour" << QStringList{"one", "two", "three", "four"};
    // Every single whitespace character separates, so two in a row enclose an empty piece; nothing
    // is merged or dropped in this mode.
    QTest::newRow("adjacent separators give empty piece") << "all"
                                                          << "a  b" << QStringList{"a", "", "b"};
    QTest::newRow("leading separator") << "all"
                                       << " a" << QStringList{"", "a"};
    // Splitting never gives an empty list: an empty string comes back as one empty piece.
    QTest::newRow("empty string") << "all"
                                  << "" << QStringList{""};
    QTest::newRow("CR LF counts as two") << "all"
                                         << "a\r\nb" << QStringList{"a", "", "b"};
    QTest::newRow("unique keeps case") << "unique"
                                       << "Apple apple Apple" << QStringList{"Apple", "apple"};
    // The pieces are Apple, apple, an empty one and Pear. The second equals the first when case is
    // ignored, and the others keep their order.
    QTest::newRow("unique ignoring case: Apple apple  Pear") << "uniqueIgnoringCase"
                                                             << "Apple apple  Pear" << QStringList{"Apple", "", "Pear"};
    QTest::newRow("unique ignoring case keeps first spelling") << "uniqueIgnoringCase"
                                                               << "PEAR pear Pear" << QStringList{"PEAR"};
    // The plain split gives six pieces, four of them empty. Only the first empty one stays, at the
    // front where it was met.
    QTest::newRow("at most one empty piece") << "unique"
                                             << " a  b  " << QStringList{"", "a", "b"};
}

void tst_StringExtensions::splitting()
{
    QFETCH(QString, operation);
    QFETCH(QString, string);
    QFETCH(QStringList, pieces);
    if (operation == "all")
        QCOMPARE(componentsSeparatedByWhitespace(string), pieces);
    else if (operation == "unique")
        QCOMPARE(uniqueComponentsSeparatedByWhitespace(string), pieces);
    else
        QCOMPARE(uniqueComponentsSeparatedByWhitespaceIgnoringCase(string), pieces);
}

void tst_StringExtensions::uniqueComponentsWithOtherSet()
{
    const CharacterSet commas = CharacterSet::fromCharacters(",;");
    // With false as the last argument case is ignored, so WORK and home are duplicates of work and
    // Home; with true all four stay. Comma and semicolon both separate.
    QCOMPARE(uniqueComponentsSeparatedByCharactersInSet("work,Home;WORK,home", commas, false),
             QStringList({"work", "Home"}));
    QCOMPARE(uniqueComponentsSeparatedByCharactersInSet("work,Home;WORK,home", commas, true),
             QStringList({"work", "Home", "WORK", "home"}));
}

void tst_StringExtensions::rewritingReturnsTheStringItselfWhenUnchanged_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("string");
    QTest::newRow("escape without wildcards") << "escape"
                                              << "Plain tag";
    QTest::newRow("collapse without whitespace") << "collapse"
                                                 << "Plain";
    QTest::newRow("collapse trimming without whitespace") << "collapseTrim"
                                                          << "Plain";
    QTest::newRow("remove nothing found") << "remove"
                                          << "Plain";
}

void tst_StringExtensions::rewritingReturnsTheStringItselfWhenUnchanged()
{
    QFETCH(QString, operation);
    QFETCH(QString, string);
    QString result;
    if (operation == "escape")
        result = stringByEscapingLikeWildcardCharacters(string);
    else if (operation == "collapse")
        result = stringByCollapsingWhitespaceRuns(string);
    else if (operation == "collapseTrim")
        result = stringByCollapsingWhitespaceRunsWithOptions(string, CollapseWhitespaceTrimEnds);
    else
        result = stringByRemovingCharactersInSet(string, CharacterSet::fromCharacters("*?"));
    QCOMPARE(result, string);
    // A copied QString shares its buffer until it is written to, so equal data pointers show that
    // no new text was built. constData is used because it does not detach, which would spoil the
    // comparison.
    QCOMPARE(result.constData(), string.constData());
}

void tst_StringExtensions::likeEscaping_data()
{
    QTest::addColumn<QString>("string");
    QTest::addColumn<QString>("escaped");
    // The doubled backslash is C++ notation: the expected text holds a single backslash before the
    // star.
    QTest::newRow("star") << "a*b"
                          << "a\\*b";
    QTest::newRow("question mark") << "why?"
                                   << "why\\?";
    QTest::newRow("both, several") << "*?*"
                                   << "\\*\\?\\*";
}

void tst_StringExtensions::likeEscaping()
{
    QFETCH(QString, string);
    QFETCH(QString, escaped);
    QCOMPARE(stringByEscapingLikeWildcardCharacters(string), escaped);
}

void tst_StringExtensions::collapsing_data()
{
    QTest::addColumn<QString>("string");
    QTest::addColumn<uint>("options");
    QTest::addColumn<QString>("collapsed");
    // Option 0 keeps a run at either end as one space, and option 1 removes it. Inside the text
    // both options leave one space for each run.
    QTest::newRow("leading tab, inner spaces, option 0") << "\tone  two" << 0u << " one two";
    QTest::newRow("leading tab, inner spaces, option 1") << "\tone  two" << 1u << "one two";
    QTest::newRow("trailing run option 0") << "one \n\n" << 0u << "one ";
    QTest::newRow("trailing run option 1") << "one \n\n" << 1u << "one";
    // Four different whitespace characters in a row, no-break space, line separator, CR and LF,
    // count as a single run.
    QTest::newRow("mixed whitespace run") << QString::fromUtf8("a\u00A0\u2028\r\nb") << 0u << "a b";
    // Here the only run touches both ends, so trimming leaves nothing, while option 0 in the next
    // row leaves one space.
    QTest::newRow("only whitespace option 1") << " \t " << 1u << "";
    QTest::newRow("only whitespace option 0") << " \t " << 0u << " ";
}

void tst_StringExtensions::collapsing()
{
    QFETCH(QString, string);
    QFETCH(uint, options);
    QFETCH(QString, collapsed);
    QCOMPARE(stringByCollapsingWhitespaceRunsWithOptions(string, options), collapsed);
}

void tst_StringExtensions::removing()
{
    // Removal works on every occurrence, including the one at the very end.
    QCOMPARE(stringByRemovingCharactersInSet("a-b_c-", CharacterSet::fromCharacters("-_")), QString("abc"));
    // A character outside the BMP is removed whole, never half a surrogate pair.
    QCOMPARE(stringByRemovingCharactersInSet(QString::fromUtf8("x\U0001F600y"), nonASCIICharacterSet()), QString("xy"));
}

void tst_StringExtensions::transforms_data()
{
    QTest::addColumn<QString>("string");
    QTest::addColumn<QString>("transformed");
    QTest::newRow("accents") << QString::fromUtf8("Crème brûlée") << "Creme brulee";
    // Here the accent is a character of its own after the e. It must vanish just as the accent of
    // a single precomposed letter does.
    QTest::newRow("decomposed accents") << QString::fromUtf8("Cre\u0300me") << "Creme";
    QTest::newRow("umlauts and cedilla") << QString::fromUtf8("Ärger Façade") << "Arger Facade";
    QTest::newRow("nothing to strip") << "plain"
                                      << "plain";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_StringExtensions::transforms()
{
    QFETCH(QString, string);
    QFETCH(QString, transformed);
    const auto result = stringByApplyingCFStringTransform(string, StringTransformStripDiacritics, false);
    // The result is optional, so it is checked before it is read below.
    QVERIFY(result.has_value());
    QCOMPARE(*result, transformed);
}

void tst_StringExtensions::transformInRangeAndFailures()
{
    QString text = QString::fromUtf8("éé éé");
    // Start 3 and length 2 cover the last two letters: 0 and 1 are the first word and 2 is the
    // space. The first word must keep its accents.
    QVERIFY(applyCFStringTransform(text, StringTransformStripDiacritics, false, 3, 2));
    QCOMPARE(text, QString::fromUtf8("éé ee"));

    // A transform that lengthens the text grows the buffer.
    const auto latin = stringByApplyingCFStringTransform(QString::fromUtf8("Ελληνικά"), "Any-Latin", false);
    QVERIFY(latin.has_value());
    QCOMPARE(*latin, QString::fromUtf8("Ellēniká"));

    // An unknown transform name gives an empty optional, which a caller can tell apart from a
    // transform that yields an empty string.
    QVERIFY(!stringByApplyingCFStringTransform("abc", "No-Such-Transform", false).has_value());
    QString unchanged = "abc";
    // The range 2 to 7 runs past the three characters of the text. The call must refuse it whole,
    // without changing the part that does exist.
    QVERIFY(!applyCFStringTransform(unchanged, StringTransformStripDiacritics, false, 2, 5));
    QCOMPARE(unchanged, QString("abc"));
}

void tst_StringExtensions::titleSummary_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    const QString thirty = "Minutes of the planning meetin"; // 30 characters
    // The first line has 13 characters and two words, too little for a title, so the next lines
    // are added with single spaces.
    QTest::newRow("short first line of two words joins the lines") << "Shopping list\neggs\nmilk"
                                                                   << "Shopping list eggs milk";
    QTest::newRow("first line of 30 characters alone") << thirty + "\nmore\ntext" << thirty;
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only whitespace") << " \n\t "
                                     << "";
    // Blank lines add nothing when lines are joined: the three line breaks before eggs become one
    // space.
    QTest::newRow("surrounding whitespace trimmed") << "  \n\nShopping list\n\n\neggs  \n"
                                                    << "Shopping list eggs";
    // Also 13 characters, but three words are enough for the line to stand alone.
    QTest::newRow("short first line of three words alone") << "Call the bank\nabout the loan"
                                                           << "Call the bank";
    // A single word, yet at 24 characters it is long enough to be the title without the next line.
    QTest::newRow("first line of 24 characters alone") << QString(24, 'a') + "\nb" << QString(24, 'a');
    QTest::newRow("first line of 128 characters alone") << QString(128, 'a') + "\nb" << QString(128, 'a');
    QTest::newRow("CR LF lines") << "To do\r\nwash\r\ncar"
                                 << "To do wash car";
    // The line has 100 + 1 + 40 = 141 characters. Its last whitespace before 128 is at index 100,
    // so the title is the 100 letters before it.
    QTest::newRow("long first line cut at last whitespace before 128")
        << QString(100, 'a') + " " + QString(40, 'b') << QString(100, 'a');
    // There is no whitespace in the first 128 characters, so the cut moves on to the space at
    // index 130 rather than splitting the word.
    QTest::newRow("long word cut at first whitespace after 128") << QString(130, 'a') + " tail" << QString(130, 'a');
    // With no whitespace anywhere there is no place to cut, so a title can be longer than 128
    // characters. Callers must not count on that limit.
    QTest::newRow("one long word stays whole") << QString(140, 'a') << QString(140, 'a');
    // Notes, a space and 120 letters make 126 characters. Adding a space and zz would make 129, so
    // the title ends before them.
    QTest::newRow("lines joined while at most 127 before the next") << "Notes\n" + QString(120, 'x') + "\nzz\nnever"
                                                                    << "Notes " + QString(120, 'x');
    // Here the sum is 5 + 1 + 100 + 1 + 2 = 109, so the third line still fits.
    QTest::newRow("joined lines below 128 kept whole") << "Notes\n" + QString(100, 'x') + "\nzz"
                                                       << "Notes " + QString(100, 'x') + " zz";
}

void tst_StringExtensions::titleSummary()
{
    QFETCH(QString, text);
    QFETCH(QString, title);
    QCOMPARE(titleSummaryString(text), title);
}

void tst_StringExtensions::pathExtensions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("base");
    QTest::newRow("pdf") << "report.pdf"
                         << "pdf"
                         << "report";
    // Only the part after the last dot is the extension.
    QTest::newRow("two dots") << "archive.tar.gz"
                              << "gz"
                              << "archive.tar";
    QTest::newRow("none") << "report"
                          << ""
                          << "report";
    // A dot at the very start marks a hidden file and does not begin an extension, so the whole
    // name is the base.
    QTest::newRow("hidden file") << ".hidden"
                                 << ""
                                 << ".hidden";
    // The extension is empty, yet the base loses the dot. Base and extension alone therefore do
    // not tell this name from one without a dot.
    QTest::newRow("trailing dot") << "report."
                                  << ""
                                  << "report";
}

void tst_StringExtensions::pathExtensions()
{
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QFETCH(QString, base);
    QCOMPARE(pathExtension(name), extension);
    QCOMPARE(stringByDeletingPathExtension(name), base);
}

void tst_StringExtensions::legalizedFilename_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("legal");
    QTest::newRow("slash and colon") << "2024/05/01: notes"
                                     << "2024-05-01- notes";
    // The NUL is appended as a QChar because it would end a C string literal early. Tab, NUL and
    // U+200B each become one hyphen, so nothing is dropped or merged.
    QTest::newRow("control characters") << QString("a\tb") + QChar(0) + "c" + QChar(0x200B) << "a-b-c-";
    QTest::newRow("already legal") << "Report.pdf"
                                   << "Report.pdf";
    // The extension is kept and the base gives way: ".pdf" takes 4 of the 255 bytes, which leaves
    // 251 for the letters.
    QTest::newRow("300 characters with extension pdf") << QString(296, 'n') + ".pdf" << QString(251, 'n') + ".pdf";
    QTest::newRow("300 characters without extension") << QString(300, 'n') << QString(255, 'n');
    // 251 + 4 is exactly 255, so this name must pass unchanged; the limit itself is still allowed.
    QTest::newRow("exactly 255 bytes kept") << QString(251, 'n') + ".pdf" << QString(251, 'n') + ".pdf";
    // The slashes must not be taken for folders: all 300 count as part of the base, which is cut
    // to 251 and keeps its .txt.
    QTest::newRow("slashes replaced before cutting") << QString(300, '/') + ".txt" << QString(251, '-') + ".txt";
    // 300 letters cannot be saved as an extension within 255 bytes, so the name is simply cut at
    // its end: 10 + 1 + 244 = 255.
    QTest::newRow("overlong extension is not kept")
        << QString(10, 'n') + "." + QString(300, 'e') << QString(10, 'n') + "." + QString(244, 'e');
}

void tst_StringExtensions::legalizedFilename()
{
    QFETCH(QString, name);
    QFETCH(QString, legal);
    // The leading :: is needed because the test function of the same name hides the free function
    // inside this class.
    const QString result = ::legalizedFilename(name);
    QCOMPARE(result, legal);
    // The limit counts UTF-8 bytes, whereas QString::size counts UTF-16 units; the two agree only
    // for ASCII text.
    QVERIFY(result.toUtf8().size() <= 255);
}

void tst_StringExtensions::legalizedFilenameCutsOnWholeCharacters_data()
{
    QTest::addColumn<QString>("character"); // repeated to fill the name
    QTest::addColumn<QString>("extension");
    // Two bytes each: with ".pdf" taking 4, 251 bytes remain, which hold 125 letters or 250 bytes.
    // The result has 254 bytes, one short of the limit.
    QTest::newRow("two-byte letters") << QString::fromUtf8("é") << "pdf";
    QTest::newRow("three-byte letters") << QString::fromUtf8("日") << "txt";
    QTest::newRow("four-byte emoji (surrogate pairs)") << QString::fromUtf8("\U0001F600") << "rtfd";
    // The e takes one byte and the accent two. They must be kept or dropped together, although
    // they are two code points.
    QTest::newRow("letter with combining accent") << QString::fromUtf8("e\u0301") << "pdf";
    QTest::newRow("no extension") << QString::fromUtf8("日") << "";
}

void tst_StringExtensions::legalizedFilenameCutsOnWholeCharacters()
{
    QFETCH(QString, character);
    QFETCH(QString, extension);
    // Even the smallest character here takes 2 bytes, so 200 of them make at least 400 and every
    // row has to be cut.
    const QString base = character.repeated(200);
    const QString name = extension.isEmpty() ? base : base + "." + extension;
    const QString result = ::legalizedFilename(name);
    const QByteArray bytes = result.toUtf8();
    // Together with the next check this frames the length: for the emoji row 62 characters of 4
    // bytes plus ".rtfd" give 253, which is at most 255 and more than 255 - 4 = 251.
    QVERIFY2(bytes.size() <= 255, qPrintable(QString::number(bytes.size())));
    // No more than one character's worth of room is wasted.
    QVERIFY(bytes.size() > 255 - character.toUtf8().size());
    // Valid UTF-8 that decodes back to the same text: no character was split.
    QCOMPARE(QString::fromUtf8(bytes), result);
    QVERIFY(!result.contains(QChar(QChar::ReplacementCharacter)));
    const QString keptBase = extension.isEmpty() ? result : stringByDeletingPathExtension(result);
    if (!extension.isEmpty())
        QCOMPARE(pathExtension(result), extension);
    // Sizes here are UTF-16 units. The emoji and the accented e take two each, so an odd length
    // would mean that half of one was left behind.
    QCOMPARE(keptBase.size() % character.size(), 0);
    QCOMPARE(keptBase, character.repeated(keptBase.size() / character.size()));
}

void tst_StringExtensions::sharedValuesFromManyThreads()
{
    // The cached sets, the e-mail pattern, the collators and the transforms
    // are first built while several threads ask for them at once.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 200; ++i) {
                if (!looksLikeEmailAddress("jane@example.com") || looksLikeEmailAddress("jane@example"))
                    ++wrong;
                if (localizedCaseInsensitiveNumericCompare("Tag 2", "tag 10") >= 0)
                    ++wrong;
                // Comparing an empty optional with a string gives unequal, so a transform that
                // failed outright is counted as wrong too.
                if (stringByApplyingCFStringTransform(QString::fromUtf8("Crème"), StringTransformStripDiacritics, false)
                    != QString("Creme"))
                    ++wrong;
                if (::legalizedFilename("a/b:c") != "a-b-c")
                    ++wrong;
            }
        });
    }
    // All threads hold a reference to wrong, so they must have ended before it is read for the
    // last time and goes out of scope.
    for (auto& thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
}

VARNOTH_TEST_GUILESS_MAIN(tst_StringExtensions)
#include "tst_StringExtensions.moc"
