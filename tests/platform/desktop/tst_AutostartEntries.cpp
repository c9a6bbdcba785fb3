// Autostart entries written for programs at awkward paths, checked with the
// desktop's own tools: desktop-file-validate must accept them and gio launch
// must start exactly that program with exactly those arguments.
#include "platform/desktop/AutostartEntries.h"

#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace autostarttest {

bool writeTestFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

QByteArray readTestFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace autostarttest

using namespace autostarttest;

class AutostartEntriesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void awkwardProgramPaths_data();
    void awkwardProgramPaths();
    void execCommandLines_data();
    void execCommandLines();
    void programsThatCannotBeWritten();
    void deletedAndForeignEntries();
    void replaceKeepsTheOtherLines();
    void watcherFollowsAMissingFolder();

private:
    QTemporaryDir m_files;
};

void AutostartEntriesTest::initTestCase()
{
    // gio launch announces the start on the session bus or the X server;
    // neither may outlive the test.
    qunsetenv("DISPLAY");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QVERIFY(m_files.isValid());
}

void AutostartEntriesTest::init()
{
    QDir(desktop::autostartFolder()).removeRecursively();
    QDir(desktop::autostartLinkFolder()).removeRecursively();
}

void AutostartEntriesTest::awkwardProgramPaths_data()
{
    QTest::addColumn<QString>("folder");
    // GLib does not find a program whose path holds "%" as the entry must
    // write it ("%%"): such a program is started through a link of ours.
    QTest::addColumn<bool>("throughLink");

    QTest::newRow("plain") << QStringLiteral("plain") << false;
    QTest::newRow("spaces") << QStringLiteral("My Programs/Var noth") << false;
    QTest::newRow("double quote") << QStringLiteral("say \"hi\"") << false;
    QTest::newRow("dollar") << QStringLiteral("$HOME and $(echo x)") << false;
    QTest::newRow("backslash") << QStringLiteral("back\\slash\\\\two") << false;
    QTest::newRow("backtick and quote") << QStringLiteral("`id` it's") << false;
    QTest::newRow("percent") << QStringLiteral("100% %f %%u") << true;
    QTest::newRow("non-ASCII") << QStringLiteral("Programme für Ärzte ✓ 日本") << false;
    QTest::newRow("shell characters") << QStringLiteral("a;b|c&d<e>f*g?h#i~j") << false;
}

void AutostartEntriesTest::awkwardProgramPaths()
{
    QFETCH(QString, folder);
    QFETCH(bool, throughLink);

    // The program records how it was called: its own path and its arguments.
    const QString record = m_files.filePath(QStringLiteral("record-%1.txt").arg(QTest::currentDataTag()));
    const QString program = m_files.filePath(folder + QStringLiteral("/Varnoth"));
    QVERIFY(writeTestFile(program,
                          QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '%1.part'\nmv '%1.part' '%1'\n")
                              .arg(record)
                              .toUtf8()));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const QString fileName = QStringLiteral("com.orlenwick.varnoth4.desktop");
    const auto written = desktop::writeAutostartEntry(fileName, QStringLiteral("Varnoth"), {program, "--hidden"});
    QVERIFY(written.has_value());
    const QString entryPath = desktop::autostartFolder() + u'/' + fileName;

    // Our own reading gives back exactly what was written.
    const std::vector<desktop::AutostartEntry> entries = desktop::autostartEntries();
    QCOMPARE(entries.size(), size_t(1));
    QCOMPARE(entries.front().filePath, entryPath);
    QCOMPARE(entries.front().arguments, QStringList({program, QStringLiteral("--hidden")}));
    QVERIFY(!entries.front().hidden);

    if (toolInstalled(QStringLiteral("desktop-file-validate"))) {
        const ProcessResult validated = runProcess(QStringLiteral("desktop-file-validate"), {entryPath});
        QVERIFY2(validated.ok(), validated.report().constData());
        QVERIFY2(validated.out.trimmed().isEmpty(), validated.out.constData());
    }
    // GNOME's autostart starts entries as gio launch does.
    QVERIFY2(toolInstalled(QStringLiteral("gio")), "gio (Debian's libglib2.0-bin) is not installed");
    const ProcessResult launched = runProcess(QStringLiteral("gio"), {QStringLiteral("launch"), entryPath});
    QVERIFY2(launched.ok(), launched.report().constData());
    QVERIFY(waitFor([&] { return QFile::exists(record); }, 30000));
    const QStringList called = QString::fromUtf8(readTestFile(record)).split(u'\n');
    QCOMPARE(called.mid(1), QStringList({QStringLiteral("--hidden"), QString()}));
    if (throughLink) {
        QVERIFY2(!called.first().contains(u'%'), qPrintable(called.first()));
        QVERIFY(called.first().startsWith(desktop::autostartLinkFolder() + u'/'));
        QCOMPARE(QFileInfo(called.first()).canonicalFilePath(), QFileInfo(program).canonicalFilePath());
    } else {
        QCOMPARE(called.first(), program);
    }

    // Written again, the entry keeps its one link; removed, it leaves the
    // link to a later entry (links are few: one for each program path).
    QVERIFY(desktop::replaceAutostartCommand(entryPath, {program}).has_value());
    QCOMPARE(desktop::autostartEntries().front().arguments, QStringList{program});
    QCOMPARE(
        QDir(desktop::autostartLinkFolder()).entryList(QDir::System | QDir::AllEntries | QDir::NoDotAndDotDot).size(),
        throughLink ? 1 : 0);
}

