/*
 * Exercises the editing, lookup, paragraph and attachment rules of AttributedString and the marker
 * text of TextList. Tests with a table read the columns by name through QFETCH, and the editing
 * table even holds the operation itself as a function, so one slot can run every edit on its own
 * start value. Ranges are given as location and length, counted in UTF-16 units. Slots share no
 * state: each builds the strings it needs, so they can be run singly.
 */
#include "RichTextTestSupport.h"

#include "platform/core/OGException.h"
#include "support/TestPrograms.h"

#include <QtTest>

using namespace RichTextTestSupport;

// Qt Test runs the private slots in declared order and calls a slot's _data partner first to fill
// its table. The partner is found by name, so both must be renamed together.
class tst_AttributedString : public QObject
{
    Q_OBJECT

private slots:
    void editing_data();
    void editing();
    void runsStayMergedAndCoverTheText();
    void attributesAtGivesTheRun();
    void substringKeepsAttributes();
    void paragraphStyleCoversWholeParagraphs();
    void paragraphRanges_data();
    void paragraphRanges();
    void attachmentsAreFoundAtTheirCharacters();
    void outOfRangeIsAProgrammingError();
    void listMarkers_data();
    void listMarkers();
};

namespace {

// Differs from default attributes in one property, so a run made with it stays apart from plain
// neighbours.
TextAttributes bold()
{
    TextAttributes a;
    a.bold = true;
    return a;
}

TextAttributes red()
{
    TextAttributes a;
    a.foregroundColor = Qt::red;
    return a;
}

} // namespace

// In the rows that join the two words, "Hello" takes positions 0 to 4 and "World" 5 to 9.
void tst_AttributedString::editing_data()
{
    QTest::addColumn<AttributedString>("start");
    // Each lambda has its own unnamed type; wrapping them in one std::function type gives the
    // column a type that QFETCH can repeat.
    QTest::addColumn<std::function<void(AttributedString&)>>("edit");
    QTest::addColumn<AttributedString>("expected");

    // The edits capture these by copy, because they run in editing() after this function has
    // returned and a reference would dangle.
    const AttributedString plain(QStringLiteral("Hello"));
    const AttributedString strong(QStringLiteral("World"), bold());
    QTest::newRow("append") << plain
                            << std::function<void(AttributedString&)>([=](AttributedString& s) { s.append(strong); })
                            << concatenated({plain, strong});
    QTest::newRow("prepend") << plain
                             << std::function<void(AttributedString&)>([=](AttributedString& s) { s.prepend(strong); })
                             << concatenated({strong, plain});
    QTest::newRow("append to empty") << AttributedString()
                                     << std::function<void(AttributedString&)>(
                                            [=](AttributedString& s) { s.append(strong); })
                                     << strong;
    // Default attributes match those of "Hello", so the text must grow the existing run and not
    // add a second.
    QTest::newRow("append alike merges") << plain << std::function<void(AttributedString&)>([](AttributedString& s) {
        s.append(QStringLiteral(" there"), {});
    }) << AttributedString(QStringLiteral("Hello there"));
    QTest::newRow("insert in the middle of a run")
        << plain << std::function<void(AttributedString&)>([=](AttributedString& s) { s.insert(2, strong); })
        << concatenated({AttributedString(QStringLiteral("He")), strong, AttributedString(QStringLiteral("llo"))});
    QTest::newRow("replace across runs") << concatenated({plain, strong})
                                         << std::function<void(AttributedString&)>([](AttributedString& s) {
                                                // Location 3 and length 4 cover "loWo", the end of
                                                // one run and the start of the next, leaving "Hel"
                                                // and "rld" with their own attributes.
                                                s.replace({3, 4}, AttributedString(QStringLiteral("-"), red()));
                                            })
                                         << concatenated({AttributedString(QStringLiteral("Hel")),
                                                          AttributedString(QStringLiteral("-"), red()),
                                                          AttributedString(QStringLiteral("rld"), bold())});
    QTest::newRow("remove a whole run") << concatenated({plain, strong, plain})
                                        << std::function<void(AttributedString&)>([](AttributedString& s) {
                                               // Removing "World" brings two plain runs together,
                                               // and they must merge into one.
                                               s.remove({5, 5});
                                           })
                                        << AttributedString(QStringLiteral("HelloHello"));
    QTest::newRow("remove everything") << concatenated({plain, strong})
                                       << std::function<void(AttributedString&)>([](AttributedString& s) {
                                              s.remove({0, 10});
                                          })
                                       << AttributedString();
    QTest::newRow("set attributes on a part")
        << plain << std::function<void(AttributedString&)>([](AttributedString& s) {
               // Positions 1 to 3 become bold, which splits a single run into three.
               s.setAttributes({1, 3}, bold());
           })
        << concatenated({AttributedString(QStringLiteral("H")), AttributedString(QStringLiteral("ell"), bold()),
                         AttributedString(QStringLiteral("o"))});
    QTest::newRow("modify keeps other attributes")
        << concatenated({plain, strong}) << std::function<void(AttributedString&)>([](AttributedString& s) {
               // The callback must see each run's own attributes: "World" stays bold and gains
               // red, where setAttributes() would have dropped the bold.
               s.modifyAttributes({0, 10}, [](TextAttributes& a) { a.foregroundColor = Qt::red; });
           })
        << concatenated({AttributedString(QStringLiteral("Hello"), red()), styled(QStringLiteral("World"), [](auto& a) {
                             a.bold = true;
                             a.foregroundColor = Qt::red;
                         })});
    QTest::newRow("empty edits change nothing")
        << plain << std::function<void(AttributedString&)>([](AttributedString& s) {
               // Position 5 is the end of the text and still valid for an insertion or an empty
               // range. The empty range at 2 must not split the run.
               s.insert(5, AttributedString());
               s.setAttributes({2, 0}, bold());
               s.remove({5, 0});
           })
        << plain;
}

