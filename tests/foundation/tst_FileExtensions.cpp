/*
 * Runs the foundation helpers for file names, paths, links, standard folders, bundles, errors,
 * exceptions, processes and file comments, mostly against real files. Qt Test calls init and
 * cleanup around each test function and each data row, so every row starts in a fresh, empty
 * temporary folder, and names left by one row cannot change the result of the next. Tests build
 * their files with touch() and path(), call a helper, and compare its answer with the file system
 * or with literal values. The comment tests also run getfattr and setfattr, to show that other
 * programs see the same attribute.
 */
#include "foundation/BundleExtensions.h"
#include "foundation/ErrorExtensions.h"
#include "foundation/ExceptionExtensions.h"
#include "foundation/FileManagerExtensions.h"
#include "foundation/ProcessInfoExtensions.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <unistd.h>

namespace {

// Creates an empty file, or empties an existing one; the folder must exist already. QVERIFY2
// returns only from this helper, so after a failure the calling test is marked as failed but
// carries on.
void touch(const QString& path)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
}

} // namespace

class tst_FileExtensions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    // Destroying the QTemporaryDir deletes the folder with its contents, also after a failed test.
    void cleanup() { m_dir.reset(); }

    void uniqueFilename_data();
    void uniqueFilename();
    void uniqueFilenameCutsLongNamesOnWholeCharacters_data();
    void uniqueFilenameCutsLongNamesOnWholeCharacters();
    void uniqueFilenameCanBeCreated();
    void subpath_data();
    void subpath();
    void symbolicLinksAndAliases();
    void resolveAlias_data();
    void resolveAlias();
    void directoryExists();
    void xdgFolders_data();
    void xdgFolders();
    void bundlePaths();
    void userCancelled_data();
    void userCancelled();
    void exceptionConstructors();
    void launcherIsTheParent();
    void commentsAreTheDesktopsCommentAttribute();
    void commentsWithoutExtendedAttributesAreErrors();

private:
    // Only builds the text; the item need not exist. QTemporaryDir rejects an absolute argument
    // and returns an empty string.
    QString path(const QString& relative) const { return m_dir->filePath(relative); }
    // Set between init() and cleanup() only, so path() must not be used outside a running test.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_FileExtensions::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_FileExtensions::uniqueFilename_data()
{
    // A mark at the end of an entry says what to create: "/" a folder, "@" a link to nowhere, no
    // mark a plain file.
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("unique");
    QTest::newRow("free name is kept") << QStringList{} << "report.pdf"
                                       << "report.pdf";
    QTest::newRow("report.pdf taken") << QStringList{"report.pdf"} << "report.pdf"
                                      << "report-1.pdf";
    QTest::newRow("report-1.pdf taken too") << QStringList{"report.pdf", "report-1.pdf"} << "report.pdf"
                                            << "report-2.pdf";
    // The search starts at 1 and takes the first free number, not one above the highest.
    QTest::newRow("gap is reused") << QStringList{"report.pdf", "report-2.pdf"} << "report.pdf"
                                   << "report-1.pdf";
    QTest::newRow("no extension gives no trailing dot") << QStringList{"report"} << "report"
                                                        << "report-1";
    QTest::newRow("no extension, second") << QStringList{"report", "report-1"} << "report"
                                          << "report-2";
    // The number goes before the last dot only, so "notes.tar" counts as the base.
    QTest::newRow("only the last extension") << QStringList{"notes.tar.gz"} << "notes.tar.gz"
                                             << "notes.tar-1.gz";
    // A leading dot does not start an extension; otherwise the result would be "-1.hidden".
    QTest::newRow("hidden file has no extension") << QStringList{".hidden"} << ".hidden"
                                                  << ".hidden-1";
    QTest::newRow("directory counts as taken") << QStringList{"Folder/"} << "Folder"
                                               << "Folder-1";
    // A check that follows the link would find no target and call the name free, and writing to it
    // would then create the link's target instead of a new file.
    QTest::newRow("dangling link counts as taken") << QStringList{"link.txt@"} << "link.txt"
                                                   << "link-1.txt";
}