void AutostartEntriesTest::execCommandLines_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("wellFormed");

    QTest::newRow("bare") << QStringLiteral("varnoth --hidden") << QStringList{"varnoth", "--hidden"} << true;
    QTest::newRow("field codes dropped") << QStringLiteral("/usr/bin/v %U -x%f") << QStringList{"/usr/bin/v", "-x"}
                                         << true;
    QTest::newRow("doubled percent") << QStringLiteral("/a%%b \"c%%d\"") << QStringList{"/a%b", "c%d"} << true;
    QTest::newRow("quoted escapes") << QStringLiteral("\"/a b/\\\"q\\\" \\$x \\`y\\` \\\\z\"")
                                    << QStringList{"/a b/\"q\" $x `y` \\z"} << true;
    QTest::newRow("extra blanks") << QStringLiteral("  a \t b  ") << QStringList{"a", "b"} << true;
    QTest::newRow("empty quoted argument") << QStringLiteral("a \"\"") << QStringList{"a", ""} << true;
    QTest::newRow("open quote") << QStringLiteral("\"/a b") << QStringList() << false;
    QTest::newRow("unknown escape in quotes") << QStringLiteral("\"/a\\qb\"") << QStringList() << false;
    QTest::newRow("percent at the end") << QStringLiteral("/a %") << QStringList() << false;
}

void AutostartEntriesTest::execCommandLines()
{
    QFETCH(QString, commandLine);
    QFETCH(QStringList, arguments);
    QFETCH(bool, wellFormed);

    const auto parsed = desktop::execArguments(commandLine);
    QCOMPARE(parsed.has_value(), wellFormed);
    if (wellFormed)
        QCOMPARE(*parsed, arguments);
}

void AutostartEntriesTest::programsThatCannotBeWritten()
{
    // No "=" in the program, no control character anywhere: the entry is
    // refused, and nothing is left in the folder.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("/opt/a=b/Varnoth")}, QStringList{QStringLiteral("/opt/a\x01/Varnoth")},
          QStringList{QStringLiteral("/opt/Varnoth"), QStringLiteral("x\x1by")}, QStringList{QString()}}) {
        QVERIFY(!desktop::writeAutostartEntry(QStringLiteral("x.desktop"), QStringLiteral("X"), arguments));
    }
    QVERIFY(!desktop::writeAutostartEntry(QStringLiteral("../x.desktop"), QStringLiteral("X"), {"/bin/true"}));
    QVERIFY(desktop::autostartEntries().empty());

    // A newline in a path is a string escape inside the quotes, read back
    // whole.
    const QString withNewline = QStringLiteral("/opt/two\nlines/Varnoth");
    QVERIFY(desktop::writeAutostartEntry(QStringLiteral("n.desktop"), QStringLiteral("N"), {withNewline}));
    QCOMPARE(desktop::autostartEntries().front().arguments, QStringList{withNewline});
}

