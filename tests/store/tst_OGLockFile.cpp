/*
 * Tests the lock file that keeps two programs from using the same data: taking, refusing, breaking
 * and releasing it, and preparing its contents ahead of time. The file is a property list that
 * names its holder, and a lock found on disk is either respected or judged stale and replaced.
 * That judgement rests on facts about processes, machines and volumes, which FakeFacts supplies
 * where a real second machine would be needed; other tests use real processes, killed at awkward
 * moments. Ownership is checked throughout by comparing the lock ID in the file with that of the
 * lock object. Many tests also check that no temporary file stays behind in the folder.
 */
#include "foundation/SystemInformation.h"
#include "platform/core/OGException.h"
#include "platform/core/PropertyList.h"
#include "store/OGLockFile.h"
#include "store/OGLockFileFacts.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/ForkServer.h"
#include "support/ProcessResources.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A machine described by the test: the rules that need two machines, another
// volume or a reused process number are reached through it.
struct FakeFacts : OGLockFileFacts
{
    // Equal to the host identifier in lockInfo(), so by default the holder is on this machine and
    // its process can be looked up. Empty means that the identifier cannot be read.
    std::optional<QString> machine = QStringLiteral("MACHINE-A");
    // Differs from the holder's number 2000 in lockInfo(), so by default the holder is another
    // process.
    pid_t self = 1000;
    QMap<pid_t, ProcessState> processes; // missing: NoSuchProcess
    QMap<pid_t, QString> programs;       // missing: unreadable
    // Empty stands for a start time that cannot be read.
    std::optional<QDateTime> selfStart;
    // Local, and with the same identifier as in lockInfo(). Without a value, describeVolume()
    // fails.
    std::optional<Volume> volume = Volume{false, QStringLiteral("VOLUME-1")};
    // Empty means that there is no Dropbox folder.
    std::optional<QString> dropbox;

    std::optional<QString> machineIdentifier() const override { return machine; }
    pid_t currentProcessIdentifier() const override { return self; }
    ProcessState probeProcess(pid_t pid) const override { return processes.value(pid, ProcessState::NoSuchProcess); }
    std::optional<QString> programOfProcess(pid_t pid) const override
    {
        // A process without an entry has an unknown program, which is a different answer from a
        // program with an empty name.
        if (!programs.contains(pid))
            return std::nullopt;
        return programs.value(pid);
    }
    std::optional<QDateTime> startTimeOfProcess(pid_t pid) const override
    {
        // Start times are known for the test's own process number alone; for others the answer is
        // "unreadable".
        return pid == self ? selfStart : std::nullopt;
    }
    // Ignores the path, so the lock file can lie in a real temporary folder while its volume is
    // whatever the test says.
    std::expected<Volume, Error> describeVolume(const QString&) const override
    {
        if (!volume)
            return std::unexpected(Error(QStringLiteral("NSOSStatusErrorDomain"), -43));
        return *volume;
    }
    std::optional<QString> dropboxPath() const override { return dropbox; }
};

// A fixed moment in UTC, so the result does not depend on the clock or time zone. staleRules()
// places the start of the process relative to it.
const QDateTime lockDate = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);

// Builds the description of a lock held by process 2000 on MACHINE-A and applies the changes to
// it. A null QVariant removes its key and other values replace or add one: {OGLockInfoVersionKey,
// QVariant()} gives a lock without a version, {OGLockInfoVersionKey, 4} one of version 4.
QVariantMap lockInfo(const QVariantMap& changes)
{
    QVariantMap info{
        {OGLockInfoVersionKey, 3},
        {OGLockInfoLockIDKey, QStringLiteral("11111111-2222-3333-4444-555555555555")},
        {OGLockInfoHostIdentifierKey, QStringLiteral("MACHINE-A")},
        {OGLockInfoHostNameKey, QStringLiteral("Holder's Computer")},
        {OGLockInfoProcessIdentifierKey, 2000},
        {OGLockInfoBundleIdentifierKey, QStringLiteral("/opt/varnoth/Varnoth")},
        {OGLockInfoUserNameKey, QStringLiteral("someone")},
        {OGLockInfoLockDateKey, lockDate},
        {OGLockInfoNetworkVolumeKey, false},
        {OGLockInfoVolumeIdentifierKey, QStringLiteral("VOLUME-1")},
    };
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            info.remove(it.key());
        else
            info.insert(it.key(), it.value());
    }
    return info;
}

// Python's plistlib, so the file is checked by a reader nobody here wrote.
QString pythonPlistSummary(const QString& path)
{
    // The format is fixed to XML, so a binary property list would fail to load. The script prints
    // two lines, the sorted keys and then the version, process number and Python type of the date.
    // The type "datetime" shows that the date was written as a date and not as text.
    const ProcessResult python =
        runPython(QStringLiteral("import plistlib,sys\n"
                                 "d=plistlib.load(open(sys.argv[1],'rb'), fmt=plistlib.FMT_XML)\n"
                                 "print(sorted(d.keys()))\n"
                                 "print(d['Version'], d['ProcessIdentifier'], type(d['LockDate']).__name__)"),
                  {path});
    // The failure is returned as the summary, so the caller's check fails and prints the reason.
    if (!python.ok())
        return QStringLiteral("python failed: ") + QString::fromUtf8(python.report());
    return QString::fromUtf8(python.out).trimmed();
}

} // namespace

