// The installer as a real process on copies of the program: the arguments it
// refuses (changing nothing) and takes, and a run stopped and killed at each
// of its steps, on one file system and across two, after which the installed
// path still holds one whole copy and a second run finishes the update.
#include "SwapFixtures.h"
#include "bundleswap/FolderCopy.h"
#include "bundleswap/SwapArguments.h"
#include "bundleswap/SwapProgress.h"
#include "support/TestPrograms.h"

#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>

using namespace swapfixtures;

namespace swapruns {

// What is left of a finished installer run. The exit code stays at -1 if the process did not
// start, had to be killed after the time limit or crashed; no test expects -1, so these cases fail
// wherever the code is compared.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Builds on the caller's environment and puts the changes of one run on top. Info logging is on
// because tests look for logged text such as "read as code" and "relaunched".
QProcessEnvironment installerEnvironment(const QMap<QString, QString>& extra = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("varnoth.bundleswap.info=true"));
    // A stop set in the caller's environment would halt runs that are meant to finish. It is
    // removed before the loop over extra, so a test can still ask for a stop; the other way round
    // the request would be lost.
    environment.remove(QStringLiteral("BUNDLESWAP_STOP_AT"));
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

// Runs the installer to its end and collects its result, for tests that need not act while it
// runs. The test that stops the installer half way handles its own QProcess instead.
Run runInstaller(const QStringList& arguments, const QMap<QString, QString>& environment = {})
{
    QProcess installer;
    installer.setProcessEnvironment(installerEnvironment(environment));
    installer.start(QStringLiteral(BUNDLESWAP_EXECUTABLE), arguments);
    Run run;
    if (!installer.waitForStarted(10000))
        return run;
    // After a minute the process is killed and waited for, so that it is gone before the test goes
    // on to look at the folders. The exit code is then left at -1, and what was written up to that
    // point is still collected below.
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
    // Puts the exit code and both outputs into one text for failure messages, as the reason for a
    // wrong code is usually in the error output.
    return "exit " + QByteArray::number(run.exitCode) + "\n" + run.out + run.err;
}

} // namespace swapruns

using namespace swapruns;

