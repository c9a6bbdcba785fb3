/*
 * Checks predicates and sort descriptors on plain maps and strings, without a store. The predicate
 * tests take a format and its arguments through parse(), compare the stable text made by format(),
 * and parse that text again to show that neither shape nor meaning is lost. Malformed input must
 * give an error from parse() and an exception from fromFormat(). The remaining tests cover
 * comparisons registered by selector name, the ordering rules of sort descriptors, and the byte
 * forms in which predicates and sort orders are kept.
 */
#include "platform/objectstore/Comparison.h"
#include "platform/objectstore/CustomComparison.h"
#include "platform/objectstore/ObjectStoreError.h"
#include "platform/objectstore/Predicate.h"
#include "platform/objectstore/SortDescriptor.h"

#include "platform/core/OGException.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace objectstore;

// Predicates on plain values (maps): parsing, text form, evaluation rules.
// The equivalence with SQL is tst_ObjectStoreFetch's business.
class tst_ObjectStorePredicate : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void malformed_data();
    void malformed();
    void builtInCodeEqualsParsed();
    void evaluation_data();
    void evaluation();
    void customComparison();
    void sortDescriptors();
    void storedForms();
};

void tst_ObjectStorePredicate::roundTrip_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("text"); // the stable text form
    // The format doubles as the row's tag, so a failing row names the predicate. Both strings are
    // read as UTF-8, which the row with ünï depends on.
    auto row = [](const char* format, QVariantList args, const char* text) {
        QTest::newRow(format) << QString::fromUtf8(format) << args << QString::fromUtf8(text);
    };
    row("uuid = %@", {"U-1"}, "uuid == \"U-1\"");
    // The inner QVariant makes the list a single argument; without it "a" and "b" would be two
    // arguments for one placeholder. Lower-case keywords and round brackets are accepted but
    // written as IN and braces.
    row("uuid in (%@)", {QVariant(QVariantList{"a", "b"})}, "uuid IN {\"a\", \"b\"}");
    // %K inserts a key path, which is written bare, while %@ inserts a value, which is written
    // quoted.
    row("%K IN %@", {"guid", QVariant(QStringList{"x"})}, "guid IN {\"x\"}");
    row("name ==[cd] $value", {}, "name ==[cd] $value");
    // The argument is a"b\c. Both the quote and the backslash are escaped in the text, or the
    // string would end early when it is parsed again.
    row("NOT (guid BEGINSWITH %@)", {"a\"b\\c"}, "NOT (guid BEGINSWITH \"a\\\"b\\\\c\")");
    // The words for true and false are turned into 1 and 0, so the text has one spelling for them.
    row("inTrash == FALSE AND kind IN {%d, %d}", {1, 2}, "inTrash == 0 AND kind IN {1, 2}");
    row("flagged == YES", {}, "flagged == 1");
    row("(hidden == FALSE) AND (appearsInDropDock == TRUE)", {}, "hidden == 0 AND appearsInDropDock == 1");
    // AND binds tighter than OR. The text spells that grouping out with brackets, although the
    // input had none.
    row("a == 1 OR b == 2 AND c == 3", {}, "a == 1 OR (b == 2 AND c == 3)");
    row("(a == 1 OR b == 2) AND c == 3", {}, "(a == 1 OR b == 2) AND c == 3");
    row("ANY tags.name CONTAINS[c] 'x'", {}, "ANY tags.name CONTAINS[c] \"x\"");
    row("ALL tags.name != nil", {}, "ALL tags.name != nil");
    row("NONE tags.name LIKE 'a*'", {}, "NONE tags.name LIKE \"a*\"");
    row("tags.@count > 2", {}, "tags.@count > 2");
    row("rating BETWEEN {1.5, 3}", {}, "rating BETWEEN {1.5, 3}");
    // The decimal point stays, so the constant is read back as a floating-point number and not as
    // the integer 2.
    row("rating < 2.0", {}, "rating < 2.0");
    row("SELF.length > 0", {}, "length > 0");
    row("SELF MATCHES[c] %@", {"^a.*$"}, "SELF MATCHES[c] \"^a.*$\"");
    row("name hasCaseInsensitivePrefix: $value", {}, "name hasCaseInsensitivePrefix: $value");
    // With # the reserved word in can be a key. The mark stays in the text, as a bare in would be
    // read as the operator.
    row("#in == 1", {}, "#in == 1");
    // The length is given because the first byte is zero and would end a C string. The bytes 00 FF
    // are AP8= in Base64.
    row("data == %@", {QByteArray("\x00\xff", 2)}, "data == CAST(\"AP8=\", \"NSData\")");
    // Dates are written as seconds since the start of 2001 in UTC, so midnight of 2 January is one
    // day later: 24 * 3600 = 86400.
    row("date > %@", {QDateTime(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC)}, "date > 86400.0");
    row("TRUEPREDICATE", {}, "TRUEPREDICATE");
    row("FALSEPREDICATE", {}, "FALSEPREDICATE");
    // The doubled backslash is C++ escaping: the parser sees \t, reads a tab and writes it out as
    // \t again.
    row("name == 'tab\\there' || x == nil", {}, "name == \"tab\\there\" OR x == nil");
    // The exclamation mark negates only the bracketed group, so b != 2 stays outside the NOT.
    row("!(a == 1) && b != 2", {}, "NOT (a == 1) AND b != 2");
    row("x =< 1 AND y => 2 AND z <> 3", {}, "x <= 1 AND y >= 2 AND z != 3");
    // The option [n] leaves no trace in the text and still has to parse back to an equal
    // predicate.
    row("name ==[n] 'a'", {}, "name == \"a\"");
    row("uuid == 'ünï' AND n == -3", {}, "uuid == \"ünï\" AND n == -3");
}

