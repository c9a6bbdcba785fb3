/*
 * Pins down how ScriptValue turns Qt variants into script values and back, how one kind of value
 * coerces to another, and which numbers, names and texts ScriptError gives its failures. Apart
 * from the item path test, the tests come in pairs: a _data slot fills a table, and the slot it is
 * named after runs once for each row. Qt Test stops a row at its first failed check, so the later
 * checks rely on the earlier ones having held. The tests share no state, so a new case usually
 * needs only a new row.
 */
#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptValue.h"

#include "platform/core/Error.h"

#include "support/TestPrograms.h"

#include <QPoint>
#include <QTest>
#include <QUrl>
#include <limits>

using scripting::ScriptError;
using scripting::ScriptList;
using scripting::ScriptObjectReference;
using scripting::ScriptRecord;
using scripting::ScriptValue;

// Test columns are stored by meta type, and both of these serve as columns: the value in
// coercions_data, its Type in variantsConvertBothWays_data.
Q_DECLARE_METATYPE(scripting::ScriptValue)
Q_DECLARE_METATYPE(scripting::ScriptValue::Type)

namespace {

// Wraps a text in the given number of lists: nested(0) is the bare text, nested(2) is
// [["bottom"]]. Only the lists count towards the depth.
QVariant nested(int depth)
{
    QVariant value = QStringLiteral("bottom");
    for (int i = 0; i < depth; ++i)
        value = QVariantList{value};
    return value;
}

} // namespace

// Qt Test finds the private slots by name through the meta object. A _data slot must keep
// precisely the name of its test plus the suffix, or the test runs without rows and its QFETCH has
// nothing to read.
class tst_ScriptValue : public QObject
{
    Q_OBJECT

private slots:
    void variantsConvertBothWays_data();
    void variantsConvertBothWays();
    void variantsScriptsCannotHoldAreRefused_data();
    void variantsScriptsCannotHoldAreRefused();
    void coercions_data();
    void coercions();
    void itemPathsCarryTheUuid();
    void errorsNameTheirNumberAndTheirDetails_data();
    void errorsNameTheirNumberAndTheirDetails();
    void errorObjectsMapToScriptErrors_data();
    void errorObjectsMapToScriptErrors();
};

