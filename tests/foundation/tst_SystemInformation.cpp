/*
 * Checks functions that report facts about the machine, the system version, type identifiers and
 * the Dropbox folder, plus a mapper from page URLs to page titles. Expected values come from
 * tables of rows, from files under /etc, or from Python, so the code under test is compared with
 * something other than itself. HOME and XDG_CONFIG_HOME point into a scratch directory, and init()
 * prepares a new home folder, defaults and shared mapper before each test function and each table
 * row. The caching tests use a mapper subclass that returns preset pages and counts its queries.
 */
#include "foundation/OGURLToNameMapper.h"
#include "foundation/SystemInformation.h"
#include "platform/core/UserDefaults.h"
#include "support/CoreServices.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A failed QVERIFY returns from this helper only, so the calling test is marked as failed but
// still runs on. The destructor of the QFile flushes and closes it, so the contents are on disk by
// the time the caller goes on to read them.
void write(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// A mapper fed with fixed browser pages, counting how often it asks.
class FakeBrowsersMapper : public OGURLToNameMapper
{
public:
    // Without a value this plays a query that failed, which differs from an empty list, where the
    // browsers answered but had no pages.
    std::optional<QVariantList> pages;
    int queries = 0;

protected:
    std::optional<QVariantList> queryRunningBrowsersForOpenPages() override
    {
        // Counted before answering, so failed queries are included.
        ++queries;
        return pages;
    }
};

// A null string leaves its key out of the record altogether, while an empty but non-null one would
// still be inserted. The tests pass QString() to build records with no name or no URL.
QVariantMap page(const QString& name, const QString& url)
{
    QVariantMap record;
    if (!name.isNull())
        record.insert("name", name);
    if (!url.isNull())
        record.insert("url", url);
    return record;
}

} // namespace

// Qt Test runs the private slots in order of declaration and feeds each test the rows of the slot
// with the same name plus _data. Because Q_OBJECT stands in a .cpp file, the generated .moc has to
// be included at the end.
class tst_SystemInformation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void machineIdentifierFromThisMachine();
    void machineIdentifierForm_data();
    void machineIdentifierForm();
    void computerAndHostName();
    void systemVersionPassesEveryLaterThanTest();
    void packing_data();
    void packing();
    void typeIdentifiers_data();
    void typeIdentifiers();
    void dropbox_data();
    void dropbox();
    void mapperAnswersNoNamesHere();
    void mapperFirstRecordWins();
    void mapperSwitchedOffDoesNotAsk();
    void mapperCachesUntilResignActive();

private:
    QTemporaryDir m_scratch;
    QByteArray m_savedHome;
    QByteArray m_savedConfig;
    QString m_home;
    // Optional so that init() can use emplace(), which destroys the object of the previous round
    // before it constructs the next.
    std::optional<DefaultsServices> m_defaults;
    std::optional<StartsAfresh<&OGURLToNameMapper::resetSharedURLToNameMapper>> m_nameMapper;
};

void tst_SystemInformation::initTestCase()
{
    QVERIFY(m_scratch.isValid());
    m_savedHome = qgetenv("HOME");
    m_savedConfig = qgetenv("XDG_CONFIG_HOME");
    // One config folder serves the whole run, unlike the home folder, which changes every round.
    QVERIFY(QDir().mkpath(m_scratch.filePath("config")));
    qputenv("XDG_CONFIG_HOME", m_scratch.filePath("config").toUtf8());
}

void tst_SystemInformation::cleanupTestCase()
{
    qputenv("HOME", m_savedHome);
    qputenv("XDG_CONFIG_HOME", m_savedConfig);
}

void tst_SystemInformation::init()
{
    // The counter gives home1, home2 and so on, so a .dropbox folder made for one row can't be
    // found by the next.
    static int round = 0;
    m_home = m_scratch.filePath(QString("home%1").arg(++round));
    QVERIFY(QDir().mkpath(m_home));
    qputenv("HOME", m_home.toUtf8());
    // The config folder outlives a round, so a DropboxRoot stored by an earlier row would
    // otherwise still be there. The file goes before the defaults are set up again; remove()
    // merely returns false when there is none.
    QFile::remove(m_scratch.filePath("config/Varnoth/com.orlenwick.varnoth4.plist"));
    m_defaults.emplace();
    m_nameMapper.emplace();
}

void tst_SystemInformation::machineIdentifierFromThisMachine()
{
    QFile file("/etc/machine-id");
    if (!file.open(QIODevice::ReadOnly))
        QSKIP("this machine has no /etc/machine-id");
    const QByteArray machineID = file.readAll().trimmed();
    const auto identifier = OGUniqueMachineIdentifier();
    QVERIFY(identifier.has_value());
    QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                .match(*identifier)
                .hasMatch());
    // Undoing the formatting, that is the upper case and the dashes, must give back the digits of
    // the file.
    QCOMPARE(identifier->toLower().remove('-').toLatin1(), machineID.toLower());
    QCOMPARE(OGUniqueMachineIdentifier(), identifier);
}

