#include "interchange/webexport/OGWebsiteExporterSiteIndex.h"

#include "platform/core/PropertyList.h"
#include "support/TestPrograms.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <map>

// The site index on disk: whatever it passed through (runs, their merging,
// removals, a restart), the file is the one its entries make when written
// out of memory in uuid order.
class tst_OGWebsiteExporterSiteIndex : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sameFileAsWrittenWhole_data();
    void sameFileAsWrittenWhole();
    void fileOfAnotherForm();
    void unreadableFiles_data();
    void unreadableFiles();
    void fileChangedUnderneath();
    void runFilesGoAway();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString indexPath() const { return m_dir->filePath(QStringLiteral("index.plist")); }
};

namespace {

using Reference = std::map<QString, QByteArray>;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray wholeFile(const Reference& entries)
{
    QByteArray out = OGWebsiteExporterSiteIndex::Header;
    for (const auto& [uuid, text] : entries)
        out += text;
    return out + OGWebsiteExporterSiteIndex::Footer;
}

QVariantMap entryFor(const QString& uuid, int version)
{
    return {{QStringLiteral("itemUUID"), uuid},
            {QStringLiteral("itemName"), QStringLiteral("Item <%1> & \"more\"\n").arg(version)},
            {QStringLiteral("itemKind"), QStringLiteral("Note")},
            {QStringLiteral("relativePackagePath"), QStringLiteral("contents/01/02/") + uuid},
            {QStringLiteral("tags"), QStringList{QStringLiteral("a"), QStringLiteral("b'c")}},
            {QStringLiteral("dateModified"), QDateTime::fromSecsSinceEpoch(1700000000 + version, Qt::UTC)},
            {QStringLiteral("zExtra"), version}};
}

QStringList runFiles(const QString& folder)
{
    return QDir(folder).entryList({OGWebsiteExporterSiteIndex::RunFilePrefix + QLatin1Char('*')},
                                  QDir::Files | QDir::Hidden);
}

} // namespace

void tst_OGWebsiteExporterSiteIndex::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_OGWebsiteExporterSiteIndex::sameFileAsWrittenWhole_data()
{
    QTest::addColumn<int>("spillBytes");
    QTest::addColumn<int>("operations");
    QTest::newRow("all in memory") << 0 << 400; // 0: never a run
    QTest::newRow("a run every few entries") << 2000 << 1500;
    QTest::newRow("a run for each entry (runs merged)") << 1 << 600;
}

// Random inserts, replacements, removals, clears and restarts against a plain
// table of the same entries.
void tst_OGWebsiteExporterSiteIndex::sameFileAsWrittenWhole()
{
    QFETCH(int, spillBytes);
    QFETCH(int, operations);
    const qsizetype spill = spillBytes == 0 ? qsizetype(1) << 30 : spillBytes;
    QRandomGenerator random(7);
    QStringList uuids;
    for (int i = 0; i < 120; ++i)
        uuids.append(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // A key with characters the file escapes, and one that sorts before the
    // uuids, as a foreign file may have.
    uuids.append(QStringLiteral("<odd & 'key'>"));
    uuids.append(QStringLiteral("0"));

    Reference reference;
    std::optional<Reference> written; // what the file holds
    auto index = std::make_unique<OGWebsiteExporterSiteIndex>(m_dir->path(), spill);
    QVERIFY(!index->open()); // no file yet
    int maximumRuns = 0;
    for (int step = 0; step < operations; ++step) {
        const QString uuid = uuids.at(random.bounded(uuids.size()));
        const int choice = random.bounded(100);
        if (choice < 60) {
            const QByteArray text = OGWebsiteExporterSiteIndex::entryText(uuid, entryFor(uuid, step));
            index->insert(uuid, text);
            reference[uuid] = text;
        } else if (choice < 85) {
            index->remove(uuid);
            reference.erase(uuid);
        } else if (choice < 87) {
            index->clear();
            reference.clear();
        } else if (choice < 97) {
            QCOMPARE(index->write(), OGWebsiteExporterSiteIndex::WriteResult::Written);
            QCOMPARE(index->runCount(), 0);
            QCOMPARE(readAll(indexPath()), wholeFile(reference));
            written = reference;
            continue;
        } else {
            // A restart: what was not written is gone, the file is read back.
            index = std::make_unique<OGWebsiteExporterSiteIndex>(m_dir->path(), spill);
            QCOMPARE(index->open(), written.has_value());
            reference = written.value_or(Reference());
            continue;
        }
        maximumRuns = std::max(maximumRuns, index->runCount());
        QVERIFY(index->runCount() <= OGWebsiteExporterSiteIndex::MaximumRuns);
    }
    QCOMPARE(index->write(), OGWebsiteExporterSiteIndex::WriteResult::Written);
    QCOMPARE(readAll(indexPath()), wholeFile(reference));
    if (spillBytes == 0)
        QCOMPARE(maximumRuns, 0);
    else
        QVERIFY(maximumRuns > 1);
    // The file is what property list readers see.
    const auto read = PropertyList::readFile(indexPath());
    QVERIFY(read);
    QStringList keys;
    for (const auto& [uuid, text] : reference)
        keys.append(uuid);
    QCOMPARE(read->toMap().keys(), keys);
}

// A file written by another program (another order of keys, other spacing,
// a value of another type) is taken, and written in the index's own form.
void tst_OGWebsiteExporterSiteIndex::fileOfAnotherForm()
{
    const QString b = QStringLiteral("B0000000-0000-0000-0000-000000000000");
    const QString a = QStringLiteral("A0000000-0000-0000-0000-000000000000");
    QVERIFY(writeFile(indexPath(), QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>%1</key><dict><key>itemName</key><string>Second &amp; last</string>
     <key>itemUUID</key><string>%1</string><key>count</key><integer>3</integer></dict>
  <key>%2</key>
  <dict><key>itemUUID</key><string>%2</string><key>tags</key><array><string>x</string></array></dict>
</dict></plist>
)")
                                       .arg(b, a)
                                       .toUtf8()));
    const QByteArray foreign = readAll(indexPath());
    Reference expected;
    expected[a] = OGWebsiteExporterSiteIndex::entryText(
        a, {{QStringLiteral("itemUUID"), a}, {QStringLiteral("tags"), QStringList{QStringLiteral("x")}}});
    expected[b] =
        OGWebsiteExporterSiteIndex::entryText(b, {{QStringLiteral("itemUUID"), b},
                                                  {QStringLiteral("itemName"), QStringLiteral("Second & last")},
                                                  {QStringLiteral("count"), 3}});
    {
        OGWebsiteExporterSiteIndex index(m_dir->path());
        QVERIFY(index.open());
        // Taken, not written yet.
        QCOMPARE(readAll(indexPath()), foreign);
        QCOMPARE(index.write(), OGWebsiteExporterSiteIndex::WriteResult::Written);
        QCOMPARE(readAll(indexPath()), wholeFile(expected));
    }
    // The same file without its digest is read, found in the index's form,
    // and taken as it stands.
    QVERIFY(QFile::remove(m_dir->filePath(OGWebsiteExporterSiteIndex::DigestFileName)));
    OGWebsiteExporterSiteIndex index(m_dir->path());
    QVERIFY(index.open());
    QVERIFY(QFileInfo::exists(m_dir->filePath(OGWebsiteExporterSiteIndex::DigestFileName)));
    const QString c = QStringLiteral("C0000000-0000-0000-0000-000000000000");
    expected[c] = OGWebsiteExporterSiteIndex::entryText(c, entryFor(c, 1));
    index.insert(c, expected[c]);
    index.remove(a);
    expected.erase(a);
    QCOMPARE(index.write(), OGWebsiteExporterSiteIndex::WriteResult::Written);
    QCOMPARE(readAll(indexPath()), wholeFile(expected));
}

