/*
 * Answers questions about a folder that holds a copy of the program. check() looks only at the
 * layout on disk, while version() actually runs the executable. The name and the icon both come
 * from the desktop entry through desktopEntryValue(), and they fall back to a substitute name or
 * an empty path instead of reporting an error.
 */
#include "bundleswap/ProgramCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <sys/stat.h>
#include <unistd.h>

namespace bundleswap {

const QString ProgramCopy::ExecutablePath = QStringLiteral("bin/Varnoth");
const QString ProgramCopy::DesktopEntryPath = QStringLiteral("share/applications/com.orlenwick.varnoth4.desktop");

std::expected<void, QString> ProgramCopy::check(const QString& folder)
{
    struct stat status
    {
    };
    // lstat does not follow links, so a link to a folder is refused here. The stat on the
    // executable below does follow them, so the program itself may be a link to a regular file.
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0)
        return std::unexpected(QStringLiteral("“%1” does not exist.").arg(folder));
    if (!S_ISDIR(status.st_mode))
        return std::unexpected(QStringLiteral("“%1” is not a folder.").arg(folder));
    const QString executable = QDir(folder).filePath(ExecutablePath);
    if (::stat(QFile::encodeName(executable).constData(), &status) != 0 || !S_ISREG(status.st_mode)
        || ::access(QFile::encodeName(executable).constData(), X_OK) != 0)
        return std::unexpected(
            QStringLiteral("“%1” is not a copy of Varnoth: it has no program %2.").arg(folder, ExecutablePath));
    if (!QFileInfo(QDir(folder).filePath(DesktopEntryPath)).isFile())
        return std::unexpected(
            QStringLiteral("“%1” is not a copy of Varnoth: it has no desktop entry %2.").arg(folder, DesktopEntryPath));
    return {};
}

// Returns the first match in the [Desktop Entry] group. An unreadable file, a missing key and an
// empty value all give an empty string, so callers cannot tell them apart.
QString ProgramCopy::desktopEntryValue(const QString& folder, const QString& key)
{
    QFile entry(QDir(folder).filePath(DesktopEntryPath));
    if (!entry.open(QIODevice::ReadOnly))
        return {};
    // An entry is a few lines; what is past this is not read.
    const QStringList lines = QString::fromUtf8(entry.read(64 * 1024)).split(QLatin1Char('\n'));
    bool inEntry = false;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        // Splits at the first equals sign, so “Exec=env A=b” gives the key “Exec” and the value
        // “env A=b”. The whole key is compared, so a translated “Name[de]” does not match “Name”.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0 || line.left(equals).trimmed() != key)
            continue;
        QString value = line.mid(equals + 1).trimmed();
        value.replace(QLatin1String("\\s"), QLatin1String(" "));
        value.replace(QLatin1String("\\n"), QLatin1String(" "));
        value.replace(QLatin1String("\\t"), QLatin1String(" "));
        value.replace(QLatin1String("\\\\"), QLatin1String("\\"));
        return value;
    }
    return {};
}

QString ProgramCopy::applicationName(const QString& folder)
{
    if (const QString name = desktopEntryValue(folder, QStringLiteral("Name")); !name.isEmpty())
        return name;
    // cleanPath drops a trailing slash, which would otherwise leave an empty base name. Only the
    // last suffix goes: “/opt/varnoth-4.2.1/” gives “varnoth-4.2”.
    if (const QString base = QFileInfo(QDir::cleanPath(folder)).completeBaseName(); !base.isEmpty())
        return base;
    return QStringLiteral("<UNKNOWN>");
}

QString ProgramCopy::iconPath(const QString& folder)
{
    const QString icon = desktopEntryValue(folder, QStringLiteral("Icon"));
    // A name of the theme; a path would lead out of the copy.
    if (icon.isEmpty() || icon.contains(QLatin1Char('/')) || icon.startsWith(QLatin1Char('.')))
        return {};
    const QDir theme(QDir(folder).filePath(QStringLiteral("share/icons/hicolor")));
    // The order is the preference: larger sizes first, and PNG before SVG within a size. For an
    // icon “app”, 256x256/apps/app.png is tried first, then 256x256/apps/app.svg, then the 128x128
    // folder.
    for (const char* size : {"256x256", "128x128", "64x64", "48x48", "32x32", "scalable"}) {
        for (const char* extension : {".png", ".svg"}) {
            const QString path =
                theme.filePath(QString::fromLatin1(size) + QStringLiteral("/apps/") + icon + QLatin1String(extension));
            if (QFileInfo(path).isFile())
                return path;
        }
    }
    return {};
}

// Blocks the caller. The timeout applies to starting and to finishing separately, so with 5000 ms
// the call can take about 10 seconds, plus up to 2 more after a kill. Success may still carry an
// empty string, when the program exits with 0 but prints nothing.
std::expected<QString, QString> ProgramCopy::version(const QString& folder, int timeoutMs)
{
    QProcess program;
    program.setProgram(QDir(folder).filePath(ExecutablePath));
    program.setArguments({QStringLiteral("--version")});
    // With the null device as input, a program that reads from it gets end of file at once instead
    // of waiting.
    program.setStandardInputFile(QProcess::nullDevice());
    program.start();
    if (!program.waitForStarted(timeoutMs))
        return std::unexpected(
            QStringLiteral("The new copy's %1 could not be started (%2).").arg(ExecutablePath, program.errorString()));
    if (!program.waitForFinished(timeoutMs)) {
        program.kill();
        // Gives the killed process time to end before the QProcess is destroyed.
        program.waitForFinished(2000);
        return std::unexpected(QStringLiteral("The new copy's “%1 --version” did not answer within %2 seconds.")
                                   .arg(ExecutablePath)
                                   .arg(timeoutMs / 1000));
    }
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0)
        return std::unexpected(QStringLiteral("The new copy's “%1 --version” failed (exit status %2).")
                                   .arg(ExecutablePath)
                                   .arg(program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1));
    // Keeps the first line of at most 1024 bytes, so “4.2.1\nbuilt today” gives “4.2.1”.
    return QString::fromUtf8(program.readAllStandardOutput().left(1024)).section(QLatin1Char('\n'), 0, 0).trimmed();
}

} // namespace bundleswap
