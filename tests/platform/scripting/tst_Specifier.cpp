/*
 * Checks the parser of Specifier from both sides: well-formed text must give the expected steps,
 * and malformed text must be refused with the right column and message. shape() flattens a parse
 * into one line, so a table row can state its expectation as plain text. Good rows are parsed
 * twice, the second time from the first parse's own toString(), which ties the writer to the
 * reader. Columns in the malformed rows count from 1 and may lie one past the end of the text,
 * where something was still expected.
 */
#include "platform/scripting/Specifier.h"

#include "support/TestPrograms.h"

#include <QTest>

using scripting::Specifier;
using scripting::SpecifierForm;
using scripting::SpecifierStep;

namespace {

// The parse as one line: each step as key, or key[kind:value].
QString shape(const Specifier& specifier)
{
    QStringList parts;
    // An object reference, when there is one, comes before the steps, so "/com/…/2/name" prints as
    // "ref:/com/…/2" followed by "/name".
    if (!specifier.reference().isEmpty())
        parts.append(QStringLiteral("ref:") + specifier.reference());
    for (const SpecifierStep& step : specifier.steps()) {
        // A bare key carries no form, so the dereference below must not be reached for it.
        if (!step.form) {
            parts.append(step.key);
            continue;
        }
        const SpecifierForm& form = *step.form;
        QString inner;
        switch (form.kind) {
        case SpecifierForm::Kind::Every:
            inner = QStringLiteral("every");
            break;
        case SpecifierForm::Kind::Index:
            inner = QStringLiteral("index:%1").arg(form.index);
            break;
        case SpecifierForm::Kind::Range:
            // The start of a range shares the field of a plain index: "notes[2:5]" has index 2 and
            // rangeEnd 5 and prints as "range:2:5".
            inner = QStringLiteral("range:%1:%2").arg(form.index).arg(form.rangeEnd);
            break;
        case SpecifierForm::Kind::Name:
            inner = QStringLiteral("name:") + form.text;
            break;
        case SpecifierForm::Kind::UniqueID:
            inner = QStringLiteral("id:") + form.text;
            break;
        case SpecifierForm::Kind::Test:
            // A test keeps its source in testText, not in text as names and unique IDs do.
            inner = QStringLiteral("test:") + form.testText;
            break;
        }
        parts.append(QStringLiteral("%1[%2]").arg(step.key, inner));
    }
    return parts.join(QLatin1Char('/'));
}

// Builds a specifier with the given number of steps: steps(2) is "notes/notes". Each step but the
// last takes six characters with its slash, which the column of the thirty-three-step row relies
// on.
QString steps(int count)
{
    QStringList keys;
    for (int i = 0; i < count; ++i)
        keys.append(QStringLiteral("notes"));
    return keys.join(QLatin1Char('/'));
}

} // namespace

class tst_Specifier : public QObject
{
    Q_OBJECT

private slots:
    void goodTextParses_data();
    void goodTextParses();
    void malformedTextNamesTheColumn_data();
    void malformedTextNamesTheColumn();
};

