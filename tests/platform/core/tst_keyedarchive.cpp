/*
 * Checks keyed archives in both directions: values are archived and read by Python's plistlib, and
 * archives built by Python or by hand are unarchived here. The hand-built ones come from small
 * helpers that lay out the object table directly, so a test can point a reference at any index and
 * break one rule at a time. Other tests compare the output with stored files byte for byte, and
 * compare archiving a list member by member with archiving it whole.
 */
#include "platform/core/KeyedArchive.h"
#include "platform/core/PropertyList.h"

#include "platform/core/KeyedArchiveSamples.h"
#include "platform/core/PlistTestSupport.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QDateTime>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <limits>

using namespace PlistTestSupport;

namespace {

// A reference into the $objects table. It has a type of its own so that a property list can tell
// it from a plain integer of the same value.
QVariant uid(quint64 value)
{
    return QVariant::fromValue(PlistUID{value});
}

// The null value as callers see it after unarchiving, as opposed to the "$null" string that stands
// at index 0 of the object table.
QVariant null()
{
    return QVariant::fromValue(ArchivedNull{});
}

// A class entry as $objects holds it: the class's own name, then the chain of classes up to
// NSObject. Instances refer to it by its index through $class.
QVariantMap classEntry(const QString& name)
{
    return {{QStringLiteral("$classname"), name}, {QStringLiteral("$classes"), QStringList{name, "NSObject"}}};
}

// A binary property list in the shape of a keyed archive, for hand-built damage.
QByteArray archiveOf(const QVariantList& objects, const QVariant& root = uid(1))
{
    // References are indexes into $objects, so callers must count positions by hand. Index 0 is
    // for "$null", which is why the root defaults to index 1.
    const QVariantMap archive{{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
                              {QStringLiteral("$version"), qint64(100000)},
                              {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), root}}},
                              {QStringLiteral("$objects"), objects}};
    return PropertyList::toData(archive, PropertyList::Format::Binary).value();
}

// Starts from a sound archive whose root is the string "x" and changes one key of the outermost
// dictionary. An invalid QVariant, written as {} by the callers, removes the key instead of
// setting it.
QByteArray withTop(const QString& key, const QVariant& value)
{
    QVariantMap archive = PropertyList::fromData(archiveOf({QStringLiteral("$null"), QStringLiteral("x")}))->toMap();
    if (value.isValid())
        archive.insert(key, value);
    else
        archive.remove(key);
    return PropertyList::toData(archive, PropertyList::Format::Binary).value();
}

QDateTime utc(int year, int month, int day, int hour, int minute, int second, int msec = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::UTC);
}

// Builds the path from the source directory fixed at compile time, so the test finds its files
// whatever directory it is started from.
QString script(const char* name)
{
    return QStringLiteral(VARNOTH_SOURCE_DIR "/tests/platform/core/") + QLatin1String(name);
}

