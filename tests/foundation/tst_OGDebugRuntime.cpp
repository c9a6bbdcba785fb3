// Switches are worked out in-process from given sources; the shared instance,
// which reads the real environment and user defaults and sends standard error
// to the run log, is exercised in a child copy of this program.
#include "foundation/OGDebugRuntime.h"

#include "platform/core/UserDefaults.h"
#include "support/TestIsolation.h"
#include "support/TestPrograms.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The parent's runChild() sets this variable and the main function tests it, which is how one
// program serves as both test and child.
const char* const ChildVariable = "VARNOTH_DEBUG_RUNTIME_CHILD";

// The child: prints the switches on standard output and writes one line of
// each logging function.
int runChild(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Set before the first call of sharedRuntime(), so that the build number is in place when the
    // shared instance reads its sources. When the variable is not set, the property is an empty
    // string.
    application.setProperty("CFBundleVersion", qEnvironmentVariable("VARNOTH_CHILD_BUNDLE_VERSION"));
    const OGDebugRuntime& runtime = OGDebugRuntime::sharedRuntime();
    // The names are the keys that the parent looks up in ChildRun::values. Booleans arrive there
    // as "1" and "0".
    const QList<QPair<const char*, bool>> switches{
        {"applicationIsPrerelease", runtime.applicationIsPrerelease()},
        {"useDebugDatabase", runtime.useDebugDatabase()},
        {"loggingEnabled", runtime.loggingEnabled()},
        {"dockEnabled", runtime.dockEnabled()},
        {"useDebugSyncServer", runtime.useDebugSyncServer()},
    };
    for (const auto& [name, value] : switches)
        std::printf("%s=%d\n", name, int(value));
    // qint64 is not the same type on all platforms, so it is cast to match the format.
    std::printf("syncLogLevel=%lld\n", static_cast<long long>(runtime.syncLogLevel()));
    std::printf("debugSyncServerURL=%s\n", qPrintable(runtime.debugSyncServerURL()));
    std::printf("runLogPath=%s\n", qPrintable(runtime.runLogPath()));
    // Puts the values out before the first logging call.
    std::fflush(stdout);
    OGDebugLog(QStringLiteral("debug line %1 %2"), 7, QStringLiteral("%1"));
    OGDebugLogIfRuntimeFlag(runtime.enableMOCListenerLogging(), QStringLiteral("listener line"));
    // The level is also the number in the text, so a line shows which level let it through: 0,
    // 100, 200 and 300 in this order. With a sync log level of 100 only the first two appear.
    for (qint64 level : {OGSyncLogLevelAlways, OGSyncLogLevelError, OGSyncLogLevelProgress, OGSyncLogLevelDetail})
        OGSyncLog(level, QStringLiteral("sync line %1"), level);
    // A window paints many times; only the first counts.
    OGDebugRuntime::logStartupMilestone("first-window-painted");
    OGDebugRuntime::logStartupMilestone("first-window-painted");
    OGDebugRuntime::logStartupMilestone("store-ready");
    return 0;
}

// What the parent gets back from one child. Both members are empty when the child failed, so a
// test that expects no output must also check that values is not empty.
struct ChildRun
{
    // Maps the text before the first = of an output line to the text after it.
    QMap<QString, QString> values;
    // Holds what the child did not send to a run log. Tests use it to tell whether the redirection
    // took place.
    QByteArray standardError;
};

} // namespace

class tst_OGDebugRuntime : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void environmentSwitch_data();
    void environmentSwitch();
    void switches_data();
    void switches();
    void runLogName_data();
    void runLogName();
    void defaultRunLogAndSyncLevels();
    void noRunLogAtSyncLevelZero();
    void namedRunLogAtSyncLevelZero();
    void testProgramsKeepStandardError();
    void startupMilestones_data();
    void startupMilestones();
    void runLogSizeLimit_data();
    void runLogSizeLimit();
    void prereleaseLogging_data();
    void prereleaseLogging();
    void debugSyncServer();
    void loggingRules_data();
    void loggingRules();

private:
    ChildRun runChild(const QMap<QString, QString>& environment, const QVariantMap& defaults = {});
    // The state part comes from XDG_STATE_HOME as runChild() sets it; the two must change
    // together.
    QString logDirectory() const { return m_home.path() + QStringLiteral("/state/Varnoth/Logs"); }

    // One folder serves the whole test object, so its content has to be cleared between tests,
    // which init() does.
    QTemporaryDir m_home;
};

// Qt Test calls this before each test function and each data row. Without it, the user defaults
// and run logs of one row would still be there in the next.
void tst_OGDebugRuntime::init()
{
    QVERIFY(m_home.isValid());
    // This deletes the folder itself too; the mkpath() call below creates it again along with the
    // configuration folder.
    QDir(m_home.path()).removeRecursively();
    QVERIFY(QDir().mkpath(m_home.path() + QStringLiteral("/config/Varnoth")));
}

