// The sentinel against a real shared folder in a temporary directory: its
// name made once per account, written in the folder (never half), seen
// complete once and only once, deleted with the folder (also while nothing
// ran), moved away when the identity file goes, restored, and a folder that
// cannot be written left alone. The flags are read back from the
// preferences file with plistlib.
#include "cloudsync/ZUZESentinelLog.h"
#include "cloudsync/ZUZESentinelMonitor.h"

#include "platform/core/ManualClock.h"
#include "platform/core/UserDefaults.h"
#include "platform/ubiquity/FileCoordinator.h"
#include "platform/ubiquity/UbiquityContainer.h"
#include "support/DebugRuntimeServices.h"
#include "support/LogCapture.h"
#include "support/StoredPreferences.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString LogSwitch = QStringLiteral("OGLogZUZESentinelOperations");

// init() removes these before and after each case. ContainerFolderKey is among them because
// SharedFolder stores a temporary path there that is gone once the case ends. A key that the
// monitor newly stores belongs here too, or its value leaks into the next case.
const QStringList SentinelKeys = {ZUZESentinelMonitor::LocalUUIDKey, ZUZESentinelMonitor::SentinelFileWrittenKey,
                                  ZUZESentinelMonitor::RecoverFromSentinelDeletionKey,
                                  UbiquityContainer::ContainerFolderKey};

// Synchronizes the shared defaults before reading, so that a value just set in memory is in the
// file when the tests look for it. It covers the standard defaults alone; a separately made
// UserDefaults, such as the second account's, has to be asked directly.
QJsonObject preferencesFile()
{
    UserDefaults::standardUserDefaults().synchronize();
    return storedPreferences();
}

// True only when the file opened and the whole of data was accepted. The QFile is closed as the
// function returns, which flushes its buffer, so a rescan right after the call sees the full
// contents.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QStringList entriesOf(const QString& folder)
{
    // Hidden and system entries are listed too, so a temporary file with a leading dot would show
    // up in the comparison. Sorting by name gives a fixed order, and the expected lists put the
    // identity file before the sentinel.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList messages(const LogCapture& log, const QString& category)
{
    QStringList lines;
    // The category is compared again for equality because "varnoth.cloudsync" is also the
    // beginning of "varnoth.cloudsync.sentinel". The tests need the two apart: the document's
    // lines come under the first, the switched progress lines under the second.
    for (const LoggedLine& line : log.lines(category))
        if (line.category == category)
            lines << line.message;
    return lines;
}

// A shared folder with an identity, watched by a container on a manual clock.
struct SharedFolder
{
    // Members are destroyed in reverse order of declaration: first the container, then the clock,
    // and last the temporary directory with everything in it. Keep root first, so that the folder
    // outlives the container watching it.
    QTemporaryDir root;
    QString path;
    // A fixed start in UTC makes the written text predictable: writtenThenUploadCompleteRunsOnce
    // expects exactly 06:30:05 +0000. Time moves when a test calls advance(), so no case waits for
    // real seconds.
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(QDateTime(QDate(2026, 12, 15), QTime(6, 30, 5), Qt::UTC));
    std::unique_ptr<UbiquityContainer> container;

    explicit SharedFolder(UserDefaults& defaults = UserDefaults::standardUserDefaults())
    {
        // The order matters. The folder and its identity file exist and the path is stored under
        // ContainerFolderKey before the container is made from those defaults, and the rescan then
        // has a complete folder to find.
        path = root.filePath(QStringLiteral("Shared"));
        QDir().mkpath(path);
        writeFile(identityPath(), "account-a\n");
        defaults.setString(UbiquityContainer::ContainerFolderKey, path);
        container = std::make_unique<UbiquityContainer>(defaults, clock);
        container->rescan();
    }
    QString identityPath() const { return path + QLatin1Char('/') + UbiquityContainer::IdentityFileName; }
};

} // namespace

class tst_ZUZESentinelMonitor : public QObject
{
    Q_OBJECT

