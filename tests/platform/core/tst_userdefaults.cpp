/*
 * Tests a defaults store that keeps each domain in a property list file, comparing what its
 * getters and change signals say with what is on disk. The file is read back and edited through
 * Python's plistlib, so the format is checked by a second implementation. Edits from outside also
 * come from this same executable, started again with --set, which makes main store one value and
 * exit. Each test function or data row works in a directory of its own under one temporary home,
 * so none sees what another stored.
 */
#include "platform/core/OGException.h"
#include "platform/core/UserDefaults.h"
#include "support/CoreServices.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// Gives the file its name, directory + "/com.orlenwick.test.plist". The child process uses the
// same constant, so both processes meet at one file when given the same directory.
const QString Domain = QStringLiteral("com.orlenwick.test");

// The file as Python's plistlib reads it, as JSON (with data and dates spelt out).
QJsonObject readWithPlistlib(const QString& path)
{
    // The first six bytes tell an XML list from a binary one, and the seek back is needed before
    // plistlib loads the whole. JSON has no bytes or dates, so these become {"data": base64} and
    // {"date": text}. If the output is not JSON, the result is an empty object and the caller's
    // comparisons fail.
    const QByteArray out = pythonOutput(QStringLiteral(R"(
import base64, datetime, json, plistlib, sys
def plain(v):
    if isinstance(v, dict): return {k: plain(x) for k, x in v.items()}
    if isinstance(v, list): return [plain(x) for x in v]
    if isinstance(v, bytes): return {"data": base64.b64encode(v).decode()}
    if isinstance(v, datetime.datetime): return {"date": v.strftime("%Y-%m-%dT%H:%M:%SZ")}
    return v
with open(sys.argv[1], "rb") as f:
    head = f.read(6)
    f.seek(0)
    value = plistlib.load(f)
print(json.dumps({"xml": head == b"<?xml ", "value": plain(value)}))
)"),
                                        {}, {path});
    return QJsonDocument::fromJson(out).object();
}

// Replaces the file the way a careful other program does: a new file renamed over the old.
bool editWithPlistlib(const QString& path, const QString& pythonStatements)
{
    // The statements take the place of %1 at the top level of the script, so they must start in
    // column zero, and they change the dictionary d. A missing file counts as an empty dictionary,
    // which lets a test bring a removed file back.
    const QString script = QStringLiteral(R"(
import os, plistlib, sys
path = sys.argv[1]
try:
    with open(path, "rb") as f: d = plistlib.load(f)
except FileNotFoundError:
    d = {}
%1
with open(path + ".tmp", "wb") as f: plistlib.dump(d, f)
os.replace(path + ".tmp", path)
print("ok")
)")
                               .arg(pythonStatements);
    // "ok" is printed only after the rename, so a Python error at any step gives false.
    return pythonOutput(script, {}, {path}).trimmed() == "ok";
}

// The second process of the cross-process tests: this very executable, run as
// `tst_userdefaults --set <directory> <key> <value>`.
int childMain(int argc, char** argv)
{
    // The arguments are 0 program, 1 --set, 2 directory, 3 key, 4 value; main has checked that
    // there are five, so the at() calls stay in range. The exit code is 0 only if the value reads
    // back as it was set.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    UserDefaults defaults(Domain, args.at(2));
    defaults.setString(args.at(3), args.at(4));
    return defaults.stringForKey(args.at(3)) == args.at(4) ? 0 : 1;
}

// Blocks until the child has ended, at most 30 seconds, without running this thread's event loop.
// So the file has changed on return, while a UserDefaults living here has had no turn to hear of
// it.
bool setFromAnotherProcess(const QString& directory, const QString& key, const QString& value)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--set"), directory, key, value});
    // The exit code means something only after a normal exit, so a crashed child is ruled out
    // first.
    return child.waitForFinished(30000) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

} // namespace

class TestUserDefaults : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;
    // Only a name: init() does not create the directory, so a test that puts a file there by hand
    // has to make it first.
    QString m_dir;

