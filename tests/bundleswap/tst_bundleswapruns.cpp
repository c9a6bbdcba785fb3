// The installer as a real process on copies of the program: the arguments it
// refuses (changing nothing) and takes, and a run stopped and killed at each
// of its steps, on one file system and across two, after which the installed
// path still holds one whole copy and a second run finishes the update.
#include "SwapFixtures.h"
#include "bundleswap/SwapArguments.h"
#include "support/TestPrograms.h"

#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>

using namespace swapfixtures;

namespace swapruns {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

QProcessEnvironment installerEnvironment(const QMap<QString, QString>& extra = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("varnoth.bundleswap.info=true"));
    environment.remove(QStringLiteral("BUNDLESWAP_STOP_AT"));
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

Run runInstaller(const QStringList& arguments, const QMap<QString, QString>& environment = {})
{
    QProcess installer;
    installer.setProcessEnvironment(installerEnvironment(environment));
    installer.start(QStringLiteral(BUNDLESWAP_EXECUTABLE), arguments);
    Run run;
    if (!installer.waitForStarted(10000))
        return run;
    if (!installer.waitForFinished(60000)) {
        installer.kill();
        installer.waitForFinished(5000);
    } else if (installer.exitStatus() == QProcess::NormalExit) {
        run.exitCode = installer.exitCode();
    }
    run.out = installer.readAllStandardOutput();
    run.err = installer.readAllStandardError();
    return run;
}

QByteArray describe(const Run& run)
{
    return "exit " + QByteArray::number(run.exitCode) + "\n" + run.out + run.err;
}

} // namespace swapruns

using namespace swapruns;

class BundleSwapRunsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_scratch;
    int m_round = 0;

    // A fresh pair of copies: the installed one in opt/, the new one in downloads/.
    struct Place
    {
        QString root;
        QString installed;
        QString fresh;
        QString installer;
        QStringList arguments(qint64 pid, const QString& relaunch = QStringLiteral("NO")) const
        {
            return {QStringLiteral("-pid"),
                    QString::number(pid),
                    QStringLiteral("-quitEventClass"),
                    QStringLiteral("aevt"),
                    QStringLiteral("-quitEventID"),
                    QStringLiteral("quit"),
                    QStringLiteral("-srcPath"),
                    fresh,
                    QStringLiteral("-dstPath"),
                    installed,
                    QStringLiteral("-installerPath"),
                    installer,
                    QStringLiteral("-relaunch"),
                    relaunch};
        }
    };
    Place makePlace(const QString& freshRoot = {})
    {
        Place place;
        place.root = m_scratch.filePath(QStringLiteral("round%1").arg(++m_round));
        place.installed = place.root + QStringLiteral("/opt/varnoth");
        place.fresh = (freshRoot.isEmpty() ? place.root + QStringLiteral("/downloads") : freshRoot)
                      + QStringLiteral("/Varnoth-new");
        place.installer = place.root + QStringLiteral("/downloads/update-files");
        if (!makeCopy(place.installed, QStringLiteral("old")) || !makeCopy(place.fresh, QStringLiteral("new"))
            || !writeFile(place.installer + QStringLiteral("/archive.tar"), "archive"))
            return {};
        return place;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_scratch.isValid());
        if (!toolInstalled(QStringLiteral("sha256sum")))
            QSKIP_MISSING_TOOL("sha256sum is not installed");
    }

    void fourCharacterCodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("code");
        QTest::newRow("quit event class") << "aevt" << quint32(0x61657674);
        QTest::newRow("quit event ID") << "quit" << quint32(0x71756974);
        QTest::newRow("three characters") << "aev" << quint32(0);
        QTest::newRow("five characters") << "aevtx" << quint32(0);
        QTest::newRow("empty") << "" << quint32(0);
        // Mac OS Roman bytes above ASCII: © is 0xA9, ƒ 0xC4, ü 0x9F.
        QTest::newRow("Mac OS Roman") << "©ƒü " << quint32(0xA9C49F20);
        QTest::newRow("not in Mac OS Roman") << "ab€Ж" << quint32(0);
    }
    void fourCharacterCodes()
    {
        QFETCH(QString, text);
        QFETCH(quint32, code);
        QCOMPARE(bundleswap::fourCharCode(text), code);
    }

    // Refused arguments change nothing: both copies stay whole where they
    // are, the installer's files stay, and a process given stays running.
    void refusedArgumentsChangeNothing_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        const QString invalid = QStringLiteral("Invalid arguments were passed to the installer.");
        for (const QString& key : bundleswap::RequiredKeys)
            QTest::addRow("without -%s", qPrintable(key)) << QStringLiteral("drop ") + key << 2 << invalid;
        QTest::newRow("a key without its value") << "dangling" << 2 << invalid;
        QTest::newRow("a key given twice") << "twice" << 2 << invalid;
        QTest::newRow("an unrelated process")
            << "sleep" << 1 << "There was a problem quitting Varnoth Fixture.\n\n(The process";
        QTest::newRow("srcPath without bin/Varnoth")
            << "no program" << 1 << "There was a problem installing the updated version of Varnoth Fixture.";
        QTest::newRow("srcPath whose --version fails") << "failing version" << 1 << "--version” failed (exit status 3)";
        QTest::newRow("dstPath a plain folder")
            << "plain folder" << 1 << "There was a problem moving varnoth to the Trash.\n\n(“";
        QTest::newRow("dstPath the home folder") << "home" << 2 << "the home folder or a folder above it";
        QTest::newRow("dstPath the root") << "root" << 2 << "the home folder or a folder above it";
        QTest::newRow("dstPath missing")
            << "missing" << 1
            << "There was a problem moving varnoth to the Trash.\n\n(The file “varnoth” doesn't exist.)";
        QTest::newRow("installerPath inside dstPath") << "installer inside" << 2 << "would remove the program";
        QTest::newRow("installerPath holding dstPath") << "installer outside" << 2 << "would remove the program";
    }
    void refusedArgumentsChangeNothing()
    {
        QFETCH(QString, change);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        Place place = makePlace();
        QVERIFY(!place.root.isEmpty());
        QProcess sleeper;
        sleeper.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(sleeper.waitForStarted());
        QStringList arguments = place.arguments(endedProcess());
        QMap<QString, QString> environment;
        const auto set = [&arguments](const QString& key, const QString& value) {
            arguments[arguments.indexOf(QLatin1Char('-') + key) + 1] = value;
        };
        if (change.startsWith(QLatin1String("drop "))) {
            const qsizetype at = arguments.indexOf(QLatin1Char('-') + change.mid(5));
            arguments.remove(at, 2);
        } else if (change == QLatin1String("dangling")) {
            arguments.append(QStringLiteral("-testKey"));
        } else if (change == QLatin1String("twice")) {
            arguments << QStringLiteral("-dstPath") << place.installed;
        } else if (change == QLatin1String("sleep")) {
            set(QStringLiteral("pid"), QString::number(sleeper.processId()));
        } else if (change == QLatin1String("no program")) {
            QVERIFY(QFile::remove(place.fresh + QStringLiteral("/bin/Varnoth")));
        } else if (change == QLatin1String("failing version")) {
            QVERIFY(QDir(place.fresh).removeRecursively());
            QVERIFY(makeCopy(place.fresh, QStringLiteral("new"), 3));
        } else if (change == QLatin1String("plain folder")) {
            QVERIFY(QDir(place.installed).removeRecursively());
            QVERIFY(writeFile(place.installed + QStringLiteral("/notes.txt"), "mine"));
        } else if (change == QLatin1String("home")) {
            // A home folder that holds a copy's files is still a home folder.
            const QString home = place.root + QStringLiteral("/home");
            QVERIFY(makeCopy(home, QStringLiteral("home")));
            environment.insert(QStringLiteral("HOME"), home);
            set(QStringLiteral("dstPath"), home);
        } else if (change == QLatin1String("root")) {
            set(QStringLiteral("dstPath"), QStringLiteral("/"));
        } else if (change == QLatin1String("missing")) {
            QVERIFY(QDir(place.installed).removeRecursively());
        } else if (change == QLatin1String("installer inside")) {
            set(QStringLiteral("installerPath"), place.installed + QStringLiteral("/lib"));
        } else if (change == QLatin1String("installer outside")) {
            set(QStringLiteral("installerPath"), place.root + QStringLiteral("/opt"));
        }
        const QString before = wholeCopy(place.installed);

        const Run run = runInstaller(arguments, environment);
        QVERIFY2(run.exitCode == exitCode, describe(run));
        QVERIFY2(run.err.contains("An error occurred while installing the "), describe(run));
        QVERIFY2(QString::fromUtf8(run.err).contains(message), describe(run));
        QCOMPARE(wholeCopy(place.installed), before);
        if (change != QLatin1String("no program") && change != QLatin1String("failing version"))
            QCOMPARE(wholeCopy(place.fresh), QStringLiteral("new"));
        QVERIFY(QFileInfo::exists(place.installer + QStringLiteral("/archive.tar")));
        QVERIFY(!QFileInfo::exists(place.root + QStringLiteral("/opt/.varnoth.bundleswap-progress")));
        QVERIFY(!QFileInfo::exists(place.root + QStringLiteral("/opt/.varnoth.bundleswap-new")));
        QCOMPARE(sleeper.state(), QProcess::Running);
        sleeper.kill();
        sleeper.waitForFinished();
    }

    // Accepted: the codes of the quit event are only logged, whatever their
    // length; "YES" (and only that) starts the new copy from the installed place.
    void acceptedArgumentsInstall_data()
    {
        QTest::addColumn<QString>("eventClass");
        QTest::addColumn<QString>("relaunch");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<bool>("relaunched");
        QTest::newRow("relaunch YES") << "aevt"
                                      << "YES"
                                      << "aevt read as code 1634039412" << true;
        QTest::newRow("relaunch yes") << "aevt"
                                      << "yes"
                                      << "aevt read as code 1634039412" << false;
        QTest::newRow("three-character class") << "aev"
                                               << "NO"
                                               << "aev read as code 0" << false;
        QTest::newRow("five-character class") << "aevtx"
                                              << "NO"
                                              << "aevtx read as code 0" << false;
    }
    void acceptedArgumentsInstall()
    {
        QFETCH(QString, eventClass);
        QFETCH(QString, relaunch);
        QFETCH(QString, logged);
        QFETCH(bool, relaunched);
        const Place place = makePlace();
        QVERIFY(!place.root.isEmpty());
        QStringList arguments = place.arguments(endedProcess(), relaunch);
        arguments[arguments.indexOf(QStringLiteral("-quitEventClass")) + 1] = eventClass;
        const QString marker = place.root + QStringLiteral("/launched");

        const Run run = runInstaller(arguments, {{QStringLiteral("FIXTURE_LAUNCHED"), marker}});
        QVERIFY2(run.exitCode == 0, describe(run));
        QVERIFY2(QString::fromUtf8(run.err).contains(logged), describe(run));
        QCOMPARE(wholeCopy(place.installed), QStringLiteral("new"));
        QVERIFY(!QFileInfo::exists(place.fresh));
        QVERIFY(!QFileInfo::exists(place.installer));
        QCOMPARE(
            QDir(place.root + QStringLiteral("/opt")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QStringLiteral("varnoth")});
        QVERIFY(trashedCopies().contains(QStringLiteral("old")));
        // Under a name a file manager shows: the installed one's, with "-old".
        const QStringList trashNames = QDir(trashFiles()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        QVERIFY2(std::all_of(trashNames.cbegin(), trashNames.cend(),
                             [](const QString& name) { return name.startsWith(QLatin1String("varnoth-old")); }),
                 qPrintable(trashNames.join(QLatin1Char(' '))));
        QCOMPARE(run.err.contains("relaunched"), relaunched);
        if (relaunched) {
            QVERIFY(waitFor([&] { return QFileInfo(marker).size() > 0; }, 20000));
            QFile launched(marker);
            QVERIFY(launched.open(QIODevice::ReadOnly));
            QCOMPARE(launched.readAll().trimmed(), (place.installed + QStringLiteral("/bin/Varnoth")).toUtf8());
        } else {
            QVERIFY(!QFileInfo::exists(marker));
        }
    }

    // Stopped at each step and killed there, the installed path holds one
    // whole copy (old or new, never a mix or nothing); a second run with the
    // same arguments puts the new one in place and the old one in the Trash,
    // and leaves nothing else behind.
    void stoppedAtEveryStep_data()
    {
        QTest::addColumn<bool>("acrossFileSystems");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("atStop");
        const QStringList before{QStringLiteral("quit"), QStringLiteral("stage"), QStringLiteral("staged")};
        for (bool across : {false, true}) {
            const char* way = across ? "copied" : "moved";
            for (const char* step : {"quit", "stage", "copying", "staged", "swapped", "trashed", "installed"}) {
                if (!across && qstrcmp(step, "copying") == 0)
                    continue;
                const QString name = QString::fromLatin1(step);
                QTest::addRow("%s, %s", way, step)
                    << across << name
                    << (before.contains(name) || name == QLatin1String("copying") ? QStringLiteral("old")
                                                                                  : QStringLiteral("new"));
            }
        }
    }
    void stoppedAtEveryStep()
    {
        QFETCH(bool, acrossFileSystems);
        QFETCH(QString, step);
        QFETCH(QString, atStop);
        QString freshRoot;
        std::unique_ptr<QTemporaryDir> memory;
        if (acrossFileSystems) {
            memory = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/bundleswap-test-XXXXXX"));
            struct stat shm
            {
            };
            struct stat scratch
            {
            };
            if (!memory->isValid() || ::stat("/dev/shm", &shm) != 0
                || ::stat(QFile::encodeName(m_scratch.path()).constData(), &scratch) != 0)
                QSKIP("/dev/shm is not available");
            if (shm.st_dev == scratch.st_dev)
                QSKIP("/dev/shm and the scratch folder are on one file system");
            freshRoot = memory->path();
        }
        const Place place = makePlace(freshRoot);
        QVERIFY(!place.root.isEmpty());
        const QStringList arguments = place.arguments(endedProcess());
        const QStringList trashedBefore = trashedCopies();

        QProcess installer;
        installer.setProcessEnvironment(installerEnvironment({{QStringLiteral("BUNDLESWAP_STOP_AT"), step}}));
        installer.start(QStringLiteral(BUNDLESWAP_EXECUTABLE), arguments);
        QVERIFY(installer.waitForStarted());
        QVERIFY(waitFor([&] { return installer.canReadLine() || installer.state() == QProcess::NotRunning; }, 60000));
        QCOMPARE(installer.readLine().trimmed(), ("STOPPED " + step).toUtf8());
        QCOMPARE(wholeCopy(place.installed), atStop);
        ::kill(pid_t(installer.processId()), SIGKILL);
        QVERIFY(installer.waitForFinished());
        QCOMPARE(wholeCopy(place.installed), atStop);

        const Run second = runInstaller(arguments);
        // Stopped once it had installed, there is nothing left to install.
        QVERIFY2(second.exitCode == (step == QLatin1String("installed") ? 1 : 0), describe(second));
        QCOMPARE(wholeCopy(place.installed), QStringLiteral("new"));
        QVERIFY(!QFileInfo::exists(place.fresh));
        QCOMPARE(
            QDir(place.root + QStringLiteral("/opt")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QStringLiteral("varnoth")});
        QVERIFY(!QFileInfo::exists(place.fresh));
        if (acrossFileSystems)
            QCOMPARE(QDir(freshRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        // The installer's files go at the end of the run that installs.
        QCOMPARE(QDir(place.root + QStringLiteral("/downloads"))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 step == QLatin1String("installed") ? QStringList{QStringLiteral("update-files")} : QStringList());
        QStringList trashed = trashedCopies();
        for (const QString& tag : trashedBefore)
            trashed.removeOne(tag);
        QCOMPARE(trashed, QStringList{QStringLiteral("old")});
        // Where the desktop's own tools read the Trash, they list it too.
        const ProcessResult listing =
            runProcess(QStringLiteral("gio"), {QStringLiteral("trash"), QStringLiteral("--list")});
        if (listing.ok())
            QVERIFY2(listing.out.contains(QFile::encodeName(place.root + QStringLiteral("/opt/varnoth-old"))),
                     listing.report());
    }
};

VARNOTH_TEST_MAIN(BundleSwapRunsTest)
#include "tst_bundleswapruns.moc"