    // The debug switches as a launch reads them, for each case.
    std::optional<DebugRuntimeServices> m_debugRuntime;

private slots:
    void init()
    {
        // The variable has to be unset before the services are made, because they read the
        // switches when constructed. The other order would carry the switch of the previous case
        // into this one.
        qunsetenv(qPrintable(LogSwitch));
        m_debugRuntime.emplace();
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        for (const QString& key : SentinelKeys)
            defaults.removeObject(key);
        // Writes the removal out to the file. A case that reads the file, or opens a second
        // UserDefaults on it, would otherwise meet the keys of the case before.
        defaults.synchronize();
    }
    // Runs the same reset after the case, also when a failed QVERIFY left it early, so a log
    // switch set with qputenv does not outlast the case that set it.
    void cleanup() { init(); }

    void nameIsMadeOncePerAccount()
    {
        SharedFolder folder;
        QString name;
        {
            // The inner scope ends the first monitor before the second is made, so the second
            // cannot get the name from a living object.
            ZUZESentinelMonitor first(*folder.container, UserDefaults::standardUserDefaults(), folder.clock);
            name = first.sentinelFileURL().fileName();
            // 36 characters are the 32 hexadecimal digits and 4 hyphens of a UUID in its usual
            // form. The pattern checks the length and the characters, not where the hyphens stand.
            QVERIFY(QRegularExpression(QStringLiteral("^sentinel-[0-9A-Fa-f-]{36}$")).match(name).hasMatch());
            QCOMPARE(first.sentinelFilePath(), folder.path + QLatin1Char('/') + name);
            QCOMPARE(first.iCloudBaseURL(), QUrl::fromLocalFile(folder.path));
            // Making a monitor settles the name but creates no file; there is a document once the
            // file has been written or found.
            QVERIFY(!first.sentinelDocument());
        }
        // The stored value is the whole file name with its prefix, not the bare UUID, so it can be
        // compared directly with the last part of the URL.
        QCOMPARE(preferencesFile().value(ZUZESentinelMonitor::LocalUUIDKey).toString(), name);

        // A second launch on this account (the preferences read again from
        // the file): the same name.
        UserDefaults secondLaunch(UserDefaults::ApplicationDomain);
        ZUZESentinelMonitor second(*folder.container, secondLaunch, folder.clock);
        QCOMPARE(second.sentinelFileURL().fileName(), name);

        // Another account on the computer (its own HOME): its own name, and
        // ours is left as it was.
        QTemporaryDir otherHome;
        // These defaults live under another home directory and hold no name yet, so a fresh one is
        // made. Both accounts use the same container and folder, which is why the names must
        // differ: with equal names they would share one sentinel.
        UserDefaults other(UserDefaults::ApplicationDomain, otherHome.path());
        ZUZESentinelMonitor theirs(*folder.container, other, folder.clock);
        QVERIFY(theirs.sentinelFileURL().fileName().startsWith(ZUZESentinelMonitor::SentinelNamePrefix));
        QVERIFY(theirs.sentinelFileURL().fileName() != name);
        QCOMPARE(other.stringForKey(ZUZESentinelMonitor::LocalUUIDKey), theirs.sentinelFileURL().fileName());
        QCOMPARE(preferencesFile().value(ZUZESentinelMonitor::LocalUUIDKey).toString(), name);
    }