// Starts this program again as a child with a controlled environment and sorts its output into a
// ChildRun. User defaults are written to disk beforehand, because the child reads its own from
// there.
ChildRun tst_OGDebugRuntime::runChild(const QMap<QString, QString>& environment, const QVariantMap& defaults)
{
    if (!defaults.isEmpty()) {
        // The same folder that the child finds through XDG_CONFIG_HOME below. The object ends with
        // this block, before the child starts.
        UserDefaults stored(UserDefaults::ApplicationDomain, m_home.path() + QStringLiteral("/config/Varnoth"));
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
            stored.setObject(it.key(), it.value());
    }
    // Starts out empty rather than as a copy of this process's environment. Otherwise a
    // SyncLogLevel from the developer's shell, or the VARNOTH_KEEP_STDERR that test programs run
    // with, would change what the child does.
    QProcessEnvironment childEnvironment;
    childEnvironment.insert(QString::fromLatin1(ChildVariable), QStringLiteral("1"));
    childEnvironment.insert(QString::fromLatin1(TestPrograms::ProgramVariable),
                            qEnvironmentVariable(TestPrograms::ProgramVariable));
    childEnvironment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    // Folders of our own for the child, which the test isolation leaves alone.
    childEnvironment.insert(QString::fromLatin1(TestIsolation::ScratchVariable), m_home.path());
    childEnvironment.insert(QStringLiteral("HOME"), m_home.path() + QStringLiteral("/home"));
    // The folder name is cut from the variable name: XDG_STATE_HOME loses its first four
    // characters, becomes state_home in lower case and ends up as state.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        childEnvironment.insert(QString::fromLatin1(name),
                                m_home.path() + QLatin1Char('/')
                                    + QString::fromLatin1(name).mid(4).toLower().remove(QStringLiteral("_home")));
    // Comes last so that an entry of the caller replaces one set above.
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        childEnvironment.insert(it.key(), it.value());

    QProcess process;
    process.setProcessEnvironment(childEnvironment);
    // No arguments are needed, since ChildVariable alone sends the copy to the child's code.
    process.start(QCoreApplication::applicationFilePath(), {});
    ChildRun run;
    // A child that hangs for 30 seconds or returns a code other than 0 yields an empty result. The
    // caller's own checks then fail, and the warning shows what the child wrote.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        qWarning() << "child failed" << process.readAllStandardError();
        return run;
    }
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        // Lines without = or with nothing before it are skipped. Only the first = separates, so an
        // address containing another one stays whole, and "runLogPath=" gives an entry with an
        // empty value.
        if (equals > 0)
            run.values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    run.standardError = process.readAllStandardError();
    return run;
}

void tst_OGDebugRuntime::environmentSwitch_data()
{
    QTest::addColumn<QString>("value"); // null: not set
    QTest::addColumn<bool>("defaultValue");
    QTest::addColumn<bool>("expected");
    // A null string leaves the variable out, so the default decides. That differs from the row
    // "empty" below, where the variable exists.
    QTest::newRow("unset-default-yes") << QString() << true << true;
    QTest::newRow("unset-default-no") << QString() << false << false;
    QTest::newRow("YES") << QStringLiteral("YES") << false << true;
    QTest::newRow("yes") << QStringLiteral("yes") << false << true;
    QTest::newRow("No") << QStringLiteral("No") << true << false;
    QTest::newRow("1") << QStringLiteral("1") << false << true;
    QTest::newRow("2") << QStringLiteral("2") << false << true;
    QTest::newRow("0") << QStringLiteral("0") << true << false;
    // Neither a form of yes nor a number, so it reads as off. The default of true does not help
    // once the variable is set.
    QTest::newRow("true") << QStringLiteral("true") << true << false;
    // The results of the numeric rows fit a test of the low eight bits only: 256 is 0x100 and
    // gives off, 257 is 0x101 and gives on, and -1 ends in 0xFF and gives on.
    QTest::newRow("256") << QStringLiteral("256") << true << false;
    QTest::newRow("257") << QStringLiteral("257") << false << true;
    QTest::newRow("minus-1") << QStringLiteral("-1") << false << true;
    QTest::newRow("leading-space") << QStringLiteral("  3") << false << true;
    QTest::newRow("digits-then-text") << QStringLiteral("1abc") << false << true;
    // Set but empty counts as off and does not fall back to the default of true.
    QTest::newRow("empty") << QStringLiteral("") << true << false;
    QTest::newRow("huge") << QStringLiteral("99999999999999999999") << false << true; // clamps to 0x7FFFFFFF
}

void tst_OGDebugRuntime::environmentSwitch()
{
    QFETCH(QString, value);
    QFETCH(bool, defaultValue);
    QFETCH(bool, expected);
    QProcessEnvironment environment;
    // Tests for null and not for empty, so that the row "empty" really inserts an empty value.
    if (!value.isNull())
        environment.insert(QStringLiteral("OGHotkeysEnabled"), value);
    QCOMPARE(OGDebugRuntime::booleanValueForEnvironmentVariable(environment, QStringLiteral("OGHotkeysEnabled"),
                                                                defaultValue),
             expected);
}

