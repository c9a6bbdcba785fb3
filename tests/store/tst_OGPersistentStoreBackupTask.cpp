/*
 * Runs backups of the data folder in a throwaway home folder and judges them from outside, by file
 * names, permission bits, zip entries and what remains in the backups folder. The environment has
 * to point at that home before the library services start, because the data and backups paths
 * follow from it. A backup runs either in one call through the store manager or as a task that is
 * executed, watched, and then cancelled or waited for. The test executable is also its own helper:
 * given a special first argument, it makes one backup and exits, so a test can kill a real backup
 * process.
 */
#include "store/OGPersistentStoreBackupTask.h"
#include "store/OGPersistentStoreManager.h"

#include "support/ExternalProcess.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/ZipListing.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Backups of the data folder, read by Python's zipfile and unzip; cancelled,
// killed and refused ones leave nothing that looks like a backup.
class tst_OGPersistentStoreBackupTask : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void backupHoldsTheDataFolderForItsOwnerOnly();
    void cancelLeavesNoArchive();
    void killedBackupLeavesOnlyATemporaryFileTheNextOneRemoves();
    void backupsFolderThatCannotBeMade();

private:
    QString dataFolder() const { return OGPersistentStoreManager::sharedManager().applicationDataFolder(); }
    // Worked out from the temporary home instead of asked of the manager, whose own
    // backupsFolder() is under test and returns an empty string when the folder cannot be made.
    QString backupsFolder() const { return QDir(m_home->path()).filePath(QStringLiteral("Varnoth Backups")); }
    // Hidden entries have to be listed, since an unfinished archive has a name that starts with a
    // dot. Sorting by name lets callers compare whole lists.
    QStringList backupsFolderContents() const
    {
        return QDir(backupsFolder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    // A sparse file: the backup reads and compresses all of it, the disk holds none.
    static void makeLargeFile(const QString& path, qint64 size);

    // Declared before m_library, so that on destruction the services go first and the folder after
    // them.
    std::unique_ptr<QTemporaryDir> m_home;
    std::optional<LibraryServices> m_library;
};

void tst_OGPersistentStoreBackupTask::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    qputenv("HOME", QFile::encodeName(m_home->path()));
    // This folder is not created, so the data folder ends up directly in the home folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath(QStringLiteral("data"))));
    m_library.emplace();
}

void tst_OGPersistentStoreBackupTask::cleanup()
{
    m_library.reset();
}

void tst_OGPersistentStoreBackupTask::makeLargeFile(const QString& path, qint64 size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size));
}