void tst_Specifier::goodTextParses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    const QString item = QStringLiteral("/com/orlenwick/varnoth4/items/0F1E2D3C_4B5A_6978_8796_A5B4C3D2E1F0");
    QTest::newRow("empty is the application") << QString() << QString();
    QTest::newRow("property") << "name"
                              << "name";
    QTest::newRow("bare element key") << "notes/name"
                                      << "notes/name";
    QTest::newRow("index") << "notes[3]"
                           << "notes[index:3]";
    QTest::newRow("negative index") << "notes[-1]/name"
                                    << "notes[index:-1]/name";
    QTest::newRow("name") << "collections[\"Work\"]"
                          << "collections[name:Work]";
    QTest::newRow("escaped quote and backslash") << R"(tags["a \"b\" \\c"])"
                                                 << R"(tags[name:a "b" \c])";
    QTest::newRow("unicode name") << "tags[\"Zürich ✓\"]"
                                  << "tags[name:Zürich ✓]";
    QTest::newRow("empty name") << "tags[\"\"]"
                                << "tags[name:]";
    QTest::newRow("unique ID") << "items[id=\"ABC-1\"]/name"
                               << "items[id:ABC-1]/name";
    QTest::newRow("range") << "notes[2:5]"
                           << "notes[range:2:5]";
    QTest::newRow("range from the end") << "notes[-3:-1]"
                                        << "notes[range:-3:-1]";
    QTest::newRow("every") << "notes[*]/name"
                           << "notes[every]/name";
    QTest::newRow("test with brackets and quotes")
        << "collections[\"Work\"]/notes[?name CONTAINS[c] \"milk\"]/name"
        << "collections[name:Work]/notes[test:name CONTAINS[c] \"milk\"]/name";
    // The bracket inside the quoted string must not end the test, so the search for the closing
    // bracket has to step over strings. The row before needs nested brackets, as in CONTAINS[c],
    // to be paired too.
    QTest::newRow("test with ] inside a string") << "notes[?name == \"a]b\"]"
                                                 << "notes[test:name == \"a]b\"]";
    QTest::newRow("test with a compound") << "notes[?name BEGINSWITH 'x' AND (dateCreated > 0 OR name == nil)]"
                                          << "notes[test:name BEGINSWITH 'x' AND (dateCreated > 0 OR name == nil)]";
    QTest::newRow("item reference") << item << "ref:" + item;
    QTest::newRow("item reference with a step") << item + "/tags[1]/name"
                                                << "ref:" + item + "/tags[index:1]/name";
    QTest::newRow("tag reference") << "/com/orlenwick/varnoth4/tags/0F1E2D3C_4B5A_6978_8796_A5B4C3D2E1F0/name"
                                   << "ref:/com/orlenwick/varnoth4/tags/0F1E2D3C_4B5A_6978_8796_A5B4C3D2E1F0/name";
    QTest::newRow("browser window") << "/com/orlenwick/varnoth4/browserWindows/2/name"
                                    << "ref:/com/orlenwick/varnoth4/browserWindows/2/name";
    QTest::newRow("editor window item") << "/com/orlenwick/varnoth4/editorWindows/1/item"
                                        << "ref:/com/orlenwick/varnoth4/editorWindows/1/item";
    QTest::newRow("thirty-two steps") << steps(32) << steps(32);
    const QString longName = QString(4096 - 9, QLatin1Char('x'));
    QTest::newRow("4096 bytes") << "tags[\"" + longName + "\"]"
                                << "tags[name:" + longName + "]";
}

void tst_Specifier::goodTextParses()
{
    // QVERIFY2 builds its message even on success, and error() may not be called on a result that
    // holds a value, hence the conditional in the message.
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const auto parsed = Specifier::parse(text);
    QVERIFY2(parsed, parsed ? "" : qPrintable(parsed.error().text()));
    QCOMPARE(shape(*parsed), expected);
    // The written form parses back to the same steps.
    const auto again = Specifier::parse(parsed->toString());
    QVERIFY2(again, qPrintable(parsed->toString()));
    // Both parses are compared with the same expected line, so a toString() that forgot to escape
    // a quote or wrote a range wrongly would show up here.
    QCOMPARE(shape(*again), expected);
}