void tst_FileExtensions::uniqueFilename()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, name);
    QFETCH(QString, unique);
    for (const QString& entry : existing) {
        if (entry.endsWith('/'))
            QVERIFY(QDir().mkpath(path(entry)));
        else if (entry.endsWith('@'))
            QVERIFY(QFile::link(path("nowhere"), path(entry.chopped(1))));
        else
            touch(path(entry));
    }
    QCOMPARE(uniqueFilenameFromName(name, m_dir->path()), unique);
    // A trailing slash on the folder makes no difference. The answer is the same as before because
    // the first call only chose a name and created nothing.
    QCOMPARE(uniqueFilenameFromName(name, m_dir->path() + "/"), unique);
}

void tst_FileExtensions::uniqueFilenameCutsLongNamesOnWholeCharacters_data()
{
    // Linux limits a file name to 255 bytes, not characters. One character here takes 1, 3, 4 and
    // 3 bytes in UTF-8; the emoji and the combining pair are also two QChars each, so cutting by
    // QChar could split them.
    QTest::addColumn<QString>("character");
    QTest::addColumn<QString>("extension");
    QTest::newRow("ASCII with extension") << "a"
                                          << "pdf";
    QTest::newRow("three-byte letters with extension") << QString::fromUtf8("日") << "pdf";
    QTest::newRow("emoji without extension") << QString::fromUtf8("\U0001F4C4") << "";
    QTest::newRow("accented, combining") << QString::fromUtf8("a\u0308") << "txt";
}

void tst_FileExtensions::uniqueFilenameCutsLongNamesOnWholeCharacters()
{
    QFETCH(QString, character);
    QFETCH(QString, extension);
    const QString dotExtension = extension.isEmpty() ? QString() : "." + extension;
    // The longest base that, with the extension, still fits in 255 bytes.
    QString base;
    // Stops when one more character would not fit. With "a" and ".pdf" the base gets 251 letters
    // and the name exactly 255 bytes; with the three-byte letter it gets 83, which makes 249 + 4 =
    // 253 bytes.
    while ((base + character + dotExtension).toUtf8().size() <= 255)
        base += character;
    const QString name = base + dotExtension;
    touch(path(name));

    const QString unique = uniqueFilenameFromName(name, m_dir->path());
    const QByteArray bytes = unique.toUtf8();
    // With "a", the "-1" costs two letters: 249 + 2 + 4 = 255 bytes. With the three-byte letter,
    // the spare two bytes are just enough and the base stays whole, 249 + 2 + 4 = 255.
    QVERIFY2(bytes.size() <= 255, qPrintable(QString::number(bytes.size())));
    // Half of a surrogate pair cannot be written as UTF-8, so it would not survive this round
    // trip.
    QCOMPARE(QString::fromUtf8(bytes), unique);
    QVERIFY(unique.endsWith("-1" + dotExtension));
    // The 2 is the length of "-1".
    const QString keptBase = unique.chopped(2 + dotExtension.size());
    // The base must consist of whole repeats. An "a" that lost its combining mark would leave an
    // odd length, and the rounded-down repeat would come out one QChar shorter.
    QCOMPARE(keptBase, character.repeated(keptBase.size() / character.size()));
    // Equality is allowed because the number sometimes fits without a cut.
    QVERIFY(keptBase.size() <= base.size());
    QVERIFY((keptBase + character + "-1" + dotExtension).toUtf8().size() > 255); // cut no more than needed
    // The name really is usable: Linux takes it.
    touch(path(unique));
}

void tst_FileExtensions::uniqueFilenameCanBeCreated()
{
    const QString name = "Report.pdf";
    // The first round gets the plain name and the next eleven get -1 to -11, so the count also has
    // to pass from one digit to two.
    for (int i = 0; i < 12; ++i) {
        const QString unique = uniqueFilenameFromName(name, m_dir->path());
        QVERIFY(!QFileInfo::exists(path(unique)));
        touch(path(unique));
    }
    QVERIFY(QFileInfo::exists(path("Report-11.pdf")));
}