// Each row: build number, environment and user defaults, then the switches
// that differ from a release build's normal values.
void tst_OGDebugRuntime::switches_data()
{
    QTest::addColumn<QString>("bundleVersion");
    QTest::addColumn<QVariantMap>("environment");
    QTest::addColumn<QVariantMap>("defaults");
    QTest::addColumn<QVariantMap>("expected");

    // An empty expected map stands for the normal values listed in switches(). Build 400 counts as
    // a release here and 401 as a prerelease, which changes logging and the sync log level.
    QTest::newRow("release") << "400" << QVariantMap{} << QVariantMap{} << QVariantMap{};
    QTest::newRow("prerelease") << "401" << QVariantMap{} << QVariantMap{}
                                << QVariantMap{{"applicationIsPrerelease", true},
                                               {"loggingEnabled", true},
                                               {"syncLogLevel", 300}};
    // The digits up to the first letter are enough: 1023b7 is judged as 1023.
    QTest::newRow("prerelease-leading-digits")
        << "1023b7" << QVariantMap{} << QVariantMap{}
        << QVariantMap{{"applicationIsPrerelease", true}, {"loggingEnabled", true}, {"syncLogLevel", 300}};
    // Turning debug logging off leaves the sync log level at 300; the two are independent.
    QTest::newRow("prerelease-logging-off") << "401" << QVariantMap{} << QVariantMap{{"EnableDebugLogging", false}}
                                            << QVariantMap{{"applicationIsPrerelease", true}, {"syncLogLevel", 300}};
    QTest::newRow("release-logging-on") << "400" << QVariantMap{} << QVariantMap{{"EnableDebugLogging", true}}
                                        << QVariantMap{{"loggingEnabled", true}};
    // A stored switch may be a boolean, the text YES or the number 1. An empty build number does
    // not count as a prerelease.
    QTest::newRow("defaults") << "" << QVariantMap{}
                              << QVariantMap{{"UseDebugDatabase", true},
                                             {"LogZUZESentinelOperations", "YES"},
                                             {"EnableMOCListenerLogging", 1}}
                              << QVariantMap{{"useDebugDatabase", true},
                                             {"logZUZESentinelOperations", true},
                                             {"enableMOCListenerLogging", true}};
    // The switches that OGDebugRuntimeEnabled moves away from their normal values. The sync
    // server, listener logging and the sync log level are not among them, and rows below rely on
    // that.
    const QVariantMap debugProfile{{"useDebugDatabase", true},
                                   {"loggingEnabled", true},
                                   {"hotkeysEnabled", false},
                                   {"dockEnabled", false},
                                   {"syncingEnabled", false},
                                   {"deviceSyncEnabled", false},
                                   {"websiteExportEnabled", false},
                                   {"shouldInstallPDFWorkflows", false},
                                   {"updateLoginItem", false},
                                   {"logZUZESentinelOperations", true},
                                   {"failOnRecoverableValidationErrors", true}};
    QTest::newRow("debug-profile") << "400" << QVariantMap{{"OGDebugRuntimeEnabled", "yes"}} << QVariantMap{}
                                   << debugProfile;
    QVariantMap dockStays = debugProfile;
    // Removing a key means that the normal value is expected again, here a dock that is enabled.
    dockStays.remove("dockEnabled");
    QTest::newRow("debug-profile-dock-on")
        << "400" << QVariantMap{{"OGDebugRuntimeEnabled", "yes"}, {"OGDockEnabled", "YES"}} << QVariantMap{}
        << dockStays;
    // The profile wins over the user default; the variable wins over both.
    QTest::newRow("debug-profile-over-defaults")
        << "400" << QVariantMap{{"OGDebugRuntimeEnabled", "1"}, {"OGUseDebugDatabase", "NO"}}
        << QVariantMap{{"EnableDebugLogging", false}} << [&] {
               // The stored EnableDebugLogging of false loses to the profile, so loggingEnabled
               // stays true. OGUseDebugDatabase is set to NO and beats the profile, so that key
               // goes back to false.
               QVariantMap expected = debugProfile;
               expected.remove("useDebugDatabase");
               return expected;
           }();
    QTest::newRow("profile-keeps-listener-logging") << "400" << QVariantMap{{"OGDebugRuntimeEnabled", "YES"}}
                                                    << QVariantMap{{"EnableMOCListenerLogging", true}} << [&] {
                                                           QVariantMap expected = debugProfile;
                                                           // The profile has no say on this switch, so turning
                                                           // the profile on must not reset a stored value.
                                                           expected.insert("enableMOCListenerLogging", true);
                                                           return expected;
                                                       }();
    // The profile switch is read like the other variables, where "true" means off, so nothing
    // changes.
    QTest::newRow("debug-profile-off-by-true")
        << "400" << QVariantMap{{"OGDebugRuntimeEnabled", "true"}} << QVariantMap{} << QVariantMap{};
    // Sets the variables one by one without the profile, which shows that each name reaches its
    // own switch. The values mix spellings on purpose: "true" and "256" turn a switch off that is
    // normally on, and "2" turns one on.
    QTest::newRow("each-variable") << "400"
                                   << QVariantMap{{"OGUseDebugDatabase", "1"},
                                                  {"OGLoggingEnabled", "YES"},
                                                  {"OGHotkeysEnabled", "true"},
                                                  {"OGDockEnabled", "256"},
                                                  {"OGSyncingEnabled", "0"},
                                                  {"OGDeviceSyncEnabled", "no"},
                                                  {"OGWebsiteExportEnabled", "NO"},
                                                  {"OGInstallPDFWorkflows", "0"},
                                                  {"OGUpdateLoginItem", "0"},
                                                  {"OGLogZUZESentinelOperations", "2"},
                                                  {"OGFailOnRecoverableValidationErrors", "1"},
                                                  {"OGUseDebugSyncServer", "1"},
                                                  {"OGEnableMOCListenerLogging", "1"}}
                                   << QVariantMap{}
                                   << QVariantMap{{"useDebugDatabase", true},
                                                  {"loggingEnabled", true},
                                                  {"hotkeysEnabled", false},
                                                  {"dockEnabled", false},
                                                  {"syncingEnabled", false},
                                                  {"deviceSyncEnabled", false},
                                                  {"websiteExportEnabled", false},
                                                  {"shouldInstallPDFWorkflows", false},
                                                  {"updateLoginItem", false},
                                                  {"logZUZESentinelOperations", true},
                                                  {"failOnRecoverableValidationErrors", true},
                                                  {"useDebugSyncServer", true},
                                                  {"enableMOCListenerLogging", true}};
    // The order is reversed for this switch: a stored user default beats the variable, whereas
    // OGUseDebugDatabase above wins over what is stored. Startup timing below follows the same
    // reversed order.
    QTest::newRow("debug-sync-server-default-wins") << "400" << QVariantMap{{"OGUseDebugSyncServer", "YES"}}
                                                    << QVariantMap{{"UseDebugSyncServer", false}} << QVariantMap{};
    QTest::newRow("debug-sync-server-url")
        << "400" << QVariantMap{}
        << QVariantMap{{"UseDebugSyncServer", true}, {"DebugSyncServerURL", "https://127.0.0.1:8443/"}}
        << QVariantMap{{"useDebugSyncServer", true}, {"debugSyncServerURL", "https://127.0.0.1:8443/"}};
    // The address is reported only while the debug server is in use; on its own it has no effect
    // and reads as empty.
    QTest::newRow("url-ignored-without-server")
        << "400" << QVariantMap{} << QVariantMap{{"DebugSyncServerURL", "https://127.0.0.1/"}} << QVariantMap{};
    // The variable beats both the stored 0 and the 300 that a prerelease would get.
    QTest::newRow("sync-level-environment-wins")
        << "401" << QVariantMap{{"SyncLogLevel", "200"}} << QVariantMap{{"SyncLogLevel", 0}}
        << QVariantMap{{"applicationIsPrerelease", true}, {"loggingEnabled", true}, {"syncLogLevel", 200}};
    // A stored 0 is a real level and not the same as no value, which would give 100.
    QTest::newRow("sync-level-default") << "400" << QVariantMap{} << QVariantMap{{"SyncLogLevel", 0}}
                                        << QVariantMap{{"syncLogLevel", 0}};
    // Negative levels are passed on as they are, not raised to 0.
    QTest::newRow("sync-level-negative") << "400" << QVariantMap{{"SyncLogLevel", "-1"}} << QVariantMap{}
                                         << QVariantMap{{"syncLogLevel", -1}};
    QTest::newRow("startup-timing-environment") << "400" << QVariantMap{{"VARNOTH_DEBUG_STARTUP_TIMING", "1"}}
                                                << QVariantMap{} << QVariantMap{{"logStartupTiming", true}};
    // The stored false wins even though the variable says YES.
    QTest::newRow("startup-timing-default-wins") << "400" << QVariantMap{{"VARNOTH_DEBUG_STARTUP_TIMING", "YES"}}
                                                 << QVariantMap{{"DebugStartupTiming", false}} << QVariantMap{};
    QTest::newRow("startup-timing-default") << "400" << QVariantMap{} << QVariantMap{{"DebugStartupTiming", true}}
                                            << QVariantMap{{"logStartupTiming", true}};
    // Text that is no number gives level 0, not the normal 100.
    QTest::newRow("sync-level-not-a-number")
        << "400" << QVariantMap{{"SyncLogLevel", "lots"}} << QVariantMap{} << QVariantMap{{"syncLogLevel", 0}};
}