void tst_Specifier::malformedTextNamesTheColumn_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("message");

    QTest::newRow("starts with a digit") << "1notes" << 1 << "Expected a key";
    QTest::newRow("empty step") << "notes//name" << 7 << "Expected a key";
    // The text has six characters; column 7 is the place after the slash where a key should have
    // begun.
    QTest::newRow("trailing slash") << "notes/" << 7 << "Expected a key after";
    QTest::newRow("unclosed bracket") << "notes[1" << 8 << "Expected \"]\"";
    QTest::newRow("empty form") << "notes[]" << 7 << "Expected a form";
    QTest::newRow("index zero") << "notes[0]" << 7 << "Indices begin at 1";
    // In "notes[2:0]" the bracket is column 6, the 2 is column 7 and the 0 is column 9: the error
    // points at the bad end of the range, not at its start.
    QTest::newRow("range to zero") << "notes[2:0]" << 9 << "Indices begin at 1";
    QTest::newRow("index too large") << "notes[99999999999999999999]" << 7 << "out of range";
    QTest::newRow("minus alone") << "notes[-]" << 8 << "Expected digits";
    // An unclosed string is reported at its opening quote, column 6, and an unclosed test further
    // down at its opening bracket, since the end of the text would not tell where the mistake
    // began.
    QTest::newRow("unclosed string") << "tags[\"abc]" << 6 << "not closed";
    QTest::newRow("unknown escape") << R"(tags["a\nb"])" << 9 << "may be escaped";
    QTest::newRow("id without quotes") << "items[id=abc]" << 10 << "quoted unique ID";
    QTest::newRow("junk after key") << "notes-x" << 6 << "Expected \"/\"";
    QTest::newRow("junk after form") << "notes[1]x" << 9 << "Expected \"/\"";
    QTest::newRow("unknown form") << "notes[abc]" << 7 << "Expected an index";
    QTest::newRow("empty test") << "notes[? ]" << 8 << "Expected a test";
    // The column is where the predicate starts, just after the question mark, not the spot inside
    // the predicate that fails.
    QTest::newRow("bad predicate") << "notes[?name ==]" << 8 << "not a valid predicate";
    QTest::newRow("unclosed test") << "notes[?name == \"x\"" << 6 << "not closed";
    QTest::newRow("bad root") << "/org/example/items/x" << 1 << "begins with";
    QTest::newRow("label reference not a uuid") << "/com/orlenwick/varnoth4/labels/1" << 32 << "uuid";
    QTest::newRow("reference without object") << "/com/orlenwick/varnoth4/items" << 30 << "ends before";
    QTest::newRow("item reference not a uuid") << "/com/orlenwick/varnoth4/items/abc/name" << 31 << "uuid";
    QTest::newRow("window zero") << "/com/orlenwick/varnoth4/browserWindows/0" << 40 << "window's number";
    QTest::newRow("reference then junk") << "/com/orlenwick/varnoth4/browserWindows/1/" << 42 << "Expected a key";
    // Thirty-two steps of "notes/" fill 32 * 6 = 192 columns, so the step that is one too many
    // begins at column 193.
    QTest::newRow("thirty-three steps") << steps(33) << 32 * 6 + 1 << "at most 32 steps";
    // The brackets, quotes and key take 8 bytes, so 4089 letters make 4097 bytes in total. The
    // column is that of the first byte beyond the limit.
    QTest::newRow("4097 bytes") << "tags[\"" + QString(4097 - 8, QLatin1Char('x')) + "\"]" << 4097 << "at most 4096";
    // Bytes count, not characters: 2049 two-byte letters are 4098 bytes.
    QTest::newRow("4098 bytes in 2049 characters") << QString(2049, QChar(0xE9)) << 4097 << "at most 4096";
}

void tst_Specifier::malformedTextNamesTheColumn()
{
    QFETCH(QString, text);
    QFETCH(int, column);
    QFETCH(QString, message);
    const auto parsed = Specifier::parse(text);
    // The message is conditional the other way round here: shape() needs a parsed value, which
    // exists just when this check fails.
    QVERIFY2(!parsed, parsed ? qPrintable(shape(*parsed)) : "");
    QCOMPARE(parsed.error().column, column);
    QVERIFY2(parsed.error().message.contains(message), qPrintable(parsed.error().message));
    QVERIFY(parsed.error().text().startsWith(QStringLiteral("column %1: ").arg(column)));
}

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it.
VARNOTH_TEST_GUILESS_MAIN(tst_Specifier)
#include "tst_Specifier.moc"
