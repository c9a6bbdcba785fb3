/*
 * Installs the running copy into a folder of the user's own and makes it known to the desktop.
 * OGMoveToApplicationsFolderIfNecessary() asks the user; install() then fills a staging folder
 * beside the target, checks it, puts it in the target's place and only after that writes the
 * desktop entry, icons and MIME types. The installed copy is started last. A copy that stays where
 * it is can become the links' handler through registerLinkHandler() instead. Errors come back as
 * std::unexpected with a text that can be shown to the user.
 */
#include "shell/OGMoveToApplicationsFolder.h"

#include "foundation/OGLog.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Strings.h"
#include "shell/ShellLogging.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VARNOTH_INSTALL_PREFIX
#define VARNOTH_INSTALL_PREFIX "/usr/local"
#endif

namespace OGMoveToApplicationsFolder {

namespace installing {

// Bounds on what an installed tree's manifest may ask for.
constexpr qint64 ManifestSizeLimit = 1 << 20;
constexpr int ManifestEntryLimit = 20000;
// In milliseconds: 10 * 60 * 1000 is ten minutes, since a build folder's install may copy much.
constexpr int InstallTimeoutMs = 10 * 60 * 1000;
constexpr int DesktopToolTimeoutMs = 60 * 1000;
// Both names are fixed, so what an interrupted run left behind is found and removed by the next
// one that needs the name.
const QString StagingName = QStringLiteral(".varnoth.install-new");
const QString RetiredName = QStringLiteral(".varnoth.install-old");

QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english));
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// canonicalFilePath() gives an empty string for a path that does not exist. The cleaned absolute
// path stands in then, so a target that has not been made yet can still be compared.
QString canonical(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : resolved;
}

// Used in two places: on the staging folder before it is put in place, and on an existing target
// before it is replaced. Both the program and its desktop entry must be there, as integrate()
// reads the entry from the installed tree.
bool isCopy(const QString& root)
{
    const QFileInfo program(QDir(root).filePath(QStringLiteral("bin/Varnoth")));
    return program.isFile() && program.isExecutable()
           && QFileInfo(QDir(root).filePath(QStringLiteral("share/applications/") + DesktopFileName)).isFile();
}

// A relative path of the manifest that stays inside the tree.
bool isSafeRelativePath(const QString& path)
{
    if (path.isEmpty() || path.size() > 4096 || path.startsWith(QLatin1Char('/')))
        return false;
    // Works on the text alone: "share/icons/a.png" passes, while "../a", "./a", "a//b" and "a/"
    // fail, the last two because splitting them leaves an empty part.
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    for (const QChar c : path) {
        if (c.unicode() < 0x20)
            return false;
    }
    return true;
}

std::expected<QStringList, QString> readManifest(const QString& root)
{
    QFile file(QDir(root).filePath(ManifestPath));
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(
            ui::localizedFormat(text("%@ holds no list of its files (%@)."), root, file.errorString()));
    // One byte more than the limit is asked for, so a list of exactly 1048576 bytes passes and a
    // longer one is noticed without being read whole.
    const QByteArray contents = file.read(ManifestSizeLimit + 1);
    if (contents.size() > ManifestSizeLimit)
        return std::unexpected(ui::localizedFormat(text("The list of files of %@ is too long."), root));
    QStringList entries;
    for (const QByteArray& line : contents.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString path = QString::fromUtf8(line);
        if (!isSafeRelativePath(path))
            return std::unexpected(ui::localizedFormat(text("The list of files of %@ names a file outside it."), root));
        if (entries.size() >= ManifestEntryLimit)
            return std::unexpected(ui::localizedFormat(text("The list of files of %@ is too long."), root));
        entries.append(path);
    }
    // The list has to travel with the files, or the installed copy could not be the source of
    // another install. It is added after the count was checked, so the result can hold one entry
    // more than the limit.
    if (!entries.contains(ManifestPath))
        entries.append(ManifestPath);
    return entries;
}