void tst_FileExtensions::subpath_data()
{
    // The directory has to exist, while the item need not; both are compared after links and
    // dot-dot parts are resolved.
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<bool>("inside");
    QTest::newRow("directory does not exist") << "Dropbox/a/file.txt"
                                              << "Missing" << false;
    QTest::newRow("file two levels inside") << "Dropbox/a/file.txt"
                                            << "Dropbox" << true;
    QTest::newRow("directory path with slash") << "Dropbox/a/file.txt"
                                               << "Dropbox/" << true;
    // Comparing the bare text would accept this one, since "Dropbox2/file.txt" starts with
    // "Dropbox"; the match has to end at a path separator.
    QTest::newRow("sibling whose name begins with the directory's") << "Dropbox2/file.txt"
                                                                    << "Dropbox" << false;
    // Inside means strictly below, so a directory does not contain itself.
    QTest::newRow("directory is not inside itself") << "Dropbox"
                                                    << "Dropbox" << false;
    QTest::newRow("directory given as a file") << "Dropbox/a/file.txt"
                                               << "Dropbox/a/file.txt" << false;
    // The two paths share no beginning as text; only following the link shows that the file lies
    // in Dropbox.
    QTest::newRow("item through a link into the directory") << "LinkToDropbox/a/file.txt"
                                                            << "Dropbox" << true;
    QTest::newRow("directory through a link") << "Dropbox/a/file.txt"
                                              << "LinkToDropbox" << true;
    QTest::newRow("item not yet existing inside") << "Dropbox/a/new.txt"
                                                  << "Dropbox" << true;
    // As text this path starts with "Dropbox/", but it leads to Dropbox2.
    QTest::newRow("dot-dot leaving the directory") << "Dropbox/../Dropbox2/file.txt"
                                                   << "Dropbox" << false;
}

void tst_FileExtensions::subpath()
{
    QFETCH(QString, item);
    QFETCH(QString, directory);
    QFETCH(bool, inside);
    QVERIFY(QDir().mkpath(path("Dropbox/a")));
    QVERIFY(QDir().mkpath(path("Dropbox2")));
    touch(path("Dropbox/a/file.txt"));
    touch(path("Dropbox2/file.txt"));
    QVERIFY(QFile::link(path("Dropbox"), path("LinkToDropbox")));
    // The item comes first and the directory second; both are strings, so the compiler would not
    // notice a swap.
    QCOMPARE(isItemAtPath(path(item), path(directory)), inside);
}

void tst_FileExtensions::symbolicLinksAndAliases()
{
    touch(path("file"));
    QVERIFY(QDir().mkpath(path("dir")));
    QVERIFY(QFile::link(path("file"), path("link")));
    QVERIFY(QFile::link(path("dir"), path("dirlink")));
    // Nothing creates "gone", so this link has no target.
    QVERIFY(QFile::link(path("gone"), path("dangling")));
    QVERIFY(!isSymbolicLinkAtPath(path("file")));
    QVERIFY(!isSymbolicLinkAtPath(path("dir")));
    QVERIFY(isSymbolicLinkAtPath(path("link")));
    QVERIFY(isSymbolicLinkAtPath(path("dirlink")));
    // The question is about the entry itself and not its target, so a broken link is still a link,
    // while a missing entry is not.
    QVERIFY(isSymbolicLinkAtPath(path("dangling")));
    QVERIFY(!isSymbolicLinkAtPath(path("missing")));
    // A symbolic link also counts as an alias file.
    QVERIFY(isAliasFileAtPath(path("link")));
    QVERIFY(!isAliasFileAtPath(path("file")));
}

void tst_FileExtensions::resolveAlias_data()
{
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("target"); // empty: error code 4
    QTest::newRow("plain file is its own target") << "file"
                                                  << "file";
    QTest::newRow("link") << "link"
                          << "file";
    QTest::newRow("chain of links") << "link2"
                                    << "file";
    QTest::newRow("relative link in a folder") << "sub/relative"
                                               << "file";
    QTest::newRow("dangling link") << "dangling"
                                   << "";
    QTest::newRow("missing item") << "missing"
                                  << "";
    QTest::newRow("loop") << "loopA"
                          << "";
}