void tst_OGWebsiteExporterSiteIndex::unreadableFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    QTest::newRow("cut short") << head + "<dict><key>x</key><dict><key>a</key><string>b";
    QTest::newRow("not a dictionary") << head + "<array><string>x</string></array></plist>";
    QTest::newRow("an entry not a dictionary") << head + "<dict><key>x</key><string>y</string></dict></plist>";
    QTest::newRow("binary") << QByteArray("bplist00\x01\x02garbage", 16);
    QTest::newRow("empty") << QByteArray();
}

void tst_OGWebsiteExporterSiteIndex::unreadableFiles()
{
    QFETCH(QByteArray, contents);
    QVERIFY(writeFile(indexPath(), contents));
    OGWebsiteExporterSiteIndex index(m_dir->path());
    QVERIFY(!index.open());
    // Empty, and writable as such.
    QCOMPARE(index.write(), OGWebsiteExporterSiteIndex::WriteResult::Written);
    QCOMPARE(readAll(indexPath()), wholeFile({}));
}

// A file changed by someone else while the index is open cannot be merged
// with: the index says so instead of writing a wrong file.
void tst_OGWebsiteExporterSiteIndex::fileChangedUnderneath()
{
    const QString uuid = QStringLiteral("A0000000-0000-0000-0000-000000000000");
    {
        OGWebsiteExporterSiteIndex index(m_dir->path());
        index.insert(uuid, OGWebsiteExporterSiteIndex::entryText(uuid, entryFor(uuid, 1)));
        QCOMPARE(index.write(), OGWebsiteExporterSiteIndex::WriteResult::Written);
    }
    OGWebsiteExporterSiteIndex index(m_dir->path());
    QVERIFY(index.open());
    const QByteArray written = readAll(indexPath());
    QVERIFY(writeFile(indexPath(), written.left(written.size() - 20)));
    index.remove(uuid);
    QCOMPARE(index.write(), OGWebsiteExporterSiteIndex::WriteResult::Damaged);
    // A whole file again, and a clear: written from nothing.
    index.clear();
    QCOMPARE(index.write(), OGWebsiteExporterSiteIndex::WriteResult::Written);
    QCOMPARE(readAll(indexPath()), wholeFile({}));
}

// Runs live only while the index holds them (where the system allows, they
// have no name at all); any left by a process that ended go at the next open.
void tst_OGWebsiteExporterSiteIndex::runFilesGoAway()
{
    {
        OGWebsiteExporterSiteIndex index(m_dir->path(), 1);
        for (int i = 0; i < 5; ++i) {
            const QString uuid = QStringLiteral("A000000%1-0000-0000-0000-000000000000").arg(i);
            index.insert(uuid, OGWebsiteExporterSiteIndex::entryText(uuid, entryFor(uuid, i)));
        }
        QCOMPARE(index.runCount(), 5);
    }
    QVERIFY(runFiles(m_dir->path()).isEmpty());
    QVERIFY(writeFile(m_dir->filePath(OGWebsiteExporterSiteIndex::RunFilePrefix + QStringLiteral("left")), "x"));
    OGWebsiteExporterSiteIndex index(m_dir->path());
    QVERIFY(!index.open());
    QVERIFY(runFiles(m_dir->path()).isEmpty());
}

VARNOTH_TEST_GUILESS_MAIN(tst_OGWebsiteExporterSiteIndex)
#include "tst_OGWebsiteExporterSiteIndex.moc"