// Builds a runtime from the row's sources alone, reads the switches and compares them with the
// normal values as changed by the row. No child is needed, because nothing is taken from the real
// environment.
void tst_OGDebugRuntime::switches()
{
    QFETCH(QString, bundleVersion);
    QFETCH(QVariantMap, environment);
    QFETCH(QVariantMap, defaults);
    QFETCH(QVariantMap, expected);

    UserDefaults stored(UserDefaults::ApplicationDomain, m_home.path() + QStringLiteral("/config/Varnoth"));
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        stored.setObject(it.key(), it.value());
    OGDebugRuntime::Sources sources;
    sources.bundleVersion = bundleVersion;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        sources.environment.insert(it.key(), it.value().toString());
    // Only a pointer is handed over. The store is declared before the runtime, so it is destroyed
    // after it.
    sources.userDefaults = &stored;
    sources.computerName = QStringLiteral("host");
    const OGDebugRuntime runtime(sources);

    const QVariantMap actual{
        {"applicationIsPrerelease", runtime.applicationIsPrerelease()},
        {"useDebugDatabase", runtime.useDebugDatabase()},
        {"loggingEnabled", runtime.loggingEnabled()},
        {"hotkeysEnabled", runtime.hotkeysEnabled()},
        {"dockEnabled", runtime.dockEnabled()},
        {"syncingEnabled", runtime.syncingEnabled()},
        {"deviceSyncEnabled", runtime.deviceSyncEnabled()},
        {"websiteExportEnabled", runtime.websiteExportEnabled()},
        {"shouldInstallPDFWorkflows", runtime.shouldInstallPDFWorkflows()},
        {"updateLoginItem", runtime.updateLoginItem()},
        {"skipBackupPhaseWhenMigrating", runtime.skipBackupPhaseWhenMigrating()},
        {"logZUZESentinelOperations", runtime.logZUZESentinelOperations()},
        {"failOnRecoverableValidationErrors", runtime.failOnRecoverableValidationErrors()},
        {"useDebugSyncServer", runtime.useDebugSyncServer()},
        {"enableMOCListenerLogging", runtime.enableMOCListenerLogging()},
        {"logStartupTiming", runtime.logStartupTiming()},
        {"syncLogLevel", runtime.syncLogLevel()},
        {"debugSyncServerURL", runtime.debugSyncServerURL()},
    };
    // The values of a release build with no settings. A new switch needs an entry here as well as
    // in the map above, since the loop below checks only the keys of this one.
    QVariantMap wanted{
        {"applicationIsPrerelease", false},
        {"useDebugDatabase", false},
        {"loggingEnabled", false},
        {"hotkeysEnabled", true},
        {"dockEnabled", true},
        {"syncingEnabled", true},
        {"deviceSyncEnabled", true},
        {"websiteExportEnabled", true},
        {"shouldInstallPDFWorkflows", true},
        {"updateLoginItem", true},
        {"skipBackupPhaseWhenMigrating", false},
        {"logZUZESentinelOperations", false},
        {"failOnRecoverableValidationErrors", false},
        {"useDebugSyncServer", false},
        {"enableMOCListenerLogging", false},
        {"logStartupTiming", false},
        {"syncLogLevel", 100},
        {"debugSyncServerURL", QString()},
    };
    // Replaces the entries that the row names and leaves the rest at normal, so a switch that
    // changes without being named makes the row fail.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        wanted.insert(it.key(), it.value());
    // Comparing as text lets an int from a row match the qint64 of the runtime: 300 is "300" in
    // both. A misspelt key in a row finds no actual value, which reads as empty text, and so fails
    // against "true" or a number.
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it)
        QVERIFY2(actual.value(it.key()).toString() == it.value().toString(),
                 qPrintable(QStringLiteral("%1 is %2, expected %3")
                                .arg(it.key(), actual.value(it.key()).toString(), it.value().toString())));
}

