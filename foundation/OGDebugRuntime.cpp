/*
 * Settles the process's debug switches from the build number, user defaults and environment, and
 * sends standard error to a run log. The constructor only works out values; the first
 * sharedRuntime() call builds the object, opens the log, writes the warnings and then publishes
 * the object for other threads. Startup milestones go through that call too, so the log is set up
 * before the first of them is written.
 */
#include "foundation/OGDebugRuntime.h"

#include "foundation/FileManagerExtensions.h"
#include "foundation/SystemInformation.h"
#include "platform/core/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <QSet>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set only once the object is complete. The mutex serialises creation and reset; readers that find
// a pointer here do not take it.
std::atomic<OGDebugRuntime*> s_shared = nullptr;
std::mutex s_sharedMutex;

// The integer at the start of a text, the way numbers in switches have always
// been read: leading white space, an optional sign, then digits; 0 when there
// are none; clamped to the range of `Limit`.
template <typename Limit> Limit leadingInteger(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        negative = text[i++] == QLatin1Char('-');
    using Wide = unsigned long long;
    // The negative range reaches one further than the positive: for int the cap is 2147483647, or
    // 2147483648 after a minus sign.
    const Wide cap = negative ? Wide(std::numeric_limits<Limit>::max()) + 1 : Wide(std::numeric_limits<Limit>::max());
    Wide value = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        const unsigned digit = text[i].unicode() - '0';
        // The test is made before multiplying, so nothing overflows. For a positive int with
        // 214748364 read so far, a 7 gives 2147483647, while an 8 makes the limit (2147483647 - 8)
        // / 10 = 214748363, which is exceeded, and the value becomes the cap. Further digits leave
        // it there.
        value = value > (cap - digit) / 10 ? cap : value * 10 + digit;
    }
    if (!negative)
        return static_cast<Limit>(value);
    // The cap is answered with min() directly because for a 64-bit Limit it is 2^63, which does
    // not fit in the long long used for negating.
    return value == cap ? std::numeric_limits<Limit>::min() : static_cast<Limit>(-static_cast<long long>(value));
}

// Tells a default set to false from one never set, which boolForKey() alone cannot do.
bool userDefaultPresent(const UserDefaults* defaults, const QString& key)
{
    return defaults && defaults->objectForKey(key).isValid();
}

bool userDefaultBool(const UserDefaults* defaults, const QString& key)
{
    return defaults && defaults->boolForKey(key);
}

} // namespace

const OGDebugRuntime& OGDebugRuntime::sharedRuntime()
{
    if (OGDebugRuntime* runtime = s_shared.load(std::memory_order_acquire))
        return *runtime;
    std::lock_guard lock(s_sharedMutex);
    if (OGDebugRuntime* runtime = s_shared.load(std::memory_order_relaxed))
        return *runtime;
    // The order matters: the log is opened before the warnings so that they land in it, and the
    // pointer is stored last so that no other thread sees a half-prepared object. The mutex is
    // held throughout and is not recursive, so nothing called from these steps may call
    // sharedRuntime().
    auto* runtime = new OGDebugRuntime(processSources());
    OGLogUsePlatformLineFormat();
    runtime->openRunLog();
    runtime->logConfigurationWarnings();
    s_shared.store(runtime, std::memory_order_release);
    return *runtime;
}

void OGDebugRuntime::resetSharedRuntime()
{
    std::lock_guard lock(s_sharedMutex);
    // References handed out by sharedRuntime() dangle after this; the next call builds a new
    // object from the sources as they are then.
    delete s_shared.exchange(nullptr);
}

OGDebugRuntime::Sources OGDebugRuntime::processSources()
{
    Sources sources;
    // The property has to be set before the first sharedRuntime() call. Without it the build
    // number reads as 0, which is even and so not a prerelease.
    if (QCoreApplication* application = QCoreApplication::instance())
        sources.bundleVersion = application->property("CFBundleVersion").toString();
    sources.environment = QProcessEnvironment::systemEnvironment();
    sources.userDefaults = &UserDefaults::standardUserDefaults();
    sources.computerName = OGComputerName();
    return sources;
}