// Copies one entry of an installed tree: a link as a link, a file with its
// permissions; the folders on the way are made.
std::expected<void, QString> copyEntry(const QString& from, const QString& to)
{
    struct stat status
    {
    };
    const QByteArray source = QFile::encodeName(from);
    // lstat() describes a link itself and not what it points to; with stat() the S_ISLNK branch
    // below would not be reached and links would be copied as files.
    if (::lstat(source.constData(), &status) != 0)
        return std::unexpected(ui::localizedFormat(text("%@ cannot be read: %@"), from, errnoText(errno)));
    if (!QDir().mkpath(QFileInfo(to).path()))
        return std::unexpected(ui::localizedFormat(text("The folder %@ cannot be made."), QFileInfo(to).path()));
    const QByteArray destination = QFile::encodeName(to);
    if (S_ISLNK(status.st_mode)) {
        QByteArray link(4096, '\0');
        // readlink() writes no terminating zero and cuts a long target without an error. A length
        // equal to the buffer's may therefore be a cut one and counts as a failure; truncate()
        // then leaves a terminated string for symlink().
        const ssize_t length = ::readlink(source.constData(), link.data(), size_t(link.size()));
        if (length < 0 || length >= link.size())
            return std::unexpected(ui::localizedFormat(text("%@ cannot be read: %@"), from, errnoText(errno)));
        link.truncate(length);
        if (::symlink(link.constData(), destination.constData()) != 0)
            return std::unexpected(ui::localizedFormat(text("%@ cannot be made: %@"), to, errnoText(errno)));
        return {};
    }
    if (!S_ISREG(status.st_mode))
        return std::unexpected(ui::localizedFormat(text("%@ is no regular file."), from));
    QFile input(from);
    if (!input.open(QIODevice::ReadOnly))
        return std::unexpected(ui::localizedFormat(text("%@ cannot be read: %@"), from, input.errorString()));
    QFile output(to);
    // NewOnly fails when the file exists, so a file named twice in the manifest stops the install
    // and is not silently overwritten.
    if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return std::unexpected(ui::localizedFormat(text("%@ cannot be made: %@"), to, output.errorString()));
    QByteArray buffer;
    while (!(buffer = input.read(1 << 20)).isEmpty()) {
        if (output.write(buffer) != buffer.size())
            return std::unexpected(ui::localizedFormat(text("%@ cannot be written: %@"), to, output.errorString()));
    }
    // read() gives an empty array both at the end and on an error, so only this check tells a
    // whole copy from a broken one.
    if (input.error() != QFileDevice::NoError)
        return std::unexpected(ui::localizedFormat(text("%@ cannot be read: %@"), from, input.errorString()));
    // The mode is set here because the one given at creation is subject to the umask. The mask
    // drops the file type: 0100755 & 07777 is 0755.
    if (::fchmod(output.handle(), status.st_mode & 07777) != 0 || ::fsync(output.handle()) != 0)
        return std::unexpected(ui::localizedFormat(text("%@ cannot be written: %@"), to, errnoText(errno)));
    return {};
}

// The last lines a tool wrote, enough to say why it failed.
QString tail(const QByteArray& output)
{
    // At most the last 4000 bytes are looked at, then the last six lines: of ten lines, mid(4)
    // keeps the fifth to the tenth.
    QStringList lines = QString::fromLocal8Bit(output.right(4000)).trimmed().split(QLatin1Char('\n'));
    if (lines.size() > 6)
        lines = lines.mid(lines.size() - 6);
    return lines.join(QLatin1Char('\n'));
}

struct ToolRun
{
    bool ok = false;
    QString reason;
};

// Runs a tool to its end and blocks the calling thread meanwhile. Its error output is merged into
// the normal output so that tail() can quote it, and its input is the null device, so a tool that
// asks a question reads end of file and does not wait for an answer.
ToolRun runTool(const QString& program, const QStringList& arguments, int timeoutMs,
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(30000))
        return {false, ui::localizedFormat(text("%@ could not be started: %@"), program, process.errorString())};
    if (!process.waitForFinished(timeoutMs)) {
        // The second wait lets the killed process be collected before the QProcess object goes out
        // of scope.
        process.kill();
        process.waitForFinished(5000);
        return {false, ui::localizedFormat(text("%@ did not finish."), program)};
    }
    const QByteArray output = process.readAll();
    // After a crash the exit code means nothing, so the exit status is asked first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {false, ui::localizedFormat(text("%@ failed:\n%@"), QFileInfo(program).fileName(), tail(output))};
    return {true, {}};
}