// Goes round twice: format to predicate, predicate to text, text to predicate. The second text
// must equal the first, so the text form is a fixed point and can be compared or stored. The
// stored form has to lead back to an equal predicate too.
void tst_ObjectStorePredicate::roundTrip()
{
    QFETCH(QString, format);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, text);
    auto parsed = Predicate::parse(format, arguments);
    QVERIFY_OK(parsed);
    QCOMPARE(parsed->format(), text);
    auto again = Predicate::parse(parsed->format());
    QVERIFY_OK(again);
    QVERIFY(*again == *parsed);
    QCOMPARE(again->format(), text);
    QVERIFY(*Predicate::fromStoredForm(parsed->storedForm()) == *parsed);
}

void tst_ObjectStorePredicate::malformed_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("argumentCount");
    // Among these are open strings and groups, missing operands, unknown operators, options and
    // classes, Base64 that does not decode, a second comparison with nothing joining it to the
    // first, and placeholders, which fail here because parse() is called without arguments.
    for (const char* format : {"",
                               "name ==",
                               "== 1",
                               "name = 'open",
                               "(a == 1",
                               "a == 1)",
                               "a == 1 AND",
                               "NOT",
                               "a ~ 1",
                               "a ==[x] 1",
                               "a BETWEEN 1",
                               "a == %@",
                               "%K == 1",
                               "a IN {1, 2",
                               "SUBQUERY(tags, $t, $t.name == 'x').@count > 0",
                               "FUNCTION(a, 'b') == 1",
                               "a == CAST('x', 'NSWidget')",
                               "a == CAST('***', 'NSData')",
                               "a.b. == 1",
                               "$ == 1",
                               "ANY a hasPrefix: 1",
                               "a == 1 b == 2"})
        QTest::newRow(format) << QString::fromLatin1(format) << 0;
}

