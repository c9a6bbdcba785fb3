// Installing a copy for this user: when the offer is made and what the
// answers leave behind, the installed tree and its desktop entry as the
// desktop's own tools read them, and the failures that leave everything as
// it was. The copies come from `cmake --install` of this build.
#include "shell/OGMoveToApplicationsFolder.h"

#include "platform/core/UserDefaults.h"
#include "platform/ui/DialogHook.h"
#include "support/CoreServices.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/ui/DialogScript.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <sys/stat.h>

using namespace OGMoveToApplicationsFolder;

namespace installforuser {

// The offers are off in every test; these turn them on for their span.
struct OffersOn
{
    OffersOn() { qputenv(StartOffersVariable, "1"); }
    ~OffersOn() { qputenv(StartOffersVariable, "0"); }
};

// A file's SHA-256. The copies are hard links to one sanitizer build of
// hundreds of megabytes, hashed again and again, so a digest is kept for as
// long as the file's inode, size, modification and change times stay: no
// later write, truncation, replacement or new link leaves all of them as
// they were.
QByteArray contentDigest(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    const QByteArray key =
        QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)) + ':'
        + QByteArray::number(qint64(st.st_size)) + ':' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ':' + QByteArray::number(qint64(st.st_ctim.tv_sec)) + '.'
        + QByteArray::number(qint64(st.st_ctim.tv_nsec));
    static QHash<QByteArray, QByteArray> known;
    if (const auto found = known.constFind(key); found != known.cend())
        return *found;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    const QByteArray digest = hash.result().toHex();
    // A file changed in the last moments may change again within the same
    // tick of the file system's clock without its times moving: not kept.
    if (QDateTime::currentSecsSinceEpoch() - qint64(st.st_ctim.tv_sec) > 2)
        known.insert(key, digest);
    return digest;
}

// Every file below a folder with a digest of its contents (a link by its target).
QMap<QString, QByteArray> treeOf(const QString& root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray digest;
        if (info.isSymLink()) {
            digest = "link:" + info.symLinkTarget().toUtf8();
        } else {
            digest = contentDigest(path);
            digest += info.isExecutable() ? " x" : " -";
        }
        tree.insert(QDir(root).relativeFilePath(path), digest);
    }
    return tree;
}

bool writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).path());
    // A new file, never one shared through a hard link with another tree.
    QFile::remove(path);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// A scratch home, data folder and the places a copy may run from, under
// names a shell would stumble on.
struct Places
{
    QTemporaryDir root;
    QString home() const { return root.filePath(QStringLiteral("it's \"home\" $HOME")); }
    QString target() const { return QDir(home()).filePath(QStringLiteral(".local/opt/varnoth")); }
    QString dataHome() const { return QDir(home()).filePath(QStringLiteral(".local/share")); }
    QString unpacked() const { return root.filePath(QStringLiteral("Down'loads/var noth`x`")); }

    Start start(const QString& executable, QList<QStringList>* started = nullptr) const
    {
        Start start;
        start.executable = executable;
        start.prefix = root.filePath(QStringLiteral("usr"));
        start.target = target();
        start.dataHome = dataHome();
        start.configHome = QDir(home()).filePath(QStringLiteral(".config"));
        start.arguments = {QStringLiteral("--"), QStringLiteral("a file")};
        start.workingDirectory = root.path();
        start.starter = [started](const QString& program, const QStringList& arguments, const QString&) {
            if (started)
                started->append(QStringList{program} + arguments);
            return started != nullptr;
        };
        return start;
    }
};

// A home whose paths the xdg tools can follow: outside a desktop session
// xdg-mime and xdg-open split and unquote paths as a shell would.
struct PlainHome
{
    QTemporaryDir root;
    QString home() const { return root.filePath(QStringLiteral("home")); }
    QString target() const { return QDir(home()).filePath(QStringLiteral(".local/opt/varnoth")); }
    QString dataHome() const { return QDir(home()).filePath(QStringLiteral(".local/share")); }
    QString configHome() const { return QDir(home()).filePath(QStringLiteral(".config")); }

    Start start(const QString& executable, QList<QStringList>* started) const
    {
        Start start;
        start.executable = executable;
        start.prefix = root.filePath(QStringLiteral("usr"));
        start.target = target();
        start.dataHome = dataHome();
        start.configHome = configHome();
        start.workingDirectory = root.path();
        start.starter = [started](const QString& program, const QStringList& arguments, const QString&) {
            started->append(QStringList{program} + arguments);
            return true;
        };
        return start;
    }