const QString Text = QStringLiteral("gr\u00fc\u00dfe \u2014 \u65e5\u672c \U0001F600");

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table of
// rows for the slot of the same name without the suffix, which then runs once per row.
class TestKeyedArchive : public QObject
{
    Q_OBJECT
private slots:
    void archivesAreReadByPlistlib()
    {
        const ArchivedObject event{{QStringLiteral("OGSearchIndexEvent"), QStringLiteral("NSObject")},
                                   {{QStringLiteral("type"), 100},
                                    {QStringLiteral("flag"), true},
                                    {QStringLiteral("objectURI"), QUrl(QStringLiteral("x-coredata://store-1/Item/p7"))},
                                    {QStringLiteral("$odd"), QStringLiteral("shared")}}};
        // The same text stands under two keys, "shared" is also a field value of the event, and
        // the event appears twice, so equal values recur in different places of the archive.
        const QVariantMap root{
            {QStringLiteral("text"), Text},
            {QStringLiteral("again"), Text},
            {QStringLiteral("shared"), QStringLiteral("shared")},
            {QStringLiteral("int"), 42},
            {QStringLiteral("negative"), qint64(-9000000000)},
            {QStringLiteral("big"), std::numeric_limits<quint64>::max()},
            {QStringLiteral("real"), 2.5},
            {QStringLiteral("yes"), true},
            {QStringLiteral("no"), false},
            {QStringLiteral("date"), utc(2020, 5, 6, 7, 8, 9, 250)},
            {QStringLiteral("data"), QByteArray("\x00\xff\x10", 3)},
            {QStringLiteral("url"), QUrl(QStringLiteral("https://example.org/dir/p\u00e4ge?q=1"))},
            {QStringLiteral("null"), null()},
            {QStringLiteral("nil"), QVariant()},
            {QStringLiteral("set"), QVariant::fromValue(ArchivedSet{{qint64(1), QStringLiteral("a")}})},
            {QStringLiteral("list"),
             QVariantList{qint64(1), QVariantMap{{QStringLiteral("k"), QStringList{"x"}}}, QVariantList{}}},
            {QStringLiteral("events"), QVariantList{QVariant::fromValue(event), QVariant::fromValue(event)}},
        };
        const auto data = KeyedArchive::archive(root);
        QVERIFY_OK(data);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("archive.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(*data);
        // Closing flushes the buffered bytes; the Python process started next must find the whole
        // archive on disk.
        file.close();

        const auto python = runPythonFile(script("keyedarchive_check.py"), {path});
        QVERIFY2(python.ok(), python.report().constData());
        QCOMPARE(python.out.trimmed(), QByteArray("ok"));

        // We read back what we wrote, in the canonical types.
        const auto read = KeyedArchive::unarchive(*data);
        QVERIFY_OK(read);
        // Some types are not kept exactly: the int 42 returns as qint64, the invalid QVariant as
        // ArchivedNull, and the QStringList inside the list as a QVariantList. Only the entries
        // affected are replaced here; the rest must come back as they went in.
        QVariantMap expected = root;
        expected.insert(QStringLiteral("int"), qint64(42));
        expected.insert(QStringLiteral("nil"), null());
        expected.insert(QStringLiteral("list"),
                        QVariantList{qint64(1), QVariantMap{{QStringLiteral("k"), QVariantList{"x"}}}, QVariantList{}});
        ArchivedObject readEvent = event;
        readEvent.fields.insert(QStringLiteral("type"), qint64(100));
        expected.insert(QStringLiteral("events"),
                        QVariantList{QVariant::fromValue(readEvent), QVariant::fromValue(readEvent)});
        const QVariantMap actual = read->toMap();
        // Comparing the keys first catches extra entries, which the loop over the expected ones
        // would not notice.
        QCOMPARE(actual.keys(), expected.keys());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            // The type is checked apart from the value because QVariant's == compares numbers
            // across types: an int 42 equals a qint64 42.
            QVERIFY2(actual.value(it.key()).metaType() == it.value().metaType(), qPrintable(it.key()));
            QVERIFY2(actual.value(it.key()) == it.value(), qPrintable(it.key()));
        }
    }

