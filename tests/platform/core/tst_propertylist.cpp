/*
 * Checks the property list reader and writer from three sides: against Python's plistlib in a
 * child process, against libplist through toDataWithLibplist, and against hand-made or randomly
 * damaged bytes. Expected values come from expectedSample, whose Python twin PythonSample is put
 * in front of the scripts, so the two must be changed together. Data usually travels from a
 * QVariant through toData or writeFile to bytes, perhaps through Python, then back through
 * fromData or readFile, where compareMaps checks types as well as values. Random inputs use fixed
 * seeds, which lets a failing round be repeated. The test slots share no fields; those that need
 * files make their own temporary folder.
 */
#include "platform/core/BinaryPropertyListReader.h"
#include "platform/core/PropertyList.h"

#include "platform/core/PlistTestSupport.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QRandomGenerator>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUrl>

#include <limits>
#include <thread>

using namespace PlistTestSupport;
using PropertyList::Format;

// Lets Format travel inside a QVariant, which is how QTest::addColumn and QFETCH pass table cells
// to a test.
Q_DECLARE_METATYPE(PropertyList::Format)

namespace {

// Expected dates are built in UTC so that they don't depend on the time zone of the machine.
// Milliseconds default to zero because the sample is shared with XML, whose dates hold whole
// seconds.
QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::UTC);
}

// Mixes accented Latin, a dash, Japanese and an emoji beyond U+FFFF. The emoji takes two UTF-16
// units, so a writer that counts characters where it should count units would be caught here.
const QString Text = QStringLiteral("h\u00e9llo w\u00f6rld \u2014 \u65e5\u672c\u8a9e \U0001F600");
// Keys take their own path through the formats, so one of them is non-ASCII too.
const QString UnicodeKey = QStringLiteral("\u00fcn\u00efc\u00f8d\u00e9 key");
// The length of 11 is given because the data starts with a zero byte. Without it the constructor
// would stop at that byte and make an empty array.
const QByteArray Bytes("\x00\x01\xff binary\x00", 11);