void tst_OGDebugRuntime::runLogName_data()
{
    QTest::addColumn<QVariantMap>("environment");
    QTest::addColumn<QVariantMap>("defaults");
    QTest::addColumn<QString>("name");
    // The name of the computer, "host" in runLogName(), becomes part of the file name.
    QTest::newRow("default") << QVariantMap{} << QVariantMap{} << "VarnothRunLog-host.txt";
    // An empty name means that no run log is written.
    QTest::newRow("level-0") << QVariantMap{{"SyncLogLevel", "0"}} << QVariantMap{} << "";
    // A name chosen explicitly brings the run log back even at level 0.
    QTest::newRow("level-0-named") << QVariantMap{{"SyncLogLevel", "0"}, {"LogFileName", "mine.txt"}} << QVariantMap{}
                                   << "mine.txt";
    QTest::newRow("default-named") << QVariantMap{} << QVariantMap{{"LogFileName", "saved.txt"}} << "saved.txt";
    QTest::newRow("environment-wins") << QVariantMap{{"LogFileName", "env.txt"}}
                                      << QVariantMap{{"LogFileName", "saved.txt"}} << "env.txt";
    // The empty variable still hides the stored saved.txt, and being empty it then leads to the
    // default name. The result is neither the stored name nor an empty one.
    QTest::newRow("empty-environment") << QVariantMap{{"LogFileName", ""}} << QVariantMap{{"LogFileName", "saved.txt"}}
                                       << "VarnothRunLog-host.txt";
}

void tst_OGDebugRuntime::runLogName()
{
    QFETCH(QVariantMap, environment);
    QFETCH(QVariantMap, defaults);
    QFETCH(QString, name);
    UserDefaults stored(UserDefaults::ApplicationDomain, m_home.path() + QStringLiteral("/config/Varnoth"));
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        stored.setObject(it.key(), it.value());
    OGDebugRuntime::Sources sources;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        sources.environment.insert(it.key(), it.value().toString());
    sources.userDefaults = &stored;
    sources.computerName = QStringLiteral("host");
    // The runtime is a temporary that ends with this statement, while the store it points to lives
    // on until the function returns.
    QCOMPARE(OGDebugRuntime(sources).runLogFileName(), name);
}

