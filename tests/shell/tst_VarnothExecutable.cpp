// The real Varnoth executable in folders of its own: ended by a signal it
// saves, unlocks and exits 0; and what `cmake --install` puts in place, as
// the desktop's own tools read it.
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sqlite3.h>

namespace {

// One scratch tree per test, with home, config and XDG folders side by side below root. Nothing
// but root exists until make() has run, and the tree is deleted with the object. Declare it before
// any QProcess that uses it, so the process is gone before its folders are.
struct Folders
{
    QTemporaryDir root;
    QString home() const { return root.filePath(QStringLiteral("home")); }
    QString config() const { return root.filePath(QStringLiteral("config")); }
    // The library lands here only while xdg_data_home has no Varnoth folder. make() creates
    // xdg_data_home empty, so a plain start uses the home folder; a row of
    // busNameNeedsNothing_data shows the other case.
    QString dataFolder() const { return QDir(home()).filePath(QStringLiteral("Varnoth")); }
    QString lockPath() const { return QDir(dataFolder()).filePath(QStringLiteral(".Varnoth.lock")); }
    QString storePath() const
    {
        return QDir(dataFolder()).filePath(QStringLiteral("Database.varnothstorage/Contents/Database/Database.sqlite"));
    }
    QString defaultsPath() const
    {
        return QDir(config()).filePath(QStringLiteral("Varnoth/com.orlenwick.varnoth4.plist"));
    }

    // A file in the home folder; its path, or an empty one when it cannot be written.
    QString writeHomeFile(const QString& name, const QByteArray& contents) const
    {
        const QString path = QDir(home()).filePath(name);
        QFile file(path);
        // A short write counts as failure too. The file is closed, and so flushed, on return,
        // before a caller hands the path to another program.
        return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() ? path : QString();
    }