// The CMake that configured a build folder, else the one on the PATH.
QString cmakeOf(const QString& root)
{
    QFile cache(QDir(root).filePath(QStringLiteral("CMakeCache.txt")));
    if (cache.open(QIODevice::ReadOnly)) {
        const QByteArray contents = cache.read(4 << 20);
        for (const QByteArray& line : contents.split('\n')) {
            // The line "CMAKE_COMMAND:INTERNAL=/usr/bin/cmake" gives "/usr/bin/cmake". A program
            // that is no longer there is passed over and the PATH is searched; when that fails
            // too, the result is empty and fill() reports it.
            if (line.startsWith("CMAKE_COMMAND:INTERNAL=")) {
                const QString program = QString::fromLocal8Bit(line.mid(line.indexOf('=') + 1)).trimmed();
                if (QFileInfo(program).isExecutable())
                    return program;
            }
        }
    }
    return QStandardPaths::findExecutable(QStringLiteral("cmake"));
}

// A build folder is installed by CMake with the staging folder as its prefix. An installed tree is
// copied by its manifest, so other files under the same prefix do not come along. A failure can
// leave a half-filled staging folder, which install() removes.
std::expected<void, QString> fill(const Copy& copy, const QString& staging)
{
    if (copy.isBuildFolder) {
        const QString cmake = cmakeOf(copy.root);
        if (cmake.isEmpty())
            return std::unexpected(text("CMake, which installs a build folder, is not installed."));
        const ToolRun run = runTool(
            cmake, {QStringLiteral("--install"), copy.root, QStringLiteral("--prefix"), staging}, InstallTimeoutMs);
        if (!run.ok)
            return std::unexpected(run.reason);
        return {};
    }
    auto entries = readManifest(copy.root);
    if (!entries)
        return std::unexpected(entries.error());
    if (!QDir().mkpath(staging))
        return std::unexpected(ui::localizedFormat(text("The folder %@ cannot be made."), staging));
    for (const QString& entry : *entries) {
        if (auto copied = copyEntry(QDir(copy.root).filePath(entry), QDir(staging).filePath(entry)); !copied)
            return copied;
    }
    return {};
}

// Desktop entries quote an argument in double quotes, with ", `, $ and the
// backslash escaped by a backslash; the value's own escapes then double every
// backslash, and a field code's % is written twice.
QString desktopQuoted(const QString& path)
{
    // Two layers are undone by the reader, first the value's escapes and then the quoting. A $ is
    // therefore written with two backslashes before it, and one backslash becomes four. The path
    // /opt/50%/a$b becomes "/opt/50%%/a\\$b", quotes included.
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            quoted += QStringLiteral("\\\\") + c;
        else if (c == QLatin1Char('\\'))
            quoted += QStringLiteral("\\\\\\\\");
        else if (c == QLatin1Char('%'))
            quoted += QStringLiteral("%%");
        else
            quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The installed entry with every Exec and TryExec naming the installed program.
std::expected<QByteArray, QString> rewrittenEntry(const QString& entryPath, const QString& program)
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(ui::localizedFormat(text("%@ cannot be read: %@"), entryPath, file.errorString()));
    const QByteArray contents = file.read(1 << 20);
    QStringList lines = QString::fromUtf8(contents).split(QLatin1Char('\n'));
    for (QString& line : lines) {
        // Lines are changed wherever they stand, so the Exec lines of further groups, such as
        // desktop actions, name the installed program too.
        if (line.startsWith(QLatin1String("Exec="))) {
            // The program is the first word; its field codes and options stay.
            const QString command = line.mid(5);
            // The first space ends the old program name, so the installed entry has to name it
            // without spaces. "Exec=prog %U" keeps " %U"; a command without a space is replaced
            // whole.
            const qsizetype space = command.indexOf(QLatin1Char(' '));
            line = QStringLiteral("Exec=") + execProgram(program) + (space < 0 ? QString() : command.mid(space));
        } else if (line.startsWith(QLatin1String("TryExec="))) {
            // TryExec is a plain string: only the value's own escapes apply.
            QString escaped = program;
            escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
            line = QStringLiteral("TryExec=") + escaped;
        }
    }
    return lines.join(QLatin1Char('\n')).toUtf8();
}