void tst_OGDebugRuntime::defaultRunLogAndSyncLevels()
{
    // Nothing is configured, so the child behaves like a release build at sync log level 100 with
    // debug logging off.
    const ChildRun run = runChild({});
    const QString path = run.values.value(QStringLiteral("runLogPath"));
    QCOMPARE(QFileInfo(path).absolutePath(), logDirectory());
    // The child uses the real name of the computer, so only the fixed start and end of the file
    // name can be checked.
    QVERIFY2(QFileInfo(path).fileName().startsWith(QStringLiteral("VarnothRunLog-")), qPrintable(path));
    QVERIFY(path.endsWith(QStringLiteral(".txt")));
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask drops the file type bits. What is left must be read and write for the owner and
    // nothing for others.
    QCOMPARE(status.st_mode & 0777, 0600u);

    // Everything went to the file, nothing to the old standard error.
    QVERIFY2(run.standardError.isEmpty(), run.standardError.constData());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Guards the indexing below, as a failed QVERIFY leaves the function.
    QVERIFY(lines.size() >= 3);
    // The log opens with a stamped line of 80 equals signs that marks the start of a run.
    QVERIFY2(lines[0].endsWith(" " + QByteArray(80, '=')), lines[0].constData());
    // "2026-12-12 07:45:24.123 name[pid:tid] message"
    QVERIFY(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[\d+:\d+\] )"))
                .match(QString::fromUtf8(lines[0]))
                .hasMatch());
    // The child also sends lines at levels 200 and 300, but at level 100 they must be left out.
    QVERIFY(lines[1].endsWith("] sync line 0"));
    QVERIFY(lines[2].endsWith("] sync line 100"));
    QCOMPARE(lines.size(), 4); // the last is the empty rest after the final newline
    QCOMPARE(run.values.value(QStringLiteral("loggingEnabled")), QStringLiteral("0"));
}

// With level 0 and no file name there is no run log, and not even its folder may be created.
// Output stays on standard error, without the line of equals signs.
void tst_OGDebugRuntime::noRunLogAtSyncLevelZero()
{
    const ChildRun run = runChild({{QStringLiteral("SyncLogLevel"), QStringLiteral("0")}});
    QCOMPARE(run.values.value(QStringLiteral("runLogPath")), QString());
    QVERIFY(!QFileInfo::exists(logDirectory()));
    const QList<QByteArray> lines = run.standardError.trimmed().split('\n');
    // Level 0 is not the same as silence: a line sent at level 0 still passes, one sent at 100
    // does not.
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].endsWith("] sync line 0"));
}

void tst_OGDebugRuntime::namedRunLogAtSyncLevelZero()
{
    const ChildRun run = runChild({{QStringLiteral("SyncLogLevel"), QStringLiteral("0")},
                                   {QStringLiteral("LogFileName"), QStringLiteral("chosen.log")}});
    QCOMPARE(run.values.value(QStringLiteral("runLogPath")), logDirectory() + QStringLiteral("/chosen.log"));
    QFile file(logDirectory() + QStringLiteral("/chosen.log"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count('\n'), 2);
    QVERIFY(run.standardError.isEmpty());
}

// Every test program runs with the switch set, so a report it prints on
// standard error reaches ctest instead of a run log in its scratch folders.
void tst_OGDebugRuntime::testProgramsKeepStandardError()
{
    QCOMPARE(qgetenv("VARNOTH_KEEP_STDERR"), QByteArray("1"));
    // The variable must be passed on explicitly, because runChild() does not hand down this
    // process's environment. The file name is given to show that the switch wins even over an
    // explicit request for a run log.
    const ChildRun run = runChild({{QStringLiteral("VARNOTH_KEEP_STDERR"), QStringLiteral("1")},
                                   {QStringLiteral("LogFileName"), QStringLiteral("chosen.log")}});
    // The level is still 100, so it is not a level of 0 that keeps the run log away here.
    QCOMPARE(run.values.value(QStringLiteral("syncLogLevel")), QStringLiteral("100"));
    QCOMPARE(run.values.value(QStringLiteral("runLogPath")), QString());
    QVERIFY(!QFileInfo::exists(logDirectory()));
    const QList<QByteArray> lines = run.standardError.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].endsWith("] sync line 0"));
    QVERIFY(lines[1].endsWith("] sync line 100"));
}

void tst_OGDebugRuntime::startupMilestones_data()
{
    QTest::addColumn<QString>("value"); // null: not set
    QTest::addColumn<bool>("logged");
    QTest::newRow("unset") << QString() << false;
    QTest::newRow("off") << QStringLiteral("0") << false;
    QTest::newRow("on") << QStringLiteral("1") << true;
}