// "back" differs from "given" wherever script values know fewer types than Qt: whole numbers
// return as qint64, float as double, URLs as text, string lists as variant lists and hashes as
// maps.
void tst_ScriptValue::variantsConvertBothWays_data()
{
    // Rows must stream their values in the order of these columns and with the same types, because
    // QTest checks the type of each streamed value. That is why plain values are wrapped in
    // QVariant.
    QTest::addColumn<QVariant>("given");
    QTest::addColumn<ScriptValue::Type>("type");
    QTest::addColumn<QVariant>("back");

    // A fixed offset of 3600 seconds, +01:00, keeps the date independent of the time zone of the
    // machine.
    const QDateTime date(QDate(2026, 3, 1), QTime(8, 15, 0), Qt::OffsetFromUTC, 3600);
    QTest::newRow("invalid is missing") << QVariant() << ScriptValue::Type::Missing << QVariant();
    QTest::newRow("text") << QVariant(QStringLiteral("Grüße")) << ScriptValue::Type::Text
                          << QVariant(QStringLiteral("Grüße"));
    // A variant that holds a null QString is itself still valid, so it must become Text and not
    // Missing.
    QTest::newRow("null text stays text") << QVariant(QString()) << ScriptValue::Type::Text << QVariant(QString(""));
    QTest::newRow("int") << QVariant(int(-7)) << ScriptValue::Type::Integer << QVariant(qint64(-7));
    // The number lies above the int maximum of 2147483647; squeezed through an int it would come
    // back as -294967296.
    QTest::newRow("uint") << QVariant(uint(4000000000u)) << ScriptValue::Type::Integer << QVariant(qint64(4000000000));
    QTest::newRow("int64 min") << QVariant(std::numeric_limits<qint64>::min()) << ScriptValue::Type::Integer
                               << QVariant(std::numeric_limits<qint64>::min());
    // The largest unsigned number that still has a signed counterpart. The table of refusals holds
    // one that has none.
    QTest::newRow("uint64 that fits") << QVariant(quint64(std::numeric_limits<qint64>::max()))
                                      << ScriptValue::Type::Integer << QVariant(std::numeric_limits<qint64>::max());
    // QVariant has no constructor for short and would store an int, so fromValue is needed to hand
    // over a real short.
    QTest::newRow("short") << QVariant::fromValue(short(-3)) << ScriptValue::Type::Integer << QVariant(qint64(-3));
    QTest::newRow("double") << QVariant(2.5) << ScriptValue::Type::Real << QVariant(2.5);
    QTest::newRow("float") << QVariant(0.5f) << ScriptValue::Type::Real << QVariant(0.5);
    QTest::newRow("bool") << QVariant(true) << ScriptValue::Type::Boolean << QVariant(true);
    QTest::newRow("date") << QVariant(date) << ScriptValue::Type::Date << QVariant(date);
    // The length is given because the first byte is zero: without it the array would end there and
    // be empty.
    QTest::newRow("data") << QVariant(QByteArray("\x00\xff", 2)) << ScriptValue::Type::Data
                          << QVariant(QByteArray("\x00\xff", 2));
    QTest::newRow("url as text") << QVariant(QUrl(QStringLiteral("https://example.com/a"))) << ScriptValue::Type::Text
                                 << QVariant(QStringLiteral("https://example.com/a"));
    QTest::newRow("string list") << QVariant(QStringList{"a", "b"}) << ScriptValue::Type::List
                                 << QVariant(QVariantList{QStringLiteral("a"), QStringLiteral("b")});
    // Elements follow the same rules as single values: 1 returns as qint64, and the invalid
    // element keeps its place in the list.
    QTest::newRow("mixed list") << QVariant(QVariantList{1, QStringLiteral("x"), QVariant()}) << ScriptValue::Type::List
                                << QVariant(QVariantList{qint64(1), QStringLiteral("x"), QVariant()});
    QTest::newRow("record") << QVariant(QVariantMap{{"name", "n"}, {"flagged", true}}) << ScriptValue::Type::Record
                            << QVariant(QVariantMap{{"name", QStringLiteral("n")}, {"flagged", true}});
    QTest::newRow("hash as record") << QVariant(QVariantHash{{"n", 1}}) << ScriptValue::Type::Record
                                    << QVariant(QVariantMap{{"n", qint64(1)}});
    // The limit itself is still allowed. The refused row uses MaximumDepth + 2, so the two tables
    // leave the depth in between open.
    QTest::newRow("deep but allowed") << nested(ScriptValue::MaximumDepth) << ScriptValue::Type::List
                                      << nested(ScriptValue::MaximumDepth);
    const ScriptObjectReference window{nullptr, QStringLiteral("/com/orlenwick/varnoth4/browserWindows/1")};
    QTest::newRow("window reference") << QVariant::fromValue(window) << ScriptValue::Type::Object
                                      << QVariant::fromValue(window);
}

void tst_ScriptValue::variantsConvertBothWays()
{
    QFETCH(QVariant, given);
    QFETCH(ScriptValue::Type, type);
    QFETCH(QVariant, back);
    const auto value = ScriptValue::fromVariant(given);
    QVERIFY2(value, value ? "" : qPrintable(value.error().message()));
    QCOMPARE(value->type(), type);
    const QVariant converted = value->toVariant();
    // QVariant equality converts between number types, so an int 1 equals a qint64 1. Only the
    // comparison of type ids notices a wrong width.
    QCOMPARE(converted.typeId(), back.typeId());
    QCOMPARE(converted, back);
    // And once more from what came back.
    QCOMPARE(*ScriptValue::fromVariant(converted), *value);
}

// "offending" is a piece of the description of the object the error blames: the type name in
// parentheses, or the number itself where it is too large.
void tst_ScriptValue::variantsScriptsCannotHoldAreRefused_data()
{
    QTest::addColumn<QVariant>("given");
    QTest::addColumn<QString>("offending");

    QTest::newRow("point") << QVariant(QPoint(1, 2)) << "(QPoint)";
    QTest::newRow("uint64 too large") << QVariant(std::numeric_limits<quint64>::max()) << "18446744073709551615";
    // Unlike QVariant(), this variant is valid and only the date inside is not, so it is refused
    // instead of becoming Missing.
    QTest::newRow("invalid date") << QVariant(QDateTime()) << "(QDateTime)";
    // The error must blame the element that does not fit, here the point after the acceptable 1,
    // and not the list around it.
    QTest::newRow("point inside a list") << QVariant(QVariantList{1, QPoint(0, 0)}) << "(QPoint)";
    QTest::newRow("point inside a record") << QVariant(QVariantMap{{"at", QPoint(0, 0)}}) << "(QPoint)";
    QTest::newRow("nested too deeply") << nested(ScriptValue::MaximumDepth + 2) << "(QVariantList)";
}