void AutostartEntriesTest::deletedAndForeignEntries()
{
    const QString folder = desktop::autostartFolder();
    QVERIFY(writeTestFile(folder + QStringLiteral("/a-deleted.desktop"),
                          "[Desktop Entry]\nType=Application\nName=A\nExec=/opt/a\nHidden=true\n"));
    // Only the "Desktop Entry" group's Exec counts, the first of two.
    QVERIFY(writeTestFile(folder + QStringLiteral("/b-actions.desktop"),
                          "# comment\n[Desktop Entry]\nName=B\nExec = \"/opt/b c\" --x\nExec=/opt/other\n"
                          "[Desktop Action new]\nExec=/opt/action\n"));
    QVERIFY(writeTestFile(folder + QStringLiteral("/c-broken.desktop"), "[Desktop Entry]\nExec=\"/opt/unclosed\n"));
    QVERIFY(writeTestFile(folder + QStringLiteral("/d-not-an-entry.txt"), "[Desktop Entry]\nExec=/opt/d\n"));
    QVERIFY(writeTestFile(folder + QStringLiteral("/e-huge.desktop"),
                          "[Desktop Entry]\nExec=/opt/e\n" + QByteArray(100 * 1024, '#')));
    // A link to an entry elsewhere is read through; a FIFO is never opened.
    QVERIFY(
        writeTestFile(m_files.filePath(QStringLiteral("installed.desktop")), "[Desktop Entry]\nExec=/opt/linked\n"));
    QVERIFY(QFile::link(m_files.filePath(QStringLiteral("installed.desktop")), folder + QStringLiteral("/f.desktop")));
    QCOMPARE(::mkfifo(QFile::encodeName(folder + QStringLiteral("/g-fifo.desktop")).constData(), 0600), 0);

    const std::vector<desktop::AutostartEntry> entries = desktop::autostartEntries();
    QCOMPARE(entries.size(), size_t(4));
    QVERIFY(entries[0].hidden);
    QCOMPARE(entries[0].arguments, QStringList{"/opt/a"});
    QCOMPARE(entries[1].arguments, QStringList({"/opt/b c", "--x"}));
    QVERIFY(entries[2].arguments.isEmpty());
    QCOMPARE(entries[3].filePath, folder + QStringLiteral("/f.desktop"));
    QCOMPARE(entries[3].arguments, QStringList{"/opt/linked"});
}

void AutostartEntriesTest::replaceKeepsTheOtherLines()
{
    const QString path = desktop::autostartFolder() + QStringLiteral("/mine.desktop");
    QVERIFY(writeTestFile(path, "[Desktop Entry]\nName=Mine\nExec=/opt/old %U\nX-Keep=yes\n"
                                "[Desktop Action a]\nExec=/opt/action\n"));
    QVERIFY(desktop::replaceAutostartCommand(path, {"/opt/new path", "--hidden"}));
    QCOMPARE(readTestFile(path), QByteArray("[Desktop Entry]\nName=Mine\nExec=\"/opt/new path\" --hidden\nX-Keep=yes\n"
                                            "[Desktop Action a]\nExec=/opt/action\n"));

    // An entry without Exec gets one at the end of its group.
    QVERIFY(writeTestFile(path, "[Desktop Entry]\nName=Mine\n[Other]\nK=v\n"));
    QVERIFY(desktop::replaceAutostartCommand(path, {"/opt/x"}));
    QCOMPARE(readTestFile(path), QByteArray("[Desktop Entry]\nName=Mine\nExec=/opt/x\n[Other]\nK=v\n"));
}

void AutostartEntriesTest::watcherFollowsAMissingFolder()
{
    // The folder is missing: its parent is watched, and the folder once made.
    desktop::AutostartFolderWatcher watcher;
    QSignalSpy changed(&watcher, &desktop::AutostartFolderWatcher::changed);
    QCOMPARE(watcher.watchedFolder(), QFileInfo(desktop::autostartFolder()).path());

    // Another file beside the missing folder is no change of the entries.
    QVERIFY(writeTestFile(QFileInfo(desktop::autostartFolder()).path() + QStringLiteral("/unrelated.conf"), "x"));
    QVERIFY(QDir().mkpath(desktop::autostartFolder()));
    QVERIFY(changed.wait(10000));
    runEventLoopTurns();
    QCOMPARE(watcher.watchedFolder(), desktop::autostartFolder());
    changed.clear();

    QVERIFY(desktop::writeAutostartEntry(QStringLiteral("w.desktop"), QStringLiteral("W"), {"/opt/w"}));
    QVERIFY(changed.wait(10000));
}

VARNOTH_TEST_GUILESS_MAIN(AutostartEntriesTest)
#include "tst_AutostartEntries.moc"