std::expected<void, QString> writeFile(const QString& path, const QByteArray& contents)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return std::unexpected(ui::localizedFormat(text("The folder %@ cannot be made."), QFileInfo(path).path()));
    // QSaveFile writes to a temporary file and renames it in commit(). The desktop sees the old
    // contents or the new ones, not half of them, and a failed write leaves the old file as it
    // was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit())
        return std::unexpected(ui::localizedFormat(text("%@ cannot be written: %@"), path, file.errorString()));
    return {};
}

std::expected<void, QString> copyReplacing(const QString& from, const QString& to)
{
    QFile input(from);
    if (!input.open(QIODevice::ReadOnly))
        return std::unexpected(ui::localizedFormat(text("%@ cannot be read: %@"), from, input.errorString()));
    // Reads at most 64 MiB. Only the contents are carried over, not the source's permissions.
    return writeFile(to, input.read(64 << 20));
}

// The desktop's tools work on the folders they are given, not only on the
// process's own.
QProcessEnvironment desktopToolEnvironment(const QString& dataHome, const QString& configHome)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    // With an empty configHome the variable is left as the process has it, since an empty value
    // would not name a folder.
    if (!configHome.isEmpty())
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    return environment;
}

// `entry` the user's default application of the URL schemes.
std::expected<void, QString> makeDefaultHandler(const QString& entry, const QString& dataHome,
                                                const QString& configHome)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (tool.isEmpty())
        return std::unexpected(text("xdg-mime is not installed."));
    // One run sets all the types: the arguments are "default", the entry's file name and then each
    // type.
    const ToolRun run = runTool(tool, QStringList{QStringLiteral("default"), entry} + LinkSchemeTypes,
                                DesktopToolTimeoutMs, desktopToolEnvironment(dataHome, configHome));
    if (!run.ok)
        return std::unexpected(run.reason);
    return {};
}

// The entry of a copy that is not installed: it only opens links, so the
// desktop's menus leave it out.
QByteArray linkHandlerEntry(const QString& program)
{
    QString tryExec = program;
    tryExec.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // This form of arg() fills all places in one pass, so a "%2" inside the program's path is not
    // taken for a place marker, and %U stays because no digit follows the percent sign. The same
    // program gives the same bytes, which registerLinkHandler() relies on when it compares.
    QString entry = QStringLiteral("[Desktop Entry]\n"
                                   "Type=Application\n"
                                   "Name=Varnoth (not installed)\n"
                                   "Exec=%1 %U\n"
                                   "TryExec=%2\n"
                                   "Icon=%3\n"
                                   "NoDisplay=true\n"
                                   "Terminal=false\n"
                                   "MimeType=%4;\n")
                        .arg(execProgram(program), tryExec, IconName, LinkSchemeTypes.join(QLatin1Char(';')));
    return entry.toUtf8();
}

