#pragma once

#include "foundation/OGLog.h"

#include <QProcessEnvironment>
#include <QString>

class UserDefaults;

// The process-wide run-time switches: which optional features start, which
// debug logging is on, the sync log level and the debug sync server. Worked
// out once, when the shared instance is first asked for, from the build
// number, the user defaults and the environment, in that order of strength
// (see the constructor); fixed afterwards, so any thread may read them.
//
// The same first call decides whether standard error goes to the run log,
// $XDG_STATE_HOME/Varnoth/Logs/<name>: the name comes from "LogFileName"
// (environment, then user defaults), else "VarnothRunLog-<computer>.txt"
// unless the sync log level is 0. Never while VARNOTH_KEEP_STDERR is set.
class OGDebugRuntime
{
public:
    // Where the switches come from. The build number is the application's
    // "CFBundleVersion": an odd number marks a prerelease build.
    struct Sources
    {
        QString bundleVersion;
        QProcessEnvironment environment;
        const UserDefaults* userDefaults = nullptr; // none: every default is absent
        QString computerName;
    };

    // Run logs of this size or more are emptied at the next start.
    static constexpr qint64 RunLogSizeLimit = 134217728;

    // The shared instance, created on the first call (from any thread), from
    // the process's own sources; it also opens the run log.
    static const OGDebugRuntime& sharedRuntime();
    // For tests: forgets the shared instance. Standard error stays where it went.
    static void resetSharedRuntime();
    // The sources of the running process: "CFBundleVersion" is the property of
    // that name on the application object, else empty (not prerelease).
    static Sources processSources();

    // Works the switches out; touches nothing outside.
    explicit OGDebugRuntime(const Sources& sources);

    bool applicationIsPrerelease() const { return m_applicationIsPrerelease; }
    bool useDebugDatabase() const { return m_useDebugDatabase; }
    bool loggingEnabled() const { return m_loggingEnabled; }
    bool hotkeysEnabled() const { return m_hotkeysEnabled; }
    bool dockEnabled() const { return m_dockEnabled; }
    bool syncingEnabled() const { return m_syncingEnabled; }
    bool deviceSyncEnabled() const { return m_deviceSyncEnabled; }
    bool websiteExportEnabled() const { return m_websiteExportEnabled; }
    bool shouldInstallPDFWorkflows() const { return m_shouldInstallPDFWorkflows; }
    bool updateLoginItem() const { return m_updateLoginItem; }
    bool skipBackupPhaseWhenMigrating() const { return m_skipBackupPhaseWhenMigrating; }
    bool logZUZESentinelOperations() const { return m_logZUZESentinelOperations; }
    bool failOnRecoverableValidationErrors() const { return m_failOnRecoverableValidationErrors; }
    bool useDebugSyncServer() const { return m_useDebugSyncServer; }
    bool enableMOCListenerLogging() const { return m_enableMOCListenerLogging; }
    // Start-up milestones go to standard error: the user default
    // "DebugStartupTiming", else the environment's VARNOTH_DEBUG_STARTUP_TIMING.
    bool logStartupTiming() const { return m_logStartupTiming; }
    qint64 syncLogLevel() const { return m_syncLogLevel; }
    // Null unless the debug sync server is on and the user default holds one.
    QString debugSyncServerURL() const { return m_debugSyncServerURL; }

    // The run log's file name, or empty when there is none.
    QString runLogFileName() const { return m_runLogFileName; }
    // The path standard error was sent to, or empty.
    QString runLogPath() const { return m_runLogPath; }

    // Sends standard error to the run log (emptied first when it has reached
    // the size limit) and marks the start of the run there. Any failure
    // leaves standard error as it was, silently.
    void openRunLog();
    // The warning about a debug sync server without an address.
    void logConfigurationWarnings() const;

    // An environment variable as a switch: "YES"/"NO" in any case, else the
    // lowest byte of its integer value (1 and 2 are on; 0, "true" and 256 off).
    static bool booleanValueForEnvironmentVariable(const QProcessEnvironment& environment, const QString& name,
                                                   bool defaultValue);