    // What `xdg-mime query default` answers for the type in this home, with
    // no desktop session (the generic rules, as in a bare X session).
    QString defaultApplication(const QString& type) const
    {
        ProcessOptions options;
        options.environment = {{QStringLiteral("HOME"), home()},
                               {QStringLiteral("XDG_DATA_HOME"), dataHome()},
                               {QStringLiteral("XDG_CONFIG_HOME"), configHome()},
                               {QStringLiteral("XDG_CURRENT_DESKTOP"), QString()},
                               {QStringLiteral("DESKTOP_SESSION"), QString()},
                               {QStringLiteral("DISPLAY"), QString()}};
        const auto answer =
            runProcess(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type}, options);
        return answer.ok() ? QString::fromUtf8(answer.out).trimmed()
                           : QStringLiteral("(failed: %1)").arg(QString::fromUtf8(answer.report()));
    }
    QStringList defaultApplications() const
    {
        QStringList answers;
        for (const QString& type : LinkSchemeTypes)
            answers.append(defaultApplication(type));
        return answers;
    }
};

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace installforuser

using namespace installforuser;

class tst_InstallForUser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void offeredOnlyFromElsewhere_data();
    void offeredOnlyFromElsewhere();
    void declining();
    void offerKeepsItsPathOnOneLine_data();
    void offerKeepsItsPathOnOneLine();
    void installsAndStartsTheInstalledCopy_data();
    void installsAndStartsTheInstalledCopy();
    void replacesAnOlderCopyInOneStep();
    void failuresChangeNothing_data();
    void failuresChangeNothing();
    void linksReachACopyThatIsNotInstalled_data();
    void linksReachACopyThatIsNotInstalled();
    void installingHandsTheLinksToTheInstalledCopy();
    void execNamesTheProgramBareWhenItCan_data();
    void execNamesTheProgramBareWhenItCan();

private:
    // An unpacked copy: this build installed into `prefix`.
    bool installBuild(const QString& prefix);
    // The unpacked copy again at `path`, its files linked rather than copied
    // (the program is hundreds of megabytes in a sanitizer build).
    bool linkUnpacked(const QString& path);

    Places m_places;
    std::optional<DefaultsServices> m_defaults;
};

bool tst_InstallForUser::installBuild(const QString& prefix)
{
    const auto installed = runProcess(
        QStringLiteral(VARNOTH_CMAKE_COMMAND),
        {QStringLiteral("--install"), QStringLiteral(VARNOTH_BINARY_DIR), QStringLiteral("--prefix"), prefix});
    if (!installed.ok())
        qWarning("%s", installed.report().constData());
    return installed.ok();
}

bool tst_InstallForUser::linkUnpacked(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    const auto linked = runProcess(QStringLiteral("cp"), {QStringLiteral("-al"), m_places.unpacked(), path});
    if (!linked.ok())
        qWarning("%s", linked.report().constData());
    return linked.ok();
}

void tst_InstallForUser::initTestCase()
{
    QVERIFY(m_places.root.isValid());
    QVERIFY(installBuild(m_places.unpacked()));
    QVERIFY(QFileInfo(QDir(m_places.unpacked()).filePath(ManifestPath)).isFile());
}

void tst_InstallForUser::init()
{
    m_defaults.emplace();
    UserDefaults::standardUserDefaults().removeObject(AlertSuppressKey);
    QDir(m_places.home()).removeRecursively();
    QVERIFY(QDir().mkpath(m_places.home()));
}

void tst_InstallForUser::offeredOnlyFromElsewhere_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<bool>("elsewhere");
    const Places& p = m_places;
    QTest::newRow("unpacked folder") << QDir(p.unpacked()).filePath(QStringLiteral("bin/Varnoth")) << true;
    QTest::newRow("build folder") << QStringLiteral(VARNOTH_BINARY_DIR "/bin/Varnoth") << true;
    QTest::newRow("installed prefix") << p.root.filePath(QStringLiteral("usr/bin/Varnoth")) << false;
    QTest::newRow("installed for this user") << QDir(p.target()).filePath(QStringLiteral("bin/Varnoth")) << false;
    QTest::newRow("through a link to the user's copy") << p.root.filePath(QStringLiteral("link/bin/Varnoth")) << false;
}