// The entry, the icons and the MIME types of the installed copy, where the
// desktop looks for this user's applications.
std::expected<void, QString> integrate(const QString& target, const QString& dataHome, const QString& configHome)
{
    // Runs once the copy stands at its final path, because the entry has to name the program
    // there. A file that cannot be written ends the work with an error, while the results of the
    // database tools are ignored.
    const QString program = QDir(target).filePath(QStringLiteral("bin/Varnoth"));
    auto entry =
        rewrittenEntry(QDir(target).filePath(QStringLiteral("share/applications/") + DesktopFileName), program);
    if (!entry)
        return std::unexpected(entry.error());
    const QString applications = QDir(dataHome).filePath(QStringLiteral("applications"));
    if (auto written = writeFile(QDir(applications).filePath(DesktopFileName), *entry); !written)
        return written;

    const QString icons = QDir(target).filePath(QStringLiteral("share/icons/hicolor"));
    QDirIterator found(icons, {IconName + QStringLiteral(".*")}, QDir::Files, QDirIterator::Subdirectories);
    while (found.hasNext()) {
        const QString icon = found.next();
        // The path below hicolor is kept, so "48x48/apps/a.png" lands in the folder of the same
        // size in the user's icons.
        const QString relative = QDir(icons).relativeFilePath(icon);
        if (auto copied = copyReplacing(icon, QDir(dataHome).filePath(QStringLiteral("icons/hicolor/") + relative));
            !copied)
            return copied;
    }
    const QString mimeTypes =
        QDir(target).filePath(QStringLiteral("share/mime/packages/") + IconName + QStringLiteral(".xml"));
    if (QFileInfo(mimeTypes).isFile()) {
        if (auto copied = copyReplacing(mimeTypes, QDir(dataHome).filePath(QStringLiteral("mime/packages/") + IconName
                                                                           + QStringLiteral(".xml")));
            !copied)
            return copied;
    }
    // The desktop's caches, where it has the tools; without them it reads
    // the files themselves.
    if (const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-mime-database")); !tool.isEmpty())
        (void)runTool(tool, {QDir(dataHome).filePath(QStringLiteral("mime"))}, DesktopToolTimeoutMs);
    // The installed copy takes the links from one that was not installed.
    QFile::remove(QDir(applications).filePath(LinkHandlerFileName));
    // Runs after the new entry was written and the link handler's entry removed, so the cache
    // agrees with the folder.
    if (const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database")); !tool.isEmpty())
        (void)runTool(tool, {applications}, DesktopToolTimeoutMs);
    // Only logged: the installed copy works without opening links, so the install still counts as
    // done.
    if (auto made = makeDefaultHandler(DesktopFileName, dataHome, configHome); !made)
        OGLog(lcShell(), QStringLiteral("WARNING -- The installed copy does not open links: %1"), made.error());
    return {};
}

// The finished copy at `staging` takes the place of `target`: a rename when
// nothing is there, else an exchange of the two in one step, after which
// the older copy goes to the Trash.
std::expected<void, QString> putInPlace(const QString& staging, const QString& target)
{
    // On success the target holds the new copy and nothing is left under the staging name unless
    // removing the older copy failed. On an error the caller removes the staging folder.
    const QByteArray from = QFile::encodeName(staging);
    const QByteArray to = QFile::encodeName(target);
    struct stat status
    {
    };
    // lstat() also finds a link whose target is gone, which then counts as something in the way.
    // Only ENOENT means that the place is free; another error, such as a missing permission, must
    // not be taken for that.
    if (::lstat(to.constData(), &status) != 0) {
        if (errno != ENOENT)
            return std::unexpected(ui::localizedFormat(text("%@ cannot be read: %@"), target, errnoText(errno)));
        if (::rename(from.constData(), to.constData()) != 0)
            return std::unexpected(
                ui::localizedFormat(text("%@ cannot be moved to %@: %@"), staging, target, errnoText(errno)));
        return {};
    }
    // Whatever stands here is about to go to the Trash, so it must be a real folder holding a
    // copy. A link to such a folder is refused too, because lstat() did not follow it.
    if (!S_ISDIR(status.st_mode) || !isCopy(target))
        return std::unexpected(ui::localizedFormat(text("%@ exists and is no copy of Varnoth."), target));
    // The exchange leaves no moment without a program at the target. EINVAL and ENOSYS say that
    // the file system or the kernel cannot do it and lead to the two renames below; other errors
    // end the attempt.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS)
            return std::unexpected(
                ui::localizedFormat(text("%@ cannot be moved to %@: %@"), staging, target, errnoText(errno)));
        // A file system that cannot exchange: the older copy steps aside,
        // and comes back when the new one cannot take its place.
        const QString retired = QDir(QFileInfo(target).path()).filePath(RetiredName);
        // A rename onto a folder that is not empty fails, so a leftover of an earlier run is
        // cleared first.
        QDir(retired).removeRecursively();
        const QByteArray aside = QFile::encodeName(retired);
        if (::rename(to.constData(), aside.constData()) != 0)
            return std::unexpected(
                ui::localizedFormat(text("%@ cannot be moved to %@: %@"), target, retired, errnoText(errno)));
        if (::rename(from.constData(), to.constData()) != 0) {
            // Kept before the older copy is moved back, since that rename may change errno and the
            // message would then give the wrong reason.
            const int error = errno;
            (void)::rename(aside.constData(), to.constData());
            return std::unexpected(
                ui::localizedFormat(text("%@ cannot be moved to %@: %@"), staging, target, errnoText(error)));
        }
        // The new copy is already in place, so trouble with the older one is logged and not
        // returned. Without a usable Trash it is deleted, or it would stay behind under its hidden
        // name.
        if (!QFile::moveToTrash(retired)) {
            OGLog(lcShell(), QStringLiteral("ERROR -- Could not trash '%1'"), retired);
            QDir(retired).removeRecursively();
        }
        return {};
    }
    // Syncing the parent folder asks for the exchange to be on disk before the older copy is moved
    // away or deleted. It is a best effort: a failure changes nothing in the result.
    if (const int parent = ::open(QFile::encodeName(QFileInfo(target).path()).constData(), O_RDONLY | O_DIRECTORY);
        parent >= 0) {
        (void)::fsync(parent);
        ::close(parent);
    }
    // The older copy now stands where the new one was staged; it goes to
    // the Trash under the name it had, where the user would look for it.
    QString older = staging;
    // For a target ".../varnoth" this gives ".../varnoth (older)".
    const QString named =
        QDir(QFileInfo(target).path()).filePath(QFileInfo(target).fileName() + QStringLiteral(" (older)"));
    // RENAME_NOREPLACE refuses when that name is taken, so nothing of the user's is overwritten;
    // the older copy then goes to the Trash under the staging name.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(named).constData(), RENAME_NOREPLACE) == 0)
        older = named;
    if (!QFile::moveToTrash(older)) {
        OGLog(lcShell(), QStringLiteral("ERROR -- Could not trash '%1'"), older);
        QDir(older).removeRecursively();
    }
    return {};
}

} // namespace installing

