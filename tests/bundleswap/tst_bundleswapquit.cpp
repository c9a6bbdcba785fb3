// The installer's quit step against real running copies: the pretend
// application of the instance tests, which answers the forwarded "--quit"
// with 1 (the user cancelled) and stays, and the real Varnoth, offscreen in
// folders of the test's own, which quits on the request.
#include "SwapFixtures.h"
#include "platform/ipc/InstanceLocation.h"
#include "support/TestPrograms.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace swapfixtures;

namespace swapquit {

// Builds the installer's command line as key and value pairs, deriving the three paths from root:
// for a root of /tmp/x the new copy is /tmp/x/downloads/Varnoth-new and the installed one
// /tmp/x/opt/varnoth. It creates and checks nothing, so a test has to lay out its copies in
// exactly these places first. With -relaunch NO the update starts no program that would outlive
// the test.
QStringList installerArguments(qint64 pid, const QString& root)
{
    return {QStringLiteral("-pid"),
            QString::number(pid),
            QStringLiteral("-quitEventClass"),
            QStringLiteral("aevt"),
            QStringLiteral("-quitEventID"),
            QStringLiteral("quit"),
            QStringLiteral("-srcPath"),
            root + QStringLiteral("/downloads/Varnoth-new"),
            QStringLiteral("-dstPath"),
            root + QStringLiteral("/opt/varnoth"),
            QStringLiteral("-installerPath"),
            root + QStringLiteral("/downloads/update-files"),
            QStringLiteral("-relaunch"),
            QStringLiteral("NO")};
}

// mkpath leaves the mode to the umask, so the permissions are then set explicitly to 0700, the
// owner-only access an XDG runtime folder is required to have. It returns false if either step
// fails, and also works on a folder that already exists.
bool makeRuntimeFolder(const QString& path)
{
    return QDir().mkpath(path) && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace swapquit

using namespace swapquit;

// Three of the tests follow one pattern: lay out an old and a new copy under a folder of their
// own, start a target process, wait until it is ready, then run the installer with the target's
// process number. Target and installer must be given the same XDG_RUNTIME_DIR, since that is where
// the socket for the quit request is looked for. The last test needs no copies, because test mode
// stops after the quit step.
class BundleSwapQuitTest : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests, which keep apart by using the subfolders "stays", "refused" and "real".
    // It is removed with the test object, so a process started below it has to have ended by then.
    QTemporaryDir m_scratch;

private slots:
    // Qt Test runs this before the other slots and doesn't run them if it fails or skips, so a bad
    // scratch folder or a missing tool is dealt with once, before a copy is made.
    void initTestCase()
    {
        QVERIFY(m_scratch.isValid());
        if (!toolInstalled(QStringLiteral("sha256sum")))
            QSKIP_MISSING_TOOL("sha256sum is not installed");
    }

    // A copy that answers 1 (its user kept it running) is waited for: the
    // alert asks the user to quit it, and asks again after the shorter wait;
    // once the copy ends, the update goes on.
    void copyThatStaysIsWaitedFor()
    {
        const QString root = m_scratch.filePath(QStringLiteral("stays"));
        const QString runtime = root + QStringLiteral("/runtime");
        QVERIFY(makeRuntimeFolder(runtime));
        QVERIFY(makeCopy(root + QStringLiteral("/opt/varnoth"), QStringLiteral("old")));
        QVERIFY(makeCopy(root + QStringLiteral("/downloads/Varnoth-new"), QStringLiteral("new")));

        QProcess target;
        QProcessEnvironment targetEnvironment = QProcessEnvironment::systemEnvironment();
        // The installer gets this same folder further down. With different ones it would not find
        // the probe's socket and no request would arrive.
        targetEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // Makes the probe answer the request with 1 and stay running, which is the case under
        // test.
        targetEnvironment.insert(QStringLiteral("PROBE_ANSWER_CODE"), QStringLiteral("1"));
        target.setProcessEnvironment(targetEnvironment);
        target.start(QStringLiteral(INSTANCE_PROBE), {root + QStringLiteral("/library")});
        QVERIFY(target.waitForStarted());
        // The installer must not start before the probe has printed READY; until then there may be
        // nobody to take the request. Reading that line also clears it away, so the next line from
        // the probe is the request itself.
        QVERIFY(waitFor([&] { return target.canReadLine(); }, 20000));
        QVERIFY(target.readLine().startsWith("READY "));

        QProcess installer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Two waits in milliseconds, the second shorter. They replace the normal ones so that the
        // alert comes up twice well inside the 20 seconds allowed below.
        environment.insert(QStringLiteral("BUNDLESWAP_TEST_WAITS_MS"), QStringLiteral("200,100"));
        installer.setProcessEnvironment(environment);
        // The process number is read only after waitForStarted, as QProcess has none to give
        // before that.
        installer.start(QStringLiteral(BUNDLESWAP_EXECUTABLE), installerArguments(target.processId(), root));
        QVERIFY(installer.waitForStarted());

        QVERIFY(waitFor([&] { return target.canReadLine(); }, 20000));
        const QByteArray request = target.readLine().trimmed();
        QVERIFY2(request.startsWith("REQUEST "), request.constData());
        // mid(8) cuts off the eight characters of "REQUEST " and leaves the JSON. Text that
        // doesn't parse gives an empty array here, so the comparison fails on it too.
        QCOMPARE(QJsonDocument::fromJson(request.mid(8)).object().value(QStringLiteral("args")).toArray(),
                 QJsonArray{QStringLiteral("--quit")});
        // The alert, twice: it comes back after being "dismissed".
        QByteArray errors;
        const QByteArray alert = "Varnoth Fixture: Please quit Varnoth Fixture before continuing with this update.";
        QVERIFY(waitFor(
            [&] {
                // Each read empties QProcess's buffer, so the pieces are collected in errors.
                // Counting in the collected text also finds an alert that arrived split over two
                // reads, and the first alert still counts when the second comes later.
                errors += installer.readAllStandardError();
                return errors.count(alert) >= 2;
            },
            20000));
        // Checked while the probe still runs: the installer is waiting, and the installed copy has
        // not been touched. These two checks must come before the probe's input is closed, because
        // the update goes on from there.
        QCOMPARE(installer.state(), QProcess::Running);
        QCOMPARE(wholeCopy(root + QStringLiteral("/opt/varnoth")), QStringLiteral("old"));

        target.closeWriteChannel(); // the probe quits
        QVERIFY(target.waitForFinished());
        QVERIFY(installer.waitForFinished(30000));
        // Picks up what was written since the last poll, so that a failing exit code is reported
        // with the whole error output.
        errors += installer.readAllStandardError();
        QVERIFY2(installer.exitCode() == 0, errors.constData());
        QCOMPARE(wholeCopy(root + QStringLiteral("/opt/varnoth")), QStringLiteral("new"));
    }

    // Everything that could refuse the update is checked before the running
    // copy is asked to quit: a new copy whose program fails leaves it
    // running, never asked, and both copies as they were.
    void refusedUpdateLeavesTheCopyRunning()
    {
        const QString root = m_scratch.filePath(QStringLiteral("refused"));
        const QString runtime = root + QStringLiteral("/runtime");
        QVERIFY(makeRuntimeFolder(runtime));
        QVERIFY(makeCopy(root + QStringLiteral("/opt/varnoth"), QStringLiteral("old")));
        // The last argument is the status the copy's program exits with. A 1 makes the new copy
        // unfit to install, although its files are complete.
        QVERIFY(makeCopy(root + QStringLiteral("/downloads/Varnoth-new"), QStringLiteral("new"), 1));
        QVERIFY(writeFile(root + QStringLiteral("/downloads/update-files/archive.tar"), "archive"));
        QProcess target;
        QProcessEnvironment targetEnvironment = QProcessEnvironment::systemEnvironment();
        // No answer code is set, as this probe should get no request to answer.
        targetEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        target.setProcessEnvironment(targetEnvironment);
        target.start(QStringLiteral(INSTANCE_PROBE), {root + QStringLiteral("/library")});
        QVERIFY(target.waitForStarted());
        QVERIFY(waitFor([&] { return target.canReadLine(); }, 20000));
        QVERIFY(target.readLine().startsWith("READY "));

        // Runs the installer to its end while the probe is still up, so a request sent at any
        // point of that run would be waiting in the probe's output afterwards.
        const ProcessResult installer =
            runProcess(QStringLiteral(BUNDLESWAP_EXECUTABLE), installerArguments(target.processId(), root),
                       {.environment = {{QStringLiteral("XDG_RUNTIME_DIR"), runtime},
                                        {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}}});
        QCOMPARE(installer.exitCode, 1);
        QVERIFY2(installer.err.contains("There was a problem installing the updated version of Varnoth Fixture."),
                 installer.report());
        // Asked nothing: a request would have been its next line.
        target.closeWriteChannel();
        // Output can only be called empty once the probe has ended and can write no more. The
        // READY line was read earlier, so what is left would be a request.
        QVERIFY(target.waitForFinished());
        QCOMPARE(target.readAllStandardOutput(), QByteArray());
        QCOMPARE(target.exitCode(), 0);
        QCOMPARE(wholeCopy(root + QStringLiteral("/opt/varnoth")), QStringLiteral("old"));
        QCOMPARE(wholeCopy(root + QStringLiteral("/downloads/Varnoth-new")), QStringLiteral("new"));
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/downloads/update-files/archive.tar")));
    }

    // The real program, offscreen with a home and XDG folders of the test's
    // own, quits on the request: it exits 0 and lets go of its locks.
    void realVarnothQuits()
    {
        const QString root = m_scratch.filePath(QStringLiteral("real"));
        const QString runtime = root + QStringLiteral("/xdg_runtime_dir");
        QVERIFY(makeRuntimeFolder(runtime));
        QVERIFY(makeCopy(root + QStringLiteral("/opt/varnoth"), QStringLiteral("old")));
        QVERIFY(makeCopy(root + QStringLiteral("/downloads/Varnoth-new"), QStringLiteral("new")));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        // Gives each variable a folder named after it in lower case, for example XDG_CONFIG_HOME
        // becomes root/xdg_config_home. Without this the real program would read and write the
        // settings and data of whoever runs the test.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            const QString folder = root + QLatin1Char('/') + QString::fromLatin1(name).toLower();
            QVERIFY(QDir().mkpath(folder));
            environment.insert(QString::fromLatin1(name), folder);
        }
        QVERIFY(QDir().mkpath(root + QStringLiteral("/home")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("VARNOTH_KEYCHAIN_BACKEND"), QStringLiteral("file"));
        // Takes the caller's session bus address out of the child's environment; with the keychain
        // kept in a file as well, the run does not depend on the desktop session it is started
        // from.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

        QProcess varnoth;
        varnoth.setProcessEnvironment(environment);
        // Passes the program's error output straight through to the test's own, where it helps to
        // explain a start that fails.
        varnoth.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        varnoth.start(QStringLiteral(VARNOTH_EXECUTABLE), QStringList{});
        QVERIFY(varnoth.waitForStarted());
        // Kept in a variable because processId() returns 0 once the process has ended, and the
        // number is needed again for the socket check after the quit.
        const qint64 pid = varnoth.processId();
        // Up: it serves its socket, and its library is locked.
        const QString dataLock = root + QStringLiteral("/home/Varnoth/.Varnoth.lock");
        // Waits for both signs, since the socket and the lock need not appear together. A program
        // that ends early also stops the wait, instead of using up the two minutes; the state
        // check that follows then tells this failure from a successful start.
        QVERIFY(waitFor(
            [&] {
                return varnoth.state() == QProcess::NotRunning
                       || (ipc::InstanceLocation::socketServedByProcess(pid, {runtime}) && QFileInfo::exists(dataLock));
            },
            120000));
        QCOMPARE(varnoth.state(), QProcess::Running);

        // The logging rule switches on the installer's info messages. The check for "the running
        // copy answered 0" reads one of them and would fail without it.
        const ProcessResult installer = runProcess(
            QStringLiteral(BUNDLESWAP_EXECUTABLE), installerArguments(pid, root),
            {.environment = {{QStringLiteral("XDG_RUNTIME_DIR"), runtime},
                             {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")},
                             {QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("varnoth.bundleswap.info=true")}},
             .timeoutMs = 120000});
        QVERIFY2(installer.ok(), installer.report());
        // Shows that the program agreed to the request. A successful exit alone would not tell
        // this from a copy that ended for some other reason.
        QVERIFY2(installer.err.contains("the running copy answered 0"), installer.report());
        QVERIFY(varnoth.waitForFinished(30000));
        QCOMPARE(varnoth.exitStatus(), QProcess::NormalExit);
        QCOMPARE(varnoth.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(dataLock));
        // Asks with the number saved at the start, so a socket still served under it would show up
        // as a value instead of nullopt.
        QCOMPARE(ipc::InstanceLocation::socketServedByProcess(pid, {runtime}), std::nullopt);
        QCOMPARE(wholeCopy(root + QStringLiteral("/opt/varnoth")), QStringLiteral("new"));
    }

    // Without a process number, test mode has nothing to quit, and says so.
    void testModeWithoutAProcess()
    {
        // Neither paths nor the other keys of an update are passed: in test mode -testHarness YES
        // is enough to get as far as the quit step.
        const ProcessResult run =
            runProcess(QStringLiteral(BUNDLESWAP_EXECUTABLE), {QStringLiteral("-testHarness"), QStringLiteral("YES")},
                       {.environment = {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}}});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("There are no Fenlows running, or there is more than one."), run.report());
        QVERIFY2(run.err.contains("The test harness reported an error:"), run.report());
        // With the number of a process that has ended, the quit succeeds and nothing else runs.
        const ProcessResult ended =
            runProcess(QStringLiteral(BUNDLESWAP_EXECUTABLE),
                       {QStringLiteral("-testHarness"), QStringLiteral("YES"), QStringLiteral("-pid"),
                        QString::number(endedProcess())},
                       {.environment = {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}}});
        QVERIFY2(ended.ok(), ended.report());
    }
};

// The class has Q_OBJECT and is declared in a .cpp file, so the moc output must be included after
// it, under the name of this source file, or the test will not link.
VARNOTH_TEST_MAIN(BundleSwapQuitTest)
#include "tst_bundleswapquit.moc"
