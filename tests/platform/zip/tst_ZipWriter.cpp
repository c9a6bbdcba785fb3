/*
 * Writes archives to disk and to memory and has them read back by independent tools, comparing
 * names, modes, dates, sizes and contents. Each test opens a writer, adds entries from paths or
 * from bytes, closes it and only then reads the result, because a zip file's directory stands at
 * its end. Failures are tested as closely as successes: an item that can't be read leaves the
 * archive usable, while a cancelled entry makes the close fail. The files involved live in a
 * temporary folder made anew for every test.
 */
#include "platform/zip/ZipWriter.h"

#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/ZipListing.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

// The writer checked against readers nobody here wrote: Python's zipfile,
// zipinfo and unzip -t.
class tst_ZipWriter : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this before each test function and before each data row, so rows that create the
    // same file names don't collide.
    void init();
    void entriesKeepNamesModesAndDates();
    void unreadableItemsFailTheAddAndAddNothing_data();
    void unreadableItemsFailTheAddAndAddNothing();
    void cancelStopsTheFileUnderWay();
    void inMemoryArchivesAndEmptyEntries();
    void fileBeyondFourGigabytesGetsZip64Records();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    void writeFile(const QString& name, const QByteArray& contents, int mode = 0644);

    // Assigning a new folder destroys the previous one, which removes its files from disk.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_ZipWriter::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_ZipWriter::writeFile(const QString& name, const QByteArray& contents, int mode)
{
    QFile file(path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents), contents.size());
    file.close();
    // Set explicitly after writing, so the umask has no say in the mode, and a file of mode 0 can
    // still be given contents first.
    QCOMPARE(::chmod(QFile::encodeName(path(name)).constData(), mode_t(mode)), 0);
}

// Text that compresses, several pieces long, so the entry is written piece by piece.
static QByteArray manyPieces()
{
    // The odd 12345 bytes beyond three pieces make the last piece a partial one. The number in
    // each line is computed, not random, so the bytes are the same on every run.
    QByteArray bytes;
    for (int i = 0; bytes.size() < 3 * ZipWriter::PieceSize + 12345; ++i)
        bytes += "line " + QByteArray::number(i * 7919 % 100003) + " of the journal\n";
    return bytes;
}

