/*
 * Answers whether a URL scheme has an application by turning it into a MIME type and looking that
 * up in the desktop's own text files. Three lookups run in turn until one succeeds: default
 * applications, cached associations, then the desktop entries themselves. They share one line
 * parser and one ordered list of applications folders, both driven by callbacks that return true
 * to stop. Nothing is cached between calls, so each answer reflects the environment and files at
 * that moment.
 */
#include "model/DesktopSchemeHandlers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTextStream>
#include <algorithm>
#include <functional>

namespace {

// An XDG base directory variable: its absolute value, else the fallback
// (relative values are invalid and ignored, as an unset variable).
QString baseDirectory(const char* variable, const QString& fallback)
{
    const QString value = qEnvironmentVariable(variable);
    return value.isEmpty() || QDir::isRelativePath(value) ? fallback : value;
}

// The same rule for a colon-separated variable, applied to each part: "/a:b:/c" gives /a and /c.
// The fallback is used only when no absolute part remains, so "b" alone counts as unset.
QStringList directoryList(const char* variable, const QString& fallback)
{
    QStringList directories;
    for (const QString& directory : qEnvironmentVariable(variable).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (!QDir::isRelativePath(directory))
            directories << directory;
    return directories.isEmpty() ? fallback.split(QLatin1Char(':')) : directories;
}

QStringList configDirectories()
{
    // The user's folder comes before the system ones, and callers search in this order.
    return QStringList{baseDirectory("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"))}
           + directoryList("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
}

// The applications folders, the user's first.
QStringList applicationDirectories()
{
    QStringList directories;
    // This order decides which desktop entry wins when two folders hold the same ID, so the user's
    // folder must stay first.
    const QStringList data =
        QStringList{baseDirectory("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"))}
        + directoryList("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    for (const QString& directory : data)
        directories << directory + QStringLiteral("/applications");
    return directories;
}

// Calls `entry` with the section, key and value of each "key=value" line of
// an INI-style file (desktop entries, mimeapps.list, mimeinfo.cache); stops
// when it answers true, and then answers true.
bool findEntry(const QString& path,
               const std::function<bool(const QString& section, const QString& key, const QString& value)>& entry)
{
    // A file that can't be opened counts as one without a match; many of the paths tried need not
    // exist.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    QString section;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Only the first "=" splits the line, so "Exec=env A=1 app" gives the key "Exec" and the
        // value "env A=1 app". Lines without "=" or with nothing before it are skipped.
        if (equals > 0 && entry(section, line.left(equals).trimmed(), line.mid(equals + 1).trimmed()))
            return true;
    }
    return false;
}

// Splits a semicolon list and drops blank parts, so the usual closing semicolon adds no empty
// value: "a.desktop; b.desktop;" gives two.
QStringList listValues(const QString& value)
{
    QStringList values;
    for (const QString& part : value.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!part.trimmed().isEmpty())
            values << part.trimmed();
    return values;
}

// Desktop entry files with their desktop IDs ("vendor/app.desktop" in an
// applications folder has the ID "vendor-app.desktop").
void forEachDesktopEntry(const std::function<bool(const QString& id, const QString& path)>& visit)
{
    for (const QString& directory : applicationDirectories()) {
        QDirIterator files(directory, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            // The ID comes from the path below the applications folder, not from the file name
            // alone, so subfolders become part of it.
            QString id = QDir(directory).relativeFilePath(path);
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            // A true answer ends the walk through all folders, not just the current one.
            if (visit(id, path))
                return;
        }
    }
}

// The desktop entry's program (first word of Exec) is an executable here.
bool canRun(const QString& desktopEntryPath)
{
    QString program;
    // The result isn't needed: an unreadable file or a missing Exec leaves the program empty,
    // which is tested below. Returning true at the first Exec keeps a later one from replacing it.
    findEntry(desktopEntryPath, [&](const QString& section, const QString& key, const QString& value) {
        if (section != QLatin1String("Desktop Entry") || key != QLatin1String("Exec"))
            return false;
        // Splitting as a command keeps a quoted path with spaces whole: "/opt/my app/run" in
        // double quotes, followed by %u, gives /opt/my app/run. An empty command gives an empty
        // word.
        const QStringList words = QProcess::splitCommand(value);
        program = words.value(0);
        return true;
    });
    if (program.isEmpty())
        return false;
    if (QDir::isAbsolutePath(program))
        return QFileInfo(program).isExecutable();
    // A bare program name is looked up in PATH.
    return !QStandardPaths::findExecutable(program).isEmpty();
}

bool hasRunnableDesktopEntry(const QString& id)
{
    bool found = false;
    forEachDesktopEntry([&](const QString& entryID, const QString& path) {
        if (entryID != id)
            return false;
        // The walk ends here even if the program can't run, so a user's broken entry makes the ID
        // unusable although a system folder may hold a working one.
        found = canRun(path);
        // The first entry of an ID hides the others.
        return true;
    });
    return found;
}

// MIME types are compared without regard to case.
bool isType(const QString& key, const QString& type)
{
    return key.compare(type, Qt::CaseInsensitive) == 0;
}

bool hasDefaultApplication(const QString& type)
{
    QStringList lists;
    QStringList desktops;
    for (const QString& desktop :
         qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops << desktop.toLower() + QStringLiteral("-mimeapps.list");
    desktops << QStringLiteral("mimeapps.list");
    for (const QString& directory : configDirectories() + applicationDirectories())
        for (const QString& name : desktops)
            lists << directory + QLatin1Char('/') + name;
    for (const QString& list : lists) {
        const bool found = findEntry(list, [&](const QString& section, const QString& key, const QString& value) {
            if (section != QLatin1String("Default Applications") || !isType(key, type))
                return false;
            const QStringList ids = listValues(value);
            // One runnable ID is enough. If none can run, the false answer lets the search go on
            // to later lines and lists, so a default left behind by a removed application doesn't
            // settle the matter.
            return std::any_of(ids.cbegin(), ids.cend(), hasRunnableDesktopEntry);
        });
        if (found)
            return true;
    }
    return false;
}

// Any section counts here, and a non-empty list of IDs is enough: their entries and programs
// aren't checked.
bool hasCachedAssociation(const QString& type)
{
    for (const QString& directory : applicationDirectories())
        for (const QString& name : {QStringLiteral("defaults.list"), QStringLiteral("mimeinfo.cache")})
            if (findEntry(directory + QLatin1Char('/') + name,
                          [&](const QString&, const QString& key, const QString& value) {
                              return isType(key, type) && !listValues(value).isEmpty();
                          }))
                return true;
    return false;
}

bool hasDesktopEntryForType(const QString& type)
{
    bool found = false;
    forEachDesktopEntry([&](const QString&, const QString& path) {
        // Overwritten for each entry, but a true value ends the walk at once, so the last value is
        // the answer.
        found = findEntry(path, [&](const QString& section, const QString& key, const QString& value) {
            if (section != QLatin1String("Desktop Entry") || key != QLatin1String("MimeType"))
                return false;
            const QStringList types = listValues(value);
            return std::any_of(types.cbegin(), types.cend(),
                               [&](const QString& listed) { return isType(listed, type); });
        });
        return found;
    });
    return found;
}

} // namespace

bool desktopHasHandlerForScheme(const QString& scheme)
{
    if (scheme.isEmpty())
        return false;
    const QString type = QStringLiteral("x-scheme-handler/") + scheme;
    // The order keeps the costliest check last: it may open every desktop entry, and runs only
    // when both list lookups fail.
    return hasDefaultApplication(type) || hasCachedAssociation(type) || hasDesktopEntryForType(type);
}