void tst_ObjectStorePredicate::malformed()
{
    QFETCH(QString, format);
    auto parsed = Predicate::parse(format);
    QVERIFY(!parsed);
    QCOMPARE(parsed.error().code(), qint64(ObjectStoreError::InvalidPredicate));
    // The message quotes the format, so a log entry shows which predicate was rejected.
    QVERIFY(parsed.error().localizedDescription().contains(format));
    // The same input is refused in two ways: parse() returns the error for text that comes from
    // outside, fromFormat() throws for formats written in code.
    QVERIFY_THROWS_EXCEPTION(OGException, Predicate::fromFormat(format));
}

void tst_ObjectStorePredicate::builtInCodeEqualsParsed()
{
    using Op = Predicate::Operator;
    // One group of three members has to equal what the parser makes of a chain of two ANDs, so
    // code may build a predicate either way and compare the results.
    const Predicate built = Predicate::andPredicate({
        Predicate::comparison(Expression::keyPath(QStringLiteral("name")), Op::Equal,
                              Expression::constant(QStringLiteral("x")), Predicate::CaseInsensitive),
        Predicate::notPredicate(
            Predicate::comparison(Expression::self(), Op::In, Expression::constant(QVariantList{1, 2}))),
        Predicate::custom(Expression::keyPath(QStringLiteral("name")), QStringLiteral("hasCaseInsensitivePrefix:"),
                          Expression::variable(QStringLiteral("value"))),
    });
    const Predicate parsed = Predicate::fromFormat(
        QStringLiteral("name ==[c] %@ AND (NOT SELF IN {1, 2}) AND name hasCaseInsensitivePrefix: $value"), {"x"});
    QVERIFY(built == parsed);
    QVERIFY(built.hasVariables());
    // Substituting returns a new predicate. The const original keeps its variable and is used
    // again below.
    QVERIFY(!built.substituting({{"value", "a"}}).hasVariables());
    QVERIFY(built != Predicate::fromFormat(QStringLiteral("name ==[c] 'y'")));
    // Nested groups keep their shape through the text form.
    const Predicate nested = Predicate::andPredicate(
        {built, Predicate::orPredicate({Predicate::truePredicate(), Predicate::falsePredicate()})});
    QVERIFY(Predicate::fromFormat(nested.format()) == nested);
}

void tst_ObjectStorePredicate::evaluation_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QVariantMap>("object");
    QTest::addColumn<bool>("expected");
    // All rows run against this one object. It holds a null, a bool, an int 0 and a double on
    // purpose, and the underscore in the address tells LIKE here from LIKE in SQL.
    const QVariantMap item{{"name", "Tag 10"},
                           {"guid", QVariant()},
                           {"kind", 2},
                           {"inTrash", false},
                           {"hidden", 0},
                           {"rating", 2.5},
                           {"email", "a_b@example.com"},
                           {"tags", QVariantList{QVariantMap{{"name", "work"}}, QVariantMap{{"name", "Home"}}}}};
    auto row = [&](const char* tag, const char* format, QVariantList args, bool expected) {
        QTest::newRow(tag) << QString::fromUtf8(format) << args << item << expected;
    };
    // A comparison with nil is plainly false, not unknown as in SQL, so the NOT in the next row
    // turns it into true.
    row("nil BEGINSWITH is false", "guid BEGINSWITH %@", {"x"}, false);
    row("NOT nil BEGINSWITH is true", "NOT (guid BEGINSWITH %@)", {"x"}, true);
    row("nil == nil", "guid == nil", {}, true);
    row("nil != value", "guid != %@", {"x"}, true);
    row("nil < number is false", "guid < 3", {}, false);
    row("NOT nil < number", "NOT (guid < 3)", {}, true);
    row("unknown key is nil", "noSuchKey == nil", {}, true);
    row("bool equals 0", "inTrash == 0", {}, true);
    row("bool equals FALSE", "inTrash == FALSE", {}, true);
    // Numbers compare by value across their types, so the int 2 equals 2.0, whereas the text '2'
    // in the next row does not equal it.
    row("int equals double", "kind == 2.0", {}, true);
    row("number is not text", "kind == '2'", {}, false);
    row("BEGINSWITH has no wildcards", "email BEGINSWITH 'a%'", {}, false);
    // The question mark takes exactly one character, here the underscore, and the star takes the
    // rest after the @ sign.
    row("LIKE ? wildcard", "email LIKE 'a?b@*'", {}, true);
    row("LIKE has no SQL wildcards", "email LIKE 'a_b%'", {}, false);
    // Two levels of escaping: the parser sees a_b\\*, which gives the pattern a_b\*. That asks for
    // a real star after the b, where the address has an @ sign.
    row("LIKE escaped star", "email LIKE 'a_b\\\\*'", {}, false);
    // The pattern covers only three of the six characters of "Tag 10", and a partial match does
    // not count.
    row("MATCHES is whole-string", "name MATCHES 'Tag'", {}, false);
    row("MATCHES whole", "name MATCHES 'Tag [0-9]+'", {}, true);
    row("CONTAINS[c]", "name CONTAINS[c] 'tag'", {}, true);
    row("ANY to-many", "ANY tags.name ==[c] 'home'", {}, true);
    row("ALL to-many", "ALL tags.name != 'x'", {}, true);
    row("NONE to-many", "NONE tags.name == 'work'", {}, false);
    row("@count", "tags.@count == 2", {}, true);
    row("IN aggregate", "kind IN {1, 2}", {}, true);
    // With a string on the right IN looks for a substring: 'ag' occurs in "Tag 10".
    row("IN string is substring", "'ag' IN name", {}, true);
    row("BETWEEN", "rating BETWEEN {2, 3}", {}, true);
    row("length", "name.length == 6", {}, true);
    row("short-circuit OR", "kind == 2 OR noSuchKey.deeper > 1", {}, true);
    // A variable that was never substituted counts as nil, so the comparison is false instead of
    // raising an error.
    row("variables stay nil", "name == $missing", {}, false);
}