void tst_AttributedString::editing()
{
    QFETCH(AttributedString, start);
    QFETCH(std::function<void(AttributedString&)>, edit);
    QFETCH(AttributedString, expected);
    edit(start);
    // The descriptions are compared first because their failure message is readable; == then
    // covers what describe() leaves out, such as a colour's alpha.
    QCOMPARE(describe(start), describe(expected));
    QVERIFY(start == expected);
}

void tst_AttributedString::runsStayMergedAndCoverTheText()
{
    AttributedString text;
    // Each step adds one digit, so position equals i. Attributes change every five characters: 0
    // to 4 plain, 5 to 9 bold, and so on up to 45 to 49 bold, ten runs in all.
    for (int i = 0; i < 50; ++i)
        text.append(QString::number(i % 10), (i / 5) % 2 ? bold() : TextAttributes());
    // Both calls cover positions 3 to 42. The first flattens them to red, the second to plain,
    // which then has to merge with the plain text at 0 to 2 and at 43 and 44.
    text.setAttributes({3, 40}, red());
    text.setAttributes({3, 40}, TextAttributes());
    int location = 0;
    for (qsizetype i = 0; i < text.runs().size(); ++i) {
        const auto& run = text.runs()[i];
        // Each run must begin where the last one ended, which rules out gaps and overlaps; with
        // the total checked after the loop, the runs cover the whole text.
        QCOMPARE(run.location, location);
        QVERIFY(run.length > 0);
        if (i > 0)
            QVERIFY(!text.runs()[i - 1].hasAttributes(run.attributes()));
        location += run.length;
    }
    QCOMPARE(location, text.length());
    QCOMPARE(text.runs().size(), 2); // plain up to 45, bold to the end
}