void tst_FileExtensions::resolveAlias()
{
    QFETCH(QString, alias);
    QFETCH(QString, target);
    touch(path("file"));
    QVERIFY(QDir().mkpath(path("sub")));
    QVERIFY(QFile::link(path("file"), path("link")));
    QVERIFY(QFile::link(path("link"), path("link2")));
    // The target is relative to the folder holding the link, not to the working directory:
    // sub/relative leads to link and from there to file.
    QVERIFY(::symlink("../link", QFile::encodeName(path("sub/relative")).constData()) == 0);
    QVERIFY(QFile::link(path("gone"), path("dangling")));
    // A link can be made before its target exists, which allows the circle: loopA points to loopB
    // and loopB back to loopA.
    QVERIFY(QFile::link(path("loopB"), path("loopA")));
    QVERIFY(QFile::link(path("loopA"), path("loopB")));

    const auto resolved = resolveAliasFileAtPath(path(alias));
    if (target.isEmpty()) {
        QVERIFY(!resolved);
        // A broken link, a missing item and a loop all give the same error, so a caller cannot
        // tell them apart by the code.
        QVERIFY(resolved.error().is(Error::CocoaDomain, 4));
        QVERIFY(resolved.error().userInfo().isEmpty());
    } else {
        QVERIFY_OK(resolved);
        // Both sides are made canonical, because the temporary folder itself may be reached
        // through a link.
        QCOMPARE(QFileInfo(*resolved).canonicalFilePath(), QFileInfo(path(target)).canonicalFilePath());
        // Resolving a single step is not enough: link2 would then give link, which is itself a
        // link.
        QVERIFY(!isSymbolicLinkAtPath(*resolved));
    }
}

void tst_FileExtensions::directoryExists()
{
    touch(path("file"));
    QVERIFY(QDir().mkpath(path("dir")));
    QVERIFY(QFile::link(path("dir"), path("dirlink")));
    QVERIFY(directoryExistsAtPath(path("dir")));
    // Unlike isSymbolicLinkAtPath, this follows links, so a link to a folder counts as a folder.
    QVERIFY(directoryExistsAtPath(path("dirlink")));
    QVERIFY(!directoryExistsAtPath(path("file")));
    QVERIFY(!directoryExistsAtPath(path("missing")));
}

void tst_FileExtensions::xdgFolders_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("fallback"); // below the home folder
    QTest::addColumn<QString>("tail");
    QTest::newRow("application support") << QByteArray("XDG_DATA_HOME") << "/.local/share"
                                         << "/Varnoth";
    QTest::newRow("caches") << QByteArray("XDG_CACHE_HOME") << "/.cache"
                            << "/Varnoth";
    // Logs belong to the state folder and get a subfolder of their own, so the tail is longer than
    // in the other rows.
    QTest::newRow("logs") << QByteArray("XDG_STATE_HOME") << "/.local/state"
                          << "/Varnoth/Logs";
    QTest::newRow("preferences") << QByteArray("XDG_CONFIG_HOME") << "/.config"
                                 << "/Varnoth";
}

void tst_FileExtensions::xdgFolders()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, fallback);
    QFETCH(QString, tail);
    // Picks the function that belongs to the row's variable; the configuration row falls through
    // to the last return. It is called again after each change below, so the functions must read
    // the environment on every call and not keep an earlier answer.
    auto folder = [&] {
        if (variable == "XDG_DATA_HOME")
            return applicationSupportDirectory();
        if (variable == "XDG_CACHE_HOME")
            return cachesDirectory();
        if (variable == "XDG_STATE_HOME")
            return logsDirectory();
        return preferencesDirectory();
    };
    // The environment belongs to the whole process, so the old values are kept here and put back
    // at the end for later tests.
    const QByteArray savedVariable = qgetenv(variable.constData());
    const QByteArray savedHome = qgetenv("HOME");
    // The fallbacks are built on HOME, so pointing it at the temporary folder makes them
    // predictable and keeps the user's real folders out of the test.
    qputenv("HOME", m_dir->path().toUtf8());
    qputenv(variable.constData(), path("xdg").toUtf8());
    QCOMPARE(folder(), path("xdg") + tail);
    // With the variable gone, the default below HOME applies, for example HOME + "/.cache" +
    // "/Varnoth".
    qunsetenv(variable.constData());
    QCOMPARE(folder(), m_dir->path() + fallback + tail);
    // A relative value is to be ignored.
    qputenv(variable.constData(), "relative/dir");
    QCOMPARE(folder(), m_dir->path() + fallback + tail);
    qputenv(variable.constData(), savedVariable);
    qputenv("HOME", savedHome);
}