void tst_ZipWriter::entriesKeepNamesModesAndDates()
{
    QVERIFY(QDir().mkpath(path(QStringLiteral("Café.rtfd"))));
    QCOMPARE(::chmod(QFile::encodeName(path(QStringLiteral("Café.rtfd"))).constData(), 0750), 0);
    const QByteArray big = manyPieces();
    writeFile(QStringLiteral("journal.txt"), big, 0640);
    writeFile(QStringLiteral("run.sh"), "#!/bin/sh\n", 0755);
    // The link's target is the relative text "journal.txt", 11 characters, which is the entry size
    // checked below. The link is stored as a link and not followed.
    QVERIFY(QFile::link(QStringLiteral("journal.txt"), path(QStringLiteral("link"))));
    // Zip dates count seconds in steps of two, so the times used here have even seconds and come
    // back exactly.
    const ProcessResult touched =
        runProcess(QStringLiteral("touch"),
                   {QStringLiteral("-d"), QStringLiteral("2021-03-04 05:06:08"), path(QStringLiteral("run.sh"))});
    QVERIFY2(touched.ok(), touched.report());

    ZipWriter writer;
    QVERIFY(writer.open(path(QStringLiteral("out.zip"))));
    QVERIFY(writer.addPath(path(QStringLiteral("Café.rtfd")), QStringLiteral("Café.rtfd")));
    QVERIFY(writer.addPath(path(QStringLiteral("journal.txt")), QStringLiteral("Café.rtfd/journal.txt")));
    QVERIFY(writer.addPath(path(QStringLiteral("run.sh")), QStringLiteral("Café.rtfd/run.sh")));
    QVERIFY(writer.addPath(path(QStringLiteral("link")), QStringLiteral("Café.rtfd/link")));
    QVERIFY(writer.addData(QStringLiteral("Café.rtfd/TXT.rtf"), "{\\rtf1 hello}",
                           {QDateTime(QDate(2020, 1, 2), QTime(3, 4, 6)), 0100600}));
    // Counts the bytes read from regular files: the journal plus the 10 bytes of "#!/bin/sh\n".
    // The link, the folder and the entry given as data add nothing.
    QCOMPARE(writer.bytesRead(), big.size() + 10);
    QVERIFY(writer.close());
    QVERIFY(!writer.isOpen());

    const ZipListing zip = readZip(path(QStringLiteral("out.zip")));
    QVERIFY2(zip.read, zip.report);
    QVERIFY(zip.badEntry.isNull());
    // Entries appear in the order they were added. The folder was added without a slash and gets
    // one, which marks it as a folder in a zip file.
    QCOMPARE(zip.names(), QStringList({QStringLiteral("Café.rtfd/"), QStringLiteral("Café.rtfd/journal.txt"),
                                       QStringLiteral("Café.rtfd/run.sh"), QStringLiteral("Café.rtfd/link"),
                                       QStringLiteral("Café.rtfd/TXT.rtf")}));
    struct Expected
    {
        const char* name;
        int method;
        int mode;
    };
    // Method 0 is stored and 8 is deflated: folder and link are stored, files are compressed
    // however small. The modes include the file type bits, such as 040000 for a folder and 0120000
    // for a link.
    for (const Expected& expected : {Expected{"Café.rtfd/", 0, 040750}, Expected{"Café.rtfd/journal.txt", 8, 0100640},
                                     Expected{"Café.rtfd/run.sh", 8, 0100755}, Expected{"Café.rtfd/link", 0, 0120777},
                                     Expected{"Café.rtfd/TXT.rtf", 8, 0100600}}) {
        const QJsonObject entry = zip.entry(QString::fromUtf8(expected.name));
        QCOMPARE(entry[u"method"].toInt(), expected.method);
        QCOMPARE(entry[u"mode"].toInt(), expected.mode);
        // System 3 means Unix, which tells readers to take the mode from the entry. Flag 0x800
        // marks the name as UTF-8; without it the "é" could be read in an older character set.
        QCOMPARE(entry[u"system"].toInt(), 3);
        QVERIFY(entry[u"flags"].toInt() & 0x800);
    }
    QCOMPARE(zip.entry(QStringLiteral("Café.rtfd/journal.txt"))[u"size"].toInteger(), big.size());
    QCOMPARE(zip.entry(QStringLiteral("Café.rtfd/link"))[u"size"].toInt(), 11);
    QCOMPARE(zip.entry(QStringLiteral("Café.rtfd/run.sh"))[u"date"].toArray(), QJsonArray({2021, 3, 4, 5, 6, 8}));
    QCOMPARE(zip.entry(QStringLiteral("Café.rtfd/TXT.rtf"))[u"date"].toArray(), QJsonArray({2020, 1, 2, 3, 4, 6}));

    // The bytes come back whole, and the other tools agree.
    const QByteArray digest = pythonOutput(
        QStringLiteral("import hashlib, sys, zipfile\n"
                       "print(hashlib.sha256(zipfile.ZipFile(sys.argv[1]).read('Café.rtfd/journal.txt')).hexdigest())"),
        {}, {path(QStringLiteral("out.zip"))});
    QCOMPARE(digest.trimmed(), QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
    const ProcessResult tested =
        runProcess(QStringLiteral("unzip"), {QStringLiteral("-t"), path(QStringLiteral("out.zip"))});
    QVERIFY2(tested.ok(), tested.report());
    const ProcessResult info = runProcess(QStringLiteral("zipinfo"), {path(QStringLiteral("out.zip"))});
    QVERIFY2(info.ok(), info.report());
    // The folder's mode 0750 as zipinfo spells it, with the accented name intact.
    QVERIFY2(info.out.contains("drwxr-x---") && info.out.contains("Café.rtfd/\n"), info.out);
    QVERIFY2(info.out.contains("lrwxrwxrwx"), info.out);
}

void tst_ZipWriter::unreadableItemsFailTheAddAndAddNothing_data()
{
    QTest::addColumn<QString>("item");
    // Marks rows that depend on file permissions, which root passes by; such a row is skipped when
    // the test runs as root.
    QTest::addColumn<bool>("rootCanRead");
    // A regular file whose first read fails with EIO.
    QTest::newRow("read error") << QStringLiteral("/proc/self/mem") << false;
    // The "@" stands for the test's folder, which doesn't exist yet when the rows are made.
    QTest::newRow("missing") << QStringLiteral("@/missing") << false;
    // Read whole, a pipe would block forever for want of a writer.
    QTest::newRow("pipe") << QStringLiteral("@/pipe") << false;
    QTest::newRow("no permission") << QStringLiteral("@/secret") << true;
}

void tst_ZipWriter::unreadableItemsFailTheAddAndAddNothing()
{
    QFETCH(QString, item);
    QFETCH(bool, rootCanRead);
    if (rootCanRead && ::geteuid() == 0)
        QSKIP("permissions do not stop root from reading");
    item.replace(QStringLiteral("@"), m_dir->path());
    QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe"))).constData(), 0600), 0);
    // Mode 0 denies reading even to the owner, which the "no permission" row needs.
    writeFile(QStringLiteral("secret"), "private", 0);
    writeFile(QStringLiteral("kept"), "kept");

    ZipWriter writer;
    QVERIFY(writer.open(path(QStringLiteral("out.zip"))));
    const auto added = writer.addPath(item, QStringLiteral("item"));
    QVERIFY(!added);
    QVERIFY(!added.error().isNull());
    // The archive stays sound: what was not read is simply not in it.
    QVERIFY(writer.addPath(path(QStringLiteral("kept")), QStringLiteral("kept")));
    // A failed add must not spoil the writer: the next entry goes in and the close succeeds,
    // unlike after a cancel.
    QVERIFY(writer.close());
    const ZipListing zip = readZip(path(QStringLiteral("out.zip")));
    QVERIFY2(zip.read, zip.report);
    QCOMPARE(zip.names(), QStringList{QStringLiteral("kept")});
}

void tst_ZipWriter::cancelStopsTheFileUnderWay()
{
    writeFile(QStringLiteral("journal.txt"), manyPieces());
    // Set before the add starts, and declared before the writer, which is given its address.
    std::atomic<bool> cancel = true;
    ZipWriter writer;
    writer.setCancelFlag(&cancel);
    QVERIFY(writer.open(path(QStringLiteral("out.zip"))));
    const auto added = writer.addPath(path(QStringLiteral("journal.txt")), QStringLiteral("journal.txt"));
    QVERIFY(!added);
    QCOMPARE(added.error(), ZipWriter::cancelledError());
    // Exactly one piece was read although the flag was set from the start, so the flag is looked
    // at after a piece has been read, not before the first.
    QCOMPARE(writer.bytesRead(), ZipWriter::PieceSize);
    // An archive with a cut entry never reports success.
    QVERIFY(!writer.close());
}

void tst_ZipWriter::inMemoryArchivesAndEmptyEntries()
{
    writeFile(QStringLiteral("empty"), {});
    // Bytes already in the target must not end up disturbing the archive written there.
    QByteArray bytes = "stale";
    ZipWriter writer;
    QVERIFY(writer.open(&bytes));
    // A writer holds one archive at a time: the second open is refused and the first goes on
    // undisturbed.
    QVERIFY(!writer.open(path(QStringLiteral("second.zip"))));
    QVERIFY(writer.addPath(path(QStringLiteral("empty")), QStringLiteral("empty")));
    QVERIFY(writer.addData(QStringLiteral("none"), {}));
    QVERIFY(writer.addFolder(QStringLiteral("folder/")));
    QVERIFY(writer.close());
    // Closing again is harmless and still reports success, but adding after the close fails.
    QVERIFY(writer.close());
    QVERIFY(!writer.addData(QStringLiteral("late"), "x"));

    QFile file(path(QStringLiteral("memory.zip")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const ZipListing zip = readZip(file.fileName());
    QVERIFY2(zip.read, zip.report);
    QVERIFY(zip.badEntry.isNull());
    QCOMPARE(zip.names(), QStringList({QStringLiteral("empty"), QStringLiteral("none"), QStringLiteral("folder/")}));
    // No date given: the DOS date fields stay zeroed, which readers show as month 1 of 1980.
    QCOMPARE(zip.entry(QStringLiteral("none"))[u"date"].toArray(), QJsonArray({1980, 1, 0, 0, 0, 0}));

    // No file can be made in a missing folder.
    ZipWriter nowhere;
    // The failure shows at open(), not at the first entry, and leaves the writer closed.
    QVERIFY(!nowhere.open(path(QStringLiteral("missing/out.zip"))));
    QVERIFY(!nowhere.isOpen());
}

void tst_ZipWriter::fileBeyondFourGigabytesGetsZip64Records()
{
    // Sparse: the disk holds only the marker at the end.
    const qint64 size = (qint64(4) << 30) + 4096;
    {
        QFile file(path(QStringLiteral("large.sqlite")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Six bytes short of the full size, and "marker" then fills them: 4294967296 + 4096 =
        // 4294971392 bytes in all. That is past the 32-bit size fields of a plain zip entry.
        QVERIFY(file.resize(size - 6));
        QVERIFY(file.seek(size - 6));
        QCOMPARE(file.write("marker"), 6);
    }
    ZipWriter writer;
    QVERIFY(writer.open(path(QStringLiteral("large.zip"))));
    // Small entries on both sides of the large one show that readers still find their way past it.
    QVERIFY(writer.addData(QStringLiteral("before"), "small"));
    QVERIFY(writer.addPath(path(QStringLiteral("large.sqlite")), QStringLiteral("large.sqlite")));
    QVERIFY(writer.addData(QStringLiteral("after"), "small"));
    QVERIFY(writer.close());

    const ZipListing zip = readZip(path(QStringLiteral("large.zip")));
    QVERIFY2(zip.read, zip.report);
    QVERIFY2(zip.badEntry.isNull(), qPrintable(zip.badEntry.toString()));
    QCOMPARE(zip.names(),
             QStringList({QStringLiteral("before"), QStringLiteral("large.sqlite"), QStringLiteral("after")}));
    // Read as a 64-bit number, since the size doesn't fit an int.
    QCOMPARE(zip.entry(QStringLiteral("large.sqlite"))[u"size"].toInteger(), size);
    const ProcessResult info =
        runProcess(QStringLiteral("zipinfo"), {QStringLiteral("-v"), path(QStringLiteral("large.zip"))});
    QVERIFY2(info.ok(), info.report());
    // The size as zipinfo prints it. On failure just the first 4000 bytes are shown, because the
    // verbose listing is long.
    QVERIFY2(info.out.contains("4294971392 bytes"), info.out.left(4000));
}

VARNOTH_TEST_GUILESS_MAIN(tst_ZipWriter)
#include "tst_ZipWriter.moc"