class tst_OGLockFile : public QObject
{
    Q_OBJECT

    TestServices m_services;

private slots:
    // Runs after each test function and data row, failed ones included, so facts installed through
    // m_services do not reach the next test.
    void cleanup() { m_services.end(); }

    void takesAndReleasesTheLock()
    {
        QTemporaryDir dir;
        // The folder "Varnoth" does not exist, so the ".." has to be resolved in the text of the
        // path: "Varnoth/../Data" becomes "Data", and ".lock" is added.
        const QString path = OGLockFile::lockFilePathForPath(dir.filePath(QStringLiteral("Varnoth/../Data")));
        QCOMPARE(path, dir.filePath(QStringLiteral("Data.lock")));

        OGLockFile lock(path);
        QVERIFY(!lock.locked());
        QVERIFY(lock.tryLock());
        QVERIFY(lock.tryLock()); // already held by this object
        QVERIFY(lock.locked());
        QVERIFY(lock.lockDate().isValid());

        // The struct keyword is needed because stat is also the name of a function.
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask drops the file type bits. What remains must be read and write for the owner and
        // nothing for others.
        QCOMPARE(st.st_mode & 0777, 0600u);

        const QString summary = pythonPlistSummary(path);
        // The keys are printed in sorted order, so this one string proves that these seven are
        // present with no other key between them.
        QVERIFY2(summary.contains(QStringLiteral("'BuildNumber', 'BundleIdentifier', 'HostIdentifier', 'HostName', "
                                                 "'LockDate', 'LockID', 'MarketingVersion'")),
                 qPrintable(summary));
        // For process 4711 the summary has to end in "3 4711 datetime".
        QVERIFY2(summary.endsWith(QStringLiteral("3 %1 datetime").arg(::getpid())), qPrintable(summary));

        const QVariantMap info = PropertyList::readFile(path)->toMap();
        QCOMPARE(info.value(OGLockInfoLockIDKey).toString(), lock.lockID());
        QCOMPARE(info.value(OGLockInfoHostNameKey).toString(), OGComputerName());
        // Equality holds to the millisecond, so lockDate() must not be more precise than what the
        // property list keeps.
        QCOMPARE(info.value(OGLockInfoLockDateKey).toDateTime(), lock.lockDate());
        // The bundle identifier holds the path of the running program. The rule for reused process
        // numbers compares it with the program now running under the holder's number.
        QCOMPARE(info.value(OGLockInfoBundleIdentifierKey).toString(),
                 QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));

        // A second holder in this very process is refused, not taken for stale.
        OGLockFile other(path);
        // Receives the description of the present holder when the lock is refused.
        QVariantMap holder;
        QVERIFY(!other.tryLock(&holder));
        QCOMPARE(holder.value(OGLockInfoLockIDKey).toString(), lock.lockID());
        QVERIFY(!holder.contains(OGLockInfoLockFileOnDropboxKey));