void tst_ObjectStorePredicate::evaluation()
{
    QFETCH(QString, format);
    QFETCH(QVariantList, arguments);
    QFETCH(QVariantMap, object);
    QFETCH(bool, expected);
    auto predicate = Predicate::parse(format, arguments);
    QVERIFY_OK(predicate);
    QCOMPARE(predicate->evaluate(object), expected);
    // The predicate read back from its own text must give the same answer, which shows that the
    // text keeps the meaning as well as the shape.
    QCOMPARE(Predicate::fromFormat(predicate->format()).evaluate(object), expected);
}

void tst_ObjectStorePredicate::customComparison()
{
    // The colon is part of the registered selector. The type check makes nil and numbers on the
    // left simply not match.
    CustomComparison::registerComparison(QStringLiteral("isLongerThan:"), [](const Value& a, const Value& b) {
        return a.typeId() == QMetaType::QString && a.toString().size() > b.toLongLong();
    });
    const QVariantMap object{{"name", "Alpha"}};
    // "Alpha" has five characters: more than 3, but not more than 9.
    QVERIFY(Predicate::fromFormat(QStringLiteral("name isLongerThan: 3")).evaluate(object));
    QVERIFY(!Predicate::fromFormat(QStringLiteral("name isLongerThan: 9")).evaluate(object));
    QVERIFY(Predicate::fromFormat(QStringLiteral("name hasCaseInsensitivePrefix: 'aL'")).evaluate(object));
    // An unknown selector parses (it may be registered later) and matches nothing.
    QVERIFY(!Predicate::fromFormat(QStringLiteral("name neverRegistered: 1")).evaluate(object));
}