private slots:
    void initTestCase()
    {
        // Never near the real home folder, however the test is started.
        QVERIFY(m_home.isValid());
        // Set before any test runs, because the standard defaults find their folder through these
        // variables.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + "/config"));
    }

    void init()
    {
        // QTest calls init() before every test function and every data row, so the static count
        // gives case1, case2 and so on, and no row reads a "Key" left by the row before.
        static int counter = 0;
        m_dir = m_home.path() + QStringLiteral("/case%1").arg(++counter);
    }

    void registeredValuesAreNeverWritten()
    {
        UserDefaults defaults(Domain, m_dir);
        QCOMPARE(defaults.filePath(), m_dir + "/com.orlenwick.test.plist");
        defaults.registerDefaults({{"OGRegisteredFlag", true}, {"OGRegisteredName", "registered"}});
        QVERIFY(!QFile::exists(defaults.filePath())); // registering writes nothing

        // A registered value answers both the getters and contains(); only persistentContains()
        // tells it from a stored one.
        QVERIFY(defaults.boolForKey("OGRegisteredFlag"));
        QVERIFY(defaults.contains("OGRegisteredFlag"));
        QVERIFY(!defaults.persistentContains("OGRegisteredFlag"));

        defaults.setString("OGStoredName", "stored");
        defaults.setString("OGRegisteredName", "overridden");
        QCOMPARE(defaults.stringForKey("OGRegisteredName"), QStringLiteral("overridden"));

        // Read straight after the setters, with no synchronize() and no event loop turn: a set
        // must have reached the disk by the time it returns.
        QJsonObject file = readWithPlistlib(defaults.filePath());
        QVERIFY(file.value("xml").toBool());
        // Comparing the whole map also proves that OGRegisteredFlag, which was registered but
        // never set, did not slip into the file.
        QCOMPARE(file.value("value").toObject().toVariantMap(),
                 QVariantMap({{"OGStoredName", "stored"}, {"OGRegisteredName", "overridden"}}));

        // Removing the stored value lets the registered one answer again, still unwritten.
        defaults.removeObject("OGRegisteredName");
        QCOMPARE(defaults.stringForKey("OGRegisteredName"), QStringLiteral("registered"));
        file = readWithPlistlib(defaults.filePath());
        QCOMPARE(file.value("value").toObject().keys(), QStringList({"OGStoredName"}));

        QCOMPARE(defaults.persistentKeys(), QStringList({"OGStoredName"}));
        // The union of stored and registered keys, sorted, with each name once.
        QCOMPARE(defaults.allKeys(), QStringList({"OGRegisteredFlag", "OGRegisteredName", "OGStoredName"}));
        QCOMPARE(defaults.registeredDefaults().size(), 2);
    }

    void typedGetters_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("asBool");
        QTest::addColumn<qint64>("asInteger");
        QTest::addColumn<double>("asDouble");
        QTest::addColumn<QString>("asString");

        // Setting an invalid value stores nothing, so this row shows what each getter gives for an
        // absent key.
        QTest::newRow("missing") << QVariant() << false << qint64(0) << 0.0 << "";
        // Words such as YES count for the boolean getter only; as a number the same text is 0.
        QTest::newRow("YES") << QVariant("YES") << true << qint64(0) << 0.0 << "YES";
        QTest::newRow("yes") << QVariant("yes") << true << qint64(0) << 0.0 << "yes";
        QTest::newRow("true") << QVariant("true") << true << qint64(0) << 0.0 << "true";
        QTest::newRow("string 1") << QVariant("1") << true << qint64(1) << 1.0 << "1";
        QTest::newRow("NO") << QVariant("NO") << false << qint64(0) << 0.0 << "NO";
        QTest::newRow("string 0") << QVariant("0") << false << qint64(0) << 0.0 << "0";
        // Leading space is skipped and reading stops at the first character that is no part of the
        // number, giving 12; the string getter returns the text untouched.
        QTest::newRow("leading number") << QVariant(" 12 apples") << true << qint64(12) << 12.0 << " 12 apples";
        // The fraction is cut toward zero: -3.75 becomes -3, not -4.
        QTest::newRow("decimal string") << QVariant("-3.75") << true << qint64(-3) << -3.75 << "-3.75";
        // This is 2^53 + 1, which a double cannot hold. An integer getter that went through a
        // double would return 9007199254740992 and fail here.
        QTest::newRow("big integer string") << QVariant("9007199254740993") << true << qint64(9007199254740993)
                                            << 9007199254740993.0 << "9007199254740993";
        QTest::newRow("integer") << QVariant(42) << true << qint64(42) << 42.0 << "42";
        QTest::newRow("zero") << QVariant(0) << false << qint64(0) << 0.0 << "0";
        QTest::newRow("real") << QVariant(2.5) << true << qint64(2) << 2.5 << "2.5";
        // Booleans read as the strings "1" and "0", not as "true" and "false".
        QTest::newRow("boolean true") << QVariant(true) << true << qint64(1) << 1.0 << "1";
        QTest::newRow("boolean false") << QVariant(false) << false << qint64(0) << 0.0 << "0";
        // Arrays and data are not converted, even when what they hold looks like the number 1.
        QTest::newRow("array") << QVariant(QVariantList{1}) << false << qint64(0) << 0.0 << "";
        QTest::newRow("data") << QVariant(QByteArray("1")) << false << qint64(0) << 0.0 << "";
    }

    void typedGetters()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, asBool);
        QFETCH(qint64, asInteger);
        QFETCH(double, asDouble);
        QFETCH(QString, asString);

        // Stored and read back through a fresh instance, so the file's types are what is converted.
        {
            UserDefaults writer(Domain, m_dir);
            writer.setObject("Key", value);
        }
        UserDefaults defaults(Domain, m_dir);
        QCOMPARE(defaults.boolForKey("Key"), asBool);
        QCOMPARE(defaults.integerForKey("Key"), asInteger);
        QCOMPARE(defaults.doubleForKey("Key"), asDouble);
        QCOMPARE(defaults.stringForKey("Key"), asString);

        // The same conversions apply to registered values.
        UserDefaults registered(Domain, m_dir + "-registered");
        // Uses a directory of its own, since a stored "Key" would answer before the registered
        // one.
        registered.registerDefaults({{"Key", value}});
        QCOMPARE(registered.boolForKey("Key"), asBool);
        QCOMPARE(registered.integerForKey("Key"), asInteger);
    }

    void containersAndFileFormat()
    {
        const QDateTime when(QDate(2024, 2, 29), QTime(13, 45, 30), Qt::UTC);
        {
            UserDefaults defaults(Domain, m_dir);
            defaults.setObject("Names", QStringList{"Ærø", "日本"});
            defaults.setObject("Mixed", QVariantList{"a", 1});
            defaults.setObject("Nested", QVariantMap{{"inner", QVariantList{true, 2.5}}});
            // The length is given because the first byte is zero; without it the literal would be
            // taken as an empty string.
            defaults.setObject("Blob", QByteArray("\x00\x01\xff", 3));
            defaults.setObject("When", when);
            defaults.setObject("Name", QString()); // empty strings are values too
            // A QPoint has no property list type. The refusal must come as an exception and leave
            // no trace of the key, in memory or in the file.
            QVERIFY_THROWS_EXCEPTION(OGException, defaults.setObject("Bad", QVariant::fromValue(QPoint(1, 2))));
            QVERIFY(!defaults.contains("Bad"));
        }
        const QJsonObject file = readWithPlistlib(m_dir + "/com.orlenwick.test.plist");
        QVERIFY(file.value("xml").toBool());
        const QVariantMap stored = file.value("value").toObject().toVariantMap();
        QCOMPARE(stored.value("Names").toStringList(), QStringList({"Ærø", "日本"}));
        QCOMPARE(stored.value("Nested").toMap().value("inner").toList(), QVariantList({true, 2.5}));
        // The bytes 00 01 FF split into the six-bit groups 0, 0, 7 and 63, which base64 writes as
        // A, A, H and /.
        QCOMPARE(stored.value("Blob").toMap().value("data").toString(), QStringLiteral("AAH/"));
        QCOMPARE(stored.value("When").toMap().value("date").toString(), QStringLiteral("2024-02-29T13:45:30Z"));
        QCOMPARE(stored.value("Name").toString(), QString());
        QVERIFY(!stored.contains("Bad"));

        UserDefaults defaults(Domain, m_dir);
        QCOMPARE(defaults.stringArrayForKey("Names"), QStringList({"Ærø", "日本"}));
        // It is all or nothing: the one number makes the whole result empty instead of leaving
        // just "a".
        QVERIFY(defaults.stringArrayForKey("Mixed").isEmpty()); // not all strings
        QCOMPARE(defaults.arrayForKey("Mixed"), QVariantList({"a", 1}));
        QCOMPARE(defaults.dictionaryForKey("Nested").value("inner").toList(), QVariantList({true, 2.5}));
        QCOMPARE(defaults.dataForKey("Blob"), QByteArray("\x00\x01\xff", 3));
        QCOMPARE(defaults.objectForKey("When").toDateTime(), when);
        // An absent key also reads as an empty string, so it takes this check to show that the
        // empty value was really stored.
        QVERIFY(defaults.persistentContains("Name"));
        // A getter asked for the wrong container type gives an empty result; it neither converts
        // nor throws.
        QVERIFY(defaults.arrayForKey("Blob").isEmpty());
        QVERIFY(defaults.dictionaryForKey("Names").isEmpty());
        QVERIFY(defaults.dataForKey("Names").isEmpty());
    }

    void announcesEachChangedKeyOnce()
    {
        UserDefaults defaults(Domain, m_dir);
        QSignalSpy spy(&defaults, &UserDefaults::valueChanged);
        // Takes the keys announced since the last call and empties the spy, so each comparison
        // covers one step. Repeats are kept, so a key announced twice would fail.
        const auto keys = [&] {
            QStringList k;
            for (const auto& args : std::as_const(spy))
                k << args.at(0).toString();
            spy.clear();
            return k;
        };

        defaults.setInteger("A", 1);
        defaults.setInteger("A", 1); // same value: nothing to announce
        QCOMPARE(keys(), QStringList({"A"}));

        defaults.registerDefaults({{"A", 5}, {"B", 2}}); // A is stored, so only B changes
        QCOMPARE(keys(), QStringList({"B"}));

        defaults.setInteger("B", 2); // same as registered: the value read does not change
        QCOMPARE(keys(), QStringList());

        defaults.removeObject("A");
        QCOMPARE(keys(), QStringList({"A"})); // 1 -> registered 5
        defaults.removeObject("Never");
        QCOMPARE(keys(), QStringList());

        // Replaces all stored values at once. B was already stored as 2, so only C reads
        // differently.
        defaults.setPersistentDomain({{"B", 2}, {"C", "new"}});
        QCOMPARE(keys(), QStringList({"C"}));
        defaults.setObject("C", QVariant()); // invalid removes
        QCOMPARE(keys(), QStringList({"C"}));
        QVERIFY(!defaults.contains("C"));

        // Dates keep only whole seconds in the file; storing one with milliseconds
        // and re-reading the file must not look like a change.
        defaults.setObject("D", QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC));
        QCOMPARE(keys(), QStringList({"D"}));
        // The file gives back 1700000000 seconds, 123 ms less than the value passed in. D would be
        // announced again if the two were compared without regard to that.
        defaults.synchronize();
        QCOMPARE(keys(), QStringList());
    }

    void anotherProcessChangesAreReadAndAnnounced()
    {
        UserDefaults defaults(Domain, m_dir);
        defaults.setString("Mine", "first");
        // Created after the first set, so that the announcement of that set is not counted.
        QSignalSpy spy(&defaults, &UserDefaults::valueChanged);

        // Our own program in a second process.
        QVERIFY(setFromAnotherProcess(m_dir, "OGHelperValue", "from the helper"));
        // The QTRY macros run the event loop while they wait, which gives the news of the changed
        // file a chance to arrive.
        QTRY_COMPARE(defaults.stringForKey("OGHelperValue"), QStringLiteral("from the helper"));
        QTRY_VERIFY(spy.contains(QVariantList{"OGHelperValue"}));
        QCOMPARE(defaults.stringForKey("Mine"), QStringLiteral("first"));

        // A program nobody here wrote, replacing the file again (a new inode each time).
        for (int round = 1; round <= 2; ++round) {
            spy.clear();
            // Each round puts a different file under the same name, so the second round shows that
            // changes are still noticed after the first replacement. The script keeps the other
            // keys, which is why only Mine may be announced.
            QVERIFY(editWithPlistlib(defaults.filePath(), QStringLiteral("d['Mine'] = 'python %1'").arg(round)));
            QTRY_COMPARE(defaults.stringForKey("Mine"), QStringLiteral("python %1").arg(round));
            QTRY_COMPARE(spy.count(), 1);
            QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Mine"));
        }

        // The file removed: what was stored is gone, and said so.
        spy.clear();
        QVERIFY(QFile::remove(defaults.filePath()));
        // Two signals, for the two keys stored by then: Mine and OGHelperValue.
        QTRY_COMPARE(spy.count(), 2);
        QVERIFY(defaults.persistentKeys().isEmpty());

        // ... and it is picked up again when it comes back.
        spy.clear();
        QVERIFY(editWithPlistlib(defaults.filePath(), QStringLiteral("d['Back'] = True")));
        QTRY_VERIFY(defaults.boolForKey("Back"));
    }

    void aStaleWriterKeepsTheOtherProcessChange()
    {
        UserDefaults defaults(Domain, m_dir);
        defaults.setString("Mine", "one");
        // No event loop turn in between: this instance has not seen the change when it writes.
        QVERIFY(setFromAnotherProcess(m_dir, "Theirs", "two"));
        QSignalSpy spy(&defaults, &UserDefaults::valueChanged);
        // The set has to take in the file's current content before writing. Writing only what this
        // instance remembered would erase Theirs; instead Theirs is picked up and announced along
        // with Mine.
        defaults.setString("Mine", "three");
        QCOMPARE(spy.count(), 2); // both keys changed for this instance
        const QVariantMap stored = readWithPlistlib(defaults.filePath()).value("value").toObject().toVariantMap();
        QCOMPARE(stored, QVariantMap({{"Mine", "three"}, {"Theirs", "two"}}));
    }

    void aDamagedFileIsKeptAside()
    {
        QDir().mkpath(m_dir);
        const QString path = m_dir + "/com.orlenwick.test.plist";
        // Starts like a real XML list but breaks off inside a key, so it cannot be parsed.
        const QByteArray garbage = "<?xml version=\"1.0\"?><plist><dict><key>Trunc";
        {
            // The inner scope closes the file, so all its bytes are on disk before UserDefaults
            // reads it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(garbage);
        }
        // Must stand before the constructor, which is where the file is read. QTest also fails the
        // test if the expected warning never comes.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("UserDefaults: cannot read .*kept a copy as .*\\.corrupt"));
        UserDefaults defaults(Domain, m_dir);
        QVERIFY(defaults.persistentKeys().isEmpty());
        defaults.setBool("Fresh", true);

        // Opened after a new value was saved, so the copy must have outlived the writing of a
        // fresh file.
        QFile aside(path + ".corrupt");
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), garbage);
        QCOMPARE(readWithPlistlib(path).value("value").toObject().toVariantMap(), QVariantMap({{"Fresh", true}}));
    }

    void standardDefaultsLiveInTheConfigFolder()
    {
        DefaultsServices defaults;
        UserDefaults& standard = UserDefaults::standardUserDefaults();
        QCOMPARE(&UserDefaults::standardUserDefaults(), &standard);
        QCOMPARE(standard.domain(), QStringLiteral("com.orlenwick.varnoth4"));
        QCOMPARE(standard.filePath(), m_home.path() + "/config/Varnoth/com.orlenwick.varnoth4.plist");
        standard.setInteger("OGLaunchCount", 3);

        // A reset forgets the instance; the next one reads the file again.
        defaults.relaunch();
        // Asks for the instance again, because the reference taken above belongs to the one before
        // the relaunch.
        QCOMPARE(UserDefaults::standardUserDefaults().integerForKey("OGLaunchCount"), 3);

        // Without XDG_CONFIG_HOME, the folder is ~/.config.
        qunsetenv("XDG_CONFIG_HOME");
        defaults.relaunch();
        QCOMPARE(UserDefaults::standardUserDefaults().filePath(),
                 m_home.path() + "/.config/Varnoth/com.orlenwick.varnoth4.plist");
        // The count of 3 stays in the file under the other folder, so this one starts from 0.
        QCOMPARE(UserDefaults::standardUserDefaults().integerForKey("OGLaunchCount"), 0);
        // The environment belongs to the whole process, so it is put back as initTestCase() set
        // it.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + "/config"));
    }
};

static int tst_userdefaultsMain(int argc, char** argv)
{
    // Comes before any test setup, so a child started with --set only stores its value and does
    // not run the tests again.
    if (argc == 5 && qstrcmp(argv[1], "--set") == 0)
        return childMain(argc, argv);
    // Lives through all the tests: applicationFilePath() and the event loop behind the QTRY macros
    // need it.
    QCoreApplication app(argc, argv);
    TestUserDefaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
VARNOTH_TEST_PROGRAM(tst_userdefaultsMain)

#include "tst_userdefaults.moc"