void tst_SystemInformation::machineIdentifierForm_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("identifier"); // empty: none
    // The 32 digits are cut into groups of 8, 4, 4, 4 and 12 and put in upper case; the line feed
    // is ignored.
    QTest::newRow("file with line feed") << QByteArray("3d1219c7c4c5404aaa1f6d2a48adfda4\n")
                                         << "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4";
    QTest::newRow("without line feed") << QByteArray("0123456789abcdef0123456789ABCDEF")
                                       << "01234567-89AB-CDEF-0123-456789ABCDEF";
    // 31 digits, one short. The next row has the full 32 characters, but its last one is no
    // hexadecimal digit.
    QTest::newRow("too short") << QByteArray("3d1219c7c4c5404aaa1f6d2a48adfda\n") << "";
    QTest::newRow("not hexadecimal") << QByteArray("3d1219c7c4c5404aaa1f6d2a48adfdaz\n") << "";
    QTest::newRow("already dashed") << QByteArray("3d1219c7-c4c5-404a-aa1f-6d2a48adfda4\n") << "";
    QTest::newRow("uninitialised") << QByteArray(32, '0') << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void tst_SystemInformation::machineIdentifierForm()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, identifier);
    const auto result = OGMachineIdentifierFromMachineID(contents);
    if (identifier.isEmpty())
        QVERIFY(!result);
    else
        QCOMPARE(result, identifier);
}

void tst_SystemInformation::computerAndHostName()
{
    // Python's view of the host name, written by nobody here.
    const ProcessResult python = runPython(QStringLiteral("import socket,sys; sys.stdout.write(socket.gethostname())"));
    QVERIFY2(python.ok(), python.report().constData());
    const QString host = QString::fromUtf8(python.out);
    QVERIFY(!host.isEmpty());
    QCOMPARE(OGHostName(), host);

    QString pretty;
    QFile info("/etc/machine-info");
    if (info.open(QIODevice::ReadOnly)) {
        // MultilineOption lets ^ and $ match at each line of the file. The lazy group leaves a
        // closing quote to the optional part after it, so PRETTY_HOSTNAME="My Desk" captures My
        // Desk. Without a match captured(1) is null, so a missing line, an empty value and an
        // unreadable file all lead to the host name.
        const auto match =
            QRegularExpression("^PRETTY_HOSTNAME=[\"']?(.*?)[\"']?$", QRegularExpression::MultilineOption)
                .match(QString::fromUtf8(info.readAll()));
        pretty = match.captured(1);
    }
    QCOMPARE(OGComputerName(), pretty.isEmpty() ? host : pretty);
}

void tst_SystemInformation::systemVersionPassesEveryLaterThanTest()
{
    const quint32 version = OGSystemVersion();
    // 10.15.7 in packed form: 10 is written as the hex digits 1 and 0, 15 becomes F, and 7 stays
    // 7.
    QCOMPARE(version, 0x10F7u);
    QCOMPARE(version, OGPackSystemVersion(OGSystemProductVersion));
    // The application needs 10.11 or later.
    QVERIFY(version >= 0x10B0);
    // The view controller base sends its own did-load only up to 10.10.0.
    QVERIFY(!(version <= 0x10A0));
    // The migration refuses to start on 10.10.0 and 10.10.1.
    QVERIFY(!(version >= 0x10A0 && version <= 0x10A1));
}

void tst_SystemInformation::packing_data()
{
    QTest::addColumn<QString>("productVersion");
    QTest::addColumn<uint>("packed");
    // The major number keeps its decimal digits, so 11 becomes 0x11 and not 0x0B, while minor and
    // patch take one hex digit each. A missing patch counts as 0. Packed values therefore compare
    // in version order: 10.9.5 is 0x1095, below 0x10A0 for 10.10, although as text it would sort
    // after it. The u suffix keeps the values of the same type as the column.
    QTest::newRow("11.2") << "11.2" << 0x1120u;
    QTest::newRow("10.9.5") << "10.9.5" << 0x1095u;
    QTest::newRow("10.12.6") << "10.12.6" << 0x10C6u;
    QTest::newRow("10.11") << "10.11" << 0x10B0u;
    QTest::newRow("10.10") << "10.10" << 0x10A0u;
    QTest::newRow("10.10.1") << "10.10.1" << 0x10A1u;
    // Anything but two or three numeric parts packs to 0, which is lower than every real version
    // in this table.
    QTest::newRow("one part") << "10" << 0u;
    QTest::newRow("four parts") << "10.1.2.3" << 0u;
    QTest::newRow("not numbers") << "ten.one" << 0u;
    QTest::newRow("empty") << "" << 0u;
}