    // A stored name is outside input: one that is not ours never becomes a
    // path, it is replaced by a fresh name.
    void damagedStoredNameIsReplaced_data()
    {
        // The column is a QVariant so that a row can store something that is not a string at all,
        // as the last one does.
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("parent folder") << QVariant(QStringLiteral("../../.bashrc"));
        QTest::newRow("identity file") << QVariant(UbiquityContainer::IdentityFileName);
        // This one begins with the right prefix, so a check of the prefix alone would let it
        // through and the path would climb out of the folder. "short uuid" likewise has the
        // prefix, but 4 characters after it where 36 are needed.
        QTest::newRow("subfolder") << QVariant(QStringLiteral("sentinel-1/../../x"));
        QTest::newRow("short uuid") << QVariant(QStringLiteral("sentinel-1234"));
        QTest::newRow("empty") << QVariant(QString());
        QTest::newRow("number") << QVariant(42);
    }
    void damagedStoredNameIsReplaced()
    {
        QFETCH(QVariant, stored);
        SharedFolder folder;
        // Stored before the monitor is made, because the monitor takes up its name from the
        // defaults.
        UserDefaults::standardUserDefaults().setObject(ZUZESentinelMonitor::LocalUUIDKey, stored);
        ZUZESentinelMonitor monitor(*folder.container, UserDefaults::standardUserDefaults(), folder.clock);
        const QString name = monitor.sentinelFileURL().fileName();
        QVERIFY(QRegularExpression(QStringLiteral("^sentinel-[0-9A-Fa-f-]{36}$")).match(name).hasMatch());
        // The file's parent must be the shared folder itself. A name such as "../../.bashrc"
        // appended to the folder would give a different parent here.
        QCOMPARE(QFileInfo(monitor.sentinelFilePath()).absolutePath(), folder.path);
        // The replacement is also stored, so the damaged value is gone and the next launch finds a
        // valid name.
        QCOMPARE(preferencesFile().value(ZUZESentinelMonitor::LocalUUIDKey).toString(), name);
    }

