/*
 * Builds small folders in a temporary directory, packs them with OGZipArchive and compares what
 * outside readers list with what was on disk. init() gives every test a new directory, so names
 * such as out.zip can be used again from one test to the next. An archive is closed or released
 * before its file is read back, because the listing is taken from the finished file. The failing
 * cases check two things: that the call reports an error, and that the archive left behind can
 * still be read.
 */
#include "interchange/OGZipArchive.h"

#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/ZipListing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

// The transport archive of a rich-text package, read back by zipfile and zipinfo.
class tst_OGZipArchive : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void folderGivesItsTopLevelOnly();
    void itemThatCannotBeReadFailsTheFolder_data();
    void itemThatCannotBeReadFailsTheFolder();
    void failuresBeforeAnyEntry();
    void fileIsDisposedOfOnRelease();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // The parent folder must exist, since QFile does not create it. A failed check here returns
    // from this helper only, by default, so the calling test is marked as failed but runs on.
    void writeFile(const QString& name, const QByteArray& contents)
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), contents.size());
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_OGZipArchive::init()
{
    // The new directory is made before the old one is destroyed, so the two never share a path.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_OGZipArchive::folderGivesItsTopLevelOnly()
{
    QVERIFY(QDir().mkpath(path(QStringLiteral("N/S"))));
    writeFile(QStringLiteral("N/B"), QByteArray(5000, 'b'));
    writeFile(QStringLiteral("N/A"), "a");
    writeFile(QStringLiteral("N/.hidden"), "not sent");
    writeFile(QStringLiteral("N/S/inner"), "not sent either");
    // touch reads this as local time and zip date fields carry no zone, so the same numbers are
    // expected back. The seconds are even because those fields count in steps of two.
    const ProcessResult touched =
        runProcess(QStringLiteral("touch"),
                   {QStringLiteral("-d"), QStringLiteral("2019-07-08 09:10:12"), path(QStringLiteral("N/A"))});
    QVERIFY2(touched.ok(), touched.report());
    // Reached through a symbolic link: the entries are named after the folder itself.
    QVERIFY(QFile::link(path(QStringLiteral("N")), path(QStringLiteral("via"))));

    auto archive = OGZipArchive::archiveWithPath(path(QStringLiteral("out.zip")));
    QVERIFY(archive);
    QCOMPARE(archive->zipArchivePath(), path(QStringLiteral("out.zip")));
    QVERIFY(archive->addFolder(path(QStringLiteral("via"))));
    QVERIFY(archive->closeZipFile());
    archive.reset();
    QVERIFY(QFile::exists(path(QStringLiteral("out.zip"))));

    const ZipListing zip = readZip(path(QStringLiteral("out.zip")));
    QVERIFY2(zip.read, zip.report);
    QVERIFY(zip.badEntry.isNull());
    // B was written before A but is expected after it. The hidden file is absent, and S has an
    // entry of its own without its inner file.
    QCOMPARE(zip.names(),
             QStringList({QStringLiteral("N/"), QStringLiteral("N/A"), QStringLiteral("N/B"), QStringLiteral("N/S/")}));
    // Method 0 is stored and 8 is deflate: folders are stored, while even the one-byte file A is
    // deflated.
    QCOMPARE(zip.entry(QStringLiteral("N/"))[u"method"].toInt(), 0);
    QCOMPARE(zip.entry(QStringLiteral("N/A"))[u"method"].toInt(), 8);
    QCOMPARE(zip.entry(QStringLiteral("N/B"))[u"method"].toInt(), 8);
    QCOMPARE(zip.entry(QStringLiteral("N/S/"))[u"method"].toInt(), 0);
    QCOMPARE(zip.entry(QStringLiteral("N/A"))[u"date"].toArray(), QJsonArray({2019, 7, 8, 9, 10, 12}));
    QCOMPARE(zip.entry(QStringLiteral("N/B"))[u"size"].toInt(), 5000);

    // A package name outside ASCII, as zipinfo shows it.
    QVERIFY(QDir().mkpath(path(QStringLiteral("Café.rtfd"))));
    writeFile(QStringLiteral("Café.rtfd/TXT.rtf"), "{\\rtf1 }");
    archive = OGZipArchive::archiveWithPath(path(QStringLiteral("cafe.zip")));
    QVERIFY(archive);
    QVERIFY(archive->addFolder(path(QStringLiteral("Café.rtfd"))));
    // No closeZipFile() here: releasing the archive has to finish the file by itself.
    archive.reset();
    const ProcessResult info =
        runProcess(QStringLiteral("zipinfo"), {QStringLiteral("-1"), path(QStringLiteral("cafe.zip"))});
    QVERIFY2(info.ok(), info.report());
    QCOMPARE(QString::fromUtf8(info.out).split(u'\n', Qt::SkipEmptyParts),
             QStringList({QStringLiteral("Café.rtfd/"), QStringLiteral("Café.rtfd/TXT.rtf")}));
}

void tst_OGZipArchive::itemThatCannotBeReadFailsTheFolder_data()
{
    QTest::addColumn<QString>("item");
    // A file that opens but whose read fails (EIO).
    QTest::newRow("read error") << QStringLiteral("/proc/self/mem");
    // A pipe, which a whole-file read would wait on forever.
    QTest::newRow("pipe") << QString();
}

void tst_OGZipArchive::itemThatCannotBeReadFailsTheFolder()
{
    QFETCH(QString, item);
    QVERIFY(QDir().mkpath(path(QStringLiteral("N"))));
    writeFile(QStringLiteral("N/A"), "a");
    auto archive = OGZipArchive::archiveWithPath(path(QStringLiteral("out.zip")));
    QVERIFY(archive);
    if (item.isEmpty()) {
        QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("N/P"))).constData(), 0600), 0);
        const auto added = archive->addFolder(path(QStringLiteral("N")));
        QVERIFY(!added);
        QVERIFY(!added.error().isNull());
    } else {
        // Both rows aim at the entry name N/P, so one check at the end serves them both.
        const auto added = archive->addPathToZip(item, QStringLiteral("N/P"));
        QVERIFY(!added);
        QVERIFY(!added.error().isNull());
    }
    archive.reset();
    // Never an empty entry standing in for the file.
    const ZipListing zip = readZip(path(QStringLiteral("out.zip")));
    QVERIFY2(zip.read, zip.report);
    QVERIFY(!zip.names().contains(QStringLiteral("N/P")));
}