void tst_InstallForUser::offeredOnlyFromElsewhere()
{
    QFETCH(QString, executable);
    QFETCH(bool, elsewhere);
    // The user's copy exists (installed earlier), and a link leads to it.
    QVERIFY(linkUnpacked(m_places.target()));
    QFile::remove(m_places.root.filePath(QStringLiteral("link")));
    QVERIFY(QFile::link(m_places.target(), m_places.root.filePath(QStringLiteral("link"))));

    const Start start = m_places.start(executable);
    QCOMPARE(runsFromElsewhere(start.executable, start.prefix, start.target), elsewhere);
    if (elsewhere)
        return;
    // No offer from there: an unscripted alert would fail the test.
    const OffersOn on;
    DialogScript dialogs;
    QVERIFY(!OGMoveToApplicationsFolderIfNecessary(start));
    QVERIFY(dialogs.records().isEmpty());
}

void tst_InstallForUser::declining()
{
    const Start start = m_places.start(QDir(m_places.unpacked()).filePath(QStringLiteral("bin/Varnoth")));
    {
        // With the switch of the tests off, nobody is asked.
        DialogScript dialogs;
        QVERIFY(!OGMoveToApplicationsFolderIfNecessary(start));
        QVERIFY(dialogs.records().isEmpty());
    }
    const OffersOn on;
    {
        DialogScript dialogs;
        dialogs.answer("Do Not Install");
        QVERIFY(!OGMoveToApplicationsFolderIfNecessary(start));
        QCOMPARE(dialogs.records().size(), 1);
        QCOMPARE(dialogs.records().at(0).message, QStringLiteral("Install Varnoth for this user?"));
        QVERIFY(dialogs.records().at(0).informativeText.contains(m_places.target()));
        QCOMPARE(dialogs.records().at(0).buttons,
                 (QStringList{QStringLiteral("Install for This User"), QStringLiteral("Do Not Install")}));
        QVERIFY(!UserDefaults::standardUserDefaults().boolForKey(AlertSuppressKey));
    }
    {
        // Asked again at the next start; declined with the box on, never again.
        DialogScript dialogs;
        dialogs.answerSuppressing(QStringLiteral("Do Not Install"));
        QVERIFY(!OGMoveToApplicationsFolderIfNecessary(start));
        QCOMPARE(dialogs.records().size(), 1);
    }
    m_defaults->relaunch();
    QVERIFY(UserDefaults::standardUserDefaults().boolForKey(AlertSuppressKey));
    DialogScript dialogs;
    QVERIFY(!OGMoveToApplicationsFolderIfNecessary(start));
    QVERIFY(dialogs.records().isEmpty());
    QVERIFY(!QFileInfo::exists(m_places.target()));
}

// The offer shows the folder it installs into on a line of its own, never
// broken between two words of a name (as a long name with spaces was, in the
// middle of the sentence): whole when it fits, else elided in its middle,
// its beginning and end kept; the alert's text holds the whole path.
void tst_InstallForUser::offerKeepsItsPathOnOneLine_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("short") << QStringLiteral("opt/varnoth");
    QTest::newRow("names with spaces") << QStringLiteral("Jo Smith's programs and other things/.local/opt/varnoth");
    QTest::newRow("wider than the screen")
        << QStringLiteral("a folder with a very long name that goes on and on and on/") + QString(120, u'x')
               + QStringLiteral("/and yet another folder with spaces in its name/varnoth");
}

