/*
 * Checks the JSON writer, the JSON reader and the scanner under the reader against fixed tables, a
 * Python process and random input. Values go through the serializers to bytes that are compared
 * exactly, and bytes go through the deserializer to values or to errors with a code and a
 * position. The round-trip tests join both directions, with asRead making up for the reader's
 * habit of returning every number as a double. Random values come from a generator with a fixed
 * seed, so a failing run can be repeated. The time zone is set before the tests run, because the
 * expected date text depends on it.
 */
#include "DravikSync/Sync/JSONCoding/CExtensibleJSONDataSerializer.h"
#include "DravikSync/Sync/JSONCoding/CJSONDataSerializer.h"
#include "DravikSync/Sync/JSONCoding/CJSONDeserializer.h"
#include "DravikSync/Sync/JSONCoding/CJSONScanner.h"
#include "DravikSync/Sync/JSONCoding/CJSONSerializer.h"
#include "DravikSync/Sync/JSONCoding/CSerializedJSONData.h"
#include "DravikSync/Sync/JSONCoding/JSONRepresentable.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTest>
#include <QUrl>

#include <cmath>
#include <time.h>

namespace {

// Stands for an object that writes its own JSON. The fixed text lets a table row check that the
// writer puts such output into the result as it is, neither quoted nor escaped.
class FixedJSON : public JSONRepresentable
{
public:
    QByteArray objectAsJson() const override { return "{\"xaction_type\":\"INSERT_XACTION\"}"; }
};

// A failure becomes text in angle brackets instead of an empty result, so a failed comparison
// shows the error's description. That text starts with '<' and is not JSON, so it cannot match an
// expected body.
QByteArray write(const QVariant& value)
{
    const auto out = CJSONDataSerializer::serializer().serializeObject(value);
    return out ? *out : QByteArray("<failed: ") + out.error().localizedDescription().toUtf8() + ">";
}

// What the reader gives back for a written value: every number a double.
QVariant asRead(const QVariant& value)
{
    // Containers are rebuilt recursively, so an integer at any depth becomes a double: {"b": 1}
    // turns into {"b": 1.0}. Strings, booleans and null come back from the reader with the type
    // they went in with and pass through the default case.
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        QVariantMap map;
        const QVariantMap in = value.toMap();
        for (auto it = in.cbegin(); it != in.cend(); ++it)
            map.insert(it.key(), asRead(it.value()));
        return map;
    }
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant& v : value.toList())
            list += asRead(v);
        return list;
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return value.toDouble();
    default:
        return value;
    }
}

QString randomString(QRandomGenerator& rng, int maxLength)
{
    // Characters that encoders tend to get wrong: ones that take two or three bytes in UTF-8, the
    // Unicode line separators, the byte order mark, two beyond U+FFFF that need a surrogate pair
    // in a QString, and control characters above the range JSON requires to be escaped.
    static const char32_t extra[] = {0xE9, 0x2028, 0x2029, 0xFEFF, 0x1F600, 0x10FFFF, 0x7F, 0x85};
    QString s;
    // The upper bound is exclusive, hence the plus one: lengths run from 0 to maxLength. They
    // count code points, so the QString can hold up to twice as many QChars.
    const int length = rng.bounded(maxLength + 1);
    for (int i = 0; i < length; ++i) {
        const int pick = rng.bounded(10);
        // Six picks in ten give an ASCII character, NUL and the other control characters included.
        // Neither source yields a lone surrogate, so each string has an exact UTF-8 form and can
        // survive a round trip.
        const char32_t c = pick < 6 ? char32_t(rng.bounded(0x80)) : extra[rng.bounded(int(std::size(extra)))];
        s += QString::fromUcs4(&c, 1);
    }
    return s;
}