// What every reader should see in the sample both sides write; Python's
// literal for the same value is in `PythonSample` below.
QVariantMap expectedSample()
{
    // The numbers are spelled as qint64 or quint64 because compareMaps checks the stored type.
    // 2^63 and 2^64-1 don't fit a qint64 and so must come back as quint64, while 2^63-1 must stay
    // signed. The dates 1900 and 4001 lie on both sides of 2001, the year binary lists count from,
    // so one is stored as a negative number of seconds.
    return QVariantMap{
        {QStringLiteral("string"), Text},
        {UnicodeKey, QStringLiteral("v")},
        {QStringLiteral("emptyString"), QString()},
        {QStringLiteral("int"), qint64(42)},
        {QStringLiteral("negative"), qint64(-7)},
        {QStringLiteral("min"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("max"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("bigUnsigned"), std::numeric_limits<quint64>::max()},
        {QStringLiteral("justAbove"), quint64(1) << 63},
        {QStringLiteral("real"), 0.1},
        {QStringLiteral("huge"), -1e300},
        {QStringLiteral("true"), true},
        {QStringLiteral("false"), false},
        {QStringLiteral("date"), utc(2020, 5, 6, 7, 8, 9)},
        {QStringLiteral("old"), utc(1900, 1, 1)},
        {QStringLiteral("far"), utc(4001, 1, 1)},
        {QStringLiteral("data"), Bytes},
        {QStringLiteral("emptyData"), QByteArray()},
        {QStringLiteral("nested"),
         QVariantMap{
             {QStringLiteral("list"), QVariantList{qint64(1), QStringLiteral("two"),
                                                   QVariantList{3.5, QVariantMap{{QStringLiteral("deep"), true}}}}},
             {QStringLiteral("emptyList"), QVariantList()},
             {QStringLiteral("emptyMap"), QVariantMap()}}},
    };
}

// A raw string, so the backslash escapes reach Python as written and are decoded there. The text
// itself is plain ASCII, which is why the tests can turn it into a QString with fromLatin1. Tests
// append their own code after it and may add members to the sample first.
const char* PythonSample = R"PY(
import datetime
sample = {
    "string": "h\u00e9llo w\u00f6rld \u2014 \u65e5\u672c\u8a9e \U0001F600",
    "\u00fcn\u00efc\u00f8d\u00e9 key": "v",
    "emptyString": "",
    "int": 42, "negative": -7, "min": -2**63, "max": 2**63 - 1,
    "bigUnsigned": 2**64 - 1, "justAbove": 2**63,
    "real": 0.1, "huge": -1e300, "true": True, "false": False,
    "date": datetime.datetime(2020, 5, 6, 7, 8, 9),
    "old": datetime.datetime(1900, 1, 1),
    "far": datetime.datetime(4001, 1, 1),
    "data": b"\x00\x01\xff binary\x00", "emptyData": b"",
    "nested": {"list": [1, "two", [3.5, {"deep": True}]], "emptyList": [], "emptyMap": {}},
}
)PY";

// Compares member by member so a failure names the key, and insists on the
// exact type: a qint64 that comes back as a double or a quint64 is a fault.
void compareMaps(const QVariantMap& actual, const QVariantMap& expected)
{
    // Comparing the keys first catches members that are missing or extra. The loop below walks
    // only the expected map and would not notice an extra one.
    QCOMPARE(actual.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QVariant value = actual.value(it.key());
        // The type is checked before the value because QVariant's own equality converts between
        // number types: qint64 42 and double 42.0 would compare equal.
        QVERIFY2(value.metaType() == it.value().metaType(),
                 qPrintable(QStringLiteral("%1: type %2, expected %3")
                                .arg(it.key(), QString::fromLatin1(value.metaType().name()),
                                     QString::fromLatin1(it.value().metaType().name()))));
        QVERIFY2(value == it.value(), qPrintable(QStringLiteral("%1 differs").arg(it.key())));
    }
}

// Wraps an empty list depth times, so the result is depth + 1 lists deep: nestedLists(2) gives
// [[[]]]. It is built from the inside out in a loop, without recursion.
QVariant nestedLists(int depth)
{
    QVariant value = QVariantList{};
    for (int i = 0; i < depth; ++i)
        value = QVariantList{value};
    return value;
}

// A random value for the writer corpus: nested containers, every scalar type
// and width, and a small pool of values that recur so that sharing is exercised.
class RandomValues
{
public:
    // The seed settles the whole sequence, so a value is found again by making the same calls in
    // the same order.
    explicit RandomValues(quint32 seed) : m_random(seed)
    {
        // The first entry must stay a string, since value() also uses it as a prefix for
        // dictionary keys.
        m_pool = {QStringLiteral("shared"), QStringLiteral("\u00e9t\u00e9"), qint64(7), 0.25, true, QByteArray("pool"),
                  utc(2011, 3, 4, 5, 6, 7), QVariant::fromValue(PlistUID{3})};
    }

    // Draws one value and calls itself for the members of containers. The depth tells how many
    // containers are already around the value, and a caller may start above zero to get flatter
    // results.
    QVariant value(int depth)
    {
        // Picks 14 to 17 are the containers. From depth 4 on the bound drops to 14, so only
        // scalars and pool values can come up and the recursion ends.
        const int pick = int(m_random.bounded(depth >= 4 ? 14 : 18));
        switch (pick) {
        case 0:
            return QString(asciiText());
        case 1:
            // The non-ASCII characters in the middle mean the string can't be stored as ASCII,
            // however plain the text around them is.
            return asciiText() + QStringLiteral("\u00fc\u65e5\U0001F600") + asciiText();
        case 2:
            return integer();
        case 3:
            // A shift of 0 to 63 places spreads the magnitudes over many bit lengths; without it
            // nearly every number would need close to 64 bits.
            return -qint64(m_random.generate64() >> m_random.bounded(64));
        case 4:
            // The shift binds tighter than the or, so the top bit is set and the rest is random.
            // The result is at least 2^63, beyond what a qint64 holds.
            return quint64(1) << 63 | m_random.generate64();
        case 5: {
            // The power of ten runs from -20 to 19, and subtracting 0.5 gives both signs.
            const double real = (m_random.generateDouble() - 0.5) * std::pow(10.0, int(m_random.bounded(40)) - 20);
            // About half of the numbers are rounded to float first. Those survive a four-byte real
            // without loss; the others mostly need eight bytes.
            return m_random.bounded(2) ? real : double(float(real));
        }
        case 6:
            // Whole seconds from -10^12 ms to just under 3 * 10^12 ms around 1970, that is from
            // 1938 to 2065, so dates fall on both sides of 2001.
            return QDateTime::fromMSecsSinceEpoch(qint64(m_random.bounded(4000000000.0)) * 1000 - 1000000000000,
                                                  Qt::UTC);
        case 7: {
            // Seven times in eight the length is 0 to 39, otherwise 0 to 599. This keeps the
            // corpus small and still reaches lengths that don't fit one byte.
            QByteArray bytes(qsizetype(m_random.bounded(m_random.bounded(8) ? 40 : 600)), '\0');
            for (char& byte : bytes)
                byte = char(m_random.bounded(256));
            return bytes;
        }
        case 8:
            return bool(m_random.bounded(2));
        case 9:
            // The mask keeps the UID within 32 bits; the writer refuses wider ones, as the row in
            // unwritableValuesAreRefused_data shows.
            return QVariant::fromValue(PlistUID{quint64(integer()) & 0xFFFFFFFF});
        case 10:
        case 11:
        case 12:
        case 13:
            // Four picks lead here so that equal values turn up often within one document and the
            // writer has something to share.
            return m_pool[m_random.bounded(int(m_pool.size()))];
        case 14:
        case 15: {
            QVariantList list;
            // Mostly 0 to 7 members, but one time in six up to 39, which passes the 14 members
            // that fit a container's first byte.
            const int count = int(m_random.bounded(m_random.bounded(6) ? 8 : 40));
            for (int i = 0; i < count; ++i)
                list.append(value(depth + 1));
            return list;
        }
        default: {
            QVariantMap map;
            const int count = int(m_random.bounded(m_random.bounded(6) ? 8 : 40));
            for (int i = 0; i < count; ++i) {
                // One key in four starts with the pool string "shared". If the random part is
                // empty, the key equals a string that may also occur as a value.
                const QString key = m_random.bounded(4) ? asciiText() : m_pool[0].toString() + asciiText();
                // One key in five gets a non-ASCII ending. A key drawn twice replaces the earlier
                // value, so the map may end up with fewer members than count.
                map.insert(m_random.bounded(5) ? key : key + QStringLiteral("\u00df"), value(depth + 1));
            }
            return map;
        }
        }
    }

private:
    QString asciiText()
    {
        QString text;
        // One string in five may be up to 299 characters long; the rest have 0 to 19.
        const int length = int(m_random.bounded(m_random.bounded(5) ? 20 : 300));
        // Characters run from 1 to 127. Zero is left out because the writer refuses a NUL in a
        // string.
        for (int i = 0; i < length; ++i)
            text.append(QChar(char16_t(m_random.bounded(1, 128))));
        return text;
    }

    // Every width: one, two, four and eight bytes.
    qint64 integer()
    {
        // These are the bits kept, not the bits dropped: 8 shifts right by 56 and leaves 0 to 255.
        // The last entry is 63 and not 64 so that the result never turns negative.
        static const int shifts[] = {8, 16, 32, 63};
        return qint64(m_random.generate64() >> (64 - shifts[m_random.bounded(4)]));
    }

    // The single source of randomness. One more draw anywhere changes every value that follows it.
    QRandomGenerator m_random;
    // Filled once in the constructor and only read afterwards.
    QVariantList m_pool;
};

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test itself:
// it fills the table from which the slot of the same name is run once per row.
class TestPropertyList : public QObject
{
    Q_OBJECT

    static void formats_data()
    {
        // Shared by the tests that run once per format. It stands outside the private slots so
        // that Qt Test doesn't take it for a test; the _data slots call it.
        QTest::addColumn<Format>("format");
        QTest::newRow("xml") << Format::XML;
        QTest::newRow("binary") << Format::Binary;
    }

private slots:
    void writtenFilesAreReadByPlistlib_data() { formats_data(); }
    void writtenFilesAreReadByPlistlib()
    {
        QFETCH(Format, format);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("sample.plist"));

        // Written through the convenience types the writer accepts besides the canonical ones.
        QVariantMap written = expectedSample();
        // These are plain ints here, while the sample read back below holds qint64.
        written.insert(QStringLiteral("int"), 42);
        written.insert(QStringLiteral("negative"), -7);
        // 09:08:09 at two hours east of UTC is 07:08:09 UTC, the moment in the sample. A writer
        // that ignored the offset would be two hours out.
        written.insert(QStringLiteral("date"), QDateTime(QDate(2020, 5, 6), QTime(9, 8, 9), QTimeZone(2 * 3600)));
        // A bare date has to come back as midnight UTC of that day.
        written.insert(QStringLiteral("old"), QDate(1900, 1, 1));
        // toMap() gives a copy, so the changed map must be put back under its key.
        QVariantMap nested = written.value(QStringLiteral("nested")).toMap();
        nested.insert(QStringLiteral("emptyMap"), QVariantHash());
        written.insert(QStringLiteral("nested"), nested);
        written.insert(QStringLiteral("strings"), QStringList{QStringLiteral("a"), QStringLiteral("\u00df")});
        written.insert(QStringLiteral("url"), QUrl(QStringLiteral("https://example.org/a?b=c")));
        // Only binary lists carry fractions of a second, so this member is left out for XML.
        if (format == Format::Binary)
            written.insert(QStringLiteral("precise"), utc(2020, 5, 6, 7, 8, 9, 123));
        const auto saved = PropertyList::writeFile(path, written, format);
        QVERIFY_OK(saved);

        // The script checks the file's first bytes, loads it with plistlib and compares over the
        // union of both key sets, so a member missing from either side fails. Types are compared
        // with "is" because Python holds True == 1 and 42 == 42.0 to be true.
        const QString script = QString::fromLatin1(PythonSample) + QStringLiteral(R"PY(
import plistlib, sys
raw = open(sys.argv[1], "rb").read()
assert raw.startswith(b"bplist00" if sys.argv[2] == "binary" else b"<?xml"), raw[:20]
value = plistlib.loads(raw)
sample["strings"] = ["a", "\u00df"]
sample["url"] = "https://example.org/a?b=c"
if sys.argv[2] == "binary":
    sample["precise"] = datetime.datetime(2020, 5, 6, 7, 8, 9, 123000)
for key in sorted(set(sample) | set(value)):
    assert key in value and key in sample, key
    assert type(value[key]) is type(sample[key]) and value[key] == sample[key], (key, value[key], sample[key])
print("ok")
)PY");
        const auto python = runPython(script, {path, format == Format::Binary ? "binary" : "xml"});
        QVERIFY2(python.ok(), python.report().constData());
        QCOMPARE(python.out.trimmed(), QByteArray("ok"));

        // And we read back what we wrote, in canonical types.
        Format detected = format == Format::XML ? Format::Binary : Format::XML;
        const auto read = PropertyList::readFile(path, &detected);
        QVERIFY_OK(read);
        QCOMPARE(detected, format);
        // Starts from the canonical sample and not from what was written: the string list returns
        // as a QVariantList and the URL as a plain string.
        QVariantMap expected = expectedSample();
        expected.insert(QStringLiteral("strings"), QVariantList{QStringLiteral("a"), QStringLiteral("\u00df")});
        expected.insert(QStringLiteral("url"), QStringLiteral("https://example.org/a?b=c"));
        if (format == Format::Binary)
            expected.insert(QStringLiteral("precise"), utc(2020, 5, 6, 7, 8, 9, 123));
        compareMaps(read->toMap(), expected);
        // Checked by itself because two QDateTime values are equal when they mean the same moment,
        // whatever their time spec.
        QCOMPARE(read->toMap().value(QStringLiteral("date")).toDateTime().timeSpec(), Qt::UTC);
    }

    void plistlibFilesAreReadByUs_data() { formats_data(); }
    void plistlibFilesAreReadByUs()
    {
        QFETCH(Format, format);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("python.plist"));
        // With sort_keys=False plistlib keeps the sample's own order, so the reader meets
        // dictionaries whose keys are not sorted.
        const QString script = QString::fromLatin1(PythonSample) + QStringLiteral(R"PY(
import plistlib, sys
binary = sys.argv[2] == "binary"
if binary:
    sample["precise"] = datetime.datetime(2020, 5, 6, 7, 8, 9, 123000)
with open(sys.argv[1], "wb") as f:
    plistlib.dump(sample, f, fmt=plistlib.FMT_BINARY if binary else plistlib.FMT_XML, sort_keys=False)
)PY");
        const auto python = runPython(script, {path, format == Format::Binary ? "binary" : "xml"});
        QVERIFY2(python.ok(), python.report().constData());

        // Preset to the wrong answer, so a reader that leaves it alone is noticed.
        Format detected = format == Format::XML ? Format::Binary : Format::XML;
        const auto read = PropertyList::readFile(path, &detected);
        QVERIFY_OK(read);
        QCOMPARE(detected, format);
        QVariantMap expected = expectedSample();
        if (format == Format::Binary)
            expected.insert(QStringLiteral("precise"), utc(2020, 5, 6, 7, 8, 9, 123));
        compareMaps(read->toMap(), expected);
    }

    // The piece-by-piece reader gives what the parser gives: a file plistlib
    // wrote, read whole and entry by entry; and whatever the damage it
    // answers with a value or an error.
    void pieceByPieceReaderAgreesWithTheParser()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("python.plist"));
        // Adds a short array at the top level, which the checks of arrayCount and arrayMember
        // below rely on.
        const QString script = QString::fromLatin1(PythonSample) + QStringLiteral(R"PY(
import plistlib, sys
sample["list"] = [1, "two", {"three": 3.5}]
with open(sys.argv[1], "wb") as f:
    plistlib.dump(sample, f, fmt=plistlib.FMT_BINARY)
)PY");
        const auto python = runPython(script, {path});
        QVERIFY2(python.ok(), python.report().constData());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        const auto parsed = PropertyList::fromData(data);
        QVERIFY_OK(parsed);
        // The reader hands out references to objects and decodes one only when value() is asked
        // for it; top() refers to the outermost object.
        auto reader = BinaryPropertyListReader::open(data);
        QVERIFY_OK(reader);
        const auto whole = reader->value(reader->top());
        QVERIFY_OK(whole);
        compareMaps(whole->toMap(), parsed->toMap());
        const auto top = reader->dictionary(reader->top());
        QVERIFY(top);
        QCOMPARE(top->size(), parsed->toMap().size());
        // A failed read turns into an empty QVariant through value_or and so differs from the
        // parsed member, instead of ending the test run.
        for (auto it = top->cbegin(); it != top->cend(); ++it)
            QCOMPARE(reader->value(it.value()).value_or(QVariant()), parsed->toMap().value(it.key()));
        const auto list = top->value(QStringLiteral("list"));
        QCOMPARE(reader->arrayCount(list), std::optional<qsizetype>(3));
        QCOMPARE(reader->value(reader->arrayMember(list, 1)).value_or(QVariant()), QVariant(QStringLiteral("two")));
        QVERIFY(!reader->value(reader->arrayMember(list, 3))); // past the end: an error, not a read
        // Asking for the wrong kind of container gives nothing: an array is no dictionary, and the
        // top dictionary has no array count.
        QVERIFY(!reader->dictionary(list));
        QVERIFY(!reader->arrayCount(reader->top()));

        // This reader takes binary lists only, so well-formed XML is refused on opening.
        QVERIFY(!BinaryPropertyListReader::open(PropertyList::toData(expectedSample(), Format::XML).value()));
        QRandomGenerator random(29);
        for (int round = 0; round < 2000; ++round) {
            QByteArray damaged = data;
            // Overwrites one to four bytes and leaves the size alone, so the trailer stays where
            // it is looked for. The damage therefore tends to hit contents and references more
            // than the outer structure.
            for (int i = 0, edits = 1 + random.bounded(4); i < edits; ++i)
                damaged[random.bounded(int(damaged.size()))] = char(random.bounded(256));
            // The structure check is the parser's own: what one refuses, so does the other.
            auto opened = BinaryPropertyListReader::open(damaged);
            if (!opened)
                continue;
            (void)opened->value(opened->top());
            // The results are dropped on purpose: damaged bytes may still form a valid list, so
            // either outcome is fine as long as the calls return.
            if (const auto top = opened->dictionary(opened->top())) {
                for (const BinaryPropertyListReader::Ref entry : *top)
                    (void)opened->value(entry);
            }
        }
    }

    // Forms other writers use that must read as the same values.
    void xmlVariantsAreRead_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QVariant>("expected");
        // The three bytes in front are the UTF-8 byte-order mark, which must not count as text
        // before the XML declaration.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\" "
                                                       "encoding=\"UTF-8\"?><plist><string>b\xC3\xB6m</string></plist>")
                                         << QVariant(QStringLiteral("b\u00f6m"));
        // The blanks around the 5 lie inside the integer element, so the number has to be trimmed
        // as well as the layout skipped.
        QTest::newRow("comments and blank space")
            << QByteArray("\n  <plist version=\"1.0\">\n<dict><!-- note --><key>a</key>\n\t<integer> 5 "
                          "</integer></dict></plist>\n")
            << QVariant(QVariantMap{{QStringLiteral("a"), qint64(5)}});
        // The first string needs its references decoded; in the second, CDATA makes the < plain
        // text.
        QTest::newRow("character references and CDATA")
            << QByteArray("<plist><array><string>a &amp; &#x263a; "
                          "&lt;</string><string><![CDATA[x<y]]></string></array></plist>")
            << QVariant(QVariantList{QStringLiteral("a & \u263a <"), QStringLiteral("x<y")});
        // AAH/ decodes to 00 01 FF and AA== to a single 00. The line breaks and tabs between them
        // must be skipped, not taken for bad base64.
        QTest::newRow("data across lines") << QByteArray("<plist><data>\n\tAAH/\n\tAA==\n</data></plist>")
                                           << QVariant(QByteArray("\x00\x01\xff\x00", 4));
        // Self-closing elements and empty pairs must give an empty value of the right type, not a
        // null or an error.
        QTest::newRow("empty forms")
            << QByteArray("<plist><array><string/><dict/><array/><data></data><false></false></array></plist>")
            << QVariant(QVariantList{QString(), QVariantMap(), QVariantList(), QByteArray(), false});
    }
    void xmlVariantsAreRead()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QVariant, expected);
        const auto read = PropertyList::fromData(xml);
        QVERIFY_OK(read);
        QCOMPARE(*read, expected);
    }

    void binaryListsKeepControlCharacters()
    {
        // Escape and bell are used in a key as well as in a value, since both must pass through
        // unchanged.
        const QVariantMap value{{QStringLiteral("esc\u001b"), QStringLiteral("bell\u0007 tab\t")}};
        const auto data = PropertyList::toData(value, Format::Binary);
        QVERIFY_OK(data);
        QCOMPARE(PropertyList::fromData(*data).value(), QVariant(value));
    }

    void uidsSurviveBinaryLists()
    {
        // The three values need one, two and four bytes. The last is the largest UID the writer
        // takes; one more is refused in unwritableValuesAreRefused.
        const QVariantList value{QVariant::fromValue(PlistUID{0}), QVariant::fromValue(PlistUID{300}),
                                 QVariant::fromValue(PlistUID{std::numeric_limits<quint32>::max()})};
        const auto data = PropertyList::toData(value, Format::Binary);
        QVERIFY_OK(data);
        const auto read = PropertyList::fromData(*data);
        QVERIFY_OK(read);
        QCOMPARE(read->toList(), value);
    }

    void nestingUpToTheLimitIsRead_data() { formats_data(); }
    void nestingUpToTheLimitIsRead()
    {
        QFETCH(Format, format);
        // The limit lies between this depth and the 600 that unwritableValuesAreRefused expects to
        // fail. Moving it outside that range breaks one of the two tests.
        const QVariant value = nestedLists(500);
        const auto data = PropertyList::toData(value, format);
        QVERIFY_OK(data);
        const auto read = PropertyList::fromData(*data);
        QVERIFY_OK(read);
        QCOMPARE(*read, value);
    }

    // Replaces a good file, then fails in four ways. The error codes must tell apart a value that
    // can't be written, a path that can't be written, a file that can't be read and a file with
    // bad contents.
    void writingIsAtomic()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("state.plist"));
        const QVariantMap first{{QStringLiteral("generation"), qint64(1)}};
        const QVariantMap second{{QStringLiteral("generation"), qint64(2)}};
        QVERIFY_OK(PropertyList::writeFile(path, first, Format::XML));
        QVERIFY_OK(PropertyList::writeFile(path, second, Format::XML));
        QCOMPARE(PropertyList::readFile(path).value(), QVariant(second));

        // A value that cannot be written leaves the old file whole and no scraps beside it.
        const QVariantMap bad{{QStringLiteral("size"), QVariant::fromValue(QSize(1, 2))}};
        const auto failed = PropertyList::writeFile(path, bad, Format::Binary);
        QVERIFY(!failed.has_value());
        QVERIFY(failed.error().is(PropertyList::ErrorDomain, PropertyList::WriteInvalidError));
        // The error from the writer has to name the file, which the caller needs for its message.
        QCOMPARE(failed.error().userInfoValue(Error::FilePathKey).toString(), path);
        QCOMPARE(PropertyList::readFile(path).value(), QVariant(second));
        // Hidden files are listed too, since a temporary file left behind may have a name that
        // starts with a dot.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("state.plist")});

        // The value is fine and only the folder is missing, so the error must be about the file.
        // This also fixes that writeFile doesn't create folders.
        const QString unreachable = dir.filePath(QStringLiteral("missing/folder/state.plist"));
        const auto notWritten = PropertyList::writeFile(unreachable, first, Format::XML);
        QVERIFY(!notWritten.has_value());
        QVERIFY(notWritten.error().is(PropertyList::ErrorDomain, PropertyList::FileWriteError));
        QCOMPARE(notWritten.error().userInfoValue(Error::FilePathKey).toString(), unreachable);

        const auto missing = PropertyList::readFile(dir.filePath(QStringLiteral("absent.plist")));
        QVERIFY(!missing.has_value());
        QVERIFY(missing.error().is(PropertyList::ErrorDomain, PropertyList::FileReadError));

        QFile garbage(dir.filePath(QStringLiteral("garbage.plist")));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a property list");
        // Closing flushes the buffered text; readFile opens the file anew and might otherwise find
        // it empty.
        garbage.close();
        const auto corrupt = PropertyList::readFile(garbage.fileName());
        QVERIFY(!corrupt.has_value());
        QVERIFY(corrupt.error().is(PropertyList::ErrorDomain, PropertyList::ReadCorruptError));
        QCOMPARE(corrupt.error().userInfoValue(Error::FilePathKey).toString(), garbage.fileName());
    }

    // Settings compiled into the program may be read on another thread
    // ahead of their reader; files, which can change, never are.
    void resourcesAreReadAheadOnceAndFilesNever()
    {
        const QString resource = QStringLiteral(":/propertylist/readahead.plist");
        QFile compiled(resource);
        QVERIFY(compiled.open(QIODevice::ReadOnly));
        // Decoded straight from the bytes of the resource, so the expected value doesn't pass
        // through the read-ahead being tested.
        const auto expected = PropertyList::fromData(compiled.readAll());
        QVERIFY_OK(expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("settings.plist"));
        const QVariantMap before{{QStringLiteral("generation"), qint64(1)}};
        const QVariantMap after{{QStringLiteral("generation"), qint64(2)}};
        QVERIFY_OK(PropertyList::writeFile(file, before, Format::XML));
        const QString missing = QStringLiteral(":/propertylist/absent.plist");

        // Names a resource, an ordinary file and a resource that doesn't exist. The last two must
        // leave no trace that later reads could see.
        std::thread ahead([&] { PropertyList::readResourcesAhead({resource, file, missing}); });
        // Joined before the file is rewritten, so the read-ahead could only have met the old
        // contents. If it kept them, the read of the file below would give generation 1.
        ahead.join();
        // Both the value and the format change, so a stale answer would show in either.
        QVERIFY_OK(PropertyList::writeFile(file, after, Format::Binary));

        // Taken as read, format and all; the next reader reads it again.
        for (int reading = 0; reading < 2; ++reading) {
            // Preset to XML because the resource is binary: the format has to be reported even
            // when the value was read in advance.
            Format format = Format::XML;
            const auto read = PropertyList::readFile(resource, &format);
            QVERIFY_OK(read);
            QCOMPARE(*read, *expected);
            QCOMPARE(format, Format::Binary);
        }
        Format format = Format::XML;
        QCOMPARE(PropertyList::readFile(file, &format).value(), QVariant(after));
        QCOMPARE(format, Format::Binary);
        // The failed read-ahead must not swallow the error; the later reader still gets it.
        const auto absent = PropertyList::readFile(missing);
        QVERIFY(!absent.has_value());
        QVERIFY(absent.error().is(PropertyList::ErrorDomain, PropertyList::FileReadError));
    }

    void unwritableValuesAreRefused_data()
    {
        QTest::addColumn<QVariant>("value");
        // False marks values that only XML refuses, and the test then skips the binary writer.
        QTest::addColumn<bool>("binaryToo");
        QTest::newRow("null") << QVariant() << true;
        QTest::newRow("unsupported type in a dictionary")
            << QVariant(QVariantMap{{QStringLiteral("size"), QVariant::fromValue(QSize(3, 4))}}) << true;
        QTest::newRow("unsupported type in an array")
            << QVariant(QVariantList{1, QVariant::fromValue(QSize())}) << true;
        // Holds two faults at once. The two binary writers must agree on which one they name, so
        // their order of checking matters here.
        QTest::newRow("NUL before an unsupported type")
            << QVariant(QVariantList{QString::fromLatin1("a\0b", 3), QVariant::fromValue(QSize())}) << true;
        // The length of 3 keeps the NUL inside the string; without it the text would end after the
        // a.
        QTest::newRow("NUL in a string") << QVariant(QString::fromLatin1("a\0b", 3)) << true;
        QTest::newRow("NUL in a key") << QVariant(QVariantMap{{QString::fromLatin1("k\0ey", 4), 1}}) << true;
        // Half of a surrogate pair stands for no character and can't be encoded.
        QTest::newRow("unpaired surrogate") << QVariant(QString(QChar(0xD800))) << true;
        QTest::newRow("invalid date") << QVariant(QDateTime()) << true;
        // 2^32 is the smallest UID that is too wide.
        QTest::newRow("UID wider than 32 bits") << QVariant::fromValue(PlistUID{quint64(1) << 32}) << true;
        QTest::newRow("nested too deeply") << nestedLists(600) << true;
        // Binary lists hold these; XML 1.0 has no way to write them.
        QTest::newRow("control character in XML") << QVariant(QStringLiteral("bell\u0007")) << false;
        QTest::newRow("control character in an XML key")
            << QVariant(QVariantMap{{QStringLiteral("esc\u001b"), 1}}) << false;
        QTest::newRow("noncharacter in XML") << QVariant(QStringLiteral("\uFFFE")) << false;
    }
    void unwritableValuesAreRefused()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, binaryToo);
        for (Format format : {Format::XML, Format::Binary}) {
            if (format == Format::Binary && !binaryToo)
                continue;
            const auto data = PropertyList::toData(value, format);
            // Must come first: error() may be asked for only when there is no value.
            QVERIFY(!data.has_value());
            QVERIFY2(data.error().is(PropertyList::ErrorDomain, PropertyList::WriteInvalidError),
                     qPrintable(data.error().debugDescription()));
            // Both writers name the same fault.
            if (format == Format::Binary)
                QCOMPARE(data.error().localizedFailureReason(),
                         PropertyList::toDataWithLibplist(value, format).error().localizedFailureReason());
        }
    }

    void corruptInputIsRefused_data()
    {
        QTest::addColumn<QByteArray>("data");

        // A sound document that the rows below cut or patch, so each failure comes from the damage
        // alone.
        const QByteArray validBinary =
            PropertyList::toData(QVariantMap{{QStringLiteral("key"), QVariantList{1, QStringLiteral("two"), 3.0}}},
                                 Format::Binary)
                .value();
        const QByteArray validXml =
            PropertyList::toData(QVariantMap{{QStringLiteral("key"), QVariantList{1, QStringLiteral("two")}}},
                                 Format::XML)
                .value();

        QTest::newRow("empty") << QByteArray();
        QTest::newRow("garbage") << QByteArray("\x89\x01\xfe garbage \x00\x13", 15);
        QTest::newRow("json") << QByteArray("{\"key\": [1, 2]}");
        QTest::newRow("magic only") << QByteArray("bplist00");
        // Only the 8-byte header is exchanged; the body stays valid, so the version by itself must
        // cause the refusal.
        QTest::newRow("other binary version") << QByteArray("bplist01") + validBinary.mid(8);
        // The trailer is the last 32 bytes. Cuts of 1, 8 and 20 leave part of it, 32 takes exactly
        // the trailer, and 40 also eats into what lies before it.
        for (int cut : {1, 8, 20, 32, 40})
            QTest::addRow("binary cut by %d", cut) << validBinary.left(validBinary.size() - cut);
        QTest::newRow("binary first half") << validBinary.left(validBinary.size() / 2);

        // The base for the binary rows: object 0 is an array with one reference, to object 1, the
        // integer 5. Each row copies it and damages the copy, so rows don't affect one another. In
        // the markers, 0xA0 means array and 0xD0 dictionary.
        BinaryPlist plist;
        plist.objects = {plist.container(0xA0, {1}), intObject(5)};
        QTest::newRow("reference out of range") << [&] {
            BinaryPlist damaged = plist;
            damaged.objects[0] = damaged.container(0xA0, {7});
            return damaged.bytes();
        }();
        QTest::newRow("top object out of range") << [&] {
            BinaryPlist damaged = plist;
            damaged.topObject = 9;
            return damaged.bytes();
        }();
        QTest::newRow("object count beyond the file") << [&] {
            BinaryPlist damaged = plist;
            // A count of 2^40 would ask for an enormous table if it were believed before being
            // compared with the file size.
            damaged.objectCount = quint64(1) << 40;
            return damaged.bytes();
        }();
        QTest::newRow("offset table beyond the file") << [&] {
            BinaryPlist damaged = plist;
            // Three below the largest 64-bit number: adding 4 or more wraps round to a small
            // result, which would slip past a bounds check done by plain addition.
            damaged.offsetTableOffset = std::numeric_limits<quint64>::max() - 3;
            return damaged.bytes();
        }();
        QTest::newRow("offset size zero") << [&] {
            BinaryPlist damaged = plist;
            damaged.offsetSize = 0;
            return damaged.bytes();
        }();
        QTest::newRow("array longer than the file") << [&] {
            BinaryPlist damaged = plist;
            // Claims 1000 members but supplies one reference.
            damaged.objects[0] = damaged.container(0xA0, {1}, 1000);
            return damaged.bytes();
        }();
        QTest::newRow("string longer than the file") << [&] {
            BinaryPlist damaged = plist;
            // 0x5F is an ASCII string whose length follows as an integer, and 0x13 announces eight
            // bytes of it. They say 2^62, while only three characters are there.
            damaged.objects[1] = QByteArray("\x5f\x13") + bigEndian(quint64(1) << 62, 8) + "abc";
            return damaged.bytes();
        }();
        QTest::newRow("unknown object type") << [&] {
            BinaryPlist damaged = plist;
            damaged.objects[1] = QByteArray("\x70\x00", 2);
            return damaged.bytes();
        }();
        QTest::newRow("integer wider than 64 bits") << [&] {
            BinaryPlist damaged = plist;
            // 0x14 announces an integer of 16 bytes. With the upper half 1 and the lower half 0 it
            // is 2^64, one more than a quint64 can hold.
            damaged.objects[1] = QByteArray("\x14") + bigEndian(1, 8) + bigEndian(0, 8);
            return damaged.bytes();
        }();
        QTest::newRow("NUL inside a string") << [&] {
            BinaryPlist damaged = plist;
            damaged.objects[1] = asciiObject(QByteArray("a\0b", 3));
            return damaged.bytes();
        }();
        QTest::newRow("NUL inside a UTF-16 key") << [&] {
            BinaryPlist damaged = plist;
            // 0x62 is a UTF-16 string of two units, here U+00E9 and NUL. A dictionary lists its
            // key references before its values, so 1 is the key and 2 the value.
            damaged.objects = {damaged.container(0xD0, {1, 2}), QByteArray("\x62\x00\xe9\x00\x00", 5), intObject(5)};
            return damaged.bytes();
        }();
        QTest::newRow("dictionary key of an integer") << [&] {
            BinaryPlist damaged = plist;
            damaged.objects = {damaged.container(0xD0, {1, 1}), intObject(5)};
            return damaged.bytes();
        }();
        QTest::newRow("dictionary key of an array") << [&] {
            BinaryPlist damaged = plist;
            damaged.objects = {damaged.container(0xD0, {1, 2}), damaged.container(0xA0, {}), intObject(5)};
            return damaged.bytes();
        }();
        QTest::newRow("array containing itself") << [&] {
            BinaryPlist damaged = plist;
            damaged.objects = {damaged.container(0xA0, {0})};
            return damaged.bytes();
        }();
        QTest::newRow("cycle through a dictionary") << [&] {
            BinaryPlist damaged = plist;
            // Array 0 holds dictionary 1, whose key is object 2 and whose value is array 0 again.
            // The loop spans two kinds of container, so a check made for arrays alone would miss
            // it.
            damaged.objects = {damaged.container(0xA0, {1}), damaged.container(0xD0, {2, 0}), asciiObject("k")};
            return damaged.bytes();
        }();
        QTest::newRow("nested 100000 deep") << [&] {
            BinaryPlist damaged = plist;
            // Object i holds only object i + 1, and the empty array at index 100000 ends the
            // chain. A reader that recursed without a limit would run out of stack.
            damaged.objects.clear();
            const int depth = 100000;
            for (int i = 0; i < depth; ++i)
                damaged.objects.append(damaged.container(0xA0, {quint64(i + 1)}));
            damaged.objects.append(damaged.container(0xA0, {}));
            return damaged.bytes();
        }();
        QTest::newRow("shared objects expanding to 2^60") << [&] {
            BinaryPlist damaged = plist;
            // Each of the 60 arrays refers twice to the next, so 61 small objects unfold into 2^60
            // integers. The depth is only 60, well below the nesting that is accepted, so
            // something other than the depth limit has to stop it.
            damaged.objects.clear();
            for (int i = 0; i < 60; ++i)
                damaged.objects.append(damaged.container(0xA0, {quint64(i + 1), quint64(i + 1)}));
            damaged.objects.append(intObject(1));
            return damaged.bytes();
        }();

        QTest::newRow("xml cut short") << validXml.left(validXml.size() - 20);
        QTest::newRow("xml first half") << validXml.left(validXml.size() / 2);
        QTest::newRow("html") << QByteArray("<html><body>hello</body></html>");
        QTest::newRow("plist without value") << QByteArray("<plist version=\"1.0\"></plist>");
        QTest::newRow("two values") << QByteArray("<plist><string>a</string><string>b</string></plist>");
        QTest::newRow("unknown element") << QByteArray("<plist><array><widget/></array></plist>");
        QTest::newRow("key without value") << QByteArray("<plist><dict><key>a</key></dict></plist>");
        QTest::newRow("value without key") << QByteArray("<plist><dict><integer>1</integer></dict></plist>");
        QTest::newRow("key outside a dictionary") << QByteArray("<plist><array><key>a</key></array></plist>");
        QTest::newRow("integer text") << QByteArray("<plist><integer>twelve</integer></plist>");
        // Well-formed digits, but beyond 2^64, so the number must be refused and not clipped or
        // wrapped.
        QTest::newRow("integer too large") << QByteArray("<plist><integer>99999999999999999999999</integer></plist>");
        QTest::newRow("real text") << QByteArray("<plist><real>1.5.2</real></plist>");
        QTest::newRow("date text") << QByteArray("<plist><date>yesterday</date></plist>");
        QTest::newRow("date out of calendar") << QByteArray("<plist><date>2020-13-45T25:00:00Z</date></plist>");
        QTest::newRow("data not base64") << QByteArray("<plist><data>!!not*base64</data></plist>");
        QTest::newRow("element inside a string") << QByteArray("<plist><string>a<b/>c</string></plist>");
        QTest::newRow("mismatched tags") << QByteArray("<plist><array><string>x</array></plist>");
        QTest::newRow("xml nested 100000 deep") << QByteArray("<plist>") + QByteArray("<array>").repeated(100000)
                                                       + QByteArray("</array>").repeated(100000)
                                                       + QByteArray("</plist>");
        // Each entity repeats the one before ten times: a is 10 characters, b 100, c 1000, d 10000
        // and e 100000. The string uses e ten times, so a few hundred bytes would grow to a
        // million characters.
        QTest::newRow("entity expansion")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
                          "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                          "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                          "]><plist><string>&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;</string></plist>");
    }
    // Whatever the damage, the reader answers with a value or an error.
    void randomDamageNeverCrashes_data() { formats_data(); }
    void randomDamageNeverCrashes()
    {
        QFETCH(Format, format);
        const QByteArray valid = PropertyList::toData(expectedSample(), format).value();
        // Each format has its own fixed seed, so a failing round comes back on the next run.
        QRandomGenerator random(format == Format::XML ? 17 : 23);
        int refused = 0;
        for (int round = 0; round < 3000; ++round) {
            QByteArray damaged = valid;
            // Four edits remove at most 32 bytes in all, fewer than the sample has, so the data
            // never becomes empty and bounded() always gets a positive limit.
            const int edits = 1 + random.bounded(4);
            for (int i = 0; i < edits; ++i) {
                const int at = random.bounded(int(damaged.size()));
                switch (random.bounded(3)) {
                case 0:
                    damaged[at] = char(random.bounded(256));
                    break;
                case 1:
                    // Removing bytes shifts what follows, which puts stored offsets and lengths
                    // out of step with the contents. Near the end fewer bytes than asked for may
                    // go.
                    damaged.remove(at, 1 + random.bounded(8));
                    break;
                default:
                    // Copies one to eight bytes from elsewhere in the same data, so what is
                    // inserted looks like real structure and not mere noise.
                    damaged.insert(at, damaged.mid(random.bounded(int(damaged.size())), 1 + random.bounded(8)));
                    break;
                }
            }
            const auto read = PropertyList::fromData(damaged);
            if (!read) {
                ++refused;
                // Damage that leaves a readable list is accepted. When the reader does refuse, the
                // error must be its own and not one passed through from a lower layer.
                QCOMPARE(read.error().domain(), PropertyList::ErrorDomain);
            }
        }
        // Guards the test itself: if nothing was refused, the damage wasn't reaching the reader.
        QVERIFY(refused > 0);
    }

    void corruptInputIsRefused()
    {
        QFETCH(QByteArray, data);
        Format detected = Format::XML;
        const auto read = PropertyList::fromData(data, &detected);
        QVERIFY2(!read.has_value(), "damaged input was accepted");
        QVERIFY2(read.error().is(PropertyList::ErrorDomain, PropertyList::ReadCorruptError),
                 qPrintable(read.error().debugDescription()));
        // A person has to be able to learn what is wrong, so the code alone isn't enough.
        QVERIFY(!read.error().localizedFailureReason().isEmpty());
    }

    // Our binary writer replaces libplist's; files rewritten by it must not change.
    void binaryWriterMatchesLibplist_data()
    {
        QTest::addColumn<QVariant>("value");
        const auto nan = std::numeric_limits<double>::quiet_NaN();
        const auto infinity = std::numeric_limits<double>::infinity();
        QTest::newRow("sample") << QVariant(expectedSample());
        QTest::newRow("top-level scalar") << QVariant(qint64(5));
        // Pairs such as 127 and 128, 255 and 256 or 65535 and 65536 lie on both sides of a change
        // in stored width. The last three check that the C++ type of a small number makes no
        // difference.
        QTest::newRow("integer widths") << QVariant(
            QVariantList{0, 1, 127, 128, 255, 256, 65535, 65536, qint64(0xFFFFFFFF), qint64(0x100000000), -1, -128,
                         std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), quint64(1) << 63,
                         std::numeric_limits<quint64>::max(), quint64(5), uint(7), short(-3)});
        // A real takes four bytes only if float holds it exactly: 16777216 is 2^24 and fits,
        // 16777217 doesn't, and 1e39 is beyond float's range. NaN appears twice because it isn't
        // equal to itself, which matters when equal values are looked up for sharing.
        QTest::newRow("reals of four and eight bytes")
            << QVariant(QVariantList{0.0, -0.0, 0.5, 1.0, -2.5, 0.1, 3.0, 16777216.0, 16777217.0, 1e300, 1e39, infinity,
                                     -infinity, nan, nan, double(std::numeric_limits<float>::max()),
                                     double(std::numeric_limits<float>::denorm_min()), 1e-45, float(0.1)});
        // Up to 14 characters the length fits in the marker byte; from 15 it follows as an
        // integer, which takes two bytes for 300 and four for 70000. U+007F and U+0080 mark the
        // border between ASCII and UTF-16 storage.
        QTest::newRow("strings") << QVariant(QVariantList{
            QString(), QStringLiteral("a"), QStringLiteral("fourteen chars"), QStringLiteral("fifteen chars.."),
            QString(300, u'x'), QStringLiteral("\u00e9"), QStringLiteral("\U0001F600"), QStringLiteral("bell\u0007\t"),
            QStringLiteral("\u007f"), QStringLiteral("\u0080"), QString(70000, u'\u00e9')});
        QTest::newRow("data") << QVariant(QVariantList{QByteArray(), QByteArray(14, 'd'), QByteArray(15, 'd'),
                                                       QByteArray(300, 'd'), QByteArray(70000, 'd')});
        // The first date is the zero point of binary dates. It comes again at the end to show how
        // equal dates are treated.
        QTest::newRow("dates") << QVariant(QVariantList{utc(2001, 1, 1), utc(1900, 1, 1), utc(2020, 5, 6, 7, 8, 9, 123),
                                                        QDate(1999, 12, 31), utc(2001, 1, 1)});
        QTest::newRow("UIDs") << QVariant(
            QVariantList{QVariant::fromValue(PlistUID{0}), QVariant::fromValue(PlistUID{255}),
                         QVariant::fromValue(PlistUID{256}), QVariant::fromValue(PlistUID{65536}),
                         QVariant::fromValue(PlistUID{0xFFFFFFFF}), QVariant::fromValue(PlistUID{255}), qint64(255)});
        // Equal values of different types, keys equal to strings and equal data are not shared.
        QTest::newRow("sharing across types") << QVariant(QVariantMap{
            {QStringLiteral("a"), QVariantList{QStringLiteral("a"), QByteArray("a"), QByteArray("a"), true, 1, 1.0,
                                               false, 0, QVariant::fromValue(PlistUID{1}), QStringLiteral("a")}},
            {QStringLiteral("b"), QVariantMap{{QStringLiteral("a"), QStringLiteral("b")}}}});
        QTest::newRow("empty and equal containers") << QVariant(QVariantList{
            QVariantList{}, QVariantList{}, QVariantMap{}, QVariantHash{}, QVariantList{1}, QVariantList{1}});
        // Round brackets matter here: they make fifteen copies of true, where braces would make a
        // list of two values. Fifteen is the first count that doesn't fit the marker byte.
        QTest::newRow("fifteen members") << QVariant(QVariantList(15, true));
        // 300 keys alone are more objects than one-byte references can tell apart.
        QVariantMap wide;
        for (int i = 0; i < 300; ++i)
            wide.insert(QString::number(i), i);
        QTest::newRow("two-byte references") << QVariant(wide);
        // 66000 distinct integers pass 65536, the most that two-byte references can number.
        QVariantList many;
        for (int i = 0; i < 66000; ++i)
            many.append(i);
        QTest::newRow("three-byte references") << QVariant(many);
        QTest::newRow("convenience types") << QVariant(QVariantMap{
            {QStringLiteral("url"), QUrl(QStringLiteral("https://example.org/\u00e4?q=1"))},
            {QStringLiteral("list"), QStringList{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("x")}},
            {QStringLiteral("float"), 0.1f}});
    }
    void binaryWriterMatchesLibplist()
    {
        QFETCH(QVariant, value);
        const auto ours = PropertyList::toData(value, Format::Binary);
        QVERIFY_OK(ours);
        const auto theirs = PropertyList::toDataWithLibplist(value, Format::Binary);
        QVERIFY_OK(theirs);
        // Compared as hex so that a failure prints readable bytes.
        QCOMPARE(ours->toHex(), theirs->toHex());
    }

    // A corpus of random values: byte for byte as libplist writes them, and
    // plistlib reads each and writes back what we read as the same value.
    void binaryWriterCorpus()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        RandomValues random(20261214);
        QList<QVariant> values;
        for (int i = 0; i < 250; ++i) {
            // Starting at depth 0, 1 or 2 leaves room for four, three or two levels of containers,
            // which varies the shape of the corpus.
            const QVariant value = random.value(i % 3);
            const auto ours = PropertyList::toData(value, Format::Binary);
            QVERIFY_OK(ours);
            const auto theirs = PropertyList::toDataWithLibplist(value, Format::Binary);
            QVERIFY_OK(theirs);
            QVERIFY2(*ours == *theirs, qPrintable(QStringLiteral("value %1 differs").arg(i)));
            // The file object goes out of scope at the end of each round, which flushes and closes
            // it before Python opens the folder.
            QFile file(dir.filePath(QStringLiteral("%1.plist").arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(*ours);
            values.append(value);
        }
        // The copies end in .back, so they don't match the pattern *.plist and aren't taken for
        // input.
        const auto python = runPython(QStringLiteral(R"PY(
import glob, os, plistlib, sys
for path in glob.glob(os.path.join(sys.argv[1], "*.plist")):
    value = plistlib.loads(open(path, "rb").read())
    open(path + ".back", "wb").write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False))
print("ok")
)PY"),
                                      {dir.path()});
        QVERIFY2(python.ok(), python.report().constData());
        for (int i = 0; i < values.size(); ++i) {
            const auto read = PropertyList::readFile(dir.filePath(QStringLiteral("%1.plist").arg(i)));
            QVERIFY_OK(read);
            const auto back = PropertyList::readFile(dir.filePath(QStringLiteral("%1.plist.back").arg(i)));
            QVERIFY_OK(back);
            // Compares two reads with each other, so both sides are in canonical types and a
            // difference can only come from how plistlib understood the file.
            QVERIFY2(*read == *back, qPrintable(QStringLiteral("value %1 reads differently in plistlib").arg(i)));
        }
    }
};

// The .moc include after it is needed because the Q_OBJECT class is declared in a source file: the
// generated code, which lists the slots to run, must be compiled together with the class.
VARNOTH_TEST_GUILESS_MAIN(TestPropertyList)
#include "tst_propertylist.moc"
