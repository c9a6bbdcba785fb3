// Every test program moves into scratch folders of its own before it reads a
// path, whoever starts it: run here from a "shell" whose HOME holds a user's
// preferences, a test program leaves them as they were.
#include "support/TestIsolation.h"
#include "support/TestPrograms.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Every file under `folder` with the digest of its bytes.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> files;
    // Hidden is needed to reach the preferences, which lie under .config. Folders themselves are
    // not listed, so an empty one leaves no trace in the result.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files.insert(path, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return files;
}

// Splits each line at its first equals sign only, so
// DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus keeps unix:path=/nonexistent/bus as its
// value. Lines with no name before the sign, and the empty piece after the last newline, are
// skipped.
QMap<QString, QString> parseLines(const QByteArray& output)
{
    QMap<QString, QString> values;
    for (const QByteArray& line : output.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return values;
}

} // namespace

// Each test starts a program with the environment of a made-up user and looks at what it printed
// and what it left on disk. init() builds that user's home anew before every test, so no test sees
// changes made by an earlier one.
class tst_TestIsolation : public QObject
{
    Q_OBJECT

    QTemporaryDir m_user;

    // What a user's shell hands a program: a HOME with preferences in it, a
    // session bus and a desktop; no XDG folders named, no scratch folder.
    QProcessEnvironment userEnvironment() const
    {
        // Built from nothing rather than from this process's environment: this program is isolated
        // itself, and passing on its scratch variable would make the child keep the folders it was
        // given instead of making its own.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        environment.insert(QStringLiteral("HOME"), m_user.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        // This and the keychain backend differ on purpose from the offscreen and file that the
        // isolation sets, so a value left in place is noticed.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("VARNOTH_KEYCHAIN_BACKEND"), QStringLiteral("secret-service"));
        return environment;
    }

    QString preferencesPath() const
    {
        // With XDG_CONFIG_HOME unset, the configuration folder is .config under HOME, so this is
        // the file a program without isolation would write.
        return m_user.filePath(QStringLiteral("home/.config/Varnoth/com.orlenwick.varnoth4.plist"));
    }

    struct Run
    {
        // Stays -1 when the program did not start, ran out of time or crashed, so a check for 0
        // fails in each case.
        int exitCode = -1;
        QByteArray output;
        QByteArray errors;
    };

    static Run run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        Run result;
        // Also false when the program could not be started. After a timeout the process is killed
        // and waited for, so that it is not still running when the QProcess is destroyed.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        // exitCode() means nothing after a crash, hence the look at exitStatus() first.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.output = process.readAllStandardOutput();
        result.errors = process.readAllStandardError();
        return result;
    }

private slots:
    void init()
    {
        QVERIFY(m_user.isValid());
        // This removes the temporary folder itself as well; the mkpath() below makes it again
        // under the same path.
        QDir(m_user.path()).removeRecursively();
        QVERIFY(QDir().mkpath(QFileInfo(preferencesPath()).absolutePath()));
        QFile preferences(preferencesPath());
        QVERIFY(preferences.open(QIODevice::WriteOnly));
        // Written by hand, as a user's older copy might have left it.
        preferences.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n<dict>\n"
                          "\t<key>SyncLogLevel</key>\n\t<integer>300</integer>\n"
                          "\t<key>UserKept</key>\n\t<string>mine</string>\n"
                          "</dict>\n</plist>\n");
        QVERIFY(QDir().mkpath(m_user.filePath(QStringLiteral("home/.local/share/Varnoth"))));
    }

    void userFilesStayAsTheyWere_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("probe") << QStringLiteral(VARNOTH_ISOLATION_PROBE) << QStringList();
#ifdef VARNOTH_SYNC_CONTROLLER_TEST
        // The test that used to empty the user's preferences in init().
        QTest::newRow("tst_synccontroller")
            << QStringLiteral(VARNOTH_SYNC_CONTROLLER_TEST)
            << QStringList{QStringLiteral("tst_synccontroller"), QStringLiteral("globalInstanceIsCreatedOnce")};
