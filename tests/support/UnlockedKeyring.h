#pragma once

// Runs a child test program under a D-Bus session of its own with GNOME
// Keyring started unlocked (its secrets component only), in a scratch home
// and runtime folder, and checks that the child ran its checks and passed.
// The child is `program` started with `childArgument`; `passedLine` is a line
// of its QTest output that only a passing run prints. Call it last in a test
// function: it ends the test with QSKIP/QFAIL on its own failures.

#include "support/RequiredTools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTest>

#include <sys/stat.h>

namespace UnlockedKeyring {

// The exit status of the child's shell when the keyring daemon would not start.
inline constexpr int DaemonDidNotStart = 77;

// Whether the tools it needs are installed: dbus-run-session,
// gnome-keyring-daemon, and secret-tool (which children use to read what the
// program stored as other programs do).
inline bool toolsInstalled()
{
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return false;
    return true;
}

inline const char* missingToolsReason()
{
    return "dbus-run-session, gnome-keyring-daemon or secret-tool is not installed (scripts/setup installs them)";
}

inline void run(const QString& scratch, const QString& program, const char* childArgument, const QString& passedLine)
{
    const QString home = scratch + QStringLiteral("/home");
    const QString runtime = scratch + QStringLiteral("/runtime");
    QVERIFY(QDir().mkpath(home));
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.insert(QString::fromLatin1(name), home + QStringLiteral("/") + QString::fromLatin1(name).toLower());
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("VARNOTH_KEYCHAIN_BACKEND"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("VARNOTH_TEST_KEYRING_PASSWORD"), QStringLiteral("keyring password"));

    // The keyring daemon joins the private bus and ends with it.
    const QString script =
        QStringLiteral("printf %s \"$VARNOTH_TEST_KEYRING_PASSWORD\" | gnome-keyring-daemon --daemonize --unlock "
                       "--components=secrets >\"$HOME/daemon.out\" 2>\"$HOME/daemon.err\" || exit %1\n"
                       "exec \"$1\" %2\n")
            .arg(DaemonDidNotStart)
            .arg(QString::fromLatin1(childArgument));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("dbus-run-session"), {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                     script, QStringLiteral("sh"), program});
    QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished(5000);
        QFAIL(qPrintable(QStringLiteral("the Secret Service child did not finish:\n")
                         + QString::fromLocal8Bit(child.readAll())));
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == DaemonDidNotStart) {
        QFile errors(home + QStringLiteral("/daemon.err"));
        const QString reason =
            errors.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(errors.readAll()).trimmed() : QString();
        QSKIP(qPrintable(QStringLiteral("gnome-keyring-daemon did not start here: %1").arg(reason)));
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        QFAIL(qPrintable(
            QStringLiteral("the Secret Service child failed (exit %1):\n%2").arg(child.exitCode()).arg(output)));
    // Shows that the child ran its checks rather than skipping them.
    QVERIFY2(output.contains(passedLine), qPrintable(output));
}

} // namespace UnlockedKeyring