    void writtenThenUploadCompleteRunsOnce()
    {
        SharedFolder folder;
        ZUZESentinelMonitor monitor(*folder.container, UserDefaults::standardUserDefaults(), folder.clock);
        QVERIFY(!monitor.sentinelDocument());

        // The block runs on another thread, so what it touches is atomic. onMainThread starts as
        // true so that the later check for false can pass only if the block really ran and set it.
        std::atomic<int> runs = 0;
        std::atomic<bool> onMainThread = true;
        QThread* mainThread = QThread::currentThread();
        monitor.setStartupSentinelUploadCompleteBlock([&] {
            onMainThread = QThread::currentThread() == mainThread;
            ++runs;
        });

        // An optional tells a callback that was not called (no value) from one that reported
        // failure (false). It is read right after the call with no event loop turn between, so the
        // callback has to run before writeUbiquitousUUIDFile returns.
        std::optional<bool> written;
        monitor.writeUbiquitousUUIDFile([&](bool ok) { written = ok; });
        QCOMPARE(written, std::optional<bool>(true));

        // Only the identity file and the sentinel: no temporary left beside it.
        const QString name = monitor.sentinelFileURL().fileName();
        QCOMPARE(entriesOf(folder.path), QStringList({UbiquityContainer::IdentityFileName, name}));
        QFile file(monitor.sentinelFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray contents = file.readAll();
        // The time is the manual clock's start, which nothing has advanced yet. A change to the
        // date in SharedFolder has to be made here too.
        QCOMPARE(contents, QByteArray("Written 2026-12-15 06:30:05 +0000, for great justice"));
        QVERIFY(monitor.sentinelDocument());
        QCOMPARE(monitor.sentinelDocument()->filePath(), monitor.sentinelFilePath());
        QCOMPARE(monitor.sentinelDocument()->dataOfType(QStringLiteral("public.text")), contents);
        // The document accepts bytes that do not have the written form, so the text in the
        // sentinel is not a format that reading depends on.
        QVERIFY(monitor.sentinelDocument()->readFromData(QByteArray("anything")));
        QCOMPARE(preferencesFile().value(ZUZESentinelMonitor::SentinelFileWrittenKey).toBool(), true);
        // The recovery key is absent after a normal write, not stored as false. It is stored as
        // false after clearRecoverFromSentinelDeletion, as deletedWhileRunningThenRestored shows.
        QVERIFY(!preferencesFile().contains(ZUZESentinelMonitor::RecoverFromSentinelDeletionKey));

        // Checked each second, not before.
        monitor.start();
        monitor.start(); // a second start adds no second timer
        QVERIFY(monitor.isWaitingForUpload());
        // Stops one millisecond short of the interval, where the block must not have run; the
        // single millisecond added next reaches the interval and triggers the check. This pins the
        // first check to exactly one interval after start().
        folder.clock->advance(ZUZESentinelMonitor::UploadCheckIntervalMs - 1);
        // Waiting before the count is read matters here too: a block started too early would still
        // be on its thread, and runs could read 0 by luck.
        monitor.waitForUploadCompleteBlock();
        QCOMPARE(runs.load(), 0);
        folder.clock->advance(1);
        monitor.waitForUploadCompleteBlock();
        QCOMPARE(runs.load(), 1);
        QVERIFY(!onMainThread);
        QVERIFY(!monitor.isWaitingForUpload());
        // The block is given up once it has run, which is why starting the monitor again below
        // cannot run it a second time.
        QVERIFY(!monitor.hasStartupSentinelUploadCompleteBlock());

        // The block runs at most once, even when started again.
        monitor.start();
        folder.clock->advance(5 * ZUZESentinelMonitor::UploadCheckIntervalMs);
        monitor.waitForUploadCompleteBlock();
        QCOMPARE(runs.load(), 1);
    }

    // A sentinel another writer still holds is not complete: the monitor
    // keeps looking, and says why when the sentinel log is on.
    void sentinelHeldByWriterIsNotUploaded()
    {
        qputenv(qPrintable(LogSwitch), "1");
        // The object made in init() read the switch while it was unset, so another is made after
        // qputenv. The next line confirms that the shared runtime reports the new value.
        DebugRuntimeServices runtime;
        QVERIFY(OGDebugRuntime::sharedRuntime().logZUZESentinelOperations());
        SharedFolder folder;
        ZUZESentinelMonitor monitor(*folder.container, UserDefaults::standardUserDefaults(), folder.clock);
        // Written directly at the monitor's path and not through the monitor, so the file stands
        // for one that another program is producing.
        QVERIFY(writeFile(monitor.sentinelFilePath(), "Written by a tool still at it"));
        // An flock lock belongs to the open file description, not to the process. A lock taken
        // through this descriptor therefore also conflicts with one attempted through a separate
        // open in this same process, and no second process is needed. Read-only access is enough
        // for an exclusive flock.
        const int fd = ::open(QFile::encodeName(monitor.sentinelFilePath()).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX), 0);

        std::atomic<int> runs = 0;
        monitor.setStartupSentinelUploadCompleteBlock([&] { ++runs; });
        LogCapture log;
        monitor.start();
        folder.clock->advance(ZUZESentinelMonitor::UploadCheckIntervalMs);
        monitor.waitForUploadCompleteBlock();
        QCOMPARE(runs.load(), 0);
        QVERIFY(monitor.isWaitingForUpload());
        const QStringList lines = messages(log, QStringLiteral("varnoth.cloudsync.sentinel"));
        // While the lock is held the file counts as uploading and not as uploaded. The six value
        // lines follow the two headings in this order.
        const QStringList expected = {
            QStringLiteral("Our sentinel file has not yet been uploaded."),
            QStringLiteral("Sentinel hasn't been uploaded yet, here's some more resource values:"),
            QStringLiteral("\t NSURLIsUbiquitousItemKey: YES"),
            QStringLiteral("\t NSURLUbiquitousItemHasUnresolvedConflictsKey: NO"),
            QStringLiteral("\t NSURLUbiquitousItemIsDownloadedKey: NO"),
            QStringLiteral("\t NSURLUbiquitousItemIsDownloadingKey: NO"),
            QStringLiteral("\t NSURLUbiquitousItemIsUploadedKey: NO"),
            QStringLiteral("\t NSURLUbiquitousItemIsUploadingKey: YES"),
        };
        // Only the last eight lines are compared, so other progress lines may come before them
        // without upsetting the test.
        QCOMPARE(lines.mid(lines.size() - expected.size()), expected);

        ::close(fd);
        // Closing the descriptor released the lock. The monitor is still waiting, so the next
        // interval alone is enough for it to find the file complete; start() is not called again.
        folder.clock->advance(ZUZESentinelMonitor::UploadCheckIntervalMs);
        monitor.waitForUploadCompleteBlock();
        QCOMPARE(runs.load(), 1);
        QVERIFY(messages(log, QStringLiteral("varnoth.cloudsync.sentinel"))
                    .contains(QStringLiteral("Our sentinel file has been uploaded to iCloud.")));
    }