// The numbered steps run from weakest to strongest, a later one overwriting an earlier, so moving
// a step changes which source wins. fromEnvironment passes the present value as the default, so an
// unset variable changes nothing. An odd build number marks a prerelease: "1235" does, "1234.5" is
// read as 1234 and does not.
OGDebugRuntime::OGDebugRuntime(const Sources& sources)
{
    const QProcessEnvironment& environment = sources.environment;
    const UserDefaults* defaults = sources.userDefaults;
    auto fromEnvironment = [&](bool& value, const char* name) {
        value = booleanValueForEnvironmentVariable(environment, QLatin1String(name), value);
    };

    // 1. The build number.
    m_applicationIsPrerelease = (leadingInteger<int>(sources.bundleVersion) & 1) != 0;

    // 2. Normal values.
    m_useDebugDatabase = userDefaultBool(defaults, QStringLiteral("UseDebugDatabase"));
    m_loggingEnabled = false;
    m_hotkeysEnabled = m_dockEnabled = m_syncingEnabled = m_deviceSyncEnabled = m_websiteExportEnabled =
        m_shouldInstallPDFWorkflows = m_updateLoginItem = true;
    m_skipBackupPhaseWhenMigrating = false;
    m_logZUZESentinelOperations = userDefaultBool(defaults, QStringLiteral("LogZUZESentinelOperations"));
    m_failOnRecoverableValidationErrors = false;
    m_enableMOCListenerLogging = userDefaultBool(defaults, QStringLiteral("EnableMOCListenerLogging"));
    m_useDebugSyncServer = false;
    m_syncLogLevel = 100;

    // 3. Prerelease builds log more, unless the user said otherwise.
    if (m_applicationIsPrerelease) {
        m_loggingEnabled = true;
        m_syncLogLevel = 300;
    }
    if (userDefaultPresent(defaults, QStringLiteral("EnableDebugLogging")))
        m_loggingEnabled = userDefaultBool(defaults, QStringLiteral("EnableDebugLogging"));

    // 4. The debug profile.
    if (booleanValueForEnvironmentVariable(environment, QStringLiteral("OGDebugRuntimeEnabled"), false)) {
        // This overrides even EnableDebugLogging from the user defaults. Single variables still
        // apply afterwards: with OGDockEnabled=YES as well, the dock stays on while the other
        // features are off.
        m_useDebugDatabase = m_loggingEnabled = true;
        m_hotkeysEnabled = m_dockEnabled = m_syncingEnabled = m_deviceSyncEnabled = m_websiteExportEnabled =
            m_shouldInstallPDFWorkflows = m_updateLoginItem = false;
        m_logZUZESentinelOperations = m_failOnRecoverableValidationErrors = true;
        m_useDebugSyncServer = false;
    }

    // 5. Each switch's own variable.
    fromEnvironment(m_useDebugDatabase, "OGUseDebugDatabase");
    fromEnvironment(m_loggingEnabled, "OGLoggingEnabled");
    fromEnvironment(m_hotkeysEnabled, "OGHotkeysEnabled");
    fromEnvironment(m_dockEnabled, "OGDockEnabled");
    fromEnvironment(m_syncingEnabled, "OGSyncingEnabled");
    fromEnvironment(m_deviceSyncEnabled, "OGDeviceSyncEnabled");
    fromEnvironment(m_websiteExportEnabled, "OGWebsiteExportEnabled");
    fromEnvironment(m_shouldInstallPDFWorkflows, "OGInstallPDFWorkflows");
    fromEnvironment(m_updateLoginItem, "OGUpdateLoginItem");
    fromEnvironment(m_logZUZESentinelOperations, "OGLogZUZESentinelOperations");
    fromEnvironment(m_failOnRecoverableValidationErrors, "OGFailOnRecoverableValidationErrors");
    fromEnvironment(m_useDebugSyncServer, "OGUseDebugSyncServer");
    fromEnvironment(m_enableMOCListenerLogging, "OGEnableMOCListenerLogging");
    // Here the user default shuts out the variable, the opposite of UseDebugDatabase, where the
    // variable wins.
    if (userDefaultPresent(defaults, QStringLiteral("DebugStartupTiming")))
        m_logStartupTiming = userDefaultBool(defaults, QStringLiteral("DebugStartupTiming"));
    else
        fromEnvironment(m_logStartupTiming, "VARNOTH_DEBUG_STARTUP_TIMING");

    // 6. The user default wins over the environment for the debug sync server.
    if (userDefaultPresent(defaults, QStringLiteral("UseDebugSyncServer")))
        m_useDebugSyncServer = userDefaultBool(defaults, QStringLiteral("UseDebugSyncServer"));
    if (m_useDebugSyncServer && defaults)
        m_debugSyncServerURL = defaults->stringForKey(QStringLiteral("DebugSyncServerURL"));

    // 7. Sync log level.
    if (environment.contains(QStringLiteral("SyncLogLevel")))
        m_syncLogLevel = leadingInteger<qint64>(environment.value(QStringLiteral("SyncLogLevel")));
    else if (userDefaultPresent(defaults, QStringLiteral("SyncLogLevel")))
        m_syncLogLevel = defaults->integerForKey(QStringLiteral("SyncLogLevel"));

    // 8. The run log's name; openRunLog() opens it.
    if (environment.contains(QStringLiteral("LogFileName")))
        m_runLogFileName = environment.value(QStringLiteral("LogFileName"));
    else if (defaults)
        m_runLogFileName = defaults->stringForKey(QStringLiteral("LogFileName"));
    // An empty LogFileName does not turn the log off, as this name then replaces it. Only an empty
    // name together with sync log level 0 leaves the process without a run log.
    if (m_runLogFileName.isEmpty() && m_syncLogLevel != 0)
        m_runLogFileName = QStringLiteral("VarnothRunLog-%1.txt").arg(sources.computerName);
}