void tst_ScriptValue::variantsScriptsCannotHoldAreRefused()
{
    QFETCH(QVariant, given);
    QFETCH(QString, offending);
    const auto value = ScriptValue::fromVariant(given);
    // A failed QVERIFY leaves the function, so error() below is read only when there is an error.
    QVERIFY(!value);
    QCOMPARE(value.error().number(), int(ScriptError::WrongClass));
    QCOMPARE(value.error().errorName(), QStringLiteral("com.orlenwick.varnoth4.Error.WrongClass"));
    QVERIFY2(value.error().offendingObject().description().contains(offending),
             qPrintable(value.error().offendingObject().description()));
    QVERIFY(value.error().message().contains(QStringLiteral("\noffending object: ")));
}

// "to" selects the conversion and is also the class name that a refusal must report, so its
// spelling matters twice. QTest stores the string literals as QString.
void tst_ScriptValue::coercions_data()
{
    QTest::addColumn<ScriptValue>("value");
    QTest::addColumn<QString>("to");
    // Empty: refused with -1700.
    QTest::addColumn<QVariant>("expected");

    // Reals convert only when nothing is lost: 2.0 gives 2, while 2.5 is refused and not rounded.
    QTest::newRow("integer from whole real") << ScriptValue(2.0) << "integer" << QVariant(qint64(2));
    QTest::newRow("integer from fraction") << ScriptValue(2.5) << "integer" << QVariant();
    // Whole, but beyond the qint64 maximum of about 9.22e18.
    QTest::newRow("integer from huge real") << ScriptValue(1e19) << "integer" << QVariant();
    QTest::newRow("integer from text") << ScriptValue(" -12 ") << "integer" << QVariant(qint64(-12));
    QTest::newRow("integer from words") << ScriptValue("twelve") << "integer" << QVariant();
    QTest::newRow("integer from missing") << ScriptValue() << "integer" << QVariant();
    QTest::newRow("real from integer") << ScriptValue(3) << "real" << QVariant(3.0);
    QTest::newRow("real from inf text") << ScriptValue("inf") << "real" << QVariant();
    QTest::newRow("boolean from yes") << ScriptValue("Yes") << "boolean" << QVariant(true);
    QTest::newRow("boolean from 0") << ScriptValue(0) << "boolean" << QVariant(false);
    // Being non-zero is not enough to count as true.
    QTest::newRow("boolean from 2") << ScriptValue(2) << "boolean" << QVariant();
    // This is -(2^53 + 1), which a double cannot hold; a detour through one would end in 992.
    QTest::newRow("text from integer") << ScriptValue(qint64(-9007199254740993)) << "text"
                                       << QVariant(QStringLiteral("-9007199254740993"));
    QTest::newRow("text from list") << ScriptValue(ScriptList{ScriptValue(1)}) << "text" << QVariant();
    // 08:15 at +01:00 is 07:15 in UTC.
    QTest::newRow("date with offset") << ScriptValue("2026-03-01T08:15:00+01:00") << "date"
                                      << QVariant(QDateTime(QDate(2026, 3, 1), QTime(7, 15), Qt::UTC));
    QTest::newRow("date in UTC") << ScriptValue("2026-03-01T07:15:00.250Z") << "date"
                                 << QVariant(QDateTime(QDate(2026, 3, 1), QTime(7, 15, 0, 250), Qt::UTC));
    // Without an offset the text names no definite instant, so it is refused and no local time is
    // assumed.
    QTest::newRow("date without offset") << ScriptValue("2026-03-01T08:15:00") << "date" << QVariant();
    QTest::newRow("date from garbage") << ScriptValue("yesterday") << "date" << QVariant();
    QTest::newRow("data from text") << ScriptValue("abc") << "data" << QVariant();
    QTest::newRow("path") << ScriptValue("/tmp/a b.pdf") << "file" << QVariant(QStringLiteral("/tmp/a b.pdf"));
    // The escape %20 is decoded in a URL, whereas the plain path above is taken as it stands.
    QTest::newRow("file URL") << ScriptValue("file:///tmp/a%20b.pdf") << "file"
                              << QVariant(QStringLiteral("/tmp/a b.pdf"));
    // An empty host and localhost both mean this machine; any other host, as in the next row, has
    // no local path.
    QTest::newRow("file URL of localhost")
        << ScriptValue("file://localhost/tmp/x") << "file" << QVariant(QStringLiteral("/tmp/x"));
    QTest::newRow("file URL of another host") << ScriptValue("file://server/tmp/x") << "file" << QVariant();
    QTest::newRow("relative path") << ScriptValue("a.pdf") << "file" << QVariant();
    QTest::newRow("http URL") << ScriptValue("https://example.com/a.pdf") << "file" << QVariant();
    QTest::newRow("record from list") << ScriptValue(ScriptList{}) << "record" << QVariant();
}