    // Deleted with the folder while running; then the folder restored from
    // a copy (a found sentinel, written earlier, counts as uploaded).
    void deletedWhileRunningThenRestored()
    {
        SharedFolder folder;
        QTemporaryDir copy;
        QString sentinel;
        {
            ZUZESentinelMonitor monitor(*folder.container, UserDefaults::standardUserDefaults(), folder.clock);
            bool written = false;
            monitor.writeUbiquitousUUIDFile([&](bool ok) { written = ok; });
            QVERIFY(written);
            sentinel = monitor.sentinelFileURL().fileName();
            // Both files are copied while they still exist, to be put back after the folder is
            // removed. The name was kept outside the scope because the monitor is gone by then.
            QVERIFY(QFile::copy(monitor.sentinelFilePath(), copy.filePath(sentinel)));
            QVERIFY(QFile::copy(folder.identityPath(), copy.filePath(UbiquityContainer::IdentityFileName)));

            QSignalSpy deleted(&monitor, &ZUZESentinelMonitor::sentinelDeleted);
            QSignalSpy moved(&monitor, &ZUZESentinelMonitor::sentinelMoved);
            LogCapture log;
            // The sentinel and the identity file go together here, which counts as a deletion:
            // sentinelDeleted is sent and sentinelMoved is not. In identityRemovedMovesTheSentinel
            // only the identity file goes, and the result is the reverse.
            QVERIFY(QDir(folder.path).removeRecursively());
            folder.container->rescan();
            // The document's own line is always written, the switch off.
            QVERIFY(messages(log, QStringLiteral("varnoth.cloudsync"))
                        .contains(QStringLiteral("Our uuid file has been deleted")));
            QVERIFY(messages(log, QStringLiteral("varnoth.cloudsync.sentinel")).isEmpty());
            QCOMPARE(deleted.count(), 0); // told at a later turn
            runEventLoopTurns();
            QCOMPARE(deleted.count(), 1);
            QCOMPARE(moved.count(), 0);
            QCOMPARE(preferencesFile().value(ZUZESentinelMonitor::RecoverFromSentinelDeletionKey).toBool(), true);
            QVERIFY(monitor.recoverFromSentinelDeletion());
        }

        // Restored as a sync tool restores it.
        QVERIFY(QDir().mkpath(folder.path));
        // The rescan comes after both files are back, so the container does not see a folder with
        // one and not the other.
        for (const QString& name : {sentinel, UbiquityContainer::IdentityFileName})
            QVERIFY(QFile::copy(copy.filePath(name), folder.path + QLatin1Char('/') + name));
        folder.container->rescan();
        ZUZESentinelMonitor restored(*folder.container, UserDefaults::standardUserDefaults(), folder.clock);
        // This monitor wrote nothing itself: it found the file under the name kept in the
        // preferences. Finding it also means that foundSentinelMissing stays false, though the
        // recovery flag from the deletion is still stored.
        QVERIFY(restored.sentinelDocument());
        QVERIFY(!restored.foundSentinelMissing());
        std::atomic<int> runs = 0;
        restored.setStartupSentinelUploadCompleteBlock([&] { ++runs; });
        restored.start();
        folder.clock->advance(ZUZESentinelMonitor::UploadCheckIntervalMs);
        restored.waitForUploadCompleteBlock();
        QCOMPARE(runs.load(), 1);
        // The flag stays until the recovering connection succeeded.
        QCOMPARE(preferencesFile().value(ZUZESentinelMonitor::RecoverFromSentinelDeletionKey).toBool(), true);
        restored.clearRecoverFromSentinelDeletion();
        QCOMPARE(preferencesFile().value(ZUZESentinelMonitor::RecoverFromSentinelDeletionKey).toBool(), false);
    }