void tst_OGPersistentStoreBackupTask::backupHoldsTheDataFolderForItsOwnerOnly()
{
    // A real library, and what else a data folder holds.
    auto& manager = OGPersistentStoreManager::sharedManager();
    QVERIFY(manager.persistentStoreCoordinator());
    const QString data = dataFolder();
    QCOMPARE(QFileInfo(data).fileName(), QStringLiteral("Varnoth"));
    QVERIFY(QDir(data).mkpath(QStringLiteral("Keychains/empty")));
    QFile secret(QDir(data).filePath(QStringLiteral("Keychains/keychain.plist")));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    // 3145745 bytes: the odd 17 leave a short last read for power-of-two buffers from 32 bytes up
    // to 1 MiB. The size is compared again in the zip.
    secret.write(QByteArray(3 * (1 << 20) + 17, 's'));
    secret.close();
    QCOMPARE(::chmod(QFile::encodeName(secret.fileName()).constData(), 0600), 0);
    // The target is relative to the link's own folder. The expected modes come from lstat, so the
    // archive must hold the link itself and not a copy of the file.
    QVERIFY(QFile::link(QStringLiteral("Keychains/keychain.plist"), QDir(data).filePath(QStringLiteral("link"))));
    QFile hidden(QDir(data).filePath(QStringLiteral(".hidden")));
    QVERIFY(hidden.open(QIODevice::WriteOnly));
    hidden.close();
    // Opening a pipe for reading blocks until a writer comes, so a backup that treated it as a
    // file would hang here.
    QCOMPARE(::mkfifo(QFile::encodeName(QDir(data).filePath(QStringLiteral("pipe"))).constData(), 0600), 0);

    const auto first = manager.backupUserData();
    QVERIFY2(first, qPrintable(first ? QString() : first.error().debugDescription()));
    const QString today = OGPersistentStoreBackupTask::archiveName(QDate::currentDate());
    QCOMPARE(*first, QDir(backupsFolder()).filePath(today));
    const auto second = manager.backupUserData();
    QVERIFY(second);
    QCOMPARE(QFileInfo(*second).fileName(), QString(today).replace(QStringLiteral(".zip"), QStringLiteral("-1.zip")));
    // The suffixed name comes first because '-' sorts before '.'. The exact list also shows that
    // neither backup left a temporary file behind.
    QCOMPARE(backupsFolderContents(), QStringList({QFileInfo(*second).fileName(), today}));

    struct stat status
    {
    };
    QCOMPARE(::stat(QFile::encodeName(backupsFolder()).constData(), &status), 0);
    // The mask drops the file type bits. The folder needs the owner's execute bit to be entered,
    // hence 0700 here and 0600 for the archives.
    QCOMPARE(status.st_mode & 07777, mode_t(0700));
    for (const QString& archive : {*first, *second}) {
        QCOMPARE(::stat(QFile::encodeName(archive).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0600));
    }

    // Every item of the data folder, with its mode; the pipe has nothing to keep.
    QMap<QString, int> expected{{QStringLiteral("Varnoth/"), 0}};
    QDirIterator items(data, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (items.hasNext()) {
        const QString path = items.next();
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &status), 0);
        if (S_ISFIFO(status.st_mode))
            continue;
        // Folder entries end in a slash, so the empty folder is expected as
        // "Varnoth/Keychains/empty/". The whole st_mode is kept, type bits included, so a link
        // stored as a plain file would not match.
        expected[QStringLiteral("Varnoth/") + QDir(data).relativeFilePath(path)
                 + (S_ISDIR(status.st_mode) ? "/" : "")] = int(status.st_mode);
    }
    QVERIFY(expected.contains(QStringLiteral("Varnoth/Database.varnothstorage/Contents/Database/Database.sqlite")));
    QVERIFY(expected.contains(QStringLiteral("Varnoth/.hidden")));
    ::stat(QFile::encodeName(data).constData(), &status);
    // The iterator does not return the folder it starts from, so the placeholder 0 is replaced
    // here.
    expected[QStringLiteral("Varnoth/")] = int(status.st_mode);

    const ZipListing zip = readZip(*first);
    QVERIFY2(zip.read, zip.report);
    QVERIFY(zip.badEntry.isNull());
    QCOMPARE(zip.names().first(), QStringLiteral("Varnoth/"));
    // Apart from the root, entry order is free; sorting matches the ascending key order of QMap.
    QStringList names = zip.names();
    names.sort();
    QCOMPARE(names, QStringList(expected.keys()));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(zip.entry(it.key())[u"mode"].toInt(), it.value());
    QCOMPARE(zip.entry(QStringLiteral("Varnoth/Keychains/keychain.plist"))[u"size"].toInt(), 3 * (1 << 20) + 17);

    const ProcessResult tested = runProcess(QStringLiteral("unzip"), {QStringLiteral("-t"), *first});
    QVERIFY2(tested.ok(), tested.report());
    QVERIFY(tested.out.contains("No errors detected"));
}

void tst_OGPersistentStoreBackupTask::cancelLeavesNoArchive()
{
    const QString data = dataFolder();
    makeLargeFile(QDir(data).filePath(QStringLiteral("large")), qint64(1) << 30);
    auto task = OGPersistentStoreBackupTask::backupTask();
    QVERIFY(task);
    QCOMPARE(task->taskStatus(), OGPersistentStoreBackupTask::NotEndedStatus);
    task->execute();
    QVERIFY(task->isRunning());
    // As a progress panel's loop does: look in now and then, cancel once
    // the archive is under way.
    for (int i = 0; i < 100000 && task->isRunning() && task->bytesRead() < (64 << 20); ++i)
        QThread::usleep(500);
    // Still running means the loop ended on the 64 MiB mark, a sixteenth of the 1 GiB file, and
    // not because the backup finished. The single entry checked next is the unfinished archive,
    // without which the empty list at the end would prove nothing.
    QVERIFY(task->isRunning());
    QCOMPARE(backupsFolderContents().size(), 1);
    task->cancel();
    // There is no wait in between: the task must have stopped and removed its file by the time
    // cancel() returns.
    QVERIFY(!task->isRunning());
    QCOMPARE(task->taskStatus(), OGPersistentStoreBackupTask::CancelledStatus);
    QVERIFY(!task->error().isNull());
    QCOMPARE(backupsFolderContents(), QStringList());
}