#endif
    }

    void userFilesStayAsTheyWere()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        const QMap<QString, QByteArray> before = snapshot(m_user.path());
        // Two empty snapshots would compare equal and prove nothing.
        QVERIFY(!before.isEmpty());

        // The probe writes a preference on each run, so without isolation the plist in the user's
        // home would change.
        const Run result = run(program, arguments, userEnvironment());
        QVERIFY2(result.exitCode == 0, (result.output + result.errors).constData());
        QCOMPARE(snapshot(m_user.path()), before);
        // The snapshot holds files only, so a new empty folder such as .cache would be missed
        // without this look at the home's own entries. They come sorted by name, which fixes the
        // order expected below.
        const QStringList homeEntries = QDir(m_user.filePath(QStringLiteral("home")))
                                            .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
        QCOMPARE(homeEntries, (QStringList{QStringLiteral(".config"), QStringLiteral(".local")}));
    }

    void programGetsScratchFoldersRemovedAtExit()
    {
        const Run result = run(QStringLiteral(VARNOTH_ISOLATION_PROBE), {}, userEnvironment());
        QCOMPARE(result.exitCode, 0);
        const QMap<QString, QString> values = parseLines(result.output);
        const QString scratch = values.value(QString::fromLatin1(TestIsolation::ScratchVariable));
        // Must come before the prefix checks: with an empty scratch the prefix would be just a
        // slash, and every absolute path would match. A printed <unset> fails here too.
        QVERIFY2(scratch.startsWith(QLatin1Char('/')), result.output.constData());
        for (const char* name :
             {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
            QVERIFY2(values.value(QString::fromLatin1(name)).startsWith(scratch + QLatin1Char('/')), name);
        QVERIFY(values.value(QStringLiteral("preferences")).startsWith(scratch + QLatin1Char('/')));
        QCOMPARE(values.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("<unset>"));
        QCOMPARE(values.value(QStringLiteral("VARNOTH_KEYCHAIN_BACKEND")), QStringLiteral("file"));
        QCOMPARE(values.value(QStringLiteral("QT_QPA_PLATFORM")), QStringLiteral("offscreen"));
        QCOMPARE(values.value(QStringLiteral("VARNOTH_KEEP_STDERR")), QStringLiteral("1"));
        // run() returns only once the program has ended, so its cleanup at exit is already done.
        QVERIFY2(!QFileInfo::exists(scratch), qPrintable(scratch));
    }

    void childrenShareTheirTestsFolders()
    {
        const Run result = run(QStringLiteral(VARNOTH_ISOLATION_PROBE), {QStringLiteral("--child")}, userEnvironment());
        QCOMPARE(result.exitCode, 0);
        const QMap<QString, QString> values = parseLines(result.output);
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", TestIsolation::ScratchVariable,
                                 "DBUS_SESSION_BUS_ADDRESS", "VARNOTH_KEYCHAIN_BACKEND"}) {
            const QString key = QString::fromLatin1(name);
            // value() gives an empty string for a missing key, so a name absent from both sets of
            // lines would otherwise compare equal.
            QVERIFY2(values.contains(QStringLiteral("child.") + key), name);
            QCOMPARE(values.value(QStringLiteral("child.") + key), values.value(key));
        }
        // The child, exiting first, left the folders to its parent.
        QVERIFY(!QFileInfo::exists(values.value(QString::fromLatin1(TestIsolation::ScratchVariable))));
    }

    // A test that hands a child folders of its own (a second copy of itself,
    // a program under its own session bus) names a scratch folder, and the
    // child keeps what it was given.
    void childOfATestKeepsTheEnvironmentItWasGiven()
    {
        QProcessEnvironment environment = userEnvironment();
        QTemporaryDir given;
        QVERIFY(given.isValid());
        // A scratch folder named in the environment is what tells the child that a test started
        // it. The same user environment without this variable gets new folders and loses its bus
        // address.
        environment.insert(QString::fromLatin1(TestIsolation::ScratchVariable), given.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), given.path());
        const Run result = run(QStringLiteral(VARNOTH_ISOLATION_PROBE), {}, environment);
        QCOMPARE(result.exitCode, 0);
        const QMap<QString, QString> values = parseLines(result.output);
        QCOMPARE(values.value(QStringLiteral("XDG_CONFIG_HOME")), given.path());
        QCOMPARE(values.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
                 QStringLiteral("unix:path=/nonexistent/bus"));
        // The probe's preference lands straight under the given XDG_CONFIG_HOME, which shows that
        // the folder was used and not merely printed back.
        QVERIFY(QFileInfo::exists(given.filePath(QStringLiteral("Varnoth/com.orlenwick.varnoth4.plist"))));
        QVERIFY(QFileInfo::exists(given.path())); // not the child's to remove
    }

    // This very program runs isolated as well.
    void thisProgramIsIsolated()
    {
        const QString scratch = QString::fromLocal8Bit(TestIsolation::scratchFolder());
        // An empty name would turn the prefix checks below into a test for any absolute path.
        QVERIFY(!scratch.isEmpty());
        QVERIFY(QDir::homePath().startsWith(scratch + QLatin1Char('/')));
        // Asks Qt as well as the environment, since code that finds its folders through
        // QStandardPaths must end up in the scratch folder too.
        QVERIFY(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                    .startsWith(scratch + QLatin1Char('/')));
    }
};

VARNOTH_TEST_GUILESS_MAIN(tst_TestIsolation)
#include "tst_TestIsolation.moc"