    // Covers what our own archiver might not produce, since the file is laid out by a Python
    // script. The values expected below have to be kept in step with that script.
    void pythonBuiltArchiveIsUnarchived()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("python.archive"));
        const auto python = runPythonFile(script("keyedarchive_build.py"), {path});
        QVERIFY2(python.ok(), python.report().constData());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto read = KeyedArchive::unarchive(file.readAll());
        QVERIFY_OK(read);

        const QVariant two = QStringLiteral("two");
        // Values recur on purpose: -5 stands twice in the array and once in the set, and one
        // string appears under "string", under the umlaut key and inside "dict". Each place must
        // get its full value. The field name "$dollar" must come back with its single dollar sign.
        const QVariantMap expected{
            {QStringLiteral("array"),
             QVariantList{qint64(-5), two, std::numeric_limits<quint64>::max(), 1.25, null(), qint64(-5), true}},
            {QStringLiteral("string"), QStringLiteral("mutable \u2603")},
            {QStringLiteral("data"), QByteArray("\x00\x01\x02", 3)},
            {QStringLiteral("date"), utc(1999, 12, 31, 23, 59, 59, 500)},
            {QStringLiteral("url"), QUrl(QStringLiteral("https://example.org/dir/sub/page.html"))},
            {QStringLiteral("set"), QVariant::fromValue(ArchivedSet{{two, qint64(-5)}})},
            {QStringLiteral("null"), null()},
            {QStringLiteral("event"),
             QVariant::fromValue(ArchivedObject{
                 {QStringLiteral("OGWebsiteExporterEvent"), QStringLiteral("NSObject")},
                 {{QStringLiteral("type"), qint64(101)},
                  {QStringLiteral("done"), false},
                  {QStringLiteral("objectURI"), QUrl(QStringLiteral("https://example.org/dir/sub/page.html"))},
                  {QStringLiteral("$dollar"), QStringLiteral("plain")},
                  {QStringLiteral("raw"), QByteArray("\x09")}}})},
            {QStringLiteral("\u00fcml\u00e4ut"), QStringLiteral("mutable \u2603")},
            {QStringLiteral("dict"), QVariantMap{{QStringLiteral("two"), QStringLiteral("mutable \u2603")}}},
        };
        const QVariantMap actual = read->toMap();
        QCOMPARE(actual.keys(), expected.keys());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QVERIFY2(actual.value(it.key()).metaType() == it.value().metaType(), qPrintable(it.key()));
            QVERIFY2(actual.value(it.key()) == it.value(),
                     qPrintable(it.key() + QLatin1String(": ") + QDebug::toString(actual.value(it.key()))));
        }
    }

    void sharedObjectsAreDecodedOnce()
    {
        // Each array holds the next one twice: 2^60 paths through 61 objects.
        QVariantList objects{QStringLiteral("$null")};
        const int levels = 60;
        for (int i = 0; i < levels; ++i) {
            // The array made in round i lands at index i + 1 and points to i + 2. Round 0 puts
            // index 1 pointing to 2, and round 59 puts index 60 pointing to 61, which is the
            // integer appended after the loop. The class entry follows at 62, that is levels + 2.
            const quint64 next = quint64(i + 2 < levels + 1 ? i + 2 : levels + 1);
            objects.append(QVariantMap{{QStringLiteral("$class"), uid(levels + 2)},
                                       {QStringLiteral("NS.objects"), QVariantList{uid(next), uid(next)}}});
        }
        objects.append(qint64(7));
        objects.append(classEntry(QStringLiteral("NSArray")));
        const auto read = KeyedArchive::unarchive(archiveOf(objects));
        QVERIFY_OK(read);
        QVariant walk = *read;
        // Follows one path only, 60 steps down to the 7. Comparing whole trees would visit 2^60
        // paths and never finish.
        for (int i = 0; i < levels; ++i) {
            QCOMPARE(walk.toList().size(), 2);
            walk = walk.toList().last();
        }
        QCOMPARE(walk, QVariant(qint64(7)));
    }

    void unarchivableValuesAreRefused_data()
    {
        QTest::addColumn<QVariant>("value");
        // The bad value sits inside a list, so the refusal has to travel up from a member to the
        // whole call.
        QTest::newRow("unsupported type") << QVariant(QVariantList{QVariant::fromValue(QSize(1, 1))});
        QTest::newRow("object without class") << QVariant::fromValue(ArchivedObject{});
        // The explicit length keeps the characters after the NUL; without it the string would end
        // at "a" and be archivable.
        QTest::newRow("NUL in a string") << QVariant(QString::fromLatin1("a\0b", 3));
        // U+DC00 is the second half of a surrogate pair. Standing alone it is no character and has
        // no valid UTF-8 or UTF-16 form.
        QTest::newRow("unpaired surrogate in a field name")
            << QVariant::fromValue(ArchivedObject{{QStringLiteral("OGThing")}, {{QString(QChar(0xDC00)), 1}}});
        QTest::newRow("NUL in a class name")
            << QVariant::fromValue(ArchivedObject{{QString::fromLatin1("OG\0Thing", 8)}, {}});
        QTest::newRow("UID as a value") << uid(3);
        QVariant deep = QVariantList{};
        // Each round wraps the list once more, giving 601 lists inside one another, counting the
        // innermost empty one. The values are otherwise fine, so only the depth can be the reason
        // for refusal.
        for (int i = 0; i < 600; ++i)
            deep = QVariantList{deep};
        QTest::newRow("nested too deeply") << deep;
    }
    void unarchivableValuesAreRefused()
    {
        QFETCH(QVariant, value);
        const auto data = KeyedArchive::archive(value);
        // A refusal must come as an error value with this exact code, which tells a caller that
        // the input was at fault and not the archive format.
        QVERIFY(!data.has_value());
        QVERIFY2(data.error().is(KeyedArchive::ErrorDomain, KeyedArchive::InvalidValueError),
                 qPrintable(data.error().debugDescription()));
    }

    void damagedArchivesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("data");
        // Hides the null() helper inside this function: the rows need the "$null" string that
        // marks index 0, not an ArchivedNull value.
        const QVariant null = QStringLiteral("$null");
        const QVariantMap arrayClass = classEntry(QStringLiteral("NSArray"));
        // Takes the members as they are, without turning them into references, and the index of
        // the class entry. Rows can thus pass a wrong member type or a class index that leads
        // nowhere.
        auto array = [](const QVariantList& refs, quint64 cls) {
            return QVariantMap{{QStringLiteral("$class"), uid(cls)}, {QStringLiteral("NS.objects"), refs}};
        };
        const QByteArray valid =
            KeyedArchive::archive(QVariantMap{{QStringLiteral("k"), QVariantList{1, QStringLiteral("two")}}}).value();

        QTest::newRow("empty") << QByteArray();
        QTest::newRow("garbage") << QByteArray("\xde\xad\xbe\xef garbage", 13);
        // A binary property list ends in a 32-byte trailer. Cuts of 1 and 10 bytes fall inside it,
        // 33 removes it with one byte before it, and 60 reaches further back. In each case the
        // last 32 bytes left are no longer the real trailer.
        for (int cut : {1, 10, 33, 60})
            QTest::addRow("truncated by %d", cut) << valid.left(valid.size() - cut);
        QTest::newRow("first half") << valid.left(valid.size() / 2);
        QTest::newRow("not a dictionary")
            << PropertyList::toData(QVariantList{1, 2}, PropertyList::Format::Binary).value();
        QTest::newRow("wrong $archiver") << withTop(QStringLiteral("$archiver"), QStringLiteral("NSArchiver"));
        QTest::newRow("missing $archiver") << withTop(QStringLiteral("$archiver"), {});
        // The digits are right but the type is not: the version must be a number.
        QTest::newRow("$version of a string") << withTop(QStringLiteral("$version"), QStringLiteral("100000"));
        QTest::newRow("missing $objects") << withTop(QStringLiteral("$objects"), {});
        QTest::newRow("$objects of a dictionary") << withTop(QStringLiteral("$objects"), QVariantMap{{"a", 1}});
        QTest::newRow("$objects empty") << withTop(QStringLiteral("$objects"), QVariantList{});
        // Both strings are readable and the root at index 1 exists; the fault lies only in index
        // 0, which must hold "$null".
        QTest::newRow("$objects without $null") << archiveOf({QStringLiteral("x"), QStringLiteral("y")});
        QTest::newRow("missing $top") << withTop(QStringLiteral("$top"), {});
        QTest::newRow("$top of an array") << withTop(QStringLiteral("$top"), QVariantList{uid(1)});
        QTest::newRow("$top of a string") << withTop(QStringLiteral("$top"), QStringLiteral("root"));
        // The number 1 would be a good index, but as a plain integer it is not a reference.
        QTest::newRow("root of an integer") << archiveOf({null, QStringLiteral("x")}, qint64(1));
        QTest::newRow("root out of range") << archiveOf({null, QStringLiteral("x")}, uid(99));
        // 4294967295 turns into -1 when narrowed to a signed 32-bit integer, which a check against
        // the upper bound alone would let through.
        QTest::newRow("root of the largest UID")
            << archiveOf({null, QStringLiteral("x")}, uid(std::numeric_limits<quint32>::max()));

        // Index 1 lists itself as its only member, with its class at index 2. Decoding it by plain
        // recursion would never end.
        QTest::newRow("array containing itself") << archiveOf({null, array({uid(1)}, 2), arrayClass});
        // The array at index 1 holds the dictionary at 3, whose only value is the array at 1
        // again. The key at 4 and the class at 5 are sound, so the cycle across two kinds of
        // container is the sole damage.
        QTest::newRow("cycle through a dictionary")
            << archiveOf({null, array({uid(3)}, 2), arrayClass,
                          QVariantMap{{QStringLiteral("$class"), uid(5)},
                                      {QStringLiteral("NS.keys"), QVariantList{uid(4)}},
                                      {QStringLiteral("NS.objects"), QVariantList{uid(1)}}},
                          QStringLiteral("k"), classEntry(QStringLiteral("NSDictionary"))});
        // The class is not one of the built-in containers, so this cycle runs through an ordinary
        // named field instead of NS.objects.
        QTest::newRow("cycle through an object field")
            << archiveOf({null, QVariantMap{{QStringLiteral("$class"), uid(2)}, {QStringLiteral("next"), uid(1)}},
                          classEntry(QStringLiteral("OGNode"))});
        QTest::newRow("member out of range") << archiveOf({null, array({uid(3000)}, 2), arrayClass});
        // Like the integer root: 0 is an index that exists, but a member has to be a reference.
        QTest::newRow("member not a UID") << archiveOf({null, array({qint64(0)}, 2), arrayClass});
        QTest::newRow("NS.objects not an array")
            << archiveOf({null, QVariantMap{{QStringLiteral("$class"), uid(2)}, {QStringLiteral("NS.objects"), uid(0)}},
                          arrayClass});
        // Two keys, both "k" at index 2, face a single value, so the second key has nothing to
        // pair with.
        QTest::newRow("keys and values differ in number")
            << archiveOf({null,
                          QVariantMap{{QStringLiteral("$class"), uid(3)},
                                      {QStringLiteral("NS.keys"), QVariantList{uid(2), uid(2)}},
                                      {QStringLiteral("NS.objects"), QVariantList{uid(2)}}},
                          QStringLiteral("k"), classEntry(QStringLiteral("NSDictionary"))});
        // The key at index 2 is a well-formed empty array with its class at 4. It decodes on its
        // own, but a dictionary key has to be a string.
        QTest::newRow("dictionary key of an array")
            << archiveOf({null,
                          QVariantMap{{QStringLiteral("$class"), uid(3)},
                                      {QStringLiteral("NS.keys"), QVariantList{uid(2)}},
                                      {QStringLiteral("NS.objects"), QVariantList{uid(0)}}},
                          array({}, 4), classEntry(QStringLiteral("NSDictionary")), arrayClass});
        QTest::newRow("missing $class") << archiveOf(
            {null, QVariantMap{{QStringLiteral("NS.objects"), QVariantList{}}}});
        QTest::newRow("$class out of range") << archiveOf({null, array({}, 77)});
        // Index 0 is in range, yet it holds the "$null" string and not a class entry. The next row
        // does the same with an ordinary string that even spells a class name.
        QTest::newRow("$class of $null") << archiveOf({null, array({}, 0)});
        QTest::newRow("$class of a string") << archiveOf({null, array({}, 2), QStringLiteral("NSArray")});
        QTest::newRow("class entry without $classname")
            << archiveOf({null, array({}, 2), QVariantMap{{QStringLiteral("$classes"), QStringList{"NSArray"}}}});
        QTest::newRow("$classes of a string")
            << archiveOf({null, array({}, 2),
                          QVariantMap{{QStringLiteral("$classname"), QStringLiteral("NSArray")},
                                      {QStringLiteral("$classes"), QStringLiteral("NSArray")}}});
        // The root points at a description of a class, which has no $class of its own and so is
        // not an object to decode.
        QTest::newRow("class entry as the root") << archiveOf({null, arrayClass});
        // An array belongs in $objects only as a dictionary with a $class and NS.objects; here it
        // stands there bare.
        QTest::newRow("array in $objects") << archiveOf({null, QVariantList{uid(0)}});
        QTest::newRow("UID in $objects") << archiveOf({null, uid(0)});
        QTest::newRow("string without NS.string") << archiveOf(
            {null, QVariantMap{{QStringLiteral("$class"), uid(2)}}, classEntry(QStringLiteral("NSMutableString"))});
        QTest::newRow("data of a string")
            << archiveOf({null, QVariantMap{{QStringLiteral("$class"), uid(2)}, {QStringLiteral("NS.data"), "text"}},
                          classEntry(QStringLiteral("NSMutableData"))});
        QTest::newRow("date of a string")
            << archiveOf({null, QVariantMap{{QStringLiteral("$class"), uid(2)}, {QStringLiteral("NS.time"), "now"}},
                          classEntry(QStringLiteral("NSDate"))});
        // The type is right this time, a double, but no date lies at infinity, so checking the
        // type alone is not enough.
        QTest::newRow("date of infinity")
            << archiveOf({null,
                          QVariantMap{{QStringLiteral("$class"), uid(2)},
                                      {QStringLiteral("NS.time"), std::numeric_limits<double>::infinity()}},
                          classEntry(QStringLiteral("NSDate"))});
        // A base of index 0 means no base, so that part is sound; the fault is the relative part
        // at index 3, an integer where a string is due.
        QTest::newRow("URL of a number") << archiveOf({null,
                                                       QVariantMap{{QStringLiteral("$class"), uid(2)},
                                                                   {QStringLiteral("NS.base"), uid(0)},
                                                                   {QStringLiteral("NS.relative"), uid(3)}},
                                                       classEntry(QStringLiteral("NSURL")), qint64(3)});
        // The string at index 3 serves as both parts. It is fine as the relative part, but a base
        // must itself be a URL object.
        QTest::newRow("URL with a base of a string")
            << archiveOf({null,
                          QVariantMap{{QStringLiteral("$class"), uid(2)},
                                      {QStringLiteral("NS.base"), uid(3)},
                                      {QStringLiteral("NS.relative"), uid(3)}},
                          classEntry(QStringLiteral("NSURL")), QStringLiteral("page")});
        // Array i points to i + 1 up to 5000, which is empty, and the shared class entry stands at
        // 5001. There is no cycle and each reference is in range, so only the depth is wrong;
        // recursion without a limit could exhaust the stack.
        QTest::newRow("arrays nested 5000 deep") << [&] {
            QVariantList objects{null};
            const quint64 depth = 5000;
            for (quint64 i = 1; i <= depth; ++i)
                objects.append(array(i < depth ? QVariantList{uid(i + 1)} : QVariantList{}, depth + 1));
            objects.append(arrayClass);
            return archiveOf(objects);
        }();
    }
    void damagedArchivesAreRefused()
    {
        QFETCH(QByteArray, data);
        const auto read = KeyedArchive::unarchive(data);
        QVERIFY2(!read.has_value(), "a damaged archive was accepted");
        QVERIFY2(read.error().is(KeyedArchive::ErrorDomain, KeyedArchive::CorruptArchiveError),
                 qPrintable(read.error().debugDescription()));
        // The code is the same for all these rows, so the failure reason is what tells one kind of
        // damage from another; it must not be empty.
        QVERIFY(!read.error().localizedFailureReason().isEmpty());
    }

    // Archives written before our own binary writer took over: the same
    // values still give the same bytes, so rewritten files do not change.
    void archivesKeepTheirBytes_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("file");
        QTest::newRow("every kind of value")
            << QVariant(KeyedArchiveSamples::richRoot()) << QStringLiteral("keyedarchive_sample.archive");
        // Uses the default count of the sample, which must stay the one the kept file was made
        // with.
        QTest::newRow("queue of events") << QVariant(KeyedArchiveSamples::queueEvents())
                                         << QStringLiteral("keyedarchive_events.archive");
    }
    void archivesKeepTheirBytes()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, file);
        QFile kept(script(file.toLatin1().constData()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        const auto data = KeyedArchive::archive(value);
        QVERIFY_OK(data);
        // Compared as hex so that a mismatch prints readable digits in place of raw binary.
        QCOMPARE(data->toHex(), kept.readAll().toHex());
    }

    void listsArchivedOneAtATime()
    {
        const QVariantList events = KeyedArchiveSamples::queueEvents(300);
        int made = 0;
        // The callback makes each member when asked for its index, so the caller need not hold the
        // whole list. The counter shows that 300 members take exactly 300 calls, with none made
        // twice.
        const auto streamed = KeyedArchive::archiveList(events.size(), [&](qsizetype i) {
            ++made;
            return events[i];
        });
        QVERIFY_OK(streamed);
        QCOMPARE(made, events.size());
        // Equal bytes, and not just equal values, mean that a file may be written either way
        // without changing.
        QCOMPARE(*streamed, KeyedArchive::archive(events).value());

        // With a count of 0 there is no member to ask for, and the result must still be a complete
        // archive of an empty list.
        const auto empty = KeyedArchive::archiveList(0, [](qsizetype) { return QVariant(); });
        QVERIFY_OK(empty);
        QCOMPARE(*empty, KeyedArchive::archive(QVariantList{}).value());

        // A member that cannot be archived fails the whole list.
        const auto refused = KeyedArchive::archiveList(
            3, [](qsizetype i) { return i == 1 ? QVariant::fromValue(QSize(1, 1)) : QVariant(qint64(i)); });
        // Members 0 and 2 are plain integers and only member 1 is a QSize, so the error must
        // survive a good member before it and one after it.
        QVERIFY(!refused.has_value());
        QVERIFY(refused.error().is(KeyedArchive::ErrorDomain, KeyedArchive::InvalidValueError));
    }
};

VARNOTH_TEST_GUILESS_MAIN(TestKeyedArchive)
#include "tst_keyedarchive.moc"