void tst_OGPersistentStoreBackupTask::killedBackupLeavesOnlyATemporaryFileTheNextOneRemoves()
{
    const QString data = dataFolder();
    makeLargeFile(QDir(data).filePath(QStringLiteral("large")), qint64(1) << 30);
    QVERIFY(!OGPersistentStoreManager::sharedManager().backupsFolder().isEmpty());

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--back-up"), data, backupsFolder()});
    QVERIFY(child.waitForStarted());
    // Killed once a good part of the archive is on disk.
    QString temporary;
    // Gives up after 20000 rounds of at least half a millisecond, so 10 seconds or more.
    for (int i = 0; i < 20000 && temporary.isEmpty(); ++i) {
        for (const QString& name : backupsFolderContents())
            if (QFileInfo(QDir(backupsFolder()).filePath(name)).size() > 100000)
                temporary = name;
        QThread::usleep(500);
    }
    QVERIFY2(!temporary.isEmpty(), "the backup wrote nothing");
    // Had the child finished already, the kill would prove nothing about an interrupted backup.
    QVERIFY(child.state() == QProcess::Running);
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());
    QVERIFY(temporary.startsWith(u'.'));
    QCOMPARE(backupsFolderContents(), QStringList{temporary});

    // A backup under way elsewhere holds its lock and keeps its file.
    const QString busy = QDir(backupsFolder()).filePath(QStringLiteral(".Varnoth backup in progress busy01.partial"));
    // A flock lock belongs to the open file description, so it also stands against a second open
    // of the file in this same process. It lasts until the descriptor is closed, after the check;
    // the killed child's lock ended with its process.
    const int held = ::open(QFile::encodeName(busy).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX), 0);

    QFile::remove(QDir(data).filePath(QStringLiteral("large")));
    const auto next = OGPersistentStoreManager::sharedManager().backupUserData();
    QVERIFY(next);
    QCOMPARE(backupsFolderContents(), QStringList({QFileInfo(busy).fileName(), QFileInfo(*next).fileName()}));
    ::close(held);
}

void tst_OGPersistentStoreBackupTask::backupsFolderThatCannotBeMade()
{
    QVERIFY(QDir().mkpath(dataFolder()));
    QFile blocker(backupsFolder());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto& manager = OGPersistentStoreManager::sharedManager();
    QCOMPARE(manager.backupsFolder(), QString());
    QVERIFY(!OGPersistentStoreBackupTask::backupTask());
    const auto result = manager.backupUserData();
    QVERIFY(!result);
    QVERIFY(!result.error().localizedDescription().isEmpty());

    // A backup into a folder that is gone by the time it starts fails and says why.
    OGPersistentStoreBackupTask task(dataFolder(), QDir(m_home->path()).filePath(QStringLiteral("gone")));
    task.execute();
    // execute() can return while the work is still running, so status and error are read after
    // this wait.
    task.waitUntilExit();
    QCOMPARE(task.taskStatus(), OGPersistentStoreBackupTask::FailedStatus);
    QCOMPARE(task.error().domain(), Error::POSIXDomain);
}

// Run as "--back-up <data folder> <backups folder>", the program backs up and
// exits: the test above kills it on the way.
static int tst_OGPersistentStoreBackupTaskMain(int argc, char** argv)
{
    // Four arguments are the program name, the switch and the two folders. This branch comes
    // before any QCoreApplication exists, so the task has to work without one. The task's status
    // becomes the exit code.
    if (argc == 4 && QByteArray(argv[1]) == "--back-up") {
        OGPersistentStoreBackupTask task(QFile::decodeName(argv[2]), QFile::decodeName(argv[3]));
        task.execute();
        task.waitUntilExit();
        return task.taskStatus();
    }
    QCoreApplication application(argc, argv);
    tst_OGPersistentStoreBackupTask test;
    return QTest::qExec(&test, argc, argv);
}
VARNOTH_TEST_PROGRAM(tst_OGPersistentStoreBackupTaskMain)

#include "tst_OGPersistentStoreBackupTask.moc"