// Runs the conversion named by "to", gathers its outcome in one variant or error, then checks it
// against the row.
void tst_ScriptValue::coercions()
{
    QFETCH(ScriptValue, value);
    QFETCH(QString, to);
    QFETCH(QVariant, expected);
    // Starts out as an error, so a "to" that no branch below knows cannot pass for a converted
    // value.
    std::expected<QVariant, ScriptError> result = std::unexpected(ScriptError());
    // Generic because the conversions return different value types; fromValue brings them into one
    // QVariant and leaves the error as it is.
    auto take = [&result](const auto& converted) {
        if (converted)
            result = QVariant::fromValue(*converted);
        else
            result = std::unexpected(converted.error());
    };
    if (to == u"integer")
        take(value.toInteger());
    else if (to == u"real")
        take(value.toReal());
    else if (to == u"boolean")
        take(value.toBoolean());
    else if (to == u"text")
        take(value.toText());
    else if (to == u"date")
        take(value.toDate());
    else if (to == u"data")
        take(value.toData());
    else if (to == u"file")
        take(value.toFilePath());
    else if (to == u"record") {
        // A record is reduced to its number of entries, so a row that expects success would have
        // to give that count.
        const auto record = value.toRecord();
        if (record)
            result = QVariant(int(record->size()));
        else
            result = std::unexpected(record.error());
    }
    // An invalid "expected" marks a refusal. The error must carry the original value and the
    // requested class, and the return keeps the checks for success from running without a value.
    if (!expected.isValid()) {
        QVERIFY(!result);
        QCOMPARE(result.error().number(), int(ScriptError::CannotConvert));
        QCOMPARE(result.error().offendingObject(), value);
        QCOMPARE(result.error().expectedClass(), to);
        return;
    }
    // error() must not be called on an expected that holds a value, and the message may be
    // evaluated even on success, hence the condition.
    QVERIFY2(result, result ? "" : qPrintable(result.error().message()));
    // Only the instant counts, in milliseconds, whatever offset the converted date carries.
    if (to == u"date")
        QCOMPARE(result->toDateTime().toMSecsSinceEpoch(), expected.toDateTime().toMSecsSinceEpoch());
    else
        QCOMPARE(*result, expected);
}

void tst_ScriptValue::itemPathsCarryTheUuid()
{
    const QString uuid = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    const QString path = ScriptObjectReference::itemPath(uuid);
    // The hyphens of the uuid become underscores in the path, and uuidFromItemPath has to turn
    // them back.
    QCOMPARE(path, QStringLiteral("/com/orlenwick/varnoth4/items/0f1e2d3c_4b5a_6978_8796_a5b4c3d2e1f0"));
    QCOMPARE(ScriptObjectReference::uuidFromItemPath(path), uuid);
    // Both the prefix and the form of the uuid are checked: this path has the right prefix only,
    // the next one belongs to a window. Either gives an empty string.
    QCOMPARE(ScriptObjectReference::uuidFromItemPath(u"/com/orlenwick/varnoth4/items/not_a_uuid"), QString());
    QCOMPARE(ScriptObjectReference::uuidFromItemPath(u"/com/orlenwick/varnoth4/browserWindows/1"), QString());
    // Without a uuid there is no path at all, not a bare prefix.
    QCOMPARE(ScriptObjectReference::itemPath(QString()), QString());
    // The dates scripts read name their offset.
    const QDateTime date(QDate(2026, 3, 1), QTime(8, 15, 0), Qt::OffsetFromUTC, -5 * 3600);
    // The offset of -18000 seconds is written as -05:00, and milliseconds appear even when they
    // are zero. Since toDate refuses texts without an offset, this form is what lets the date be
    // read back.
    QCOMPARE(ScriptValue::dateText(date), QStringLiteral("2026-03-01T08:15:00.000-05:00"));
    QCOMPARE(*ScriptValue(ScriptValue::dateText(date)).toDate(), date);
}