    void deletedWhileNotRunning()
    {
        SharedFolder folder;
        QString path;
        {
            ZUZESentinelMonitor monitor(*folder.container, UserDefaults::standardUserDefaults(), folder.clock);
            // An empty callback is accepted. The write matters for the flag it leaves:
            // SentinelFileWrittenKey is what lets the next monitor tell a deleted sentinel from
            // one that was not written yet.
            monitor.writeUbiquitousUUIDFile({});
            path = monitor.sentinelFilePath();
        }
        // Removed after the monitor has gone, so no signal can report it. The flag is still absent
        // after the rescan, and it is the constructor of the next monitor that notices the missing
        // file and stores it.
        QVERIFY(QFile::remove(path));
        folder.container->rescan();
        QVERIFY(!preferencesFile().contains(ZUZESentinelMonitor::RecoverFromSentinelDeletionKey));

        ZUZESentinelMonitor next(*folder.container, UserDefaults::standardUserDefaults(), folder.clock);
        QVERIFY(!next.sentinelDocument());
        QVERIFY(next.foundSentinelMissing());
        QCOMPARE(preferencesFile().value(ZUZESentinelMonitor::RecoverFromSentinelDeletionKey).toBool(), true);
    }

    // A fresh installation finds no sentinel either, but never wrote one:
    // nothing to recover.
    void neverWrittenIsNoDeletion()
    {
        SharedFolder folder;
        ZUZESentinelMonitor monitor(*folder.container, UserDefaults::standardUserDefaults(), folder.clock);
        QVERIFY(!monitor.sentinelDocument());
        QVERIFY(!monitor.foundSentinelMissing());
        // Neither key may be stored. A written flag set too early would make the next launch take
        // the missing file for a deletion.
        const QJsonObject stored = preferencesFile();
        QVERIFY(!stored.contains(ZUZESentinelMonitor::RecoverFromSentinelDeletionKey));
        QVERIFY(!stored.contains(ZUZESentinelMonitor::SentinelFileWrittenKey));
    }

    // The identity file gone while the sentinel stays: the user signed out.
    // The sentinel moved away; nothing is marked for recovery, and a monitor
    // made now has nowhere to write.
    void identityRemovedMovesTheSentinel()
    {
        SharedFolder folder;
        ZUZESentinelMonitor monitor(*folder.container, UserDefaults::standardUserDefaults(), folder.clock);
        monitor.writeUbiquitousUUIDFile({});
        QSignalSpy moved(&monitor, &ZUZESentinelMonitor::sentinelMoved);
        QSignalSpy deleted(&monitor, &ZUZESentinelMonitor::sentinelDeleted);
        LogCapture log;
        QVERIFY(QFile::remove(folder.identityPath()));
        folder.container->rescan();
        runEventLoopTurns();
        QCOMPARE(moved.count(), 1);
        // The new place is reported as an empty string, since there is no destination to name. For
        // the same reason the expected log line below ends right after "moved to ", with its
        // trailing space.
        QCOMPARE(moved.first().first().toString(), QString());
        QCOMPARE(deleted.count(), 0);
        QVERIFY(
            messages(log, QStringLiteral("varnoth.cloudsync")).contains(QStringLiteral("Our uuid file has moved to ")));
        QVERIFY(!preferencesFile().contains(ZUZESentinelMonitor::RecoverFromSentinelDeletionKey));

        ZUZESentinelMonitor signedOut(*folder.container, UserDefaults::standardUserDefaults(), folder.clock);
        QVERIFY(signedOut.iCloudBaseURL().isEmpty());
        QVERIFY(signedOut.sentinelFileURL().isEmpty());
        std::optional<bool> written;
        // Without a folder the write reports false through the callback, so a caller waiting for
        // the result still gets one.
        signedOut.writeUbiquitousUUIDFile([&](bool ok) { written = ok; });
        QCOMPARE(written, std::optional<bool>(false));
    }

