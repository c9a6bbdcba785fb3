// The real program on a Wayland session whose desktop offers the global
// shortcuts portal: a fake portal on a bus of the test's own takes the hot
// keys' bind, presses the Drop Dock's, which opens the dock, and a second
// start's --drop-dock reaches the running copy and closes it. The dock's
// opening and closing are read from the program's run log.
#include "support/ExternalProcess.h"
#include "support/FakeGlobalShortcutsPortal.h"
#include "support/PrivateBus.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>

namespace HotkeyPortalEndToEnd {
// Both texts are matched as plain substrings of the program's output, so they must stay equal to
// what the program logs. Neither contains the other, so an opening is never counted as a closing.
constexpr const char* DockOpened = "The Drop Dock opened";
constexpr const char* DockClosed = "The Drop Dock closed";
} // namespace HotkeyPortalEndToEnd
using namespace HotkeyPortalEndToEnd;

class HotkeyPortalEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void hotkeysAreTheDesktopsShortcuts();
};

void HotkeyPortalEndToEndTest::hotkeysAreTheDesktopsShortcuts()
{
    // Checked before anything is created, so a machine without the daemon skips the test instead
    // of failing at the bus start below.
    if (!PrivateBus::isAvailable())
        QSKIP_MISSING_TOOL("dbus-daemon is not installed");
    // Locals go in reverse order: the program is stopped first, then the fake portal and the bus
    // end, and the folder holding their files is removed last. Moving this declaration down would
    // pull the folder away from under them.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    PrivateBus bus;
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("bus"))));
    // An empty result from start means that the bus did not come up.
    QVERIFY(!bus.start(root.filePath(QStringLiteral("bus"))).isEmpty());
    FakeGlobalShortcutsPortal fake(bus.address());
    QVERIFY(fake.start());

    // Starts from the real environment, so PATH and library settings carry over, and then
    // redirects each place where the program could read or write the user's own files.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        // The folder is the variable's name in lower case, so XDG_CONFIG_HOME becomes
        // xdg_config_home. The preferences path and the permissions call below spell these folder
        // names out and must follow any change here.
        const QString folder = root.filePath(QString::fromLatin1(name).toLower());
        QVERIFY(QDir().mkpath(folder));
        environment.insert(QString::fromLatin1(name), folder);
    }
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("home"))));
    // The XDG base directory specification wants the runtime folder open to its owner alone, mode
    // 0700, which mkpath does not ensure.
    QFile::setPermissions(root.filePath(QStringLiteral("xdg_runtime_dir")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Qt draws offscreen, so no compositor is needed. The session counts as Wayland only through
    // XDG_SESSION_TYPE, and with both display variables removed the program cannot reach the
    // desktop on which the test runs.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    environment.insert(QStringLiteral("VARNOTH_KEYCHAIN_BACKEND"), QStringLiteral("file"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("XKB_DEFAULT_LAYOUT"), QStringLiteral("us"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("varnoth.shell.debug=true"));

    // Every hot key on, and the Drop Dock, written as plistlib writes a
    // preferences file.
    const QString preferences = root.filePath(QStringLiteral("xdg_config_home/Varnoth/com.orlenwick.varnoth4.plist"));
    QVERIFY(QDir().mkpath(QFileInfo(preferences).path()));
    // Each entry is stored under "OGHotkey " plus the hot key's name, with the space. The flags
    // 0x1A0000 are 0x100000 for Ctrl, 0x80000 for Alt and 0x20000 for Shift. The key codes 47, 32,
    // 33 and 30 are v, d, f and a on the "us" layout, which the triggers compared below rely on.
    const ProcessResult written = runPython(
        QStringLiteral(
            "import plistlib,sys\n"
            "keys={'OGShowQuickInputWindow':47,'OGShowDropDock':32,'OGFindInLibrary':33,"
            "'OGBringApplicationToFront':30}\n"
            "d={'OGHotkey '+n:{'keyCode':c,'modifierFlags':0x1A0000,'enabled':True} for n,c in keys.items()}\n"
            "d['OGDockEnabled']=True\n"
            "plistlib.dump(d,open(sys.argv[1],'wb'),fmt=plistlib.FMT_BINARY)\n"),
        {preferences});
    QVERIFY2(written.ok(), written.report().constData());

    QProcess varnoth;
    varnoth.setProcessEnvironment(environment);
    // Qt normally logs to standard error. Merging the channels brings that text to
    // readyReadStandardOutput, the one signal that fills the run log.
    varnoth.setProcessChannelMode(QProcess::MergedChannels);
    // The run log, passed on as it comes so that a failure shows it.
    QByteArray runLog;
    QObject::connect(&varnoth, &QProcess::readyReadStandardOutput, &varnoth, [&varnoth, &runLog] {
        const QByteArray more = varnoth.readAllStandardOutput();
        runLog += more;
        fputs(more.constData(), stderr);
    });
    // Counts over the whole log each time, so a text split between two reads is still found once
    // its second half has arrived.
    const auto logged = [&runLog](const char* line) { return runLog.count(line); };
    varnoth.start(QStringLiteral(VARNOTH_EXECUTABLE), QStringList{});
    QVERIFY2(varnoth.waitForStarted(10000), qPrintable(varnoth.errorString()));
    // A failing QVERIFY or QCOMPARE returns from the function at once, so the clean-up has to be a
    // scope guard. It is declared after the log buffer and therefore runs while the buffer still
    // exists, since output may still arrive during waitForFinished.
    const auto stop = qScopeGuard([&varnoth] {
        if (varnoth.state() != QProcess::NotRunning) {
            varnoth.kill();
            varnoth.waitForFinished(10000);
        }
    });
    // The wait also ends when the program exits, so an early crash does not use up the full 90
    // seconds. A true result alone therefore proves nothing, and the number of bound keys is
    // checked again afterwards.
    const bool bound = waitFor([&] { return fake.bound().size() == 4 || varnoth.state() != QProcess::Running; }, 90000);
    if (!bound || fake.bound().size() != 4) {
        QFAIL(qPrintable(QStringLiteral("the hot keys were not bound: %1").arg(fake.bound().keys().join(u' '))));
    }
    // Bound with their combinations as the preferred triggers, in the
    // portal's notation.
    QCOMPARE(fake.bound().value(QStringLiteral("OGShowQuickInputWindow")).preferredTrigger,
             QStringLiteral("CTRL+ALT+SHIFT+v"));
    QCOMPARE(fake.bound().value(QStringLiteral("OGShowDropDock")).preferredTrigger, QStringLiteral("CTRL+ALT+SHIFT+d"));
    QCOMPARE(fake.bound().value(QStringLiteral("OGFindInLibrary")).preferredTrigger,
             QStringLiteral("CTRL+ALT+SHIFT+f"));
    QCOMPARE(fake.bound().value(QStringLiteral("OGBringApplicationToFront")).preferredTrigger,
             QStringLiteral("CTRL+ALT+SHIFT+a"));
    // Compares the difference, so sessions that were opened and closed again on the way are
    // accepted as long as exactly one is still open.
    QCOMPARE(fake.sessionsCreated() - fake.sessionsClosed(), 1);

    // A press of the desktop's shortcut opens the dock; a second start's
    // command closes it again, and the running copy carries on.
    QCOMPARE(logged(DockOpened), 0);
    fake.activate(QStringLiteral("OGShowDropDock"));
    QVERIFY2(waitFor([&] { return logged(DockOpened) == 1 || varnoth.state() != QProcess::Running; }, 60000)
                 && logged(DockOpened) == 1,
             "the Drop Dock did not open on the portal's Activated");
    QCOMPARE(logged(DockClosed), 0);
    QProcess second;
    // The same environment gives the second start the same bus, home and runtime folder as the
    // running copy. Its output is kept out of the run log, so only the first process can supply
    // the closing line.
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QStringLiteral(VARNOTH_EXECUTABLE), {QStringLiteral("--drop-dock")});
    // QProcess::waitForFinished would block without running this thread's event loop, and the
    // first program's output is collected through that loop.
    QVERIFY(waitFor([&] { return second.state() == QProcess::NotRunning; }, 60000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(waitFor([&] { return logged(DockClosed) == 1 || varnoth.state() != QProcess::Running; }, 60000)
                 && logged(DockClosed) == 1,
             "the Drop Dock did not close on a second start's --drop-dock");
    // Still one opening: the command closed the dock that was open and did not open another one.
    QCOMPARE(logged(DockOpened), 1);
    QCOMPARE(varnoth.state(), QProcess::Running);

    // Unhandled, SIGTERM would end the process as a crash in QProcess's terms. A normal exit with
    // code 0 therefore shows that the program caught the signal and shut down in order. The guard
    // then finds nothing left to kill.
    QCOMPARE(::kill(pid_t(varnoth.processId()), SIGTERM), 0);
    QVERIFY(waitFor([&] { return varnoth.state() == QProcess::NotRunning; }, 60000));
    QCOMPARE(varnoth.exitStatus(), QProcess::NormalExit);
    QCOMPARE(varnoth.exitCode(), 0);
}

VARNOTH_TEST_GUILESS_MAIN(HotkeyPortalEndToEndTest)
#include "tst_HotkeyPortalEndToEnd.moc"