void tst_InstallForUser::offerKeepsItsPathOnOneLine()
{
    QFETCH(QString, folder);
    Start start = m_places.start(QDir(m_places.unpacked()).filePath(QStringLiteral("bin/Varnoth")));
    start.target = QDir(m_places.home()).filePath(folder);
    const OffersOn on;
    QString shown;
    QStringList lines;
    DialogScript dialogs;
    dialogs.answer([&](QDialog* dialog) {
        auto* label = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(label);
        // The lines as the label lays them out at its width.
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        if (label->textFormat() == Qt::RichText)
            document.setHtml(label->text());
        else
            document.setPlainText(label->text());
        document.setTextWidth(label->contentsRect().width());
        (void)document.documentLayout()->documentSize(); // lays every block out
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            QTextLayout* layout = block.layout();
            for (int i = 0; i < layout->lineCount(); ++i)
                lines.append(block.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength()));
        }
        shown = document.toPlainText();
        QVERIFY(label->width() <= dialog->screen()->availableGeometry().width());
        ui::answerDialogWithButton(dialog, QStringLiteral("Do Not Install"));
    });
    QVERIFY(!OGMoveToApplicationsFolderIfNecessary(start));
    QCOMPARE(dialogs.records().size(), 1);
    QVERIFY(dialogs.records().at(0).informativeText.contains(start.target));
    // The path shown whole, or its two ends around an ellipsis.
    const QString head = start.target.left(12);
    const QString tail = start.target.right(12);
    const auto line = std::find_if(lines.cbegin(), lines.cend(), [&](const QString& text) {
        return text.trimmed() == start.target
               || (text.trimmed().startsWith(head) && text.trimmed().endsWith(tail) && text.contains(u'…'));
    });
    QVERIFY2(line != lines.cend(), qPrintable(lines.join(QStringLiteral("\n"))));
    if (QFontMetrics(QApplication::font()).horizontalAdvance(start.target) < 200)
        QCOMPARE(line->trimmed(), start.target);
    QVERIFY(shown.contains(QStringLiteral("I can install myself in")));
}

void tst_InstallForUser::installsAndStartsTheInstalledCopy_data()
{
    QTest::addColumn<QString>("executable");
    QTest::newRow("unpacked folder") << QDir(m_places.unpacked()).filePath(QStringLiteral("bin/Varnoth"));
    QTest::newRow("build folder") << QStringLiteral(VARNOTH_BINARY_DIR "/bin/Varnoth");
}

void tst_InstallForUser::installsAndStartsTheInstalledCopy()
{
    QFETCH(QString, executable);
    const auto unpackedBefore = treeOf(m_places.unpacked());
    QList<QStringList> started;
    const OffersOn on;
    DialogScript dialogs;
    dialogs.answer("Install for This User");
    QVERIFY(OGMoveToApplicationsFolderIfNecessary(m_places.start(executable, &started)));
    QCOMPARE(dialogs.records().size(), 1);

    // The installed program starts in place of this one, with this start's arguments.
    const QString program = QDir(m_places.target()).filePath(QStringLiteral("bin/Varnoth"));
    QCOMPARE(started, (QList<QStringList>{{program, QStringLiteral("--"), QStringLiteral("a file")}}));
    // The whole installed tree, as `cmake --install` lays it out, and the
    // started copy left as it was.
    const auto installed = treeOf(m_places.target());
    QCOMPARE(installed.keys(), unpackedBefore.keys());
    QCOMPARE(installed.value(QStringLiteral("bin/Varnoth")), unpackedBefore.value(QStringLiteral("bin/Varnoth")));
    QCOMPARE(treeOf(m_places.unpacked()), unpackedBefore);
    QVERIFY(!QFileInfo::exists(QDir(m_places.home()).filePath(QStringLiteral(".local/opt/.varnoth.install-new"))));
    const auto version = runProcess(program, {QStringLiteral("--version")});
    QVERIFY2(version.ok() && version.out.startsWith("Varnoth "), version.report().constData());

    // The entry where the desktop looks for this user's applications: valid,
    // and its command, as GLib reads it, starts the installed program.
    const QString entry = QDir(m_places.dataHome()).filePath(QStringLiteral("applications/") + DesktopFileName);
    QVERIFY(QFileInfo(QDir(m_places.dataHome())
                          .filePath(QStringLiteral("icons/hicolor/scalable/apps/com.orlenwick.varnoth4.svg")))
                .isFile());
    QVERIFY(QFileInfo(QDir(m_places.dataHome()).filePath(QStringLiteral("mime/packages/com.orlenwick.varnoth4.xml")))
                .isFile());
    if (!toolInstalled(QStringLiteral("desktop-file-validate")))
        QSKIP_MISSING_TOOL("desktop-file-validate is not installed (scripts/setup installs desktop-file-utils)");
    const auto validated = runProcess(QStringLiteral("desktop-file-validate"), {entry});
    QVERIFY2(validated.ok() && validated.out.isEmpty(), validated.report().constData());
    // GLib's Python bindings live with the system's interpreter.
    ProcessResult parsed;
    for (const QString& python : {pythonExecutable(), QStringLiteral("/usr/bin/python3")}) {
        parsed = runProcess(python, {QStringLiteral("-c"), QStringLiteral(R"(
import sys
from gi.repository import GLib
keys = GLib.KeyFile()
keys.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
for key in ("Exec", "TryExec"):
    value = keys.get_string("Desktop Entry", key)
    print(GLib.shell_parse_argv(value)[1][0] if key == "Exec" else value)
)"),
                                     entry});
        if (parsed.started && !parsed.err.contains("No module named"))
            break;
    }
    if (!parsed.started || parsed.err.contains("No module named"))
        QSKIP_MISSING_TOOL("python3-gi is not installed (scripts/setup installs it)");
    QVERIFY2(parsed.ok(), parsed.report().constData());
    QCOMPARE(QString::fromUtf8(parsed.out), program + QLatin1Char('\n') + program + QLatin1Char('\n'));
}