    // Starts from the tester's own environment, so PATH and the like still work, then points each
    // folder variable into the scratch tree.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
        // The lower-cased variable name is the folder name: XDG_DATA_HOME becomes xdg_data_home
        // below root. make() spells the same names out, so a variable added here needs its folder
        // there.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
            environment.insert(QString::fromLatin1(name), root.filePath(QString::fromLatin1(name).toLower()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        environment.insert(QStringLiteral("VARNOTH_KEYCHAIN_BACKEND"), QStringLiteral("file"));
        // Keeps the program off the session bus of whoever runs the tests. XDG_RUNTIME_DIR is
        // moved as well, since libdbus can also look for a bus socket there.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return environment;
    }

    // Call this before starting the program. It leaves the Varnoth data folder unmade, so that a
    // test finding one knows the program made it.
    bool make() const
    {
        for (const QString& path :
             {home(), config(), root.filePath(QStringLiteral("xdg_data_home")),
              root.filePath(QStringLiteral("xdg_cache_home")), root.filePath(QStringLiteral("xdg_state_home")),
              root.filePath(QStringLiteral("xdg_runtime_dir"))}) {
            if (!QDir().mkpath(path))
                return false;
        }
        // Mode 0700, which the XDG base directory specification demands of a runtime folder. Qt
        // warns on standard error about other permissions when it looks the folder up, and some
        // tests expect nothing there.
        return QFile::setPermissions(root.filePath(QStringLiteral("xdg_runtime_dir")),
                                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

// Counts the rows of ZITEM with this name, or gives -1 when it cannot tell: no file yet, no table
// yet, or a store still locked. A caller can therefore poll it from the moment the program starts
// and compare with the count it wants.
qint64 countItemsNamed(const QString& storePath, const QString& name)
{
    if (!QFileInfo::exists(storePath))
        return -1;
    sqlite3* db = nullptr;
    qint64 count = -1;
    // Read-only, so that polling cannot create the store or change it under the running program.
    if (sqlite3_open_v2(storePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The running program may hold a lock while it writes. SQLite retries for up to a second;
        // after that the step fails and the count stays -1.
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM ZITEM WHERE ZNAME = ?", -1, &statement, nullptr)
            == SQLITE_OK) {
            const QByteArray utf8 = name.toUtf8();
            // The length is in bytes of UTF-8, not in characters. SQLITE_TRANSIENT has SQLite take
            // its own copy of the text.
            sqlite3_bind_text(statement, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW)
                count = sqlite3_column_int64(statement, 0);
        }
        // Finalizing comes before closing, as sqlite3_close refuses a connection with open
        // statements. After a failed prepare the statement is null, which finalize accepts.
        sqlite3_finalize(statement);
    }
    // Also needed when opening failed, since SQLite usually hands out a handle even then.
    sqlite3_close(db);
    return count;
}

// One start of the executable that ends by itself: its exit code and what
// it wrote, or exit code -2 when it had to be killed.
struct Run
{
    // Stays -2 as well when the program did not start or was ended by a signal, so it cannot be
    // mistaken for an exit code of 0 or 1.
    int exitCode = -2;
    QByteArray out;
    QByteArray err;
};

// Blocks until the program has ended, for up to a minute after its start. Standard output and
// standard error are kept apart, so a test can demand that one of them is empty.
Run runVarnoth(const QProcessEnvironment& environment, const QStringList& arguments,
               const QString& workingDirectory = {})
{
    QProcess varnoth;
    varnoth.setProcessEnvironment(environment);
    // An empty folder leaves the program in the test's own current directory.
    varnoth.setWorkingDirectory(workingDirectory);
    varnoth.start(QStringLiteral(VARNOTH_EXECUTABLE), arguments);
    Run run;
    if (!varnoth.waitForStarted(10000))
        return run;
    if (!varnoth.waitForFinished(60000)) {
        varnoth.kill();
        // kill() only sends the signal; this wait lets the process end, and what it wrote until
        // then is still collected below for the failure message.
        varnoth.waitForFinished(5000);
    } else if (varnoth.exitStatus() == QProcess::NormalExit) {
        run.exitCode = varnoth.exitCode();
    }
    run.out = varnoth.readAllStandardOutput();
    run.err = varnoth.readAllStandardError();
    return run;
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and "_data". Tests that
// start the program build their own Folders, so no library carries over from one row to the next.
class tst_VarnothExecutable : public QObject
{
    Q_OBJECT

private slots:
    void signalQuitsCleanly_data();
    void signalQuitsCleanly();
    void helpAndVersionNeedNothing_data();
    void helpAndVersionNeedNothing();
    void quitWithNothingRunning();
    void busNameNeedsNothing_data();
    void busNameNeedsNothing();
    void laterStartsAnswerAtOnce();
    void installedFiles();
};

// Left unhandled, each of these signals would end the process, which QProcess reports as a crash.
// A normal exit therefore shows that the program caught the signal.
void tst_VarnothExecutable::signalQuitsCleanly_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// Starts the program with a file to import, waits until that import is in the store, sends the
// signal, then checks the exit, the lock and what stayed on disk.
void tst_VarnothExecutable::signalQuitsCleanly()
{
    QFETCH(int, signalNumber);
    Folders folders;
    QVERIFY(folders.make());
    const QString text = folders.writeHomeFile(QStringLiteral("greeting.txt"), "Hello from the command line\n");
    QVERIFY(!text.isEmpty());

    QProcess varnoth;
    varnoth.setProcessEnvironment(folders.environment());
    varnoth.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    varnoth.start(QStringLiteral(VARNOTH_EXECUTABLE), {text});
    QVERIFY2(varnoth.waitForStarted(10000), qPrintable(varnoth.errorString()));

    // Up: the library is locked, the first run recorded and the file imported.
    const bool up = waitFor(
        [&] {
            // All four must hold at once. Comparing with 1 turns down both -1, a store not
            // readable yet, and a file imported twice.
            return varnoth.state() == QProcess::Running && QFileInfo::exists(folders.lockPath())
                   && QFileInfo::exists(folders.defaultsPath())
                   && countItemsNamed(folders.storePath(), QStringLiteral("greeting")) == 1;
        },
        60000);
    if (!up) {
        // QFAIL returns from the function, so the program is ended first.
        varnoth.kill();
        varnoth.waitForFinished(5000);
        QFAIL("Varnoth did not open the library and import the file");
    }

    // The lock names the build, a whole number set when the program was built.
    const auto build = runPython(QStringLiteral("import plistlib, sys\n"
                                                "print(plistlib.load(open(sys.argv[1], 'rb'))['BuildNumber'])\n"),
                                 {folders.lockPath()});
    QVERIFY2(build.ok(), build.report().constData());
    // Read while the program is up, because the lock file must be gone after the signal.
    QCOMPARE(build.out.trimmed(), QByteArray(VARNOTH_BUILD_NUMBER));

    QCOMPARE(::kill(pid_t(varnoth.processId()), signalNumber), 0);
    QVERIFY(varnoth.waitForFinished(30000));
    // QProcess reports CrashExit for a process ended by a signal, so this has to hold before the
    // exit code means anything.
    QCOMPARE(varnoth.exitStatus(), QProcess::NormalExit);
    QCOMPARE(varnoth.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(folders.lockPath()));

    // Read back by tools that are not ours.
    const auto items = runPython(
        QStringLiteral("import sqlite3, sys\n"
                       "db = sqlite3.connect(sys.argv[1])\n"
                       "print(db.execute(\"SELECT COUNT(*) FROM ZITEM WHERE ZNAME = 'greeting'\").fetchone()[0])\n"),
        {folders.storePath()});
    QVERIFY2(items.ok(), items.report().constData());
    // Counted again after the exit: the item must have outlived the shutdown, and still be there
    // once.
    QCOMPARE(items.out.trimmed(), QByteArray("1"));
    const auto defaults =
        runPython(QStringLiteral("import plistlib, sys\n"
                                 "print(plistlib.load(open(sys.argv[1], 'rb'))['FirstRunComplete'])\n"),
                  {folders.defaultsPath()});
    QVERIFY2(defaults.ok(), defaults.report().constData());
    // plistlib gives a property list's true as Python's True. A number 1 would print "1" and fail
    // here.
    QCOMPARE(defaults.out.trimmed(), QByteArray("True"));
}

void tst_VarnothExecutable::helpAndVersionNeedNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("printed");
    QTest::newRow("--help") << QStringList{"--help"} << QByteArray("Usage: Varnoth");
    // The file name comes first and names no existing file, yet help must still be the whole
    // answer.
    QTest::newRow("-h among files") << QStringList{"some.txt", "-h"} << QByteArray("--import-pdf FILE");
    // VARNOTH_VERSION has to be a string literal, as it is joined to its neighbours. The newline
    // right after it keeps a longer version from matching.
    QTest::newRow("--version") << QStringList{"--version"} << QByteArray("Varnoth " VARNOTH_VERSION "\n");
    QTest::newRow("-v") << QStringList{"-v"} << QByteArray("Varnoth " VARNOTH_VERSION "\n");
}

// Answered by the start itself: no display (a platform that does not exist
// would end a start that made its application object), no running copy, no
// library.
void tst_VarnothExecutable::helpAndVersionNeedNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, printed);
    Folders folders;
    QVERIFY(folders.make());
    QProcessEnvironment environment = folders.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    environment.remove(QStringLiteral("DISPLAY"));
    const Run run = runVarnoth(environment, arguments);
    QVERIFY2(run.exitCode == 0, run.out + run.err);
    QVERIFY2(run.out.contains(printed), run.out);
    // Even a stray library warning fails the test.
    QVERIFY2(run.err.isEmpty(), run.err);
    QVERIFY(!QFileInfo::exists(folders.dataFolder()));
}

// "--quit" with no copy running has nothing to quit: the start does not
// become a copy of its own, and opens no library.
void tst_VarnothExecutable::quitWithNothingRunning()
{
    Folders folders;
    QVERIFY(folders.make());
    const Run run = runVarnoth(folders.environment(), {QStringLiteral("--quit")});
    // A start that became a copy of its own would keep running until runVarnoth kills it, and give
    // -2 here.
    QVERIFY2(run.exitCode == 0, run.out + run.err);
    QVERIFY(!QFileInfo::exists(folders.storePath()));
    QVERIFY(!QFileInfo::exists(folders.lockPath()));
}

// The rows give the order of choice: a Varnoth folder already in XDG_DATA_HOME wins, otherwise the
// one in the home folder is used, whether it exists or not. The debug database goes to
// home/Varnoth-DEBUG even when the XDG folder exists. libraryFolder is relative to the scratch
// root.
void tst_VarnothExecutable::busNameNeedsNothing_data()
{
    QTest::addColumn<QString>("existingFolder"); // under the scratch root; empty for none
    QTest::addColumn<bool>("debugDatabase");
    QTest::addColumn<QString>("libraryFolder");
    QTest::newRow("first start") << QString() << false << "home/Varnoth";
    QTest::newRow("library in XDG_DATA_HOME") << "xdg_data_home/Varnoth" << false << "xdg_data_home/Varnoth";
    QTest::newRow("library in the home folder") << "home/Varnoth" << false << "home/Varnoth";
    QTest::newRow("debug database") << "xdg_data_home/Varnoth" << true << "home/Varnoth-DEBUG";
}

// The name scripts reach a library by: the SHA-256 of its data folder's real
// path, as Python's hashlib gives it; printed without a display, without
// making the data folder or the preferences folder.
void tst_VarnothExecutable::busNameNeedsNothing()
{
    QFETCH(QString, existingFolder);
    QFETCH(bool, debugDatabase);
    QFETCH(QString, libraryFolder);
    Folders folders;
    QVERIFY(folders.make());
    if (!existingFolder.isEmpty())
        QVERIFY(QDir().mkpath(folders.root.filePath(existingFolder)));
    QProcessEnvironment environment = folders.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    environment.remove(QStringLiteral("DISPLAY"));
    if (debugDatabase)
        environment.insert(QStringLiteral("OGUseDebugDatabase"), QStringLiteral("YES"));
    // Taken after the row's own folder is made, so any difference later comes from the program.
    const QStringList before = QDir(folders.root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    const Run run = runVarnoth(environment, {QStringLiteral("--bus-name")});
    QVERIFY2(run.exitCode == 0, run.out + run.err);
    QVERIFY2(run.err.isEmpty(), run.err);
    // The name ends in "L" and the first 16 hex digits of the digest. The letter keeps that part
    // from starting with a digit, which D-Bus does not allow. realpath also works for a folder
    // that does not exist, as on a first start.
    const ProcessResult digest =
        runPython(QStringLiteral("import hashlib, os, sys; "
                                 "print('com.orlenwick.varnoth4.L' + "
                                 "hashlib.sha256(os.path.realpath(sys.argv[1]).encode()).hexdigest()[:16])"),
                  {folders.root.filePath(libraryFolder)});
    QVERIFY2(digest.ok(), digest.report().constData());
    // Compared untrimmed: the output must be the name and one newline, nothing more.
    QCOMPARE(run.out, digest.out);

    QCOMPARE(QDir(folders.root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    // Only a row that made home/Varnoth itself may find it here. For "xdg_data_home/Varnoth" or no
    // folder the home must be empty, which also rules out a new Varnoth-DEBUG.
    QCOMPARE(QDir(folders.home()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             existingFolder.startsWith(u"home/") ? QStringList{QStringLiteral("Varnoth")} : QStringList());
    // The listing of the root shows only top-level names, so these folders are looked into
    // separately.
    QVERIFY(QDir(folders.config()).isEmpty());
    QVERIFY(QDir(folders.root.filePath(QStringLiteral("xdg_state_home"))).isEmpty());
}

// A later start hands its arguments to the running copy and ends with its
// answer: files after "--" are imported; a file that is not there, or an
// option nobody knows, is told on standard error at once, without an alert
// in the running window that nobody would close.
void tst_VarnothExecutable::laterStartsAnswerAtOnce()
{
    Folders folders;
    QVERIFY(folders.make());
    QVERIFY(
        !folders.writeHomeFile(QStringLiteral("-dashed.txt"), "A file whose name looks like an option\n").isEmpty());
    QProcess varnoth;
    varnoth.setProcessEnvironment(folders.environment());
    varnoth.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    varnoth.start(QStringLiteral(VARNOTH_EXECUTABLE), QStringList{});
    QVERIFY2(varnoth.waitForStarted(10000), qPrintable(varnoth.errorString()));
    // A failed check returns early, so the guard ends the running copy on every way out. It is
    // declared after varnoth and folders and so runs before either is destroyed; it asks with
    // SIGTERM first and kills only after 30 seconds.
    const auto stop = qScopeGuard([&varnoth] {
        // More than a shortcut: processId() is 0 once the process has ended, and kill(0, ...)
        // would signal the test's own process group.
        if (varnoth.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(varnoth.processId()), SIGTERM);
        if (!varnoth.waitForFinished(30000)) {
            varnoth.kill();
            varnoth.waitForFinished(5000);
        }
    });
    // The later starts need a copy that is already up; started too soon, one of them might find
    // none to answer it.
    QVERIFY(waitFor([&] { return QFileInfo::exists(folders.lockPath()) && QFileInfo::exists(folders.storePath()); },
                    60000));

    // As a person starts it: the run log takes standard error over, and
    // the answer still reaches the terminal.
    QProcessEnvironment later = folders.environment();
    later.remove(QStringLiteral("VARNOTH_KEEP_STDERR"));
    // A relative name after "--", made absolute where the start runs.
    Run run = runVarnoth(later, {QStringLiteral("--"), QStringLiteral("-dashed.txt")}, folders.home());
    QVERIFY2(run.exitCode == 0, run.err);
    // Polled rather than read once, so the test does not depend on the import being in the store
    // when the later start ends.
    QVERIFY(waitFor([&] { return countItemsNamed(folders.storePath(), QStringLiteral("-dashed")) == 1; }, 30000));

    const QString missing = QDir(folders.home()).filePath(QStringLiteral("not-there.txt"));
    run = runVarnoth(later, {missing});
    // Exactly 1: a start that hung on an unanswered question would be killed and give -2.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(missing.toUtf8()) && run.err.contains("does not exist"), run.err);

    run = runVarnoth(later, {QStringLiteral("--no-such-option")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("--no-such-option"), run.err);

    // The running copy is still there and well.
    QCOMPARE(varnoth.state(), QProcess::Running);
    // Ended here rather than by the guard, so that the exit code can be checked; the guard then
    // finds nothing running.
    QCOMPARE(::kill(pid_t(varnoth.processId()), SIGTERM), 0);
    QVERIFY(varnoth.waitForFinished(30000));
    QCOMPARE(varnoth.exitCode(), 0);
}

void tst_VarnothExecutable::installedFiles()
{
    for (const char* tool : {"desktop-file-validate", "xmllint", "file"}) {
        if (!toolInstalled(QString::fromLatin1(tool)))
            QSKIP_MISSING_TOOL(qPrintable(QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(tool)));
    }
    QTemporaryDir prefix;
    // Installs from an existing build tree without building it, into a temporary prefix that
    // leaves the system's own folders alone.
    const auto installed = runProcess(
        QStringLiteral(VARNOTH_CMAKE_COMMAND),
        {QStringLiteral("--install"), QStringLiteral(VARNOTH_BINARY_DIR), QStringLiteral("--prefix"), prefix.path()});
    QVERIFY2(installed.ok(), installed.report().constData());
    QDir root(prefix.path());
    QVERIFY(QFileInfo(root.filePath(QStringLiteral("bin/Varnoth"))).isExecutable());

    const QString entry = root.filePath(QStringLiteral("share/applications/com.orlenwick.varnoth4.desktop"));
    const auto validated = runProcess(QStringLiteral("desktop-file-validate"), {entry});
    // The validator can print warnings and still exit 0, so its output must be empty too.
    QVERIFY2(validated.ok() && validated.out.trimmed().isEmpty(), validated.report().constData());
    QFile desktop(entry);
    QVERIFY(desktop.open(QIODevice::ReadOnly));
    const QByteArray contents = desktop.readAll();
    // The newlines on both sides demand this exact line, with nothing before or after it.
    QVERIFY(contents.contains("\nExec=Varnoth %U\n"));
    // The one desktop action: what a drop of the clipboard on the icon would add.
    QVERIFY(contents.contains("\nActions=add-clipboard;\n"));
    QVERIFY(contents.contains("\n[Desktop Action add-clipboard]\nName=Add Clipboard to Library\n"
                              "Exec=Varnoth --add-clipboard\n"));
    // The semicolon closes each type: without it, "x-scheme-handler/x-varnoth" would also be found
    // inside "x-scheme-handler/x-varnoth-item".
    for (const char* type : {"x-scheme-handler/x-varnoth;", "x-scheme-handler/x-varnoth-item;",
                             "x-scheme-handler/x-varnoth-collection;", "application/x-varnoth-note;"})
        QVERIFY2(contents.contains(type), type);

    const QString mime = root.filePath(QStringLiteral("share/mime/packages/com.orlenwick.varnoth4.xml"));
    // With --noout xmllint only parses the file, which proves it well-formed; its content is
    // checked below.
    const auto linted = runProcess(QStringLiteral("xmllint"), {QStringLiteral("--noout"), mime});
    QVERIFY2(linted.ok(), linted.report().constData());
    // Every stub extension the metadata cache writes has its type.
    QFile mimeFile(mime);
    QVERIFY(mimeFile.open(QIODevice::ReadOnly));
    const QByteArray mimeContents = mimeFile.readAll();
    for (const char* extension : {"varnothitem", "varnothnote", "varnothpdfarchive", "varnothwebarchive",
                                  "varnothimage", "varnothpassword", "varnothserialnumber", "varnothbookmark"})
        QVERIFY2(mimeContents.contains("<glob pattern=\"*." + QByteArray(extension) + "\"/>"), extension);

    const QString icons = root.filePath(QStringLiteral("share/icons/hicolor"));
    QVERIFY(QFileInfo::exists(icons + QStringLiteral("/scalable/apps/com.orlenwick.varnoth4.svg")));
    // Asked only here, so that everything above is still checked on a machine without the tool.
    if (!toolInstalled(QStringLiteral("rsvg-convert")))
        QSKIP_MISSING_TOOL("the PNG icons are made with rsvg-convert (scripts/setup installs librsvg2-bin)");
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // Both %2 markers are replaced by the one size: 48 gives "48x48/apps/...".
        const QString png = QStringLiteral("%1/%2x%2/apps/com.orlenwick.varnoth4.png").arg(icons).arg(size);
        const auto described = runProcess(QStringLiteral("file"), {QStringLiteral("-b"), png});
        QVERIFY2(described.ok(), described.report().constData());
        // With -b the tool leaves out the file name, so its line starts with the type; for size 16
        // that is "PNG image data, 16 x 16". This checks the real pixel size, not just the
        // folder's name.
        const QByteArray expected = "PNG image data, " + QByteArray::number(size) + " x " + QByteArray::number(size);
        QVERIFY2(described.out.startsWith(expected), described.out.constData());
    }
}

VARNOTH_TEST_GUILESS_MAIN(tst_VarnothExecutable)
#include "tst_VarnothExecutable.moc"