// The line a benchmark waits for: once per milestone, with both times
// plausible, from a child whose start this test saw.
void tst_OGDebugRuntime::startupMilestones()
{
    QFETCH(QString, value);
    QFETCH(bool, logged);
    // Keeps the child's lines on standard error, where this test reads them.
    QMap<QString, QString> environment{{QStringLiteral("VARNOTH_KEEP_STDERR"), QStringLiteral("1")}};
    if (!value.isNull())
        environment.insert(QStringLiteral("VARNOTH_DEBUG_STARTUP_TIMING"), value);
    // Both readings enclose the child's whole life. The one after is raised by 1 because it is cut
    // to whole milliseconds: 1000 may stand for 1000.9, and the child reports fractions.
    const double before = double(QDateTime::currentMSecsSinceEpoch());
    const ChildRun run = runChild(environment);
    const double after = double(QDateTime::currentMSecsSinceEpoch()) + 1;
    // Rows that expect no milestones would otherwise pass with a child that never ran.
    QVERIFY(!run.values.isEmpty());

    // The pattern is anchored at both ends, so the line must carry no time stamp in front. A
    // benchmark can then match it from its first character.
    static const QRegularExpression pattern(QStringLiteral(
        "^Startup milestone ([a-z-]+): ([0-9.]+) ms since process start, at ([0-9.]+) ms since the epoch$"));
    QStringList names;
    for (const QByteArray& line : run.standardError.split('\n')) {
        // The sync lines of the child arrive on the same stream and are passed over.
        if (!line.startsWith("Startup milestone"))
            continue;
        const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(line));
        QVERIFY2(match.hasMatch(), line.constData());
        names.append(match.captured(1));
        const double sinceStart = match.captured(2).toDouble();
        const double sinceEpoch = match.captured(3).toDouble();
        // The child cannot have run longer than the time between the two readings. The extra 20 ms
        // accept a process start that is recorded slightly too early.
        QVERIFY2(sinceStart >= 0 && sinceStart <= after - before + 20, line.constData());
        QVERIFY2(sinceEpoch >= before && sinceEpoch <= after, line.constData());
    }
    const QStringList expected =
        logged ? QStringList{QStringLiteral("first-window-painted"), QStringLiteral("store-ready")} : QStringList();
    // Compares order and number as well: the child reports first-window-painted twice, and a
    // second line for it would make the lists differ.
    QCOMPARE(names, expected);
}

void tst_OGDebugRuntime::runLogSizeLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("truncated");
    // Reaching the limit exactly is enough to empty the file; one byte less keeps it.
    QTest::newRow("at-limit") << OGDebugRuntime::RunLogSizeLimit << true;
    QTest::newRow("one-below") << OGDebugRuntime::RunLogSizeLimit - 1 << false;
}

void tst_OGDebugRuntime::runLogSizeLimit()
{
    QFETCH(qint64, size);
    QFETCH(bool, truncated);
    QVERIFY(QDir().mkpath(logDirectory()));
    const QString path = logDirectory() + QStringLiteral("/big.txt");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size)); // sparse: no 128 MiB written
    }
    // Gives the old file wider rights, 0644, than a new run log has. The check for 0600 further
    // down then proves that the child narrowed them.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                            | QFileDevice::ReadOther));
    const ChildRun run = runChild({{QStringLiteral("LogFileName"), QStringLiteral("big.txt")}});
    QCOMPARE(run.values.value(QStringLiteral("runLogPath")), path);
    const QFileInfo info(path);
    if (truncated) {
        // Only the few lines of this run remain, far below 4096 bytes.
        QVERIFY(info.size() < 4096);
        struct stat status;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, 0600u);
    } else {
        // A file that was kept has grown, which shows that the child appended to it.
        QVERIFY(info.size() > size);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The old content ends at this offset, so the new run's line of equals signs must begin
        // exactly here.
        QVERIFY(file.seek(size));
        QVERIFY(file.readLine().trimmed().endsWith(QByteArray(80, '=')));
    }
}

void tst_OGDebugRuntime::prereleaseLogging_data()
{
    QTest::addColumn<QString>("bundleVersion");
    QTest::addColumn<QVariantMap>("defaults");
    QTest::addColumn<QStringList>("lines");
    // The lines are listed in the order in which the child sends them, without the opening line of
    // equals signs. A release drops the debug line and the sync lines above level 100.
    QTest::newRow("release") << "400" << QVariantMap{} << QStringList{"sync line 0", "sync line 100"};
    QTest::newRow("prerelease") << "401" << QVariantMap{}
                                << QStringList{"debug line 7 %1", "sync line 0", "sync line 100", "sync line 200",
                                               "sync line 300"};
    // Only the debug line goes away; the sync lines still follow the prerelease level of 300.
    QTest::newRow("prerelease-logging-off")
        << "401" << QVariantMap{{"EnableDebugLogging", false}}
        << QStringList{"sync line 0", "sync line 100", "sync line 200", "sync line 300"};
    // The listener line depends on its own switch, so it appears although debug logging is off.
    QTest::newRow("listener-logging") << "400" << QVariantMap{{"EnableMOCListenerLogging", true}}
                                      << QStringList{"listener line", "sync line 0", "sync line 100"};
}