void tst_InstallForUser::replacesAnOlderCopyInOneStep()
{
    // An older copy at the place, with a file the new one does not have.
    QVERIFY(linkUnpacked(m_places.target()));
    QVERIFY(writeFile(QDir(m_places.target()).filePath(QStringLiteral("share/varnoth/older")), "4.0.0-old"));
    const QString trash = QDir(m_places.dataHome()).filePath(QStringLiteral("Trash/files"));
    QVERIFY(QDir().mkpath(m_places.dataHome()));
    const QString realDataHome = qEnvironmentVariable("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", m_places.dataHome().toLocal8Bit());
    const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", realDataHome.toLocal8Bit()); });

    Copy copy{m_places.unpacked(), QDir(m_places.unpacked()).filePath(QStringLiteral("bin/Varnoth")), false};
    const auto installed = install(copy, m_places.target(), m_places.dataHome());
    QVERIFY2(installed, qPrintable(installed ? QString() : installed.error()));
    QCOMPARE(treeOf(m_places.target()).keys(), treeOf(m_places.unpacked()).keys());
    // The older copy went to the Trash whole, and nothing is left beside the place.
    const QStringList trashed = QDir(trash).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(trashed, QStringList{QStringLiteral("varnoth (older)")});
    QVERIFY(QFileInfo(QDir(trash).filePath(trashed.at(0) + QStringLiteral("/share/varnoth/older"))).isFile());
    QCOMPARE(
        QDir(QFileInfo(m_places.target()).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("varnoth")});
}

void tst_InstallForUser::failuresChangeNothing_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reason");
    QTest::newRow("the place's folder is a file") << "parentIsFile"
                                                  << "cannot be made";
    QTest::newRow("a folder of the user's own at the place") << "userFolder"
                                                             << "is no copy of Varnoth";
    QTest::newRow("an unpacked copy without its list of files") << "noManifest"
                                                                << "holds no list of its files";
    QTest::newRow("a list naming a file outside the copy") << "escapingManifest"
                                                           << "names a file outside it";
    QTest::newRow("a list without the program") << "manifestWithoutProgram"
                                                << "holds no whole copy";
    QTest::newRow("the installed copy does not start") << "startFails"
                                                       << "could not be started";
}