void tst_AttributedString::attributesAtGivesTheRun()
{
    const AttributedString text =
        concatenated({AttributedString(QStringLiteral("abc")), AttributedString(QStringLiteral("de"), bold()),
                      AttributedString(QStringLiteral("f"))});
    TextRange range;
    // Position 3 is the first bold character and 5 the first one after the bold run, so a boundary
    // belongs to the run that starts there. The range receives the whole run, not just the
    // position asked for.
    QVERIFY(text.attributesAt(3, &range).bold);
    QCOMPARE(range, (TextRange{3, 2}));
    QVERIFY(!text.attributesAt(5, &range).bold);
    QCOMPARE(range, (TextRange{5, 1}));
    QVERIFY(!text.attributesAt(0, &range).bold);
    QCOMPARE(range, (TextRange{0, 3}));
}

void tst_AttributedString::substringKeepsAttributes()
{
    const AttributedString text =
        concatenated({AttributedString(QStringLiteral("abc")), AttributedString(QStringLiteral("de"), bold()),
                      AttributedString(QStringLiteral("f"), red())});
    // The cut starts inside "abc" and ends with "de", so the first run is shortened and the red
    // one is left out.
    QCOMPARE(describe(text.substring({2, 3})),
             describe(concatenated(
                 {AttributedString(QStringLiteral("c")), AttributedString(QStringLiteral("de"), bold())})));
    QCOMPARE(text.substring({0, 6}), text);
    // An empty range at the very end is valid and gives an empty string.
    QCOMPARE(text.substring({6, 0}), AttributedString());
}

void tst_AttributedString::paragraphStyleCoversWholeParagraphs()
{
    // The breaks are at 3 and 7, "three" starts at 8 and the length is 13.
    AttributedString text(QStringLiteral("one\ntwo\nthree"));
    ParagraphStyle centred;
    centred.alignment = ParagraphStyle::Alignment::Center;
    // A range inside "two" styles all of "two\n" and nothing else.
    text.setParagraphStyle({5, 1}, centred);
    // Position 3 is the break that ends "one"; a break belongs to the paragraph before it.
    QVERIFY(!text.attributesAt(3).paragraphStyle);
    for (int i = 4; i < 8; ++i)
        QCOMPARE(text.attributesAt(i).paragraphStyle, std::optional<ParagraphStyle>(centred));
    QVERIFY(!text.attributesAt(8).paragraphStyle);
    // A range spanning a break styles both paragraphs; an empty one at the end the last.
    text.setParagraphStyle({2, 3}, std::nullopt);
    // The cleared range covers 2 to 4, just the first letter of "two", yet position 6 has lost its
    // style as well.
    QVERIFY(!text.attributesAt(6).paragraphStyle);
    // No character exists at 13, so the empty range counts as lying in the last paragraph.
    text.setParagraphStyle({13, 0}, centred);
    QCOMPARE(text.attributesAt(8).paragraphStyle, std::optional<ParagraphStyle>(centred));
    QVERIFY(!text.attributesAt(7).paragraphStyle);
}

void tst_AttributedString::paragraphRanges_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<TextRange>>("ranges");
    // Empty text has no paragraphs at all, not one of length zero.
    QTest::newRow("empty") << QString() << QList<TextRange>{};
    QTest::newRow("one") << QStringLiteral("abc") << QList<TextRange>{{0, 3}};
    // A paragraph includes its break, and a break at the end opens no further paragraph.
    QTest::newRow("final break") << QStringLiteral("abc\n") << QList<TextRange>{{0, 4}};
    QTest::newRow("empty lines") << QStringLiteral("\n\na") << QList<TextRange>{{0, 1}, {1, 1}, {2, 1}};
    // The separator U+2028 counts as an ordinary character, so the first paragraph is "a",
    // separator, "b" and break: four units.
    QTest::newRow("line separator is no break") << QStringLiteral("a\u2028b\nc") << QList<TextRange>{{0, 4}, {4, 1}};
}

void tst_AttributedString::paragraphRanges()
{
    QFETCH(QString, text);
    QFETCH(QList<TextRange>, ranges);
    const AttributedString string(text);
    QCOMPARE(string.paragraphRanges(), ranges);
    for (const TextRange& range : ranges) {
        // Every position in a paragraph, its break included, must lead back to the same range. For
        // empty text the loop makes no lookup.
        for (int i = range.location; i < range.end(); ++i)
            QCOMPARE(string.paragraphRange(i), range);
    }
}