// A message is the number, a colon and the text, followed by one line for each detail present, the
// offending object before the expected class.
void tst_ScriptValue::errorsNameTheirNumberAndTheirDetails_data()
{
    QTest::addColumn<ScriptError>("error");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");

    QTest::newRow("cannot convert") << ScriptError(-1700, "Can't make it.") << "CannotConvert"
                                    << "-1700: Can't make it.";
    QTest::newRow("wrong class with details")
        << ScriptError(-1703, "Wrong kind.", ScriptValue("x"), "item") << "WrongClass"
        << "-1703: Wrong kind.\noffending object: \"x\"\nexpected class: item";
    QTest::newRow("not handled") << ScriptError(-1708, "No container given.") << "NotHandled"
                                 << "-1708: No container given.";
    QTest::newRow("no such object") << ScriptError(-1728, "Can't get notes[4].", ScriptValue("notes[4]"))
                                    << "NoSuchObject"
                                    << "-1728: Can't get notes[4].\noffending object: \"notes[4]\"";
    // The empty offending object adds no line; only the expected class follows.
    QTest::newRow("cannot make") << ScriptError(-2710, "Can't make that.", {}, "tag") << "CannotMake"
                                 << "-2710: Can't make that.\nexpected class: tag";
    QTest::newRow("cancelled") << ScriptError(-128, "The password was not given.") << "Cancelled"
                               << "-128: The password was not given.";
    // Shares its name with -10000 below, so callers can tell the two apart only by the number.
    QTest::newRow("other") << ScriptError(-10006, "In the trash.") << "Failed"
                           << "-10006: In the trash.";
    QTest::newRow("generic") << ScriptError(-10000, "Failed.") << "Failed"
                             << "-10000: Failed.";
}

void tst_ScriptValue::errorsNameTheirNumberAndTheirDetails()
{
    QFETCH(ScriptError, error);
    QFETCH(QString, name);
    QFETCH(QString, message);
    // Rows hold just the last part of the name; the prefix is the same for all of them.
    QCOMPARE(error.errorName(), "com.orlenwick.varnoth4.Error." + name);
    QCOMPARE(error.message(), message);
}

// "code" is wider than "number" because an Error can carry codes that do not fit an int.
void tst_ScriptValue::errorObjectsMapToScriptErrors_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<int>("number");

    // -128 is the number that errorName reports as Cancelled, so a cancelled action stays distinct
    // from the general -10000.
    QTest::newRow("user cancelled") << Error::CocoaDomain << qint64(3072) << -128;
    QTest::newRow("other Cocoa error") << Error::CocoaDomain << qint64(4) << -10000;
    QTest::newRow("status keeps its code") << "NSOSStatusErrorDomain" << qint64(-1728) << -1728;
    // A status of 0 would read as success: the failure stays a failure.
    QTest::newRow("status 0") << "NSOSStatusErrorDomain" << qint64(0) << -10000;
    // Cut down to an int, this code would turn into the unrelated -705032704, so it falls back to
    // the general number.
    QTest::newRow("status beyond int") << "NSOSStatusErrorDomain" << qint64(-5000000000) << -10000;
    QTest::newRow("POSIX") << Error::POSIXDomain << qint64(2) << -10000;
}

void tst_ScriptValue::errorObjectsMapToScriptErrors()
{
    QFETCH(QString, domain);
    QFETCH(qint64, code);
    QFETCH(int, number);
    const ScriptError error =
        ScriptError::fromError(Error::withDescription(domain, code, QStringLiteral("What went wrong.")));
    QCOMPARE(error.number(), number);
    // The description passes through unchanged, even where the number was replaced.
    QCOMPARE(error.text(), QStringLiteral("What went wrong."));
}

// The Q_OBJECT class is defined in a .cpp file, so the moc output has to be included after it;
// without that its meta object would be missing at link time.
VARNOTH_TEST_GUILESS_MAIN(tst_ScriptValue)
#include "tst_ScriptValue.moc"