    // A folder the user made read-only: no sentinel, nothing written in it,
    // and the failure logged.
    void readOnlyFolderIsLeftAlone()
    {
        qputenv(qPrintable(LogSwitch), "1");
        DebugRuntimeServices runtime;
        SharedFolder folder;
        // Read and execute let the folder be listed and entered, but no entry can be created in
        // it. The case needs an ordinary user, since root may write there regardless of these
        // bits.
        QVERIFY(QFile::setPermissions(folder.path, QFile::ReadOwner | QFile::ExeOwner));
        // Declared after folder, so it runs before the temporary directory is destroyed, which
        // needs write permission to remove what is inside. It also runs when a QVERIFY leaves the
        // function early.
        const auto restore = qScopeGuard(
            [&] { QFile::setPermissions(folder.path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
        ZUZESentinelMonitor monitor(*folder.container, UserDefaults::standardUserDefaults(), folder.clock);
        LogCapture log;
        std::optional<bool> written;
        monitor.writeUbiquitousUUIDFile([&](bool ok) { written = ok; });
        QCOMPARE(written, std::optional<bool>(false));
        QVERIFY(!monitor.sentinelDocument());
        QCOMPARE(entriesOf(folder.path), QStringList({UbiquityContainer::IdentityFileName}));
        QVERIFY(!preferencesFile().contains(ZUZESentinelMonitor::SentinelFileWrittenKey));
        bool logged = false;
        // Only the beginning of the line is compared, because the error text that follows it
        // depends on the system.
        for (const QString& line : messages(log, QStringLiteral("varnoth.cloudsync.sentinel")))
            logged |= line.startsWith(QStringLiteral("Encountered error while moving uuid file to iCloud container: "));
        QVERIFY(logged);

        // Waiting for a sentinel that is not there never connects.
        std::atomic<int> runs = 0;
        monitor.setStartupSentinelUploadCompleteBlock([&] { ++runs; });
        monitor.start();
        // Ten intervals pass in one step. The missing file neither runs the block nor ends the
        // waiting, as the last check shows.
        folder.clock->advance(10 * ZUZESentinelMonitor::UploadCheckIntervalMs);
        monitor.waitForUploadCompleteBlock();
        QCOMPARE(runs.load(), 0);
        QVERIFY(monitor.isWaitingForUpload());
    }

    // The progress lines follow the switch; the document's lines do not.
    void sentinelLogFollowsTheSwitch_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("on");
        QTest::newRow("on") << QByteArray("1") << true;
        QTest::newRow("YES") << QByteArray("YES") << true;
        QTest::newRow("off") << QByteArray("0") << false;
        // A null QByteArray marks the row in which the variable is not set at all, while "0" sets
        // it and turns the log off. The test tells them apart with isNull().
        QTest::newRow("unset") << QByteArray() << false;
    }
    void sentinelLogFollowsTheSwitch()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, on);
        if (!value.isNull())
            qputenv(qPrintable(LogSwitch), value);
        DebugRuntimeServices runtime;
        SharedFolder folder;
        // Capturing starts before the monitor is made, because the line about the new UUID is
        // logged while its name is first settled and is expected as the first one.
        LogCapture log;
        {
            ZUZESentinelMonitor monitor(*folder.container, UserDefaults::standardUserDefaults(), folder.clock);
            monitor.writeUbiquitousUUIDFile({});
            // No block has been set here, yet the rows with the switch on still expect the line
            // that the file was uploaded.
            monitor.start();
            folder.clock->advance(ZUZESentinelMonitor::UploadCheckIntervalMs);
            QVERIFY(QFile::remove(monitor.sentinelFilePath()));
            folder.container->rescan();
            runEventLoopTurns();
        }
        const QStringList progress = messages(log, QStringLiteral("varnoth.cloudsync.sentinel"));
        if (on) {
            QVERIFY(progress.size() >= 2);
            QVERIFY(progress.first().startsWith(QStringLiteral("new UUID generated: sentinel-")));
            QVERIFY(progress.contains(QStringLiteral("Our sentinel file has been uploaded to iCloud.")));
        } else {
            QCOMPARE(progress, QStringList());
        }
        // Checked in both branches: removing the sentinel is logged under the document's category
        // whatever the switch says.
        QVERIFY(messages(log, QStringLiteral("varnoth.cloudsync"))
                    .contains(QStringLiteral("Our uuid file has been deleted")));
    }
};

// The test class with Q_OBJECT is declared in this .cpp, so the moc output has to be included
// after it.
VARNOTH_TEST_GUILESS_MAIN(tst_ZUZESentinelMonitor)
#include "tst_ZUZESentinelMonitor.moc"