void tst_InstallForUser::failuresChangeNothing()
{
    QFETCH(QString, failure);
    QFETCH(QString, reason);
    // A copy of the unpacked tree that each case may spoil.
    const QString source = m_places.root.filePath(QStringLiteral("source ") + failure);
    if (!QFileInfo::exists(source))
        QVERIFY(linkUnpacked(source));
    const QString manifest = QDir(source).filePath(ManifestPath);
    if (failure == QLatin1String("parentIsFile")) {
        QVERIFY(writeFile(QDir(m_places.home()).filePath(QStringLiteral(".local/opt")), "a file"));
    } else if (failure == QLatin1String("userFolder")) {
        QVERIFY(writeFile(QDir(m_places.target()).filePath(QStringLiteral("notes.txt")), "mine"));
    } else if (failure == QLatin1String("noManifest")) {
        QVERIFY(QFile::remove(manifest));
    } else if (failure == QLatin1String("escapingManifest")) {
        QVERIFY(writeFile(manifest, "bin/Varnoth\n../../etc/passwd\n"));
    } else if (failure == QLatin1String("manifestWithoutProgram")) {
        QVERIFY(writeFile(manifest, "share/applications/com.orlenwick.varnoth4.desktop\n"));
    }
    const auto sourceBefore = treeOf(source);
    const auto homeBefore = treeOf(m_places.home());

    QList<QStringList> started;
    Start start = m_places.start(QDir(source).filePath(QStringLiteral("bin/Varnoth")),
                                 failure == QLatin1String("startFails") ? nullptr : &started);
    const OffersOn on;
    DialogScript dialogs;
    dialogs.answer("Install for This User").answer("OK");
    QVERIFY(!OGMoveToApplicationsFolderIfNecessary(start));
    QCOMPARE(dialogs.records().size(), 2);
    QCOMPARE(dialogs.records().at(1).message, QStringLiteral("Could not install for this user"));
    QVERIFY2(dialogs.records().at(1).informativeText.contains(reason),
             qPrintable(dialogs.records().at(1).informativeText));
    QVERIFY(started.isEmpty());
    // The running copy as it was; the home folder as it was, unless the
    // copy was installed and only its start failed.
    QCOMPARE(treeOf(source), sourceBefore);
    if (failure != QLatin1String("startFails"))
        QCOMPARE(treeOf(m_places.home()), homeBefore);
}

void tst_InstallForUser::linksReachACopyThatIsNotInstalled_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("handler");
    QTest::newRow("the build folder") << "build" << true;
    QTest::newRow("the build folder, a copy installed for this user") << "buildBesideInstalled" << false;
    QTest::newRow("the installed prefix") << "prefix" << false;
    QTest::newRow("the copy installed for this user") << "installed" << false;
}