void tst_SystemInformation::packing()
{
    QFETCH(QString, productVersion);
    QFETCH(uint, packed);
    QCOMPARE(OGPackSystemVersion(productVersion), quint32(packed));
}

void tst_SystemInformation::typeIdentifiers_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("dynamic");
    // Valid rows have at least two components joined by single dots, made of ASCII letters, digits
    // and inner hyphens.
    QTest::newRow("public.plain-text") << "public.plain-text" << true << false;
    QTest::newRow("a.b") << "a.b" << true << false;
    QTest::newRow("com.orlenwick.varnoth.note") << "com.orlenwick.varnoth.note" << true << false;
    QTest::newRow("digits first") << "3gpp.video" << true << false;
    QTest::newRow("no dot") << "public" << false << false;
    QTest::newRow("trailing dot") << "public." << false << false;
    QTest::newRow("leading dot") << ".public" << false << false;
    QTest::newRow("two dots") << "public..text" << false << false;
    QTest::newRow("component ends with hyphen") << "public.text-" << false << false;
    QTest::newRow("component begins with hyphen") << "public.-text" << false << false;
    QTest::newRow("underscore") << "public.plain_text" << false << false;
    QTest::newRow("non-ASCII letter") << QString::fromUtf8("public.tëxt") << false << false;
    QTest::newRow("two characters") << "a." << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("null") << QString() << false << false;
    // The dot is followed by an empty component, so this is not valid and hence not dynamic
    // either.
    QTest::newRow("dyn. alone") << "dyn." << false << false;
    QTest::newRow("dynamic") << "dyn.ah62d4rv4ge80255drq" << true << true;
    // Only a leading dyn component makes an identifier dynamic.
    QTest::newRow("dyn as a later component") << "public.dyn.x" << true << false;
}

void tst_SystemInformation::typeIdentifiers()
{
    QFETCH(QString, identifier);
    QFETCH(bool, valid);
    QFETCH(bool, dynamic);
    QCOMPARE(OGUTTypeIdentifierIsValid(identifier), valid);
    QCOMPARE(OGUTTypeIdentifierIsDynamic(identifier), dynamic);
}

void tst_SystemInformation::dropbox_data()
{
    QTest::addColumn<QString>("info");        // contents of ~/.dropbox/info.json; "-" for no .dropbox folder
    QTest::addColumn<QStringList>("folders"); // made below the home folder
    QTest::addColumn<QString>("dropboxRoot"); // the user default, if any
    QTest::addColumn<QString>("expected");    // below the home folder; empty: none
    // All three folders exist, so the result shows precedence: personal comes before business and
    // before ~/Dropbox. dropbox() replaces HOME with the home folder of the round.
    QTest::newRow("personal path")
        << R"({"personal": {"path": "HOME/Personal Box"}, "business": {"path": "HOME/Work Box"}})"
        << QStringList{"Personal Box", "Work Box", "Dropbox"} << ""
        << "/Personal Box";
    QTest::newRow("business when there is no personal")
        << R"({"business": {"path": "HOME/Work Box"}})" << QStringList{"Work Box"} << ""
        << "/Work Box";
    // Gone is never created, so a recorded path counts only if its folder exists.
    QTest::newRow("personal path missing falls back to ~/Dropbox")
        << R"({"personal": {"path": "HOME/Gone"}})" << QStringList{"Dropbox"} << ""
        << "/Dropbox";
    QTest::newRow("damaged info falls back") << "{not json" << QStringList{"Dropbox"} << ""
                                             << "/Dropbox";
    // The empty info makes .dropbox without info.json. Both folders exist, so the default wins
    // over ~/Dropbox, and its ~ has to be expanded.
    QTest::newRow("DropboxRoot default") << "" << QStringList{"Dropbox", "Elsewhere"} << "~/Elsewhere"
                                         << "/Elsewhere";
    // Unlike a stale path in info.json, a default naming a missing folder does not fall back to
    // ~/Dropbox, even though that exists here.
    QTest::newRow("DropboxRoot missing folder") << "" << QStringList{"Dropbox"} << "~/Nowhere"
                                                << "";
    // The Dropbox folder alone is not enough; without .dropbox nothing is found.
    QTest::newRow("no .dropbox folder") << "-" << QStringList{"Dropbox"} << ""
                                        << "";
    QTest::newRow(".dropbox but no Dropbox folder") << "" << QStringList{} << ""
                                                    << "";
}