void tst_OGDebugRuntime::prereleaseLogging()
{
    QFETCH(QString, bundleVersion);
    QFETCH(QVariantMap, defaults);
    QFETCH(QStringList, lines);
    // The build number travels in a variable, which the child turns into the application property
    // that its runtime reads.
    const ChildRun run = runChild({{QStringLiteral("VARNOTH_CHILD_BUNDLE_VERSION"), bundleVersion},
                                   {QStringLiteral("LogFileName"), QStringLiteral("run.txt")}},
                                  defaults);
    QFile file(logDirectory() + QStringLiteral("/run.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList messages;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            messages << QString::fromUtf8(line.mid(line.indexOf("] ") + 2));
    // Takes the opening line off, so that the list compared next holds just the messages of the
    // child.
    QCOMPARE(messages.takeFirst(), QString(80, QLatin1Char('=')));
    QCOMPARE(messages, lines);
}

void tst_OGDebugRuntime::debugSyncServer()
{
    // Level 0 keeps the run log away, so the warning lands on standard error, where it can be
    // read.
    ChildRun run = runChild({{QStringLiteral("SyncLogLevel"), QStringLiteral("0")},
                             {QStringLiteral("OGUseDebugSyncServer"), QStringLiteral("YES")}});
    QCOMPARE(run.values.value(QStringLiteral("useDebugSyncServer")), QStringLiteral("1"));
    QVERIFY2(run.standardError.contains(
                 "] WARNING: UseDebugSyncServer is turned on, but DebugSyncServerURL is missing or empty.\n"),
             run.standardError.constData());

    // Called by hand because Qt Test calls it only once for this function. It gives the second
    // child clean folders.
    init();
    // This time the switch and the address both come from the user defaults. With an address
    // present the warning must not appear.
    run = runChild({{QStringLiteral("SyncLogLevel"), QStringLiteral("0")}},
                   {{QStringLiteral("UseDebugSyncServer"), true},
                    {QStringLiteral("DebugSyncServerURL"), QStringLiteral("http://127.0.0.1:9/")}});
    QCOMPARE(run.values.value(QStringLiteral("debugSyncServerURL")), QStringLiteral("http://127.0.0.1:9/"));
    QVERIFY(!run.standardError.contains("WARNING"));
}

void tst_OGDebugRuntime::loggingRules_data()
{
    QTest::addColumn<QString>("rules");          // QT_LOGGING_RULES
    QTest::addColumn<QString>("loggingEnabled"); // OGLoggingEnabled, empty when not set
    QTest::addColumn<QStringList>("lines");
    // The expected lines have the form category, type, message, which loggingRules() sets through
    // QT_MESSAGE_PATTERN. The opening line belongs to the foundation category at type info.
    const QString start = QStringLiteral("varnoth.foundation info ") + QString(80, QLatin1Char('='));
    const QStringList sync{"varnoth.cloudsync info sync line 0", "varnoth.cloudsync info sync line 100"};
    const QString debug = QStringLiteral("varnoth.foundation debug debug line 7 %1");
    // Without rules or switch, the debug lines of both categories stay out.
    QTest::newRow("none") << ""
                          << "" << QStringList{start} + sync;
    QTest::newRow("sync-debug") << "varnoth.cloudsync.debug=true"
                                << ""
                                << QStringList{start} + sync
                                       + QStringList{"varnoth.cloudsync debug sync line 200",
                                                     "varnoth.cloudsync debug sync line 300"};
    // Silences one category only; the opening line is info as well but belongs to the other one.
    QTest::newRow("sync-silenced") << "varnoth.cloudsync.info=false"
                                   << "" << QStringList{start};
    // The rule opens the whole debug type of the category, so the listener line appears too,
    // though neither its switch nor debug logging is on.
    QTest::newRow("foundation-debug") << "varnoth.foundation.debug=true"
                                      << ""
                                      << QStringList{start, debug, "varnoth.foundation debug listener line"} + sync;
    // The switch is narrower than the rule above: it lets the debug line through but not the
    // listener line.
    QTest::newRow("switch") << ""
                            << "YES" << QStringList{start, debug} + sync;
    // The wildcard silences info in both categories, the opening line included. The debug line is
    // of another type and stays.
    QTest::newRow("switch-and-silence") << "varnoth.*.info=false"
                                        << "YES" << QStringList{debug};
}

// QT_LOGGING_RULES switches the lines of the run log, category by category,
// and QT_MESSAGE_PATTERN takes the place of the platform log's stamp.
void tst_OGDebugRuntime::loggingRules()
{
    QFETCH(QString, rules);
    QFETCH(QString, loggingEnabled);
    QFETCH(QStringList, lines);
    QMap<QString, QString> environment{
        {QStringLiteral("LogFileName"), QStringLiteral("run.txt")},
        {QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{category} %{type} %{message}")},
        {QStringLiteral("QT_LOGGING_RULES"), rules}};
    // An empty value would still count as set, so the variable is left out altogether when the row
    // names none.
    if (!loggingEnabled.isEmpty())
        environment.insert(QStringLiteral("OGLoggingEnabled"), loggingEnabled);
    const ChildRun run = runChild(environment);
    // Rules and pattern change what is written, not where: the output still goes to the run log.
    QVERIFY2(run.standardError.isEmpty(), run.standardError.constData());
    QFile file(logDirectory() + QStringLiteral("/run.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compares the whole file, so an additional line fails the row as surely as an absent one.
    QCOMPARE(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts), lines);
}

static int tst_OGDebugRuntimeMain(int argc, char** argv)
{
    // Must be decided before an application object is made, because runChild() creates its own and
    // a process may have only one. The call goes to the free function above, not to the method of
    // the same name.
    if (qEnvironmentVariableIsSet(ChildVariable))
        return runChild(argc, argv);
    QCoreApplication application(argc, argv);
    tst_OGDebugRuntime test;
    return QTest::qExec(&test, argc, argv);
}
VARNOTH_TEST_PROGRAM(tst_OGDebugRuntimeMain)

#include "tst_OGDebugRuntime.moc"