// A copy started from the build folder registers its own program for the
// three schemes, which xdg-mime then answers (and xdg-open runs) in a
// session without a desktop; an installed copy keeps the links.
void tst_InstallForUser::linksReachACopyThatIsNotInstalled()
{
    QFETCH(QString, from);
    QFETCH(bool, handler);
    if (!toolInstalled(QStringLiteral("xdg-mime")))
        QSKIP_MISSING_TOOL("xdg-mime is not installed (scripts/setup installs xdg-utils)");
    PlainHome plain;
    QVERIFY(plain.root.isValid());
    QList<QStringList> started;
    QString executable = QStringLiteral(VARNOTH_BINARY_DIR "/bin/Varnoth");
    if (from != QLatin1String("build"))
        QVERIFY(linkUnpacked(plain.target()));
    if (from == QLatin1String("prefix"))
        executable = plain.root.filePath(QStringLiteral("usr/bin/Varnoth"));
    else if (from == QLatin1String("installed"))
        executable = QDir(plain.target()).filePath(QStringLiteral("bin/Varnoth"));
    const Start start = plain.start(executable, &started);
    const QString entry = QDir(plain.dataHome()).filePath(QStringLiteral("applications/") + LinkHandlerFileName);

    const auto registered = registerLinkHandler(start);
    QVERIFY2(registered, qPrintable(registered ? QString() : registered.error()));
    QCOMPARE(*registered, handler);
    QCOMPARE(QFileInfo::exists(entry), handler);
    QVERIFY(started.isEmpty());
    if (!handler) {
        QVERIFY(!QFileInfo::exists(QDir(plain.configHome()).filePath(QStringLiteral("mimeapps.list"))));
        return;
    }
    const QString program = QFileInfo(executable).canonicalFilePath();
    QVERIFY(readAll(entry).contains("\nExec=" + program.toUtf8() + " %U\n"));
    QCOMPARE(plain.defaultApplications(), QStringList(LinkSchemeTypes.size(), LinkHandlerFileName));
    QVERIFY(isDefaultHandler(plain.configHome(), LinkHandlerFileName, LinkSchemeTypes));
    if (toolInstalled(QStringLiteral("desktop-file-validate"))) {
        const auto validated = runProcess(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(validated.ok() && validated.out.isEmpty(), validated.report().constData());
    }

    // The next start finds everything in place and writes nothing.
    const QDateTime written = QFileInfo(entry).lastModified();
    const QString mimeapps = QDir(plain.configHome()).filePath(QStringLiteral("mimeapps.list"));
    const QByteArray list = readAll(mimeapps);
    QVERIFY(registerLinkHandler(start).value_or(false));
    QCOMPARE(readAll(mimeapps), list);
    QCOMPARE(QFileInfo(entry).lastModified(), written);
    // Another program took the item links meanwhile: the next start takes them back.
    QVERIFY(writeFile(mimeapps, "[Default Applications]\nx-scheme-handler/x-varnoth-item=other.desktop\n"));
    QVERIFY(!isDefaultHandler(plain.configHome(), LinkHandlerFileName, LinkSchemeTypes));
    QVERIFY(registerLinkHandler(start).value_or(false));
    QCOMPARE(plain.defaultApplications(), QStringList(LinkSchemeTypes.size(), LinkHandlerFileName));
}

// Installing makes the installed entry the handler and takes away the one
// of the copy that was not installed; that copy, started again, leaves the
// links to the installed one.
void tst_InstallForUser::installingHandsTheLinksToTheInstalledCopy()
{
    if (!toolInstalled(QStringLiteral("xdg-mime")))
        QSKIP_MISSING_TOOL("xdg-mime is not installed (scripts/setup installs xdg-utils)");
    PlainHome plain;
    QVERIFY(plain.root.isValid());
    QList<QStringList> started;
    const Start build = plain.start(QStringLiteral(VARNOTH_BINARY_DIR "/bin/Varnoth"), &started);
    QVERIFY(registerLinkHandler(build).value_or(false));
    QCOMPARE(plain.defaultApplications(), QStringList(LinkSchemeTypes.size(), LinkHandlerFileName));

    // Installed from an unpacked copy (quicker than from the build folder).
    QVERIFY(linkUnpacked(plain.root.filePath(QStringLiteral("unpacked"))));
    const Start unpacked = plain.start(plain.root.filePath(QStringLiteral("unpacked/bin/Varnoth")), &started);
    const OffersOn on;
    DialogScript dialogs;
    dialogs.answer("Install for This User");
    QVERIFY(OGMoveToApplicationsFolderIfNecessary(unpacked));
    const QString program = QDir(plain.target()).filePath(QStringLiteral("bin/Varnoth"));
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.at(0).at(0), program);
    QVERIFY(!QFileInfo::exists(QDir(plain.dataHome()).filePath(QStringLiteral("applications/") + LinkHandlerFileName)));
    const QByteArray entry =
        readAll(QDir(plain.dataHome()).filePath(QStringLiteral("applications/") + DesktopFileName));
    QVERIFY2(entry.contains("\nExec=" + program.toUtf8() + " %U\n"), entry.constData());
    QCOMPARE(plain.defaultApplications(), QStringList(LinkSchemeTypes.size(), DesktopFileName));

    const auto again = registerLinkHandler(build);
    QVERIFY(again && !*again);
    QCOMPARE(plain.defaultApplications(), QStringList(LinkSchemeTypes.size(), DesktopFileName));
}

void tst_InstallForUser::execNamesTheProgramBareWhenItCan_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/home/ada/.local/opt/varnoth/bin/Varnoth"
                           << "/home/ada/.local/opt/varnoth/bin/Varnoth";
    QTest::newRow("dots, dashes, plus") << "/opt/var-noth+1.2/bin/Varnoth"
                                        << "/opt/var-noth+1.2/bin/Varnoth";
    QTest::newRow("a space") << "/home/ada lovelace/bin/Varnoth"
                             << "\"/home/ada lovelace/bin/Varnoth\"";
    QTest::newRow("a dollar and a quote") << "/home/$x\"y/bin/Varnoth"
                                          << "\"/home/\\\\$x\\\\\"y/bin/Varnoth\"";
    QTest::newRow("a percent") << "/home/100%/bin/Varnoth"
                               << "\"/home/100%%/bin/Varnoth\"";
    QTest::newRow("a letter outside ASCII") << "/home/zoë/bin/Varnoth"
                                            << "\"/home/zoë/bin/Varnoth\"";
    QTest::newRow("a tab") << "/home/a\tb/Varnoth"
                           << "\"/home/a\tb/Varnoth\"";
}

void tst_InstallForUser::execNamesTheProgramBareWhenItCan()
{
    QFETCH(QString, program);
    QFETCH(QString, exec);
    QCOMPARE(execProgram(program), exec);
}

VARNOTH_TEST_MAIN(tst_InstallForUser)
#include "tst_InstallForUser.moc"