void tst_AttributedString::attachmentsAreFoundAtTheirCharacters()
{
    const TextAttachment a(QStringLiteral("a.png"), "A");
    const TextAttachment b(QStringLiteral("b.txt"), "B");
    AttributedString text(QStringLiteral("x"));
    QVERIFY(!text.hasAttachments());
    text.append(AttributedString::fromAttachment(a));
    text.append(AttributedString(QStringLiteral("\uFFFC"))); // a bare marker carries nothing
    text.append(AttributedString::fromAttachment(b, bold()));
    QVERIFY(text.hasAttachments());
    // Entries pair a position with its attachment, in text order. An attachment takes one
    // character, so with "x" at 0 and the bare marker at 2 they are found at 1 and 3.
    const auto found = text.attachments();
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0].first, 1);
    QCOMPARE(found[0].second, a);
    QCOMPARE(found[1].first, 3);
    QCOMPARE(found[1].second, b);
    // Attributes passed along with an attachment stay on its character.
    QVERIFY(text.attributesAt(3).bold);
}

void tst_AttributedString::outOfRangeIsAProgrammingError()
{
    AttributedString text(QStringLiteral("abc"));
    // The length is 3, so 3 names no character here, although it would do as an insertion point; 4
    // is too far for insertion as well.
    QVERIFY_THROWS_EXCEPTION(OGException, text.attributesAt(3));
    QVERIFY_THROWS_EXCEPTION(OGException, text.substring({2, 2}));
    QVERIFY_THROWS_EXCEPTION(OGException, text.replace({-1, 1}, {}));
    QVERIFY_THROWS_EXCEPTION(OGException, text.insert(4, text));
    QVERIFY_THROWS_EXCEPTION(OGException, text.setAttributes({0, 4}, bold()));
    // The rejected edits must leave the text as it was, so a range has to be checked before
    // anything is changed.
    QCOMPARE(text, AttributedString(QStringLiteral("abc")));
}

void tst_AttributedString::listMarkers_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("marker");
    // A disc ignores the item number.
    QTest::newRow("disc") << int(TextList::MarkerStyle::Disc) << 5 << QStringLiteral("\u2022");
    QTest::newRow("decimal") << int(TextList::MarkerStyle::Decimal) << 12 << QStringLiteral("12.");
    // Letters count without a zero: 26 is still "z", 27 is "aa" and 28 is "ab".
    QTest::newRow("lower alpha") << int(TextList::MarkerStyle::LowerAlpha) << 28 << QStringLiteral("ab.");
    QTest::newRow("upper alpha") << int(TextList::MarkerStyle::UpperAlpha) << 26 << QStringLiteral("Z.");
    // 1994 splits into 1000, 900, 90 and 4, written m, cm, xc and iv.
    QTest::newRow("lower roman") << int(TextList::MarkerStyle::LowerRoman) << 1994 << QStringLiteral("mcmxciv.");
    QTest::newRow("upper roman") << int(TextList::MarkerStyle::UpperRoman) << 4 << QStringLiteral("IV.");
    // Roman numerals have no zero, so the marker falls back to decimal digits.
    QTest::newRow("roman out of range") << int(TextList::MarkerStyle::LowerRoman) << 0 << QStringLiteral("0.");
}

void tst_AttributedString::listMarkers()
{
    QFETCH(int, style);
    QFETCH(int, number);
    QFETCH(QString, marker);
    // The style travels through the table as an int and is cast back here. marker() takes the
    // number to print, not an offset from the list's start.
    QCOMPARE(TextList(TextList::MarkerStyle(style)).marker(number), marker);
}

// A Q_OBJECT class in a source file needs its moc output included below the class definition,
// since that code uses the complete class.
VARNOTH_TEST_MAIN(tst_AttributedString)
#include "tst_AttributedString.moc"