void tst_ObjectStorePredicate::sortDescriptors()
{
    using C = SortDescriptor::Comparator;
    // Numbers inside the names count as numbers, so Tag 10 comes after tag 2. The input has "tag
    // 2" ahead of "tag 02", an order the stable sort keeps should the two compare equal.
    QStringList names{"Tag 10", "tag 2", "Tag 1", "apple", "Zebra", "tag 02"};
    const SortDescriptor numeric(QStringLiteral("SELF"), true, C::LocalizedCaseInsensitiveNumeric);
    std::stable_sort(names.begin(), names.end(),
                     [&](const QString& a, const QString& b) { return numeric.compareObjects(a, b) < 0; });
    QCOMPARE(names, (QStringList{"apple", "Tag 1", "tag 2", "tag 02", "Tag 10", "Zebra"}));
    const SortDescriptor plain(QStringLiteral("SELF"));
    // Without a comparator given, case counts: a capital Z has a lower code than a small a.
    QVERIFY(plain.compareObjects(QStringLiteral("Zebra"), QStringLiteral("apple")) < 0);
    const SortDescriptor descending(QStringLiteral("SELF"), false, C::CaseInsensitive);
    QVERIFY(descending.compareObjects(QStringLiteral("Zebra"), QStringLiteral("apple")) < 0);
    // nil first ascending, last descending.
    QVERIFY(plain.compareObjects(QVariant(), QStringLiteral("a")) < 0);
    QVERIFY(SortDescriptor(QStringLiteral("SELF"), false).compareObjects(QVariant(), QStringLiteral("a")) > 0);
    // Equality is key, direction and selector.
    QCOMPARE(numeric.selectorName(), QStringLiteral("localizedCaseInsensitiveNumericCompare:"));
    // A selector name has to lead back to its comparator, since the name is what the stored form
    // of a sort order can carry.
    QVERIFY(numeric
            == SortDescriptor(QStringLiteral("SELF"), true,
                              *SortDescriptor::comparatorForSelector(numeric.selectorName())));
    QVERIFY(numeric != SortDescriptor(QStringLiteral("SELF"), false, C::LocalizedCaseInsensitiveNumeric));
    // An unknown selector gives an empty result rather than some default order.
    QVERIFY(!SortDescriptor::comparatorForSelector(QStringLiteral("frobnicate:")));
}

void tst_ObjectStorePredicate::storedForms()
{
    using C = SortDescriptor::Comparator;
    const QList<SortDescriptor> order{SortDescriptor(QStringLiteral("sortPriority")),
                                      SortDescriptor(QStringLiteral("name"), true, C::LocalizedCaseInsensitiveNumeric),
                                      SortDescriptor(QStringLiteral("dateModified"), false)};
    const QByteArray stored = SortDescriptor::storedForm(order);
    QCOMPARE(SortDescriptor::fromStoredForm(stored).value(), order);
    // Looks inside the JSON: the array follows the sort order, so position 2 is the descending
    // dateModified.
    QCOMPARE(QJsonDocument::fromJson(stored).array().at(2).toObject().value(QStringLiteral("ascending")).toBool(),
             false);
    // In turn: an object where an array is expected, an empty key, an unknown selector, and text
    // that is not JSON.
    for (const QByteArray& bad : {QByteArray("{}"), QByteArray("[{\"key\": \"\"}]"),
                                  QByteArray("[{\"key\": \"a\", \"selector\": \"x:\"}]"), QByteArray("garbage")})
        QVERIFY(!SortDescriptor::fromStoredForm(bad));

    QVERIFY(!Predicate::fromStoredForm(QByteArray()));
    // The bytes FF and FE cannot occur in UTF-8, so this is refused before any parsing could make
    // sense of it.
    QVERIFY(!Predicate::fromStoredForm(QByteArray("\xff\xfe bad", 7)));
    // The expected warning has to be announced before the call that logs it. Qt Test also fails
    // the test if it never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("matches nothing")));
    // A stored predicate that cannot be read turns into one that matches nothing, not one that
    // matches every object.
    QCOMPARE(Predicate::fromStoredFormOrNothing(QByteArray("name ==")).type(), Predicate::Type::False);
    QCOMPARE(Predicate::fromStoredFormOrNothing(QByteArray("name == 'x'")).format(), QStringLiteral("name == \"x\""));
}

VARNOTH_TEST_GUILESS_MAIN(tst_ObjectStorePredicate)
#include "tst_ObjectStorePredicate.moc"