bool startOffersEnabled()
{
    // Only the exact value "0" turns the offers off; an unset variable or another value leaves
    // them on.
    return qEnvironmentVariable(StartOffersVariable) != QLatin1String("0");
}

QString targetFolder()
{
    return QDir(QDir::homePath()).filePath(QStringLiteral(".local/opt/varnoth"));
}

QString installedPrefix()
{
    return QStringLiteral(VARNOTH_INSTALL_PREFIX);
}

// Takes the folder above "bin" as the root: "/home/u/build/bin/prog" gives "/home/u/build". Links
// are resolved first, so a link to the program elsewhere leads to the real tree. Both CMake files
// must be present for a build folder, which decides how fill() makes the copy; without a "bin"
// folder there is no result.
std::optional<Copy> copyOfExecutable(const QString& executablePath)
{
    const QFileInfo program(installing::canonical(executablePath));
    const QDir bin = program.dir();
    if (bin.dirName() != QLatin1String("bin"))
        return std::nullopt;
    Copy copy;
    copy.root = QFileInfo(bin.absolutePath()).path();
    copy.executable = program.absoluteFilePath();
    copy.isBuildFolder = QFileInfo(QDir(copy.root).filePath(QStringLiteral("CMakeCache.txt"))).isFile()
                         && QFileInfo(QDir(copy.root).filePath(QStringLiteral("cmake_install.cmake"))).isFile();
    return copy;
}

// Both sides are resolved before they are compared, so a start through a link to an installed
// program counts as a start from its place. An empty place is skipped, as it would otherwise stand
// for the current folder.
bool runsFromElsewhere(const QString& executablePath, const QString& prefix, const QString& target)
{
    const QString program = installing::canonical(executablePath);
    for (const QString& place : {prefix, target}) {
        if (!place.isEmpty() && program == installing::canonical(QDir(place).filePath(QStringLiteral("bin/Varnoth"))))
            return false;
    }
    return true;
}