void tst_FileExtensions::bundlePaths()
{
    const QString bundle = path("Varnoth");
    // These two only join text: nothing exists in the bundle yet.
    QCOMPARE(helperPath(bundle), bundle + "/Contents/Helpers");
    QCOMPARE(loginItemPath(bundle), bundle + "/Contents/Library/LoginItems");
    QVERIFY(QDir().mkpath(helperPath(bundle)));
    QVERIFY(QDir().mkpath(loginItemPath(bundle) + "/VarnothHelper.app"));
    touch(helperPath(bundle) + "/build-website-index");
    touch(helperPath(bundle) + "/Save PDF.workflow");

    // An empty extension adds no dot, so the name is looked up as it stands.
    QCOMPARE(pathForHelper("build-website-index", {}, bundle), helperPath(bundle) + "/build-website-index");
    QCOMPARE(pathForHelper("Save PDF", "workflow", bundle), helperPath(bundle) + "/Save PDF.workflow");
    // "Save PDF.workflow" exists, but the lookup neither guesses nor adds an extension; it has to
    // be passed.
    QCOMPARE(pathForHelper("Save PDF", {}, bundle), std::nullopt);
    QCOMPARE(pathForHelper("missing-tool", {}, bundle), std::nullopt);
    // An empty name would otherwise lead to the Helpers folder itself, which exists.
    QCOMPARE(pathForHelper({}, {}, bundle), std::nullopt);
    // The login item is a folder here, so the lookup must accept folders as well as files.
    QCOMPARE(pathForLoginItem("VarnothHelper", "app", bundle), loginItemPath(bundle) + "/VarnothHelper.app");
    QCOMPARE(pathForLoginItem("VarnothHelper", {}, bundle), std::nullopt);
    QCOMPARE(pathForLoginItem({}, "app", bundle), std::nullopt);
}

void tst_FileExtensions::userCancelled_data()
{
    QTest::addColumn<QString>("domain");
    // QFETCH needs the exact column type, so the plain numbers in the rows are cast to qint64.
    QTest::addColumn<qint64>("code");
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("Cocoa 3072") << Error::CocoaDomain << qint64(3072) << true;
    QTest::newRow("status -128") << OSStatusErrorDomain << qint64(-128) << true;
    QTest::newRow("Cocoa other code") << Error::CocoaDomain << qint64(4) << false;
    // This row and the next swap the codes: each number means cancelled only in its own domain, so
    // domain and code have to be checked together.
    QTest::newRow("Cocoa -128") << Error::CocoaDomain << qint64(-128) << false;
    QTest::newRow("status 3072") << OSStatusErrorDomain << qint64(3072) << false;
    QTest::newRow("other domain 3072") << "OGErrorDomain" << qint64(3072) << false;
}

void tst_FileExtensions::userCancelled()
{
    QFETCH(QString, domain);
    QFETCH(qint64, code);
    QFETCH(bool, cancelled);
    QCOMPARE(isUserCancelledError(Error(domain, code)), cancelled);
}

void tst_FileExtensions::exceptionConstructors()
{
    const OGException bare = exceptionWithName("OGTestException");
    QCOMPARE(bare.name(), QString("OGTestException"));
    QVERIFY(bare.reason().isEmpty());
    const OGException withReason = exceptionWithName("OGTestException", "why");
    QCOMPARE(withReason.reason(), QString("why"));
    // The format follows printf, so the arguments must match the placeholders in type and number.
    // The spelling of the message is compared as it stands.
    const OGException formatted = exceptionWithNameFormat(
        "OGSubclassReponsibilityException", "Error: %s must be overriden by subclasses.", "-[OGItem kind]");
    QCOMPARE(formatted.name(), QString("OGSubclassReponsibilityException"));
    QCOMPARE(formatted.reason(), QString("Error: -[OGItem kind] must be overriden by subclasses."));
    QVERIFY(formatted.userInfo().isEmpty());
    // The %s argument is read as UTF-8: the bytes C3 A9 become one letter, not two.
    QCOMPARE(exceptionWithNameFormat("N", "%d items, %s", 3, "caf\xc3\xa9").reason(),
             QString::fromUtf8("3 items, café"));
    // Without the flag the test would also pass if the handler never ran.
    bool caught = false;
    try {
        throw exceptionWithName("OGTestException", "thrown");
    } catch (const OGException& e) {
        caught = e.reason() == "thrown";
    }
    QVERIFY(caught);
}