void tst_OGZipArchive::failuresBeforeAnyEntry()
{
    QVERIFY(!OGZipArchive::archiveWithPath(path(QStringLiteral("missing/out.zip"))));

    auto archive = OGZipArchive::archiveWithPath(path(QStringLiteral("out.zip")));
    QVERIFY(archive);
    const auto added = archive->addFolder(path(QStringLiteral("no such folder")));
    QVERIFY(!added);
    QCOMPARE(added.error().domain(), Error::POSIXDomain);
    // Closing twice must succeed both times, and an archive without entries still reads as a
    // valid, empty one.
    QVERIFY(archive->closeZipFile());
    QVERIFY(archive->closeZipFile());
    const ZipListing zip = readZip(path(QStringLiteral("out.zip")));
    QVERIFY2(zip.read, zip.report);
    QVERIFY(zip.names().isEmpty());
}

void tst_OGZipArchive::fileIsDisposedOfOnRelease()
{
    QVERIFY(QDir().mkpath(path(QStringLiteral("N"))));
    writeFile(QStringLiteral("N/A"), "a");
    for (const bool dispose : {false, true}) {
        // Separate names keep the first pass's file from deciding the second pass's result.
        const QString zipPath = path(dispose ? QStringLiteral("gone.zip") : QStringLiteral("kept.zip"));
        auto archive = OGZipArchive::archiveWithPath(zipPath);
        QVERIFY(archive);
        archive->setDisposeFileOnRelease(dispose);
        QVERIFY(archive->addFolder(path(QStringLiteral("N"))));
        // The file is there in both passes while the archive lives, so a difference after the
        // release comes from the flag.
        QVERIFY(QFile::exists(zipPath));
        archive.reset();
        QCOMPARE(QFile::exists(zipPath), !dispose);
    }
}

VARNOTH_TEST_GUILESS_MAIN(tst_OGZipArchive)
#include "tst_OGZipArchive.moc"