// Most tests here call makePlace for a fresh pair of copies, alter the arguments, the folders or
// the record beside the installed copy, and then run the installer as a process. What counts is
// the state left on disk: wholeCopy gives the tag of the copy at a path, "old" or "new", and is
// compared before and after. recordFitsOnlyItsRun and fourCharacterCodes call the installer's own
// functions directly instead. The Trash is shared between rows, so its content has to be judged
// with earlier rows in mind.
class BundleSwapRunsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_scratch;
    // Counts the places made so far. Test functions and data rows share one scratch folder, and
    // the number keeps what one row leaves behind out of the next.
    int m_round = 0;

    // A fresh pair of copies: the installed one in opt/, the new one in downloads/.
    struct Place
    {
        QString root;
        QString installed;
        QString fresh;
        QString installer;
        // Returns a complete command line of seven keys, each followed directly by its value. The
        // tests rely on this order: they replace a value at the index after its key, or take out a
        // key with its value by removing two entries.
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
    // Makes the old copy, the new copy and a file for the installer to clean up. If a step fails
    // it returns an empty Place, which is why callers check that root is not empty before they use
    // it. A freshRoot moves only the new copy elsewhere, for instance to another file system; the
    // other folders stay under root.
    Place makePlace(const QString& freshRoot = {})
    {
        Place place;
        // The counter goes up before it is used, so the first place is round1.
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
        // The characters become bytes from the highest to the lowest: a is 0x61, e 0x65, v 0x76
        // and t 0x74, which together give 0x61657674.
        QTest::newRow("quit event class") << "aevt" << quint32(0x61657674);
        QTest::newRow("quit event ID") << "quit" << quint32(0x71756974);
        // A text that isn't exactly four characters long gives 0, with no padding and no cutting
        // off. The row with five characters checks the other side of that limit.
        QTest::newRow("three characters") << "aev" << quint32(0);
        QTest::newRow("five characters") << "aevtx" << quint32(0);
        QTest::newRow("empty") << "" << quint32(0);
        // Mac OS Roman bytes above ASCII: © is 0xA9, ƒ 0xC4, ü 0x9F.
        QTest::newRow("Mac OS Roman") << "©ƒü " << quint32(0xA9C49F20);
        // Four characters long, so the 0 does not come from the length but from a character that
        // has no Mac OS Roman byte.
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
        // One row for each required key, so a key added to that list is tested without a change
        // here. The row's text is "drop " and the key, which the test body takes apart again.
        for (const QString& key : bundleswap::RequiredKeys)
            QTest::addRow("without -%s", qPrintable(key)) << QStringLiteral("drop ") + key << 2 << invalid;
        QTest::newRow("a key without its value") << "dangling" << 2 << invalid;
        QTest::newRow("a key given twice") << "twice" << 2 << invalid;
        QTest::newRow("an unrelated process")
            << "sleep" << 1 << "There was a problem quitting Varnoth Fixture.\n\n(The process";
        QTest::newRow("srcPath without bin/Varnoth")
            << "no program" << 1 << "There was a problem installing the updated version of Varnoth Fixture.";
        // The 3 in the message is the status the test body gives the new copy's program, so the
        // message must report the real status and not just that it failed.
        QTest::newRow("srcPath whose --version fails") << "failing version" << 1 << "--version” failed (exit status 3)";
        // Nothing was moved: the argument is refused, saying why.
        QTest::newRow("dstPath a plain folder")
            << "plain folder" << 2 << "Invalid arguments were passed to the installer.\n\n(-dstPath is refused: “";
        QTest::newRow("dstPath the home folder") << "home" << 2 << "the home folder or a folder above it";
        QTest::newRow("dstPath the root") << "root" << 2 << "the home folder or a folder above it";
        // Exit code 1 and not 2: the path itself is acceptable, and the failure is that there is
        // no copy there to move to the Trash.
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
        // Stands for a process that has nothing to do with the program. Ten minutes is far longer
        // than runInstaller lets the installer take, so it does not end by itself during the test.
        sleeper.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(sleeper.waitForStarted());
        // The number of a process that has already ended, so the quit step has nothing to wait for
        // and the rows get on to the part they are about. The "sleep" row replaces it.
        QStringList arguments = place.arguments(endedProcess());
        QMap<QString, QString> environment;
        // Overwrites the value after a key. The key must be in the list, as indexOf would
        // otherwise give -1 and the first entry would be overwritten; the rows that use it start
        // from the complete list.
        const auto set = [&arguments](const QString& key, const QString& value) {
            arguments[arguments.indexOf(QLatin1Char('-') + key) + 1] = value;
        };
        if (change.startsWith(QLatin1String("drop "))) {
            // mid(5) skips the five characters of "drop ", so "drop pid" finds "-pid", and the key
            // goes together with its value. Taking out the key alone would leave a stray value and
            // test something else.
            const qsizetype at = arguments.indexOf(QLatin1Char('-') + change.mid(5));
            arguments.remove(at, 2);
        } else if (change == QLatin1String("dangling")) {
            // Put at the very end, where no value can follow it. Anywhere else the next key would
            // be read as its value.
            arguments.append(QStringLiteral("-testKey"));
        } else if (change == QLatin1String("twice")) {
            // Repeats the value already given, so it is the repetition itself that is refused and
            // not a conflict between two values.
            arguments << QStringLiteral("-dstPath") << place.installed;
        } else if (change == QLatin1String("sleep")) {
            set(QStringLiteral("pid"), QString::number(sleeper.processId()));
        } else if (change == QLatin1String("no program")) {
            QVERIFY(QFile::remove(place.fresh + QStringLiteral("/bin/Varnoth")));
        } else if (change == QLatin1String("failing version")) {
            // The good copy is removed first so that the failing one is made in an empty place.
            // Its program exits with 3, the number the expected message names.
            QVERIFY(QDir(place.fresh).removeRecursively());
            QVERIFY(makeCopy(place.fresh, QStringLiteral("new"), 3));
        } else if (change == QLatin1String("plain folder")) {
            QVERIFY(QDir(place.installed).removeRecursively());
            QVERIFY(writeFile(place.installed + QStringLiteral("/notes.txt"), "mine"));
        } else if (change == QLatin1String("home")) {
            // A home folder that holds a copy's files is still a home folder.
            const QString home = place.root + QStringLiteral("/home");
            QVERIFY(makeCopy(home, QStringLiteral("home")));
            // The installer learns its home folder from this variable, so the copy made here
            // really is at home as far as that run is concerned.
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
        // Taken after the row's own changes, since some rows remove or replace the installed copy.
        // Comparing with a fixed "old" would fail for those although the installer changed
        // nothing.
        const QString before = wholeCopy(place.installed);

        const Run run = runInstaller(arguments, environment);
        QVERIFY2(run.exitCode == exitCode, describe(run));
        QVERIFY2(run.err.contains("An error occurred while installing the "), describe(run));
        QVERIFY2(QString::fromUtf8(run.err).contains(message), describe(run));
        if (change == QLatin1String("plain folder"))
            QVERIFY2(run.err.contains("it has no program bin/Varnoth. Nothing was changed."), describe(run));
        QCOMPARE(wholeCopy(place.installed), before);
        // These two rows damaged the new copy themselves, so there it can't be expected to be
        // whole.
        if (change != QLatin1String("no program") && change != QLatin1String("failing version"))
            QCOMPARE(wholeCopy(place.fresh), QStringLiteral("new"));
        QVERIFY(QFileInfo::exists(place.installer + QStringLiteral("/archive.tar")));
        // The record of progress and the staged new copy would be hidden entries beside the
        // installed copy, named after it. Neither may exist after a refusal; a record left here
        // could affect the next run.
        QVERIFY(!QFileInfo::exists(place.root + QStringLiteral("/opt/.varnoth.bundleswap-progress")));
        QVERIFY(!QFileInfo::exists(place.root + QStringLiteral("/opt/.varnoth.bundleswap-new")));
        QCOMPARE(sleeper.state(), QProcess::Running);
        sleeper.kill();
        sleeper.waitForFinished();
    }

    // A record of progress is acted on only when it is this run's. Each row
    // is one a stranger who can write beside the installed copy might leave,
    // naming a folder for the installer to remove (or to take for the new
    // copy); the installer refuses it, touches nothing and exits 1.
    void recordsOfOtherRunsAreRefused_data()
    {
        QTest::addColumn<QString>("row");
        QTest::newRow("the home folder") << "home";
        QTest::newRow("the root") << "root";
        QTest::newRow("a folder elsewhere") << "elsewhere";
        QTest::newRow("a record of another run") << "another run";
        QTest::newRow("a source since replaced") << "replaced";
    }
    void recordsOfOtherRunsAreRefused()
    {
        using bundleswap::SwapProgress;
        QFETCH(QString, row);
        const Place place = makePlace();
        QVERIFY(!place.root.isEmpty());
        QMap<QString, QString> environment;
        // Begins as a record that claims the copying is done and only the source is left to
        // remove, the step at which a wrong path would do the most harm. Its newCopy matches the
        // installed copy, so the refusal has to come from what the row changes.
        SwapProgress record;
        record.mode = SwapProgress::Mode::Copy;
        record.step = QStringLiteral("remove-source");
        record.newCopy = SwapProgress::identity(place.installed);
        QString named;
        QString namedTag;
        // A copy at `folder` that the record names as the source to remove.
        const auto name = [&](const QString& folder, const QString& tag) {
            named = folder;
            namedTag = tag;
            record.srcPath = folder;
            record.srcCopy = SwapProgress::identity(folder);
            return makeCopy(folder, tag) && !record.srcCopy.isEmpty();
        };
        if (row == QLatin1String("home")) {
            const QString home = place.root + QStringLiteral("/home");
            QVERIFY(QDir().mkpath(home));
            QVERIFY(name(home, QStringLiteral("home")));
            environment.insert(QStringLiteral("HOME"), home);
        } else if (row == QLatin1String("root")) {
            // A copy's record here would reach the removal of "/" if the
            // refusal failed; this one is a move's, which removes nothing
            // even then: it would only claim an update it never made.
            record.mode = SwapProgress::Mode::Rename;
            // named stays empty in this row, since "/" holds no copy to check afterwards. The
            // source and the new copy get the same identity because a move keeps the folder it
            // moves.
            record.srcPath = QStringLiteral("/");
            record.srcCopy = record.newCopy;
        } else if (row == QLatin1String("elsewhere")) {
            const QString elsewhere = place.root + QStringLiteral("/elsewhere/keep");
            QVERIFY(QDir().mkpath(elsewhere));
            QVERIFY(name(elsewhere, QStringLiteral("elsewhere")));
        } else if (row == QLatin1String("another run")) {
            // An earlier update of another download, stopped once that was
            // moved beside the installed copy: not this run's to put back.
            const QString staging = SwapProgress::stagingPathBeside(place.installed);
            // Lies exactly where this run would put its own staged copy, so only the record's
            // source tells that it belongs to another download.
            QVERIFY(makeCopy(staging, QStringLiteral("older")));
            named = staging;
            namedTag = QStringLiteral("older");
            record.mode = SwapProgress::Mode::Rename;
            record.step = QStringLiteral("stage");
            record.srcPath = place.root + QStringLiteral("/downloads/Varnoth-older");
            // Both identities are those of the staged folder, as an honest record of that earlier
            // move would have them. The record contradicts itself nowhere; it just isn't about
            // this run's source.
            record.srcCopy = record.newCopy = SwapProgress::identity(staging);
        } else if (row == QLatin1String("replaced")) {
            // The record names this run's download, but the folder there now
            // is another than the one it was written for.
            const QString was = place.root + QStringLiteral("/downloads/Varnoth-was");
            // The folder that the record was written for is renamed away and keeps its identity,
            // while a new folder takes its path. The path in the record then matches this run's
            // -srcPath and the identity does not, so comparing paths alone would wrongly accept
            // it.
            QVERIFY(QDir().rename(place.fresh, was));
            record.srcPath = place.fresh;
            record.srcCopy = SwapProgress::identity(was);
            QVERIFY(makeCopy(place.fresh, QStringLiteral("new")));
            named = place.fresh;
            namedTag = QStringLiteral("new");
        }
        QVERIFY(record.write(place.installed));
        QFile recordFile(SwapProgress::pathBeside(place.installed));
        QVERIFY(recordFile.open(QIODevice::ReadOnly));
        // The record's bytes are kept for comparison after the run: a refused record must stay as
        // it was, neither removed nor written again, so that a person can still look into it.
        const QByteArray recorded = recordFile.readAll();
        recordFile.close();

        const Run run = runInstaller(place.arguments(endedProcess()), environment);
        QVERIFY2(run.exitCode == 1, describe(run));
        QVERIFY2(run.err.contains("bundleswap-progress” is damaged. Look at the folders beside it"), describe(run));
        // In the rows that name a folder, the copy there must still be whole with its tag, which
        // shows that the installer neither removed it nor took it for the new copy.
        if (!named.isEmpty())
            QCOMPARE(wholeCopy(named), namedTag);
        QVERIFY(QFileInfo(QStringLiteral("/")).isDir());
        QCOMPARE(wholeCopy(place.installed), QStringLiteral("old"));
        QCOMPARE(wholeCopy(place.fresh), QStringLiteral("new"));
        QVERIFY(QFileInfo::exists(place.installer + QStringLiteral("/archive.tar")));
        QVERIFY(recordFile.open(QIODevice::ReadOnly));
        QCOMPARE(recordFile.readAll(), recorded);
    }

    // The same judgement without running the installer, for records whose
    // refusal the table above cannot risk testing in a process: a copy's
    // record naming "/" or the home folder; and the records a real run
    // writes, which fit.
    void recordFitsOnlyItsRun_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("fits");
        QTest::newRow("a copy's own record, removing its source") << "own copy" << true;
        QTest::newRow("a move's own record, staged") << "own move" << true;
        QTest::newRow("the root") << "root" << false;
        QTest::newRow("the home folder") << "home" << false;
        QTest::newRow("a folder above the home folder") << "above home" << false;
        QTest::newRow("a source since replaced") << "replaced" << false;
        QTest::newRow("no identity of the source") << "no source identity" << false;
        QTest::newRow("a copy that is not of the source") << "not a copy" << false;
        QTest::newRow("a move said done while its source is still there") << "forged move" << false;
        QTest::newRow("an installed copy it does not name") << "other installed" << false;
    }
    // Sets up disk, arguments and record as a copying run would have them just before it removes
    // its source. This state fits, as the "own copy" row shows unchanged; the other rows each
    // alter it, so that one reason decides the result. Nothing is removed by the judgement itself,
    // which is why "/" can be tried here.
    void recordFitsOnlyItsRun()
    {
        using bundleswap::SwapProgress;
        QFETCH(QString, row);
        QFETCH(bool, fits);
        const Place place = makePlace();
        QVERIFY(!place.root.isEmpty());
        const QString home = place.root + QStringLiteral("/home/user");
        QVERIFY(QDir().mkpath(home));
        // Process number 1 is only parsed and never asked to quit, as no installer is started in
        // this test.
        bundleswap::SwapArguments arguments = *bundleswap::parseArguments(place.arguments(1));
        // Done while the paths are still good. Rows that later put "/" or a home folder into
        // arguments.srcPath get past this check on purpose, so the refusal has to come from fits.
        QVERIFY(bundleswap::checkPaths(arguments, home));
        // The installed copy a copying run made of the download.
        QVERIFY(QDir(place.installed).removeRecursively());
        // The installed copy must have the same content as the download, since a record of a copy
        // is judged by that too. The "old" copy from makePlace would not match.
        QVERIFY(bundleswap::FolderCopy::copy(place.fresh, place.installed));
        SwapProgress record;
        record.mode = SwapProgress::Mode::Copy;
        record.step = QStringLiteral("remove-source");
        record.srcPath = place.fresh;
        record.srcCopy = SwapProgress::identity(place.fresh);
        record.newCopy = SwapProgress::identity(place.installed);
        if (row == QLatin1String("own move")) {
            const QString staging = SwapProgress::stagingPathBeside(place.installed);
            // Here the source is really gone from its path and lies in the staging folder.
            // record.srcCopy was taken before the rename and still fits, because the folder keeps
            // its identity when it moves.
            QVERIFY(QDir().rename(place.fresh, staging));
            record.mode = SwapProgress::Mode::Rename;
            record.step = QStringLiteral("swap");
            record.newCopy = SwapProgress::identity(staging);
            record.oldCopy = SwapProgress::identity(place.installed);
        } else if (row == QLatin1String("root")) {
            // Path and identity are both true for "/", and the arguments name it as well. The
            // record agrees with the run in these points, so it must be refused for what the path
            // is. The home folder rows work the same way.
            record.srcPath = QStringLiteral("/");
            record.srcCopy = SwapProgress::identity(QStringLiteral("/"));
            arguments.srcPath = QStringLiteral("/");
        } else if (row == QLatin1String("home") || row == QLatin1String("above home")) {
            // home is root/home/user, so the folder above it is root/home. Both are inside the
            // scratch folder.
            const QString folder = row == QLatin1String("home") ? home : QFileInfo(home).path();
            record.srcPath = folder;
            record.srcCopy = SwapProgress::identity(folder);
            arguments.srcPath = folder;
        } else if (row == QLatin1String("replaced")) {
            // The folder put back has the same path and the same content as the one recorded, so
            // its identity is the only difference left to notice.
            QVERIFY(QDir().rename(place.fresh, place.root + QStringLiteral("/was")));
            QVERIFY(bundleswap::FolderCopy::copy(place.root + QStringLiteral("/was"), place.fresh));
        } else if (row == QLatin1String("no source identity")) {
            record.srcCopy.clear();
        } else if (row == QLatin1String("not a copy")) {
            // Cuts the program in the download to 3 bytes. The folder keeps its path, but the
            // installed copy no longer has the same content, and removing the source would then
            // destroy something that was not copied.
            QVERIFY(QFile(place.fresh + QStringLiteral("/bin/Varnoth")).resize(3));
        } else if (row == QLatin1String("forged move")) {
            // Source and new copy get one identity, as after a real move. The download is still at
            // its old path, though, which a finished move rules out.
            record.mode = SwapProgress::Mode::Rename;
            record.step = QStringLiteral("trash");
            record.srcCopy = record.newCopy;
        } else if (row == QLatin1String("other installed")) {
            // The lib folder exists and has an identity, but not that of the installed copy, so it
            // is a wrong value and not an empty one that is refused here.
            record.newCopy = SwapProgress::identity(place.fresh + QStringLiteral("/lib"));
        }
        // Returns a value if the record fits and an error text if not. That text is shown when the
        // result is not the expected one, so an unexpected refusal gives its reason.
        const auto judged = record.fits(arguments, home);
        QVERIFY2(judged.has_value() == fits, qPrintable(judged ? QStringLiteral("fits") : judged.error()));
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
        // The comparison is exact: "yes" in small letters counts as no, and the update still
        // succeeds without starting the program.
        QTest::newRow("relaunch yes") << "aevt"
                                      << "yes"
                                      << "aevt read as code 1634039412" << false;
        // A code of the wrong length reads as 0 and is logged as such, yet the installer still
        // exits with 0 and installs the new copy.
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

        // The variable passes from the installer to the program it starts, and the fixture's
        // program writes its own path into the marker file. That is how the test learns which copy
        // was started.
        const Run run = runInstaller(arguments, {{QStringLiteral("FIXTURE_LAUNCHED"), marker}});
        QVERIFY2(run.exitCode == 0, describe(run));
        QVERIFY2(QString::fromUtf8(run.err).contains(logged), describe(run));
        QCOMPARE(wholeCopy(place.installed), QStringLiteral("new"));
        QVERIFY(!QFileInfo::exists(place.fresh));
        QVERIFY(!QFileInfo::exists(place.installer));
        // Hidden entries are listed too, so a record of progress or a staging folder left behind
        // would show up here beside the installed copy.
        QCOMPARE(
            QDir(place.root + QStringLiteral("/opt")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QStringLiteral("varnoth")});
        // Only asks that an "old" copy is there, not how many, because earlier rows have put
        // theirs into the same Trash.
        QVERIFY(trashedCopies().contains(QStringLiteral("old")));
        // Under a name a file manager shows: the installed one's, with "-old".
        const QStringList trashNames = QDir(trashFiles()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        QVERIFY2(std::all_of(trashNames.cbegin(), trashNames.cend(),
                             [](const QString& name) { return name.startsWith(QLatin1String("varnoth-old")); }),
                 qPrintable(trashNames.join(QLatin1Char(' '))));
        QCOMPARE(run.err.contains("relaunched"), relaunched);
        if (relaunched) {
            // The program starts on its own time after the installer has ended, so the marker is
            // waited for. The size is what is checked, since the file can exist for a moment
            // before the path is written into it.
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
        // Up to "staged" the installed path still holds the old copy; from "swapped" on it holds
        // the new one. "copying" is added in the expression below, since it occurs only in the
        // rows across file systems.
        const QStringList before{QStringLiteral("quit"), QStringLiteral("stage"), QStringLiteral("staged")};
        for (bool across : {false, true}) {
            const char* way = across ? "copied" : "moved";
            for (const char* step : {"quit", "stage", "copying", "staged", "swapped", "trashed", "installed"}) {
                // A move within one file system is a rename and has no copying stage to stop at,
                // so the installer would run through to its end. That leaves six rows for "moved"
                // and seven for "copied".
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
        // Declared outside the block because the temporary folder is deleted with this object, and
        // it has to last until the checks at the end.
        std::unique_ptr<QTemporaryDir> memory;
        if (acrossFileSystems) {
            // /dev/shm is normally a file system in memory. A rename can't go from there to the
            // scratch folder, which forces the installer to copy.
            memory = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/bundleswap-test-XXXXXX"));
            struct stat shm
            {
            };
            struct stat scratch
            {
            };
            // The tests are joined by ||, so reaching the comparison below means that both stat
            // calls succeeded and both structures are filled.
            if (!memory->isValid() || ::stat("/dev/shm", &shm) != 0
                || ::stat(QFile::encodeName(m_scratch.path()).constData(), &scratch) != 0)
                QSKIP("/dev/shm is not available");
            // Equal device numbers mean one file system. The installer would then move the folder,
            // and the rows called "copied" would test the wrong way, so they are skipped.
            if (shm.st_dev == scratch.st_dev)
                QSKIP("/dev/shm and the scratch folder are on one file system");
            freshRoot = memory->path();
        }
        const Place place = makePlace(freshRoot);
        QVERIFY(!place.root.isEmpty());
        const QStringList arguments = place.arguments(endedProcess());
        // The Trash may already hold "old" copies from earlier rows. This list is taken off later
        // to find what this row added.
        const QStringList trashedBefore = trashedCopies();

        QProcess installer;
        installer.setProcessEnvironment(installerEnvironment({{QStringLiteral("BUNDLESWAP_STOP_AT"), step}}));
        installer.start(QStringLiteral(BUNDLESWAP_EXECUTABLE), arguments);
        QVERIFY(installer.waitForStarted());
        // Also ends when the installer does, so a run that fails early is reported at once by the
        // comparison below and doesn't use up the whole minute.
        QVERIFY(waitFor([&] { return installer.canReadLine() || installer.state() == QProcess::NotRunning; }, 60000));
        QCOMPARE(installer.readLine().trimmed(), ("STOPPED " + step).toUtf8());
        // Looked at once while the installer is halted and again after it is killed. SIGKILL can't
        // be caught, so the installer gets no chance to tidy up and the state on disk is the one a
        // crash at this step would leave.
        QCOMPARE(wholeCopy(place.installed), atStop);
        ::kill(pid_t(installer.processId()), SIGKILL);
        QVERIFY(installer.waitForFinished());
        QCOMPARE(wholeCopy(place.installed), atStop);

        // The same arguments, but without the stop, which installerEnvironment leaves out unless
        // it is asked for. The second run has to find out from the disk how far the first one
        // came.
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
        // Takes off one entry for each earlier copy, not all of the same name. With two "old"
        // before and three now, one is left, which is what the next check expects; two left would
        // mean that both runs trashed a copy.
        for (const QString& tag : trashedBefore)
            trashed.removeOne(tag);
        QCOMPARE(trashed, QStringList{QStringLiteral("old")});
        // Where the desktop's own tools read the Trash, they list it too.
        const ProcessResult listing =
            runProcess(QStringLiteral("gio"), {QStringLiteral("trash"), QStringLiteral("--list")});
        // gio need not be installed or able to list the Trash here, so the check is made only when
        // the command succeeds. It looks for the full original path, which includes this round's
        // folder and so can't match an entry of an earlier row.
        if (listing.ok())
            QVERIFY2(listing.out.contains(QFile::encodeName(place.root + QStringLiteral("/opt/varnoth-old"))),
                     listing.report());
    }
};

// As the class is declared in this .cpp file, the moc output has to be included after it for
// Q_OBJECT to link.
VARNOTH_TEST_MAIN(BundleSwapRunsTest)
#include "tst_bundleswapruns.moc"