void tst_FileExtensions::launcherIsTheParent()
{
    // The process number serves as the serial number, so the two can be compared directly.
    QCOMPARE(processSerialNumber(), qint64(::getpid()));
    // Whoever started the test is the launcher (unless that was init).
    const qint64 parent = ::getppid();
    // Process 1 adopts orphans, so it is not taken for a launcher: a parent of 4321 gives 4321, a
    // parent of 1 gives 0.
    QCOMPARE(launcherProcessIdentifier(), parent > 1 ? parent : 0);
    QCOMPARE(launcherProcessSerialNumber(), launcherProcessIdentifier());
    QVERIFY(isSameProcessSerialNumber(processSerialNumber(), ::getpid()));
    // Zero means no process, so two zeros are not the same process.
    QVERIFY(!isSameProcessSerialNumber(0, 0));
    QVERIFY(!isSameProcessSerialNumber(processSerialNumber(), launcherProcessSerialNumber()));
}

void tst_FileExtensions::commentsAreTheDesktopsCommentAttribute()
{
    // This local name hides the path() member for the rest of the function.
    const QString path = m_dir->filePath(QStringLiteral("noted.txt"));
    touch(path);
    // A file without the attribute is a success with an empty comment, not an error.
    QCOMPARE_OK(commentForFile(path), QString());

    // The dash and the accented letters check that the text is stored and read as UTF-8.
    const QString comment = QStringLiteral("Receipts for March \u2014 \u00e9t\u00e9");
    // Only a file system without such attributes skips the test; after another error the
    // comparison below fails.
    if (auto stored = setCommentForFile(comment, path); !stored && stored.error().code() == ENOTSUP)
        QSKIP("the test folder's file system has no user extended attributes");
    QCOMPARE_OK(commentForFile(path), comment);

    // The attribute is the one other desktop tools read and write.
    QProcess getfattr;
    // With --only-values the tool prints the bare value, without a file name, quotes or a line
    // break, so the output can be compared as it is.
    getfattr.start(QStringLiteral("getfattr"),
                   {QStringLiteral("--only-values"), QStringLiteral("-n"), QStringLiteral("user.xdg.comment"), path});
    // The exit code and the full output are there only once the process has finished.
    QVERIFY(getfattr.waitForFinished(30000));
    QCOMPARE(getfattr.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(getfattr.readAllStandardOutput()), comment);

    // Now the other direction: a comment written by another program has to be read by
    // commentForFile, replacing the one stored before.
    QCOMPARE(QProcess::execute(QStringLiteral("setfattr"),
                               {QStringLiteral("-n"), QStringLiteral("user.xdg.comment"), QStringLiteral("-v"),
                                QStringLiteral("From the file manager"), path}),
             0);
    QCOMPARE_OK(commentForFile(path), QStringLiteral("From the file manager"));

    // The empty comment removes the attribute; removing it twice is no error.
    QVERIFY_OK(setCommentForFile(QString(), path));
    QVERIFY_OK(setCommentForFile(QString(), path));
    // getfattr ends with 1 when the attribute is missing, which shows that it was removed and not
    // stored with an empty value.
    QCOMPARE(
        QProcess::execute(QStringLiteral("getfattr"), {QStringLiteral("-n"), QStringLiteral("user.xdg.comment"), path}),
        1);
    QCOMPARE_OK(commentForFile(path), QString());
}

void tst_FileExtensions::commentsWithoutExtendedAttributesAreErrors()
{
    // A file of a file system without user attributes: no comment, and an
    // error the importer can tell from an empty comment.
    const QString unsupported = QStringLiteral("/proc/version");
    const auto read = commentForFile(unsupported);
    QVERIFY(!read);
    QCOMPARE(read.error().domain(), Error::POSIXDomain);
    // ENOTSUP is also the code on which the test above skips itself, so the helper must pass the
    // system's error number through unchanged.
    QCOMPARE(read.error().code(), ENOTSUP);
    QVERIFY(!setCommentForFile(QStringLiteral("x"), unsupported));

    const QString missing = m_dir->filePath(QStringLiteral("missing.txt"));
    // A missing file gives ENOENT, for reading and writing alike, so it can be told from a file
    // system without attributes; setting a comment does not create the file.
    QCOMPARE(commentForFile(missing).error().code(), ENOENT);
    QCOMPARE(setCommentForFile(QStringLiteral("x"), missing).error().code(), ENOENT);
}

VARNOTH_TEST_GUILESS_MAIN(tst_FileExtensions)
#include "tst_FileExtensions.moc"