        QVERIFY_OK(lock.unlock());
        QVERIFY(!lock.locked());
        QVERIFY(!lock.lockDate().isValid());
        QVERIFY(!QFile::exists(path));
        // A refused object can try again later; the refusal leaves nothing behind in it.
        QVERIFY(other.tryLock());
        QVERIFY_OK(other.unlock());
    }

    void secondProcessIsRefusedUntilTheHolderDies()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".Varnoth.lock"));
        QProcess holder;
        // The helper program takes the lock and then prints "locked". Waiting for that line makes
        // sure the lock exists before this process tries to take it.
        holder.start(QStringLiteral(LOCKHOLDER_PATH), {path});
        QVERIFY(holder.waitForStarted());
        QVERIFY(holder.waitForReadyRead(20000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));

        OGLockFile lock(path);
        QVariantMap description;
        QVERIFY(!lock.tryLock(&description));
        // Ties the description to the real child process, which shows that it was read from the
        // file and not filled in by this process.
        QCOMPARE(description.value(OGLockInfoProcessIdentifierKey).toLongLong(), holder.processId());
        QCOMPARE(description.value(OGLockInfoHostNameKey).toString(), OGComputerName());
        QCOMPARE(OGHostNameFromLockInfo(description), OGComputerName());
        QVERIFY(description.value(OGLockInfoBundleIdentifierKey)
                    .toString()
                    .endsWith(QStringLiteral("tst_store_lockholder")));
        QVERIFY(!lock.locked());

        ::kill(pid_t(holder.processId()), SIGKILL);
        // This also collects the dead child. Until that happens its process number still exists as
        // a zombie, and the holder could be taken for alive.
        QVERIFY(holder.waitForFinished(20000));
        QVERIFY(QFile::exists(path)); // the dead holder could not clean up

        // The object that was refused above now finds the holder gone and replaces the lock. The
        // file must then carry its own ID.
        QVERIFY(lock.tryLock(&description));
        QCOMPARE(PropertyList::readFile(path)->toMap().value(OGLockInfoLockIDKey).toString(), lock.lockID());
        QVERIFY_OK(lock.unlock());
        // Nothing is left of the broken lock beside the file.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void staleRules_data()
    {
        // Each row patches lockInfo() with "changes", sets up FakeFacts from the comma-separated
        // words in "situation", and says whether the lock may be broken. An empty situation means
        // that process 2000 does not exist.
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("stale");

        // With another machine's identifier the process number says nothing here, so only the
        // volumes can prove such a lock stale.
        const QVariantMap otherHost{{OGLockInfoHostIdentifierKey, QStringLiteral("MACHINE-B")}};
        // Entries in "more" replace those with the same key. The base is taken by value, so
        // otherHost stays unchanged for the next row.
        auto with = [](QVariantMap base, const QVariantMap& more) {
            base.insert(more);
            return base;
        };
        QTest::newRow("holder alive") << QVariantMap{} << "alive" << false;
        QTest::newRow("holder dead") << QVariantMap{} << "" << true;
        // Process 2000 exists but runs another program than the one recorded in the lock, so the
        // number has been given out again since the holder ended.
        QTest::newRow("pid reused by another program") << QVariantMap{} << "alive,reused" << true;
        // If the program cannot be read there is no proof of reuse, and the lock is kept. Doubt is
        // settled in the holder's favour throughout this table.
        QTest::newRow("program of holder unreadable") << QVariantMap{} << "alive,hidden" << false;
        QTest::newRow("holder process of another user")
            << QVariantMap{{OGLockInfoBundleIdentifierKey, QVariant()}} << "alive" << false;
        // The lock names our own process number but is older than this process, so an earlier
        // process with the same number left it behind.
        QTest::newRow("this process, started after the lock")
            << QVariantMap{{OGLockInfoProcessIdentifierKey, 1000}} << "self,late" << true;
        QTest::newRow("this process, started before the lock")
            << QVariantMap{{OGLockInfoProcessIdentifierKey, 1000}} << "self,early" << false;
        QTest::newRow("this process, start time unreadable")
            << QVariantMap{{OGLockInfoProcessIdentifierKey, 1000}} << "self" << false;
        // The code under test writes version 3. A lock of a higher version is kept even if its
        // process is gone, since its fields may mean something else.
        QTest::newRow("version 4 of a dead process") << QVariantMap{{OGLockInfoVersionKey, 4}} << "" << false;
        QTest::newRow("version 4, other host, other volume")
            << with(otherHost, {{OGLockInfoVersionKey, 4}, {OGLockInfoVolumeIdentifierKey, QStringLiteral("V2")}}) << ""
            << false;
        // Both machines see the same volume, so the holder may well be running over there.
        QTest::newRow("other host, same volume") << otherHost << "" << false;
        // Neither side is on a network and the identifiers differ (VOLUME-2 against VOLUME-1), so
        // the holder locked a file on another disk and what lies here is a copy.
        QTest::newRow("other host, other local volume")
            << with(otherHost, {{OGLockInfoVolumeIdentifierKey, QStringLiteral("VOLUME-2")}}) << "" << true;
        // Identifiers are compared without regard to case; otherwise one volume would count as two
        // and a live lock would be broken.
        QTest::newRow("other host, volume names differ in case only")
            << with(otherHost, {{OGLockInfoVolumeIdentifierKey, QStringLiteral("volume-1")}}) << "" << false;
        // Over a network two machines may see different identifiers for the same storage, so the
        // difference proves nothing. It is enough that one side is on a network, as the next row
        // shows for our side.
        QTest::newRow("other host, other volume, holder on network")
            << with(otherHost,
                    {{OGLockInfoVolumeIdentifierKey, QStringLiteral("VOLUME-2")}, {OGLockInfoNetworkVolumeKey, true}})
            << "" << false;
        QTest::newRow("other host, other volume, we are on network")
            << with(otherHost, {{OGLockInfoVolumeIdentifierKey, QStringLiteral("VOLUME-2")}}) << "network" << false;
        QTest::newRow("other host, our volume has no identifier")
            << with(otherHost, {{OGLockInfoVolumeIdentifierKey, QStringLiteral("VOLUME-2")}}) << "noid" << false;
        QTest::newRow("other host, our volume cannot be described")
            << with(otherHost, {{OGLockInfoVolumeIdentifierKey, QStringLiteral("VOLUME-2")}}) << "novolume" << false;
        QTest::newRow("other host, holder volume not recorded")
            << with(otherHost, {{OGLockInfoVolumeIdentifierKey, QVariant()}, {OGLockInfoNetworkVolumeKey, QVariant()}})
            << "" << false;
        // The same situation is stale for version 3, but in a version 1 lock the volume identifier
        // is not relied on.
        QTest::newRow("other host, version 1, other volume")
            << with(otherHost, {{OGLockInfoVersionKey, 1}, {OGLockInfoVolumeIdentifierKey, QStringLiteral("VOLUME-2")}})
            << "" << false;
        // Dropbox copies files between machines with different disks, so the holder may be working
        // on the same synchronized data.
        QTest::newRow("other host, other volume, inside Dropbox")
            << with(otherHost, {{OGLockInfoVolumeIdentifierKey, QStringLiteral("VOLUME-2")}}) << "dropbox" << false;
        // Being inside Dropbox protects the locks of other machines, not one from a dead process
        // on this machine.
        QTest::newRow("dead process inside Dropbox") << QVariantMap{} << "dropbox" << true;
        // Without our own identifier it cannot be told whether process 2000 was ever a process of
        // this machine.
        QTest::newRow("our machine identifier unknown, holder dead") << QVariantMap{} << "nomachine" << false;
        QTest::newRow("no process number") << QVariantMap{{OGLockInfoProcessIdentifierKey, QVariant()}} << "" << false;
        QTest::newRow("no version") << QVariantMap{{OGLockInfoVersionKey, QVariant()}} << "" << false;
    }

    void staleRules()
    {
        QFETCH(QVariantMap, changes);
        QFETCH(QString, situation);
        QFETCH(bool, stale);
        // Empty parts are skipped so that an empty situation gives an empty list and not a list
        // with one empty word.
        const QStringList facts = situation.split(QLatin1Char(','), Qt::SkipEmptyParts);

        QTemporaryDir dir;
        auto fake = std::make_shared<FakeFacts>();
        // This block comes before those for "reused" and "hidden", which replace or remove the
        // program it inserts.
        if (facts.contains(QStringLiteral("alive")) || facts.contains(QStringLiteral("reused"))) {
            fake->processes.insert(2000, OGLockFileFacts::ProcessState::Exists);
            fake->programs.insert(2000, QStringLiteral("/opt/varnoth/Varnoth"));
        }
        if (facts.contains(QStringLiteral("reused")))
            fake->programs.insert(2000, QStringLiteral("/usr/bin/bash"));
        if (facts.contains(QStringLiteral("hidden")))
            fake->programs.remove(2000);
        if (facts.contains(QStringLiteral("self"))) {
            fake->processes.insert(1000, OGLockFileFacts::ProcessState::Exists);
            fake->programs.insert(1000, QStringLiteral("/opt/varnoth/Varnoth"));
        }
        if (facts.contains(QStringLiteral("late")))
            fake->selfStart = lockDate.addSecs(60);
        // Half a second before the lock. Rounding the two times differently could make this
        // process look younger than its own lock.
        if (facts.contains(QStringLiteral("early")))
            fake->selfStart = lockDate.addMSecs(-500);
        if (facts.contains(QStringLiteral("network")))
            fake->volume->networkVolume = true;
        if (facts.contains(QStringLiteral("noid")))
            fake->volume->identifier.reset();
        // Comes after the blocks that change fields of the volume, since those need it to have a
        // value.
        if (facts.contains(QStringLiteral("novolume")))
            fake->volume.reset();
        if (facts.contains(QStringLiteral("dropbox")))
            fake->dropbox = dir.path();
        if (facts.contains(QStringLiteral("nomachine")))
            fake->machine.reset();
        TestServices services;
        // Has to happen before the first question about the lock, which is answered from the
        // installed facts.
        services.install(&OGLockFileFacts::setCurrent, fake);

        const QString path = dir.filePath(QStringLiteral("Data.lock"));
        // Asks the rule on its own first, so a failure here points at the rule and one further
        // down at the handling of the file.
        QCOMPARE(OGLockFile::isStaleLockInfo(lockInfo(changes), path), stale);

        // The same through the file: a stale lock is replaced, a live one refused.
        QVERIFY_OK(PropertyList::writeFile(path, lockInfo(changes), PropertyList::Format::XML));
        OGLockFile lock(path);
        QVariantMap holder;
        QCOMPARE(lock.tryLock(&holder), stale);
        if (stale) {
            QCOMPARE(PropertyList::readFile(path)->toMap().value(OGLockInfoLockIDKey).toString(), lock.lockID());
        } else {
            QCOMPARE(holder.value(OGLockInfoHostNameKey).toString(), QStringLiteral("Holder's Computer"));
            // A missing key reads as false, so this also covers the rows outside Dropbox. The flag
            // is added to the answer and is not part of what lies in the file.
            QCOMPARE(holder.value(OGLockInfoLockFileOnDropboxKey).toBool(), facts.contains(QStringLiteral("dropbox")));
            // The holder's ID is still in the file: a refused attempt must not rewrite it.
            QCOMPARE(PropertyList::readFile(path)->toMap().value(OGLockInfoLockIDKey),
                     lockInfo(changes).value(OGLockInfoLockIDKey));
        }
    }

    void anotherMachinesLockOnThisVolume()
    {
        // The real facts of this machine: the other machine's lock names a
        // volume this one is not. It is broken only when this volume's
        // identifier can be read; without one nothing proves the lock stale.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Data.lock"));
        // Host and volume identifiers that are not those of the machine running the test. The lock
        // is otherwise a local one of version 3, the case that may be broken.
        const QVariantMap info =
            lockInfo({{OGLockInfoHostIdentifierKey, QStringLiteral("00000000-0000-0000-0000-00000000BEEF")},
                      {OGLockInfoVolumeIdentifierKey, QStringLiteral("00000000-0000-0000-0000-00000000CAFE")}});
        QVERIFY_OK(PropertyList::writeFile(path, info, PropertyList::Format::XML));
        // Calls the real implementation directly, so the expectation rests on what this machine
        // can find out about the folder.
        const auto volume = OGLockFileFacts().describeVolume(path);
        QVERIFY_OK(volume);
        // Mirrors the volume rows of staleRules(): our side needs an identifier and must not be on
        // a network.
        const bool breakable = volume->identifier.has_value() && !volume->networkVolume;
        // Which of the two outcomes was tested depends on the machine, so the log records it.
        qInfo() << "volume of the test folder:" << volume->identifier.value_or(QStringLiteral("(no identifier)"))
                << (volume->networkVolume ? "network" : "local");
        OGLockFile lock(path);
        QCOMPARE(lock.tryLock(), breakable);
        QCOMPARE(PropertyList::readFile(path)->toMap().value(OGLockInfoLockIDKey).toString() == lock.lockID(),
                 breakable);
    }

    void unreadableLockIsKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Data.lock"));
        // Nothing at all, text that does not parse, and a valid property list whose root is an
        // array and not a dictionary. In none of them can a holder be read, so nothing proves the
        // lock stale. The empty file has just been written, which sets it apart from the old one
        // in emptyLockLeftByAKilledProcess().
        for (const QByteArray& contents :
             {QByteArray(), QByteArray("not a property list"),
              QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>")}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(contents);
            file.close();
            OGLockFile lock(path);
            // Filled beforehand, so the check for emptiness proves that tryLock() cleared it and
            // did not merely leave it alone.
            QVariantMap holder{{QStringLiteral("x"), 1}};
            QVERIFY(!lock.tryLock(&holder));
            QVERIFY(holder.isEmpty());
            QCOMPARE(QFile(path).size(), contents.size());
        }
    }

    // A lock is written under a temporary name and linked into place: a
    // holder killed anywhere in taking or releasing it leaves either no lock
    // or a whole one, never an empty file that would keep everyone out.
    void killedWhileTakingTheLock()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".Varnoth.lock"));
        // One program forks every churning holder: a start of it per round
        // would cost more than the rounds.
        ForkServer churners(QStringLiteral(LOCKHOLDER_PATH));
        // The moment of the kill is left to chance, so many rounds are needed to hit different
        // points of taking and releasing.
        for (int round = 0; round < 40; ++round) {
            QVERIFY(churners.request({path, QStringLiteral("--churn")}));
            const QByteArray ready = churners.readLine().value_or(QByteArray());
            // The line is "churning " followed by the process number. The prefix has nine
            // characters, so "churning 4711" leaves 4711 for the kill below.
            QVERIFY2(ready.startsWith("churning "), ready.constData());
            QVERIFY(::kill(pid_t(ready.mid(9).toLongLong()), SIGKILL) == 0);
            // Waits for the killed process to end, so its lock is judged after its death. The exit
            // code -1 is what a process ended by a signal is expected to report here; one that had
            // stopped by itself would not have tested anything.
            const ProcessResult killed = churners.finish();
            QVERIFY2(killed.finished && killed.exitCode == -1, killed.report().constData());
            // No file is a good outcome as well: the kill came before the lock was linked or after
            // it was released.
            if (QFile::exists(path)) {
                const auto left = PropertyList::readFile(path);
                QVERIFY2(left && !left->toMap().value(OGLockInfoLockIDKey).toString().isEmpty(),
                         qPrintable(QStringLiteral("round %1: a lock of %2 bytes").arg(round).arg(QFile(path).size())));
                // The dead holder's lock is stale: the next taker breaks it.
                OGLockFile next(path);
                QVERIFY(next.tryLock());
                // Confirms that the lock was taken by breaking the old one and not because the
                // path happened to be free.
                QVERIFY(next.brokeStaleLock());
                QVERIFY_OK(next.unlock());
            }
        }
    }

    // An empty lock left by an earlier version killed between creating and
    // writing its lock: kept while it may still be written, broken once a
    // minute old. So are temporary files a killed process left.
    void emptyLockLeftByAKilledProcess()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".Varnoth.lock"));
        // Moves the modification time into the past. Opening for reading and writing leaves the
        // contents alone, so the files stay empty. A QVERIFY that fails in here leaves the lambda
        // but not the test.
        const auto age = [](const QString& file, int seconds) {
            QFile handle(file);
            QVERIFY(handle.open(QIODevice::ReadWrite));
            QVERIFY(handle.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-seconds),
                                       QFileDevice::FileModificationTime));
        };
        // The temporary QFile closes at the end of the statement, leaving an empty file.
        QFile(path).open(QIODevice::WriteOnly);
        // Follows the pattern of the temporary names, the lock's path with ".new-" and a suffix.
        // The two files are alike except for their age, which alone decides which one is removed.
        const QString leftover = path + QStringLiteral(".new-0A1B2C3D");
        QFile(leftover).open(QIODevice::WriteOnly);
        const QString fresh = path + QStringLiteral(".new-4E5F6071");
        QFile(fresh).open(QIODevice::WriteOnly);
        // Five seconds is within the minute in which another process might still be writing its
        // lock.
        age(path, 5);
        OGLockFile lock(path);
        QVERIFY(!lock.tryLock());

        // At 120 seconds the empty lock is past the limit of one minute and may be broken, and so
        // is the leftover. The fresh file keeps its present time.
        age(path, 120);
        age(leftover, 120);
        QVERIFY(lock.tryLock());
        QVERIFY(lock.brokeStaleLock());
        QCOMPARE(PropertyList::readFile(path)->toMap().value(OGLockInfoLockIDKey).toString(), lock.lockID());
        QVERIFY(!QFile::exists(leftover));
        QVERIFY(QFile::exists(fresh)); // perhaps another process's, at work
        QVERIFY_OK(lock.unlock());
    }

    // Refusals that no holder causes come back as the system's error, not
    // as a holder: the caller must not say "in use by another copy".
    void refusalsThatAreNoHolder_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QList<int>>("errnos");
        QTest::addColumn<bool>("staleHolder");
        // The parent of the lock's path is a regular file, so creating something below it fails
        // whoever runs the test.
        QTest::newRow("folder is a file") << "file" << QList<int>{ENOTDIR} << false;
        // sysfs takes no new files, whoever asks (read-only when mounted so).
        QTest::newRow("folder cannot take files") << "sysfs" << QList<int>{EACCES, EROFS} << false;
        // The stale lock cannot be moved aside: its name leaves no room.
        QTest::newRow("stale lock cannot be removed") << "stale" << QList<int>{ENAMETOOLONG} << true;
    }
    void refusalsThatAreNoHolder()
    {
        QFETCH(QString, situation);
        QFETCH(QList<int>, errnos);
        QFETCH(bool, staleHolder);
        QTemporaryDir dir;
        QString path;
        if (situation == "file") {
            QFile(dir.filePath(QStringLiteral("Varnoth"))).open(QIODevice::WriteOnly);
            path = dir.filePath(QStringLiteral("Varnoth/.Varnoth.lock"));
        } else if (situation == "sysfs") {
            if (!QFileInfo(QStringLiteral("/sys/kernel")).isDir())
                QSKIP("no sysfs here");
            path = QStringLiteral("/sys/.Varnoth.lock");
        } else {
            // The name has 230 + 5 = 235 characters, which fits the usual limit of 255, so the
            // lock itself can be written. The longer name needed to move it aside does not fit.
            path = dir.filePath(QString(230, QLatin1Char('L')) + QStringLiteral(".lock"));
            QVERIFY_OK(PropertyList::writeFile(path, lockInfo({}), PropertyList::Format::XML));
            auto facts = std::make_shared<FakeFacts>(); // its holder, process 2000, is gone
            m_services.install(&OGLockFileFacts::setCurrent, facts);
        }
        OGLockFile lock(path);
        // Carries a marker entry so that the checks below can tell a cleared description from an
        // untouched one.
        QVariantMap holder{{QStringLiteral("x"), 1}};
        Error failure;
        QVERIFY(!lock.tryLock(&holder, &failure));
        QCOMPARE(failure.domain(), Error::POSIXDomain);
        // Several codes are accepted where the answer depends on how the system is set up.
        QVERIFY2(errnos.contains(int(failure.code())), qPrintable(failure.debugDescription()));
        QCOMPARE(failure.userInfoValue(Error::FilePathKey).toString(), path);
        // When the stale lock could not be removed, its description is returned along with the
        // error. Otherwise the description is empty and the missing number reads as 0.
        QCOMPARE(holder.value(OGLockInfoProcessIdentifierKey).toInt(), staleHolder ? 2000 : 0);
        QCOMPARE(holder.isEmpty(), !staleHolder);
        QVERIFY(!lock.locked());
        // In the "stale" case the lock that could not be moved has to stay, and it is the one
        // entry counted below. In the "file" case that entry is the file named Varnoth, and for
        // sysfs the temporary folder was never used.
        if (situation != "stale")
            QVERIFY(!QFileInfo::exists(path));
        // Nothing but what was there before.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                 situation == "sysfs" ? 0 : 1);
    }

    void unlockReportsInsteadOfRaising()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Data.lock"));
        OGLockFile lock(path);
        // Unlocking without a lock is a mistake of the caller and raises. Trouble with the file,
        // as in the cases further down, comes back as an error instead.
        try {
            (void)lock.unlock();
            QFAIL("unlock without a lock must raise");
        } catch (const OGException& exception) {
            QCOMPARE(exception.name(), OGException::GenericException);
            QCOMPARE(exception.reason(),
                     QStringLiteral("-unlock sent to OGLockFile instance which is not holding a lock."));
        }

        // Someone broke our lock and took it: their file stays.
        QVERIFY(lock.tryLock());
        // Stands in for another process by writing a description with a different lock ID.
        // Comparing IDs is how unlock() notices that the file is no longer its own.
        QVERIFY_OK(PropertyList::writeFile(path, lockInfo({}), PropertyList::Format::XML));
        auto replaced = lock.unlock();
        QVERIFY(!replaced);
        QCOMPARE(replaced.error().localizedDescription(),
                 QStringLiteral("Error unlocking lock file; another process broke our lock."));
        QVERIFY(QFile::exists(path));
        // The object gives up its claim even though unlocking failed, which is why it can try for
        // the lock again below.
        QVERIFY(!lock.locked());

        // Damaged under us.
        QVERIFY(QFile::remove(path));
        QVERIFY(lock.tryLock());
        // Truncated and overwritten in place, so the path still exists but no lock ID can be read
        // from it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("garbage");
        file.close();
        auto damaged = lock.unlock();
        QVERIFY(!damaged);
        QCOMPARE(damaged.error().localizedDescription(), QStringLiteral("Could not read lock file contents."));
    }

    void breakingSomeoneElsesLock()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Data.lock"));
        OGLockFile mine(path);
        QVERIFY(mine.tryLock());
        // Breaking is meant for the locks of others; on a lock the object holds itself it raises.
        QVERIFY_THROWS_EXCEPTION(OGException, (void)mine.breakLock());

        OGLockFile other(path);
        QVERIFY(!other.tryLock());
        // Removes the file although its holder is alive and tryLock() was refused: no check for
        // staleness stands in the way here.
        QVERIFY_OK(other.breakLock());
        QVERIFY(!QFile::exists(path));
        QVERIFY_OK(other.breakLock()); // nothing left to remove
        QVERIFY(other.tryLock());
    }

    // A description written ahead is what the next tryLock() at its path
    // links: the flushed file itself, with its lock ID and date. Whatever
    // happens to it meanwhile, no temporary file is left and the answer is
    // the one a lock written then would give.
    void descriptionWrittenAhead_data()
    {
        // "taken" says whether the object named lock gets the lock in the end, "linked" whether
        // the file at the path carries the ID of the description written ahead, no matter which
        // object put it there.
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("linked");
        QTest::newRow("nothing") << QStringLiteral("nothing") << true << true;
        QTest::newRow("swept by another process") << QStringLiteral("swept") << true << false;
        // The other lock object, in this process, is the one that links it.
        QTest::newRow("taken by another") << QStringLiteral("held") << false << true;
        QTest::newRow("discarded") << QStringLiteral("discarded") << true << false;
        QTest::newRow("written for another path") << QStringLiteral("elsewhere") << true << false;
    }

    void descriptionWrittenAhead()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, taken);
        QFETCH(bool, linked);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".Varnoth.lock"));
        // Hidden files are included because the lock's name, and so that of its temporary file,
        // begins with a dot.
        const auto temporaries = [&dir] {
            return QDir(dir.path()).entryList({QStringLiteral("*.new-*")}, QDir::Files | QDir::Hidden);
        };
        // Counted before anything is prepared, as the baseline for the checks at the end.
        const int descriptors = ProcessResources::openDescriptorCount();
        OGLockFile::prepareAhead(meanwhile == QStringLiteral("elsewhere") ? dir.filePath(QStringLiteral("Other.lock"))
                                                                          : path);
        QCOMPARE(temporaries().size(), 1);
        QVERIFY(!QFile::exists(path));
        // The name and contents have to be noted now, since the temporary name is gone once the
        // file has been linked or discarded.
        const QString written = dir.filePath(temporaries().constFirst());
        const QVariantMap ahead = PropertyList::readFile(written)->toMap();
        QCOMPARE(ahead.value(OGLockInfoProcessIdentifierKey).toLongLong(), qint64(::getpid()));

        OGLockFile other(path);
        if (meanwhile == QStringLiteral("swept"))
            QVERIFY(QFile::remove(written));
        else if (meanwhile == QStringLiteral("held"))
            QVERIFY(other.tryLock());
        else if (meanwhile == QStringLiteral("discarded"))
            OGLockFile::discardPreparedAhead();

        OGLockFile lock(path);
        // In the "held" row the prepared file has already been used by the other object, so this
        // one is refused like any second holder.
        QCOMPARE(lock.tryLock(), taken);
        const QVariantMap onDisk = PropertyList::readFile(path)->toMap();
        QCOMPARE(onDisk.value(OGLockInfoLockIDKey).toString(), taken ? lock.lockID() : other.lockID());
        // An equal ID shows that the prepared file itself was put in place. In the rows with
        // false, the taker wrote a description of its own with a new ID.
        QCOMPARE(onDisk.value(OGLockInfoLockIDKey) == ahead.value(OGLockInfoLockIDKey), linked);
        if (taken)
            QCOMPARE(lock.lockDate(), onDisk.value(OGLockInfoLockDateKey).toDateTime());
        // Matters for the row with another path, where the description for Other.lock was not used
        // by tryLock() and would still lie in the folder.
        OGLockFile::discardPreparedAhead();
        QVERIFY2(temporaries().isEmpty(), qPrintable(temporaries().join(u' ')));
        // The lock was taken before its description was flushed; the flush,
        // whenever it comes, lets go of the file, linked or discarded.
        QCOMPARE(ProcessResources::openDescriptorCount(), descriptors + 1);
        // The one descriptor above the baseline belongs to the prepared file. It stays open until
        // this call, even if the file has been deleted meanwhile, so leaving out the flush would
        // keep it open.
        OGLockFile::flushPreparedAhead();
        QCOMPARE(ProcessResources::openDescriptorCount(), descriptors);
        // The late flush must not alter a lock that is already in place.
        QCOMPARE(PropertyList::readFile(path)->toMap(), onDisk);
        QVERIFY_OK((taken ? lock : other).unlock());
    }

    // Written ahead on one thread while another takes the lock: the taker
    // waits for the description rather than write a second one.
    void lockTakenWhileItsDescriptionIsWritten()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".Varnoth.lock"));
        // Repeated because either thread may come first, and both orders must give one whole lock.
        for (int round = 0; round < 20; ++round) {
            std::thread writing([&path] {
                OGLockFile::prepareAhead(path);
                OGLockFile::flushPreparedAhead();
            });
            OGLockFile lock(path);
            QVERIFY(lock.tryLock());
            // The writer has to be finished before the discard; otherwise it could still create
            // its file afterwards and leave it in the folder.
            writing.join();
            // If the lock was taken before the writer began, its description was never used and
            // has to be removed here.
            OGLockFile::discardPreparedAhead();
            QCOMPARE(PropertyList::readFile(path)->toMap().value(OGLockInfoLockIDKey).toString(), lock.lockID());
            QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.new-*")}, QDir::Files | QDir::Hidden),
                     QStringList());
            QVERIFY_OK(lock.unlock());
        }
    }

    void hostNameForMessages()
    {
        // The readable name wins over the identifier. With the identifier alone the answer is
        // wrapped as "<host:ID>", and with neither it is "<unknown>", so a message has something
        // to show in each case.
        QCOMPARE(OGHostNameFromLockInfo({{OGLockInfoHostNameKey, QStringLiteral("Desk")},
                                         {OGLockInfoHostIdentifierKey, QStringLiteral("ID")}}),
                 QStringLiteral("Desk"));
        QCOMPARE(OGHostNameFromLockInfo({{OGLockInfoHostIdentifierKey, QStringLiteral("ID")}}),
                 QStringLiteral("<host:ID>"));
        QCOMPARE(OGHostNameFromLockInfo({}), QStringLiteral("<unknown>"));
    }

    void describesTheRealVolume()
    {
        // Whatever this machine's file systems are, the answer is an answer,
        // and a path that does not exist yet is described by its folder.
        QTemporaryDir dir;
        // Neither the file nor the folder "missing" exists, so the search for something to
        // describe has to go up more than one level.
        const auto volume = OGLockFileFacts().describeVolume(dir.filePath(QStringLiteral("missing/Data.lock")));
        QVERIFY_OK(volume);
        QVERIFY(!volume->networkVolume);
        const auto start = OGLockFileFacts().startTimeOfProcess(::getpid());
        QVERIFY(start.has_value());
        // Together with the next check this puts the start of this process within the last hour,
        // which would catch a wrong unit or a time counted from the wrong origin.
        QVERIFY(*start <= QDateTime::currentDateTimeUtc());
        QVERIFY(start->secsTo(QDateTime::currentDateTimeUtc()) < 3600);
    }
};

// The test needs no graphical session, so it is run without one. The .moc include that follows is
// required by the Q_OBJECT class in this source file.
VARNOTH_TEST_GUILESS_MAIN(tst_OGLockFile)
#include "tst_OGLockFile.moc"