std::expected<QString, QString> install(const Copy& copy, const QString& target, const QString& dataHome,
                                        const QString& configHome)
{
    using namespace installing;
    const QString parent = QFileInfo(target).path();
    // Both paths end up in line-based files or beside them: a newline in the target would split
    // the Exec line of the desktop entry.
    for (const QChar c : target + dataHome) {
        if (c.unicode() < 0x20)
            return std::unexpected(text("The home folder's name holds a control character."));
    }
    // Has to come before anything is removed or made, because the copy would otherwise replace its
    // own source.
    if (canonical(copy.root) == canonical(target))
        return std::unexpected(ui::localizedFormat(text("%@ is already installed there."), target));
    if (!QDir().mkpath(parent))
        return std::unexpected(ui::localizedFormat(text("The folder %@ cannot be made."), parent));
    // Making and renaming entries in a folder needs both write and search permission. Asking now
    // gives a clear message before a long copy begins.
    if (::access(QFile::encodeName(parent).constData(), W_OK | X_OK) != 0)
        return std::unexpected(
            ui::localizedFormat(text("The folder %@ cannot be written: %@"), parent, errnoText(errno)));

    // The copy is made beside its place, on the same file system, so that it
    // takes that place in one step once it is whole.
    const QString staging = QDir(parent).filePath(StagingName);
    // Clears what an interrupted run left; copyEntry() does not write over existing files.
    QDir(staging).removeRecursively();
    auto filled = fill(copy, staging);
    // The filling can succeed and still lack the program or its entry, for instance when the
    // manifest does not list them. This keeps such a tree from replacing a working copy.
    if (filled && !isCopy(staging))
        filled = std::unexpected(ui::localizedFormat(text("%@ holds no whole copy of Varnoth."), copy.root));
    if (!filled) {
        QDir(staging).removeRecursively();
        return std::unexpected(filled.error());
    }
    if (auto placed = putInPlace(staging, target); !placed) {
        QDir(staging).removeRecursively();
        return std::unexpected(placed.error());
    }
    // By now the new copy stands in the target and is not taken back; the error tells that the
    // desktop entry, an icon or the MIME types could not be set up.
    if (auto integrated = integrate(target, dataHome, configHome); !integrated)
        return std::unexpected(integrated.error());
    return QDir(target).filePath(QStringLiteral("bin/Varnoth"));
}

// The started process lives on after this one ends. It gets the given working directory, so
// relative paths among the arguments still mean the same files.
bool startDetached(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());
    return process.startDetached();
}

QString execProgram(const QString& program)
{
    // Checked by hand: this runs at every start, and a pattern's first match
    // on a thread waits for the loader while plug-ins load beside it.
    const auto bare = [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
               || QStringView(u"/._+,:@-").contains(c);
    };
    // A path made only of the listed characters is written as it is, like "/usr/bin/prog"; one
    // with a space or a non-ASCII letter is quoted. The test for an empty path is needed because
    // all_of() is true for an empty range.
    const bool plain = !program.isEmpty() && std::all_of(program.cbegin(), program.cend(), bare);
    return plain ? program : installing::desktopQuoted(program);
}

bool isDefaultHandler(const QString& configHome, const QString& entry, const QStringList& types)
{
    QFile file(QDir(configHome).filePath(QStringLiteral("mimeapps.list")));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The first line of a type in the defaults' group decides, and the
    // first entry it names.
    QHash<QString, QString> defaults;
    bool inDefaults = false;
    for (const QByteArray& raw : file.read(1 << 20).split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inDefaults = line == QLatin1String("[Default Applications]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips other groups, lines without "=" and lines with nothing before it.
        if (!inDefaults || equals <= 0)
            continue;
        const QString type = line.left(equals).trimmed();
        // "x-scheme-handler/a=one.desktop;two.desktop" stores "one.desktop", and a later line for
        // the same type changes nothing.
        if (!defaults.contains(type))
            defaults.insert(type, line.mid(equals + 1).split(QLatin1Char(';')).value(0).trimmed());
    }
    // A type that has no line gives an empty string and so does not match. Each type has to name
    // the entry; one that does not makes the answer false.
    return std::all_of(types.cbegin(), types.cend(),
                       [&](const QString& type) { return defaults.value(type) == entry; });
}

// Gives true when this copy is set as the links' handler, false when it runs from an installed
// place or an installed copy exists and should keep the links, and a text on failure. When the
// entry and the defaults are already right, it writes nothing and runs no tool.
std::expected<bool, QString> registerLinkHandler(const Start& start)
{
    using namespace installing;
    if (!runsFromElsewhere(start.executable, start.prefix, start.target) || isCopy(start.target))
        return false;
    const QString program = canonical(start.executable);
    // The path is written into a line of the entry, which a newline would split in two.
    for (const QChar c : program + start.dataHome) {
        if (c.unicode() < 0x20)
            return std::unexpected(text("The program's path holds a control character."));
    }
    const QString applications = QDir(start.dataHome).filePath(QStringLiteral("applications"));
    const QString path = QDir(applications).filePath(LinkHandlerFileName);
    const QByteArray entry = linkHandlerEntry(program);
    QFile existing(path);
    // A file that cannot be opened counts as changed, and so does one with another program's path,
    // for example after the folder was moved.
    const bool changed = !existing.open(QIODevice::ReadOnly) || existing.read(1 << 16) != entry;
    existing.close();
    if (changed) {
        if (auto written = writeFile(path, entry); !written)
            return std::unexpected(written.error());
        if (const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
            !tool.isEmpty())
            (void)runTool(tool, {applications}, DesktopToolTimeoutMs);
    }
    // isDefaultHandler() needs a real folder to read from, so an empty setting is replaced here by
    // the user's own configuration folder.
    const QString configHome = start.configHome.isEmpty()
                                   ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                   : start.configHome;
    // The defaults are also set again when the entry is unchanged but another application has
    // taken one of the types since.
    if (changed || !isDefaultHandler(configHome, LinkHandlerFileName, LinkSchemeTypes)) {
        if (auto made = makeDefaultHandler(LinkHandlerFileName, start.dataHome, configHome); !made)
            return std::unexpected(made.error());
    }
    return true;
}

// Needs the application object to exist, since the program's path and arguments come from it.
// mid(1) drops the program's own name, so the installed copy gets just the arguments that follow
// it.
Start Start::ofThisProcess()
{
    Start start;
    start.executable = QCoreApplication::applicationFilePath();
    start.prefix = installedPrefix();
    start.target = targetFolder();
    start.dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    start.configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    start.arguments = QCoreApplication::arguments().mid(1);
    start.workingDirectory = QDir::currentPath();
    return start;
}

} // namespace OGMoveToApplicationsFolder