void OGDebugRuntime::openRunLog()
{
    if (m_runLogFileName.isEmpty())
        return;
    // Test programs set this: what they print, a sanitizer's report above all,
    // must reach whoever runs them.
    if (qEnvironmentVariableIsSet("VARNOTH_KEEP_STDERR"))
        return;
    const QString directory = logsDirectory();
    if (!QDir().mkpath(directory))
        return;
    const QString path = directory + QLatin1Char('/') + m_runLogFileName;
    const QByteArray nativePath = QFile::encodeName(path);

    int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    struct stat status;
    // Size is checked only here, so a log may outgrow the limit during a run and is emptied at the
    // next start. The chmod lets the owner open a file that had lost its write permission.
    if (::stat(nativePath.constData(), &status) == 0 && status.st_size >= RunLogSizeLimit) {
        ::chmod(nativePath.constData(), S_IRUSR | S_IWUSR);
        flags |= O_TRUNC;
    }
    const int descriptor = ::open(nativePath.constData(), flags, S_IRUSR | S_IWUSR);
    if (descriptor < 0)
        return;
    // Replacing the descriptor itself catches whatever the process writes to standard error, not
    // just OGLog. The copy does not inherit O_CLOEXEC, so child programs write to the log as well.
    const bool redirected = ::dup2(descriptor, STDERR_FILENO) == STDERR_FILENO;
    ::close(descriptor);
    if (!redirected)
        return;
    m_runLogPath = path;
    OGLog(QStringLiteral("%1").arg(QString(80, QLatin1Char('='))));
}

void OGDebugRuntime::logConfigurationWarnings() const
{
    if (m_useDebugSyncServer && m_debugSyncServerURL.isEmpty())
        OGLog(QStringLiteral("WARNING: UseDebugSyncServer is turned on, but DebugSyncServerURL is missing or empty."));
}

// Besides YES and NO only numbers count, so "true" reads as 0 and is false, as is a variable set
// to nothing, even when the default is true. "256" is false because its lowest byte is 0; "-1" is
// true.
bool OGDebugRuntime::booleanValueForEnvironmentVariable(const QProcessEnvironment& environment, const QString& name,
                                                        bool defaultValue)
{
    if (!environment.contains(name))
        return defaultValue;
    const QString text = environment.value(name);
    if (text.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("NO"), Qt::CaseInsensitive) == 0)
        return false;
    // A switch is one byte: only the lowest byte of the number counts.
    return (static_cast<unsigned>(leadingInteger<int>(text)) & 0xFFu) != 0;
}

namespace {

// When this process started, in milliseconds of the boot clock; -1 when it
// cannot be told. Field 22 of /proc/self/stat is the start in clock ticks
// since boot; the command name (field 2) may hold spaces, so count from its
// ")".
double processStartBootMilliseconds()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // After the name: field 3 (state) is fields[0], so field 22 is fields[19].
    if (fields.size() < 20)
        return -1;
    bool ok = false;
    const qulonglong ticks = fields[19].toULongLong(&ok);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!ok || ticksPerSecond <= 0)
        return -1;
    // At 100 ticks per second, 12345 ticks are 123450 ms, so the start is known to 10 ms.
    return double(ticks) * 1000.0 / double(ticksPerSecond);
}

} // namespace

double OGDebugRuntime::millisecondsSinceProcessStart()
{
    // Read once: a start logs a dozen milestones.
    static const double started = processStartBootMilliseconds();
    // CLOCK_BOOTTIME counts time spent suspended, as the start ticks do; CLOCK_MONOTONIC would
    // fall behind after a suspend.
    timespec now{};
    if (started < 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return -1;
    const double nowMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    return nowMs - started;
}

QString OGDebugRuntime::startupMilestoneLine(const QString& name, double sinceProcessStartMs, double sinceEpochMs)
{
    // The fixed 'f' notation keeps the large epoch value from being written with an exponent.
    return QStringLiteral("Startup milestone %1: %2 ms since process start, at %3 ms since the epoch")
        .arg(name, QString::number(sinceProcessStartMs, 'f', 1), QString::number(sinceEpochMs, 'f', 3));
}

void OGDebugRuntime::logStartupMilestone(const char* name)
{
    if (!sharedRuntime().logStartupTiming())
        return;
    static std::mutex mutex;
    static QSet<QByteArray> logged;
    {
        // Looking up and inserting under one lock gives a single line when two threads report the
        // same name. Names are not recorded while timing is off, since the method has returned by
        // then.
        std::lock_guard lock(mutex);
        if (logged.contains(QByteArray(name)))
            return;
        logged.insert(QByteArray(name));
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const double epochMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    const QByteArray line =
        startupMilestoneLine(QString::fromUtf8(name), millisecondsSinceProcessStart(), epochMs).toUtf8();
    // Straight to the file descriptor's stream, unbuffered: the line is what a
    // waiting program reads, and it must not wait for a buffer to fill.
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}