QVariant randomValue(QRandomGenerator& rng, int depth)
{
    // Kinds 5 and 6 are the containers. Beyond depth 3 only the five scalar kinds remain, which
    // ends the recursion: a container at depth 3 can hold scalars only.
    const int kind = rng.bounded(depth > 3 ? 5 : 7);
    switch (kind) {
    case 0:
        return randomString(rng, 12);
    case 1:
        // Multiples of one eighth between -100000 and 149999.875. These are exact in binary, so
        // the comparison after a round trip needs no tolerance.
        return double(rng.bounded(2000000)) / 8.0 - 100000.0;
    case 2:
        return rng.bounded(2) == 0;
    case 3:
        return QVariant::fromValue(nullptr);
    case 4:
        // The shift leaves 52 bits, so the result lies between -2^50 and 3 * 2^50 - 1. This stays
        // below 2^53 in size, where every integer has an exact double; larger values could differ
        // after asRead and the reader turn them into doubles.
        return qlonglong(rng.generate64() >> 12) - (qlonglong(1) << 50);
    case 5: {
        QVariantList list;
        for (int i = rng.bounded(5); i > 0; --i)
            list += randomValue(rng, depth + 1);
        return list;
    }
    default: {
        QVariantMap map;
        // The count is an upper limit, since a repeated random key replaces the earlier entry.
        for (int i = rng.bounded(5); i > 0; --i)
            map.insert(randomString(rng, 6), randomValue(rng, depth + 1));
        return map;
    }
    }
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table first,
// and the slot of the same name without the suffix then runs once per row, fetching the columns by
// name.
class TestJSONCoding : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A POSIX rule for a zone one hour ahead of UTC, with summer time from the last Sunday of
        // March to the last Sunday of October. It makes the date row independent of the machine's
        // own zone. The C library takes up the changed variable through tzset.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
    }

    void writer_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("json");
        // The slash is escaped although JSON does not require it, while the accented letter stays
        // as raw UTF-8 bytes.
        QTest::newRow("escapes in order")
            << QVariant(QStringLiteral("a\"b/c\t\u00e9")) << QByteArray("\"a\\\"b\\/c\\t\xc3\xa9\"");
        QTest::newRow("backslash") << QVariant(QStringLiteral("C:\\x")) << QByteArray("\"C:\\\\x\"");
        QTest::newRow("short escapes") << QVariant(QStringLiteral("\b\f\n\r")) << QByteArray("\"\\b\\f\\n\\r\"");
        // The explicit length 4 is needed because the text begins with a NUL, which would
        // otherwise end it. 0x7F is outside the range JSON wants escaped and is written as is.
        QTest::newRow("other control characters")
            << QVariant(QString::fromLatin1("\x00\x01\x1f\x7f", 4)) << QByteArray("\"\\u0000\\u0001\\u001f\x7f\"");
        QTest::newRow("line separator as is") << QVariant(QStringLiteral("\u2028")) << QByteArray("\"\xe2\x80\xa8\"");
        QTest::newRow("true") << QVariant(true) << QByteArray("true");
        QTest::newRow("false") << QVariant(false) << QByteArray("false");
        QTest::newRow("int 1") << QVariant(1) << QByteArray("1");
        // This is -(2^53 + 1), which no double can hold. The row would fail if integers were
        // written by way of a double.
        QTest::newRow("int64") << QVariant(qlonglong(-9007199254740993)) << QByteArray("-9007199254740993");
        // The largest unsigned 64-bit value, which does not fit a signed one, so signed and
        // unsigned integers need separate handling.
        QTest::newRow("unsigned") << QVariant(quint64(18446744073709551615ull)) << QByteArray("18446744073709551615");
        // A whole double is written without a fraction, so the text no longer shows whether the
        // value was an integer or a double.
        QTest::newRow("whole double") << QVariant(42.0) << QByteArray("42");
        QTest::newRow("fraction") << QVariant(0.1) << QByteArray("0.1");
        QTest::newRow("small") << QVariant(-2.5e-7) << QByteArray("-2.5e-07");
        QTest::newRow("large") << QVariant(1e20) << QByteArray("1e+20");
        QTest::newRow("null") << QVariant::fromValue(nullptr) << QByteArray("null");
        QTest::newRow("empty object") << QVariant(QVariantMap()) << QByteArray("{}");
        QTest::newRow("empty array") << QVariant(QVariantList()) << QByteArray("[]");
        // The keys come out as a, b although b is given first, because QVariantMap keeps its
        // entries sorted by key.
        QTest::newRow("nested") << QVariant(
            QVariantMap{{"b", 1}, {"a", QVariantList{QVariant::fromValue(nullptr), true, "x"}}})
                                << QByteArray("{\"a\":[null,true,\"x\"],\"b\":1}");
        // The date is given in UTC and written in local time: 13:07:09 becomes 14:07:09 with
        // offset +0100, as 5 March falls before summer time starts. The offset has no colon.
        QTest::newRow("date") << QVariant(QVariantMap{{"d", QDateTime(QDate(2014, 3, 5), QTime(13, 7, 9), Qt::UTC)}})
                              << QByteArray("{\"d\":\"2014-03-05T14:07:09+0100\"}");
        // Raw bytes are taken as UTF-8 text and become a quoted string with the usual escapes,
        // here for the slash.
        QTest::newRow("data as text") << QVariant(QByteArray("caf\xc3\xa9/")) << QByteArray("\"caf\xc3\xa9\\/\"");
        // Already serialized data is copied verbatim. The space after the comma shows that it is
        // not parsed and written anew.
        QTest::newRow("serialized") << QVariant::fromValue(CSerializedJSONData("[1, 2]")) << QByteArray("[1, 2]");
        QTest::newRow("self-writing object") << QVariant::fromValue(JSONRepresentablePtr(std::make_shared<FixedJSON>()))
                                             << QByteArray("{\"xaction_type\":\"INSERT_XACTION\"}");
        QTest::newRow("string list") << QVariant(QStringList{"a", "b"}) << QByteArray("[\"a\",\"b\"]");
        // The single entry keeps the expected text definite, since a QVariantHash has no fixed
        // order.
        QTest::newRow("hash") << QVariant(QVariantHash{{"k", 2.5}}) << QByteArray("{\"k\":2.5}");
    }
    void writer()
    {
        QFETCH(QVariant, value);
        QFETCH(QByteArray, json);
        QCOMPARE(write(value), json);
    }

    void writerRefusals_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("description");
        QTest::newRow("url") << QVariant(QUrl("http://x")) << "Cannot serialize data of type 'QUrl'";
        // A refused value deep inside containers fails the whole call with the same message as at
        // the top level; no partial output is returned.
        QTest::newRow("url inside") << QVariant(QVariantMap{{"a", QVariantList{1, QUrl("http://x")}}})
                                    << "Cannot serialize data of type 'QUrl'";
        // JSON has no form for NaN or infinity, so these doubles are refused rather than written
        // as null.
        QTest::newRow("nan") << QVariant(std::nan("")) << "Could not serialize object 'QVariant(double, nan)'";
        QTest::newRow("infinity") << QVariant(HUGE_VAL) << "Could not serialize object 'QVariant(double, inf)'";
        QTest::newRow("data not UTF-8") << QVariant(QByteArray("\xff\xfe")) << "Could not serialize object";
        QTest::newRow("null self-writer")
            << QVariant::fromValue(JSONRepresentablePtr()) << "Could not serialize object";
    }
    void writerRefusals()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, description);
        const auto out = CJSONDataSerializer::serializer().serializeObject(value);
        QVERIFY(!out);
        QCOMPARE(out.error().domain(), QStringLiteral("TODO_DOMAIN"));
        QCOMPARE(out.error().code(), -1);
        // Only the start is compared, because some rows give just the opening words of the
        // message.
        QVERIFY2(out.error().localizedDescription().startsWith(description),
                 qPrintable(out.error().localizedDescription()));
    }

    void textSerializerAndTypedEntries()
    {
        QCOMPARE(*CJSONSerializer::serializer().serializeDictionary({{"é", "ü"}}), QStringLiteral("{\"é\":\"ü\"}"));
        QCOMPARE(*CJSONSerializer::serializer().serializeArray({1, 2}), QStringLiteral("[1,2]"));
        QCOMPARE(*CJSONDataSerializer::serializer().serializeNull(), QByteArray("null"));
        QCOMPARE(*CJSONDataSerializer::serializer().serializeNumber(7), QByteArray("7"));
        QCOMPARE(*CJSONDataSerializer::serializer().serializeString(QStringLiteral("a/b")), QByteArray("\"a\\/b\""));
        // The typed entry checks what it is given: a string of digits is refused, not converted to
        // a number.
        QVERIFY(!CJSONDataSerializer::serializer().serializeNumber(QStringLiteral("7")));
    }

    void extensibleSerializer()
    {
        CExtensibleJSONDataSerializer serializer;
        // A test classifies a value by returning the name of a converter, or an empty string when
        // the value is not its concern. The converter registered under that name then supplies a
        // replacement to be serialized.
        serializer.addTest(
            [](const QVariant& v) { return v.typeId() == QMetaType::QUrl ? QStringLiteral("url") : QString(); });
        serializer.addTest(
            [](const QVariant& v) { return v.typeId() == QMetaType::QSize ? QStringLiteral("broken") : QString(); });
        serializer.addConverter(QStringLiteral("url"),
                                [](const QVariant& v) { return QVariant(v.toUrl().toString()); });
        // The replacement is itself a QUrl, for which this serializer has a converter. The refusal
        // expected below therefore also shows that a replacement is not converted a second time.
        serializer.addConverter(QStringLiteral("broken"), [](const QVariant&) { return QVariant(QUrl()); });
        // The URL sits inside a list, so converters apply to nested values too. The replacement
        // string goes through the normal escaping, which gives the backslashes before the slashes.
        QCOMPARE(*serializer.serializeObject(QVariantList{QUrl("http://x/y"), 1}),
                 QByteArray("[\"http:\\/\\/x\\/y\",1]"));
        // A converter whose replacement does not serialise leaves the object to the usual steps.
        const auto refused = serializer.serializeObject(QSize(1, 2));
        QVERIFY(!refused);
        // The error names the original type, QSize, and not the QUrl that the converter put in its
        // place.
        QCOMPARE(refused.error().localizedDescription(), QStringLiteral("Cannot serialize data of type 'QSize'"));
    }

    // Every body the writer makes is read by Python's json module, and Python's
    // reading of it, written back by Python, reads here as the same value.
    void writerOutputIsJSONForPython()
    {
        QRandomGenerator rng(20261212);
        QVariantList values;
        for (int i = 0; i < 300; ++i)
            values += randomValue(rng, 0);
        QString everyControl;
        // Gathers all 128 ASCII characters in one string, so that each control character is tested
        // whatever the random strings contain.
        for (char16_t c = 0; c < 0x80; ++c)
            everyControl += QChar(c);
        values += everyControl;
        values += QVariantMap{{"password", "p+a&s=s%20 w\"o\\rd"}, {"email", "a+b@example.com"}};
        QByteArray lines;
        for (const QVariant& value : values) {
            const auto body = CJSONDataSerializer::serializer().serializeObject(value);
            QVERIFY(body);
            // The bodies are sent to Python one per line, so a raw line feed within a body would
            // shift all later results by one.
            QVERIFY(!body->contains('\n'));
            lines += *body + '\n';
        }
        const QByteArray echoed =
            pythonOutput(QStringLiteral("import sys, json\n"
                                        "for line in sys.stdin.buffer.read().decode('utf-8').split('\\n')[:-1]:\n"
                                        "    print(json.dumps(json.loads(line)))\n"),
                         lines);
        const QList<QByteArray> back = echoed.split('\n');
        // Every line ends in a line feed, so splitting n lines gives n + 1 pieces, the last one
        // empty. The check also keeps the indexing below within range.
        QCOMPARE(back.size(), values.size() + 1);
        for (qsizetype i = 0; i < values.size(); ++i) {
            const auto reread = CJSONDeserializer::deserializer().deserialize(back[i]);
            QVERIFY2(reread, back[i].constData());
            QCOMPARE(*reread, asRead(values[i]));
        }
    }

    void reader_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("object") << QByteArray(" {\"a\" : [ true , false , null ], \"b\":-1.5e3} ")
                                << QVariant(QVariantMap{{"a", QVariantList{true, false, QVariant::fromValue(nullptr)}},
                                                        {"b", -1500.0}});
        // The reader is more lenient than the JSON standard in several of these rows: it accepts a
        // comma before the closing bracket, text after the value, unknown escapes and raw control
        // characters.
        QTest::newRow("trailing comma in object") << QByteArray("{\"a\":1,}") << QVariant(QVariantMap{{"a", 1.0}});
        QTest::newRow("trailing comma in array") << QByteArray("[1,2,]") << QVariant(QVariantList{1.0, 2.0});
        // Reading stops after the first complete value, and what follows is not looked at.
        QTest::newRow("rest ignored") << QByteArray("12abc") << QVariant(12.0);
        QTest::newRow("integers are doubles")
            << QByteArray("[0,-7,123456789012]") << QVariant(QVariantList{0.0, -7.0, 123456789012.0});
        QTest::newRow("exponent with plus") << QByteArray("[1e+5,2E-2]") << QVariant(QVariantList{100000.0, 0.02});
        QTest::newRow("later key wins") << QByteArray("{\"k\":1,\"k\":2}") << QVariant(QVariantMap{{"k", 2.0}});
        QTest::newRow("escapes") << QByteArray("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"")
                                 << QVariant(QStringLiteral("\"\\/\b\f\n\r\t"));
        // Hex digits count in either case, and two escapes that form a surrogate pair join into a
        // single character beyond U+FFFF.
        QTest::newRow("unicode escapes") << QByteArray("\"\\u00e9\\u00C9\\ud83d\\ude00\"")
                                         << QVariant(QStringLiteral("éÉ😀"));
        // Half a pair is kept as a bare QChar instead of being refused. Such a string has no valid
        // UTF-8 form, which matters when it is written again.
        QTest::newRow("lone surrogate kept") << QByteArray("\"\\ud800\"") << QVariant(QString(QChar(0xD800)));
        QTest::newRow("unknown escape stands for itself") << QByteArray("\"\\q\"") << QVariant(QStringLiteral("q"));
        QTest::newRow("raw control character") << QByteArray("\"a\tb\x01\"") << QVariant(QStringLiteral("a\tb\x01"));
        QTest::newRow("raw UTF-8") << QByteArray("\"caf\xc3\xa9\"") << QVariant(QStringLiteral("café"));
        QTest::newRow("bad UTF-8 replaced") << QByteArray("\"a\xff\"") << QVariant(QStringLiteral("a\uFFFD"));
        // Vertical tab and form feed are skipped too, although JSON allows only space, tab, CR and
        // LF.
        QTest::newRow("leading white space") << QByteArray(" \t\r\n\v\f[]") << QVariant(QVariantList());
        // A number too small for a double becomes zero, whereas one too large, such as 1e999, is
        // an error in readerErrors_data.
        QTest::newRow("tiny number") << QByteArray("1e-400") << QVariant(0.0);
    }
    void reader()
    {
        QFETCH(QByteArray, json);
        QFETCH(QVariant, expected);
        const auto value = CJSONDeserializer::deserializer().deserialize(json);
        QVERIFY_OK(value);
        QCOMPARE(*value, expected);
    }

    void otherEncodings()
    {
        const QString text = QStringLiteral("{\"k\":\"é😀\"}");
        const QVariant expected = QVariantMap{{"k", QStringLiteral("é😀")}};
        for (const auto encoding : {QStringConverter::Utf16LE, QStringConverter::Utf16BE, QStringConverter::Utf32LE,
                                    QStringConverter::Utf32BE}) {
            // No byte order mark is asked for, so the reader must tell the encoding from the bytes
            // alone. The opening brace is 7B 00 in UTF-16LE but 7B 00 00 00 in UTF-32LE, so
            // looking at two bytes would not be enough.
            QStringEncoder encoder(encoding);
            const QByteArray bytes = encoder(text);
            QCOMPARE(*CJSONDeserializer::deserializer().deserialize(bytes), expected);
        }
    }

    // The reader's failures: domain, code, and where the failing construct starts.
    void readerErrors_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("location");
        // The code alone does not identify a failure: -9 covers both a missing element and an
        // unclosed array, and -14 both an unclosed string and a bad number. The rows therefore
        // compare the message as well.
        QTest::addColumn<QString>("message");
        const QString dict = QStringLiteral("Could not scan dictionary. ");
        const QString array = QStringLiteral("Could not scan array. ");
        const QString string = QStringLiteral("Could not scan string constant. ");
        QTest::newRow("key not a string") << QByteArray("{1:2}") << -2 << 0 << dict + "Failed to scan a key.";
        QTest::newRow("key without colon")
            << QByteArray("{\"a\" 1}") << -3 << 0 << dict + "Key was not terminated with a ':' character.";
        QTest::newRow("member without value") << QByteArray("{\"a\":}") << -4 << 0 << dict + "Failed to scan a value.";
        // The error belongs to the enclosing object and points at its opening brace, offset 0, not
        // at the unreadable literal.
        QTest::newRow("member value unreadable")
            << QByteArray("{\"a\":1,\"b\":nul}") << -4 << 0 << dict + "Failed to scan a value.";
        QTest::newRow("members without comma") << QByteArray("{\"a\":1 \"b\":2}") << -5 << 0
                                               << dict + "Key value pairs not delimited with a ',' character.";
        QTest::newRow("object not closed")
            << QByteArray("  {\"a\":1") << -6 << 2 << dict + "Dictionary not terminated by a '}' character.";
        QTest::newRow("element unreadable") << QByteArray("[1,\"x]") << -8 << 0 << array + "Could not scan a value.";
        QTest::newRow("element is nothing") << QByteArray("[1,}") << -9 << 0 << array + "Value is NULL.";
        QTest::newRow("array not closed")
            << QByteArray("[1,2") << -9 << 0 << array + "Array not terminated by a ']' character.";
        // Shares its message with the unclosed array above. The code tells them apart: -9 when the
        // input ends after an element, -10 when something other than a comma or bracket follows
        // it.
        QTest::newRow("elements without comma")
            << QByteArray("[1 2]") << -10 << 0 << array + "Array not terminated by a ']' character.";
        QTest::newRow("single quotes") << QByteArray("'abc'") << -11 << 0
                                       << string + "String not started by a '\"' character.";
        QTest::newRow("short unicode escape")
            << QByteArray("\"ab\\u12\"") << -12 << 0 << string + "Unicode character could not be decoded.";
        QTest::newRow("bad hex digit") << QByteArray("\"\\u12G4\"") << -12 << 0
                                       << string + "Unicode character could not be decoded.";
        QTest::newRow("string not closed")
            << QByteArray("\"abc") << -14 << 0 << string + "No terminating double quote character.";
        QTest::newRow("backslash at the end")
            << QByteArray("\"abc\\") << -14 << 0 << string + "No terminating double quote character.";
        QTest::newRow("minus alone") << QByteArray("-") << -14 << 0 << "Could not scan number constant.";
        // The text is refused as a whole. The reader does not settle for 1.2 and leave the rest,
        // as it does with the letters in 12abc.
        QTest::newRow("two points") << QByteArray("1.2.3") << -14 << 0 << "Could not scan number constant.";
        QTest::newRow("overflowing number") << QByteArray("1e999") << -14 << 0 << "Could not scan number constant.";
        QTest::newRow("no value") << QByteArray("xyz") << -15 << 0
                                  << "Could not scan value. No JSON value starts here.";
        QTest::newRow("literal cut short")
            << QByteArray("  tru") << -15 << 2 << "Could not scan value. No JSON value starts here.";
        // Leading white space is skipped before the position is taken, so the location is 3, just
        // past the end of the input.
        QTest::newRow("only white space")
            << QByteArray("   ") << -15 << 3 << "Could not scan value. No JSON value starts here.";
        // Extreme nesting has to end in an ordinary error, not in an exhausted stack. The
        // outermost array reports it, hence offset 0 and the code for an unreadable element.
        QTest::newRow("too deep") << QByteArray(100000, '[') << -8 << 0 << array + "Could not scan a value.";
    }
    void readerErrors()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, code);
        QFETCH(int, location);
        QFETCH(QString, message);
        const auto value = CJSONDeserializer::deserializer().deserialize(json);
        QVERIFY(!value);
        const Error& error = value.error();
        QCOMPARE(error.domain(), QStringLiteral("CJSONScannerErrorDomain"));
        QCOMPARE(error.code(), code);
        QCOMPARE(error.userInfoValue(QStringLiteral("location")).toInt(), location);
        QCOMPARE(error.localizedDescription(), message);
        QVERIFY(error.userInfoValue(QStringLiteral("snippet")).toString().contains(QStringLiteral("!HERE>!")));
    }

    void errorPositionsOfNestedFailures()
    {
        const auto value = CJSONDeserializer::deserializer().deserialize("[1,\r\n  {\"a\" 2}]");
        QVERIFY(!value);
        QCOMPARE(value.error().code(), -8);
        // Each enclosing construct wraps the failure of the one inside it. The array reports -8,
        // and the missing colon that caused it is found one level down.
        const auto inner = value.error().underlyingError();
        QVERIFY(inner.has_value());
        QCOMPARE(inner->code(), -3);
        // Seven characters come before the brace: three for the opening of the array, then CR, LF
        // and two spaces.
        QCOMPARE(inner->userInfoValue(QStringLiteral("location")).toInt(), 7);
        QCOMPARE(inner->userInfoValue(QStringLiteral("line")).toInt(), 2);      // CR and LF count as two
        QCOMPARE(inner->userInfoValue(QStringLiteral("character")).toInt(), 4); // offset 7 minus the LF at 4, plus one
        QCOMPARE(inner->userInfoValue(QStringLiteral("snippet")).toString(),
                 QStringLiteral("[1,\r\n  !HERE>!{\"a\" 2}]"));
    }

    void entryPoints()
    {
        // Empty input is turned down by the deserializer itself, under its own error domain and
        // without the position details that scanner errors carry.
        const auto empty = CJSONDeserializer::deserializer().deserialize({});
        QVERIFY(!empty);
        QCOMPARE(empty.error().domain(), QStringLiteral("CJSONDeserializerErrorDomain"));
        QCOMPARE(empty.error().code(), -1);
        QVERIFY(empty.error().userInfo().isEmpty());

        // The typed entry points expect the opening bracket as the very first byte. A leading
        // space, which deserialize accepts, makes this call fail.
        const auto spaced = CJSONDeserializer::deserializer().deserializeAsDictionary(" {}");
        QVERIFY(!spaced);
        QCOMPARE(spaced.error().code(), -1);
        const auto notArray = CJSONDeserializer::deserializer().deserializeAsArray("{}");
        QVERIFY(!notArray);
        QCOMPARE(notArray.error().code(), -7);
        QCOMPARE(notArray.error().localizedDescription(),
                 QStringLiteral("Could not scan array. Array not started by a '{' character."));
        QCOMPARE(*CJSONDeserializer::deserializer().deserializeAsArray("[true]"), QVariantList{true});
        QCOMPARE(*CJSONDeserializer::deserializer().deserializeAsDictionary("{\"a\":\"b\"} trailing"),
                 (QVariantMap{{"a", "b"}}));
        QCOMPARE(dictionaryWithJSONData("[1]")->toList().size(), 1); // not checked to be a dictionary

        CJSONScanner strict(QByteArray("\"\\q\""));
        // With strict escapes the unknown escape is an error. By default the same input reads as
        // the letter q, as a row of reader_data shows.
        strict.setStrictEscapeCodes(true);
        QString s;
        Error error;
        QVERIFY(!strict.scanJSONStringConstant(&s, &error));
        QCOMPARE(error.code(), -13);
        // A failed scan leaves the position at the start of the string, not at the bad escape.
        QCOMPARE(strict.scanLocation(), 0);
    }

    void scannerPrimitives()
    {
        // One scanner runs through the whole text, and each step starts where the previous one
        // stopped, so the steps cannot be reordered or removed on their own.
        CDataScanner scanner(QByteArray("abc 12.5e1 /* c */ // d\nrest"));
        QString text;
        QVERIFY(scanner.scanUTF8String("abc", &text));
        QCOMPARE(text, QStringLiteral("abc"));
        // The failed match must not consume anything: the next steps rely on still being at the
        // space after abc.
        QVERIFY(!scanner.scanCharacter('x'));
        scanner.skipWhitespace();
        double number = 0;
        QVERIFY(scanner.scanNumber(&number));
        QCOMPARE(number, 125.0);
        scanner.skipWhitespace();
        QVERIFY(scanner.scanCStyleComment(&text));
        QCOMPARE(text, QStringLiteral(" c "));
        scanner.skipWhitespace();
        QVERIFY(scanner.scanCPlusPlusStyleComment(&text));
        QCOMPARE(text, QStringLiteral(" d"));
        // Lines count from zero. The comment ends before the line feed, so the count rises only
        // when that character is consumed.
        QCOMPARE(scanner.lineOfScanLocation(), 0);
        QCOMPARE(scanner.scanCharacter(), quint8('\n'));
        QCOMPARE(scanner.lineOfScanLocation(), 1);
        // Stops in front of the searched text, which stays unread, as the next check confirms.
        QVERIFY(scanner.scanUpToString(QStringLiteral("st"), &text));
        QCOMPARE(text, QStringLiteral("re"));
        QCOMPARE(scanner.remainingString(), QStringLiteral("st"));
        QVERIFY(scanner.scanCharactersFromSet(CDataScanner::ByteSet("ts"), &text));
        QVERIFY(scanner.isAtEnd());
        // At the end both calls give 0, which by itself cannot be told from a zero byte in the
        // input; isAtEnd makes the difference.
        QCOMPARE(scanner.currentCharacter(), quint8(0));
        QCOMPARE(scanner.scanCharacter(), quint8(0));
        // A position far beyond the text is accepted and counts as the end.
        scanner.setScanLocation(1000);
        QVERIFY(scanner.isAtEnd());
    }

    // Random and mutated texts: the reader always answers, a value or an error
    // with a code, and never crashes or hangs. Bounded by a fixed count.
    void fuzzReader()
    {
        QRandomGenerator rng(4242);
        QList<QByteArray> seeds;
        for (int i = 0; i < 40; ++i)
            seeds += write(randomValue(rng, 0));
        static const char* tokens[] = {"{", "}", "[", "]",  ",", ":", "\"", "\\",   "\\u",  "true", "fals", "null",
                                       "-", "1", "e", "E+", ".", " ", "\n", "\xc3", "\xff", "'",    "0x",   "\x00"};
        int values = 0, errors = 0;
        for (int round = 0; round < 30000; ++round) {
            QByteArray input;
            // Even rounds damage a valid body, which gets deep into the reader before anything
            // fails. Odd rounds string together tokens and stray bytes with no valid structure to
            // start from.
            if (round % 2 == 0) {
                input = seeds[rng.bounded(int(seeds.size()))];
                // One to five changes, as the upper bound is exclusive. The loop stops once
                // removals have emptied the input, because there is no position left to choose.
                for (int m = rng.bounded(1, 6); m > 0 && !input.isEmpty(); --m) {
                    const int at = rng.bounded(int(input.size()));
                    switch (rng.bounded(3)) {
                    case 0:
                        input[at] = char(rng.bounded(256));
                        break;
                    case 1:
                        // Removes up to seven bytes; QByteArray cuts the count short at the end of
                        // the data.
                        input.remove(at, rng.bounded(1, 8));
                        break;
                    default:
                        input.insert(at, tokens[rng.bounded(int(std::size(tokens)))]);
                        break;
                    }
                }
            } else {
                // Builds the input from 1 to 39 pieces, of which about one in four is a random
                // byte.
                for (int t = rng.bounded(1, 40); t > 0; --t) {
                    if (rng.bounded(4) == 0)
                        input += char(rng.bounded(256));
                    else
                        input += tokens[rng.bounded(int(std::size(tokens)))];
                }
            }
            const auto value = CJSONDeserializer::deserializer().deserialize(input);
            if (value) {
                ++values;
                // What was read can be written, and reads back the same.
                const auto rewritten = CJSONDataSerializer::serializer().serializeObject(*value);
                // Whatever the reader returns must be acceptable to the writer. This holds for
                // numbers because an overflowing one is refused on reading, so no infinity gets
                // this far.
                QVERIFY(rewritten);
                const auto again = CJSONDeserializer::deserializer().deserialize(*rewritten);
                QVERIFY(again);
                if (value->typeId() != QMetaType::QString) // a lone surrogate does not survive UTF-8
                    QCOMPARE(*again, *value);
            } else {
                ++errors;
                QVERIFY(!value.error().domain().isEmpty());
                QVERIFY(value.error().code() != 0);
            }
        }
        // Guards the test itself: if nearly all inputs ended the same way, one half of the checks
        // above would hardly run.
        QVERIFY(values > 1000);
        QVERIFY(errors > 1000);
    }
};

// The moc output has to be included at the end because the Q_OBJECT class is defined in a source
// file and not in a header.
VARNOTH_TEST_GUILESS_MAIN(TestJSONCoding)
#include "tst_jsoncoding.moc"