void tst_SystemInformation::dropbox()
{
    QFETCH(QString, info);
    QFETCH(QStringList, folders);
    QFETCH(QString, dropboxRoot);
    QFETCH(QString, expected);
    if (info != "-") {
        QVERIFY(QDir().mkpath(m_home + "/.dropbox"));
        if (!info.isEmpty())
            write(m_home + "/.dropbox/info.json", info.replace("HOME", m_home).toUtf8());
    }
    for (const QString& folder : folders)
        QVERIFY(QDir().mkpath(m_home + "/" + folder));
    if (!dropboxRoot.isEmpty())
        UserDefaults::standardUserDefaults().setString("DropboxRoot", dropboxRoot);

    const auto path = OGFindDropboxPath();
    // The message shows the path that was found when none was expected.
    if (expected.isEmpty())
        QVERIFY2(!path, qPrintable(path.value_or(QString())));
    else
        QCOMPARE(path, m_home + expected);
}

void tst_SystemInformation::mapperAnswersNoNamesHere()
{
    OGURLToNameMapper& mapper = OGURLToNameMapper::sharedURLToNameMapper();
    QCOMPARE(&mapper, &OGURLToNameMapper::sharedURLToNameMapper());
    // The mapper is enabled by default, so the empty answers below don't come from its being
    // switched off.
    QVERIFY(UserDefaults::standardUserDefaults().boolForKey(OGURLToNameMapper::EnabledDefaultsKey));
    QVERIFY(!mapper.nameForURL(QUrl("https://example.com/")));
    QVERIFY(!mapper.nameForURLString("https://example.com/"));
    QVERIFY(mapper.namesByURL().isEmpty());
}

void tst_SystemInformation::mapperFirstRecordWins()
{
    FakeBrowsersMapper mapper;
    mapper.pages =
        QVariantList{page("First Title", "https://example.com/a"), page("Second Title", "https://example.com/a"),
                     page("No URL", QString()), page(QString(), "https://example.com/untitled"),
                     page("Other", "https://example.com/b?x=%20")};
    QCOMPARE(mapper.nameForURLString("https://example.com/a"), QString("First Title"));
    // The lookup by QUrl has to keep %20 escaped; decoded to a space, the text would no longer
    // match the record.
    QCOMPARE(mapper.nameForURL(QUrl("https://example.com/b?x=%20")), QString("Other"));
    QVERIFY(!mapper.nameForURLString("https://example.com/untitled"));
    QVERIFY(!mapper.nameForURLString("https://example.com/a/")); // exactly that text only
    // Five records leave two entries: the duplicate URL adds none, and records lacking a name or a
    // URL are skipped.
    QCOMPARE(mapper.namesByURL().size(), 2);
}

void tst_SystemInformation::mapperSwitchedOffDoesNotAsk()
{
    FakeBrowsersMapper mapper;
    mapper.pages = QVariantList{page("Title", "https://example.com/")};
    UserDefaults::standardUserDefaults().setBool(OGURLToNameMapper::EnabledDefaultsKey, false);
    QVERIFY(!mapper.nameForURLString("https://example.com/"));
    QCOMPARE(mapper.queries, 0);
    // The same mapper object answers once the default is back on, so the earlier refusal was not
    // remembered.
    UserDefaults::standardUserDefaults().setBool(OGURLToNameMapper::EnabledDefaultsKey, true);
    QCOMPARE(mapper.nameForURLString("https://example.com/"), QString("Title"));
    QCOMPARE(mapper.queries, 1);
}

void tst_SystemInformation::mapperCachesUntilResignActive()
{
    FakeBrowsersMapper mapper;
    mapper.pages = std::nullopt; // the browsers could not be asked
    QVERIFY(!mapper.nameForURLString("https://example.com/"));
    mapper.pages = QVariantList{page("Old", "https://example.com/")};
    QCOMPARE(mapper.nameForURLString("https://example.com/"), QString("Old"));
    QCOMPARE(mapper.queries, 2); // a failure is not kept

    mapper.pages = QVariantList{page("New", "https://example.com/")};
    // The pages have changed, but the stored answer is used and the count stays at 2.
    QCOMPARE(mapper.nameForURLString("https://example.com/"), QString("Old"));
    QCOMPARE(mapper.queries, 2);
    // Drops the stored names, so the next lookup makes the third query and sees the new title.
    mapper.applicationDidResignActive();
    QCOMPARE(mapper.nameForURLString("https://example.com/"), QString("New"));
    QCOMPARE(mapper.queries, 3);
}

VARNOTH_TEST_GUILESS_MAIN(tst_SystemInformation)
#include "tst_SystemInformation.moc"