    // Marks a point of the start (such as "first-window-painted") when
    // logStartupTiming() is on: the first call for each name writes
    // startupMilestoneLine() to standard error; later calls and calls with
    // the switch off do nothing. Any thread.
    static void logStartupMilestone(const char* name);
    // "Startup milestone <name>: <ms> ms since process start, at <ms> ms since
    // the epoch". The second figure lets a program that started this one
    // measure from its own start, finer than the process start time the
    // system keeps (in ticks of 10 ms).
    static QString startupMilestoneLine(const QString& name, double sinceProcessStartMs, double sinceEpochMs);
    // Milliseconds since this process started, from the system's record of it;
    // negative when unknown.
    static double millisecondsSinceProcessStart();

private:
    bool m_applicationIsPrerelease = false;
    bool m_useDebugDatabase = false;
    bool m_loggingEnabled = false;
    bool m_hotkeysEnabled = true;
    bool m_dockEnabled = true;
    bool m_syncingEnabled = true;
    bool m_deviceSyncEnabled = true;
    bool m_websiteExportEnabled = true;
    bool m_shouldInstallPDFWorkflows = true;
    bool m_updateLoginItem = true;
    bool m_skipBackupPhaseWhenMigrating = false;
    bool m_logZUZESentinelOperations = false;
    bool m_failOnRecoverableValidationErrors = false;
    bool m_useDebugSyncServer = false;
    bool m_enableMOCListenerLogging = false;
    bool m_logStartupTiming = false;
    qint64 m_syncLogLevel = 100;
    QString m_debugSyncServerURL;
    QString m_runLogFileName;
    QString m_runLogPath;
};

// Levels of sync log lines. With the default level 100 the lines of 0 and 100
// appear; a prerelease build (300) writes them all; level 0 keeps only 0.
// Lines of 0 and 100 are information lines of "varnoth.cloudsync", the
// others debug lines, so that "varnoth.cloudsync.debug=true" in
// QT_LOGGING_RULES writes them all whatever the level.
enum OGSyncLogLevel : qint64 {
    OGSyncLogLevelAlways = 0,
    OGSyncLogLevelError = 100,
    OGSyncLogLevelProgress = 200,
    OGSyncLogLevelDetail = 300,
};

// A debug line of the caller's category, written when debug logging is on, or
// when a logging rule turns on the category's debug lines. Arguments are
// turned into text only then.
template <typename... Args>
void OGDebugLog(const QLoggingCategory& category, const QString& format, const Args&... args)
{
    if (logLineEnabled(category, QtDebugMsg, OGDebugRuntime::sharedRuntime().loggingEnabled()))
        writeLogLine(category, QtDebugMsg, OGFormat(format, args...));
}

template <typename... Args> void OGDebugLog(const QString& format, const Args&... args)
{
    OGDebugLog(lcFoundation(), format, args...);
}

// A debug line written when the caller's switch (a switch of the shared
// runtime, such as enableMOCListenerLogging()) is on, or when a logging rule
// turns on the category's debug lines.
template <typename... Args>
void OGDebugLogIfRuntimeFlag(const QLoggingCategory& category, bool flag, const QString& format, const Args&... args)
{
    if (logLineEnabled(category, QtDebugMsg, flag))
        writeLogLine(category, QtDebugMsg, OGFormat(format, args...));
}

template <typename... Args> void OGDebugLogIfRuntimeFlag(bool flag, const QString& format, const Args&... args)
{
    OGDebugLogIfRuntimeFlag(lcFoundation(), flag, format, args...);
}

// A sync line of "varnoth.cloudsync", written when the sync log level is at
// least `level` (see OGSyncLogLevel for the rules).
template <typename... Args> void OGSyncLog(qint64 level, const QString& format, const Args&... args)
{
    const QtMsgType type = level > OGSyncLogLevelError ? QtDebugMsg : QtInfoMsg;
    if (logLineEnabled(lcCloudSync(), type, OGDebugRuntime::sharedRuntime().syncLogLevel() >= level))
        writeLogLine(lcCloudSync(), type, OGFormat(format, args...));
}