// Returns true only when the installed copy was started. A refusal, a suppressed offer or a
// failure gives false, and this process is then the one that goes on.
bool OGMoveToApplicationsFolderIfNecessary(const OGMoveToApplicationsFolder::Start& start)
{
    using namespace OGMoveToApplicationsFolder;
    using installing::text;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    if (!startOffersEnabled() || defaults.boolForKey(AlertSuppressKey))
        return false;
    if (!runsFromElsewhere(start.executable, start.prefix, start.target))
        return false;
    // A program that does not lie in a "bin" folder has no tree to copy, so nothing is offered.
    const auto copy = copyOfExecutable(start.executable);
    if (!copy)
        return false;

    ui::Alert alert(text("Install Varnoth for this user?"),
                    ui::localizedFormat(text("I can install myself in %@ and add myself to your applications if "
                                             "you'd like."),
                                        start.target));
    // A folder's path is read whole: never broken at a space in a name.
    alert.setUnbrokenText(start.target);
    // The install button must be added first, because the reply is compared with FirstButtonReturn
    // below.
    alert.addButton(text("Install for This User"));
    const int decline = alert.addButton(text("Do Not Install"));
    alert.setKeyEquivalent(decline, QKeySequence(Qt::Key_Escape));
    alert.setShowsSuppressionButton(true);
    const ui::AlertReply reply = ui::runModalAlert(alert);
    if (reply.code != ui::Alert::FirstButtonReturn) {
        // The choice not to be asked again is stored only together with a refusal; ticking it and
        // installing leaves the setting alone.
        if (reply.suppressed)
            defaults.setBool(AlertSuppressKey, true);
        return false;
    }

    OGLog(lcShell(), QStringLiteral("INFO -- Installing myself for this user"));
    QString reason;
    QString path = start.target;
    if (auto installed = install(*copy, start.target, start.dataHome, start.configHome); !installed) {
        OGLog(lcShell(), QStringLiteral("ERROR -- Could not copy '%1' to '%2' (%3)"), copy->root, start.target,
              installed.error());
        reason = installed.error();
    } else {
        // Runs after the install succeeded and before the new process exists, so that whatever it
        // does is finished when the installed copy comes up.
        if (start.beforeStart)
            start.beforeStart();
        if (start.starter(*installed, start.arguments, start.workingDirectory))
            return true;
        reason = ui::localizedFormat(text("The installed copy %@ could not be started."), *installed);
        // The message now names the program and not the folder, so the text to keep unbroken has
        // to change with it.
        path = *installed;
    }
    ui::Alert failure(text("Could not install for this user"), reason);
    failure.setUnbrokenText(path);
    failure.addButton(text("OK"));
    (void)ui::runModalAlert(failure);
    return false;
}
