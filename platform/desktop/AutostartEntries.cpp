/*
 * Reads, writes and watches the desktop entries that start programs at login. Writing puts the
 * arguments through execCommandLine() and then escapedStringValue(); autostartEntries() undoes the
 * two layers in reverse order, so a change on one side needs its counterpart on the other. A
 * program path holding "%" goes into the entry as a link from autostartProgram(), and reading
 * turns that link back into the program's own path. The watcher shares only the folder's path with
 * the rest and tells when the entries may need reading again.
 */
#include "platform/desktop/AutostartEntries.h"

#include "platform/core/RegularFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace desktop {

namespace autostart {

// Far above any real entry or folder; anything larger is not an entry of ours
// to read.
constexpr qint64 LargestEntryBytes = 64 * 1024;
constexpr int MostEntries = 1000;
constexpr int MostArguments = 256;
// The nearest existing folder above a missing one is never this far up.
constexpr int DeepestMissingFolder = 64;

const QString DesktopEntryGroup = QStringLiteral("Desktop Entry");

// Says whether a character forces quotes around its argument. "%" is not among them, since
// quotedExecArgument() doubles it with or without quotes.
bool isReserved(QChar c)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

std::expected<void, Error> saveText(const QString& path, const QByteArray& text)
{
    QSaveFile file(path);
    // QSaveFile writes a temporary file that commit() renames into place, so after a failed open
    // or a short write the old file keeps its content.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return std::unexpected(Error::withDescription(Error::CocoaDomain, 642 /* write unknown */,
                                                      QStringLiteral("The autostart entry could not be saved."))
                                   .withUnderlyingError(Error::posix(EIO, path)));
    return {};
}

Error cannotStart(const QString& why = {})
{
    return Error::withDescription(Error::CocoaDomain, 4 /* no such file */,
                                  why.isEmpty()
                                      ? QStringLiteral("The program cannot be started at login.")
                                      : QStringLiteral("The program cannot be started at login: %1").arg(why));
}

// What a link of ours in the link folder names; empty for anything else.
QString linkedProgram(const QString& path)
{
    // Only a path directly in the link folder is followed. A link elsewhere, such as one in
    // /usr/bin, is left alone and the entry's own path is reported.
    if (QFileInfo(path).path() != QDir::cleanPath(autostartLinkFolder()))
        return {};
    QByteArray target(4096, '\0');
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target.data(), size_t(target.size()));
    // readlink() cuts a long target short without an error, so a result that fills the buffer may
    // be incomplete and counts as no link.
    if (length <= 0 || length >= target.size())
        return {};
    target.truncate(length);
    return QFile::decodeName(target);
}

} // namespace autostart

QString autostartLinkFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Varnoth/login-programs");
}

std::expected<QString, Error> autostartProgram(const QString& program)
{
    if (!program.contains(u'%'))
        return program;
    const QString folder = QDir::cleanPath(autostartLinkFolder());
    // A link helps only if its own path is free of "%". Its file name is "program-" and hex
    // digits, so the folder is the one part to check.
    if (folder.contains(u'%'))
        return std::unexpected(autostart::cannotStart(
            QStringLiteral("its path holds “%”, and so does the folder “%1” for a link to it.").arg(folder)));
    if (!QDir().mkpath(folder))
        return std::unexpected(Error::posix(EACCES, folder));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // One link for each program path, named after it.
    const QString link =
        folder + QStringLiteral("/program-")
        + QString::fromLatin1(QCryptographicHash::hash(program.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    // A link that already names this program is kept. A missing one gives an empty string, which
    // never equals a path holding "%", and so is made below.
    if (autostart::linkedProgram(link) == program)
        return link;
    // Made beside it and renamed over it: a link is there whole or not at all.
    const QString partial = link + QStringLiteral(".partial");
    ::unlink(QFile::encodeName(partial).constData());
    // symlink() fails on an existing name, which is why a leftover partial link is removed first;
    // rename() in turn replaces an existing link.
    if (::symlink(QFile::encodeName(program).constData(), QFile::encodeName(partial).constData()) != 0
        || ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(link).constData()) != 0) {
        // Saved before unlink(), which may set errno itself.
        const int error = errno;
        ::unlink(QFile::encodeName(partial).constData());
        return std::unexpected(Error::posix(error, link));
    }
    return link;
}

namespace autostart {

// The Exec command line of an entry that starts `arguments`.
std::expected<QString, Error> entryCommandLine(QStringList arguments)
{
    // The first pass only checks: it turns away an empty list, which first() below must not see,
    // and bad arguments before autostartProgram() makes a link for them. The text returned comes
    // from the second pass, with the program replaced.
    if (!execCommandLine(arguments))
        return std::unexpected(cannotStart());
    const auto program = autostartProgram(arguments.first());
    if (!program)
        return std::unexpected(program.error());
    arguments.first() = *program;
    return *execCommandLine(arguments);
}

} // namespace autostart

QString autostartFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString unescapedStringValue(const QString& stored)
{
    QString value;
    value.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const QChar c = stored.at(i);
        // A backslash at the very end has nothing to escape and is kept.
        if (c != u'\\' || i + 1 == stored.size()) {
            value += c;
            continue;
        }
        // Both characters of an escape are taken in one step, so a stored "\\s" gives "\s" and not
        // a backslash followed by a space.
        const QChar next = stored.at(++i);
        switch (next.unicode()) {
        case 's':
            value += u' ';
            break;
        case 'n':
            value += u'\n';
            break;
        case 't':
            value += u'\t';
            break;
        case 'r':
            value += u'\r';
            break;
        case '\\':
            value += u'\\';
            break;
        default:
            // Not a string escape: the backslash stays for the quoting rules.
            value += c;
            value += next;
        }
    }
    return value;
}

std::optional<QString> escapedStringValue(const QString& value)
{
    QString stored;
    stored.reserve(value.size() + 8);
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            stored += QStringLiteral("\\\\");
            break;
        case '\n':
            stored += QStringLiteral("\\n");
            break;
        case '\t':
            stored += QStringLiteral("\\t");
            break;
        case '\r':
            stored += QStringLiteral("\\r");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                return std::nullopt;
            stored += c;
        }
    }
    // A leading space would be taken for the space around "=".
    if (stored.startsWith(u' '))
        stored.replace(0, 1, QStringLiteral("\\s"));
    return stored;
}

// The argument a $b becomes "a \$b" with its quotes, and escapedStringValue() later stores that as
// "a \\$b"; 100% needs no quotes and becomes 100%%. An empty argument becomes a pair of quotes, as
// it would otherwise vanish between the spaces.
QString quotedExecArgument(const QString& argument)
{
    QString quoted;
    quoted.reserve(argument.size() + 4);
    const bool needsQuotes = argument.isEmpty() || std::any_of(argument.begin(), argument.end(), autostart::isReserved);
    if (needsQuotes)
        quoted += u'"';
    for (const QChar c : argument) {
        if (needsQuotes && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            quoted += u'\\';
        quoted += c;
        if (c == u'%')
            quoted += u'%';
    }
    if (needsQuotes)
        quoted += u'"';
    return quoted;
}

std::optional<QString> execCommandLine(const QStringList& arguments)
{
    if (arguments.isEmpty() || arguments.first().isEmpty() || arguments.first().contains(u'='))
        return std::nullopt;
    QStringList quoted;
    for (const QString& argument : arguments) {
        // Tab and newline pass because quotes hold them and escapedStringValue() can store them;
        // other control characters, carriage return included, are refused. Callers rely on this
        // when they dereference escapedStringValue() of the result without a check.
        if (std::any_of(argument.begin(), argument.end(),
                        [](QChar c) { return (c.unicode() < 0x20 && c != u'\t' && c != u'\n') || c == u'\x7F'; }))
            return std::nullopt;
        quoted << quotedExecArgument(argument);
    }
    return quoted.join(u' ');
}

// Goes through the text once, tracking whether it is in an argument and whether it is in quotes.
// Quotes may open and close within an argument, so a"b c"d is the one argument ab cd. The line
// prog %U --x=%f gives prog and --x=. An empty line gives an empty list, not nullopt.
std::optional<QStringList> execArguments(const QString& commandLine)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    // A field code standing alone is dropped with its argument; inside a
    // longer argument it is dropped by itself.
    bool onlyFieldCode = false;
    // Ends the argument being read, if there is one, so several spaces in a row add nothing. False
    // means there are too many arguments.
    auto finish = [&] {
        if (inArgument && !(onlyFieldCode && current.isEmpty()))
            arguments << current;
        current.clear();
        inArgument = false;
        onlyFieldCode = false;
        return arguments.size() <= autostart::MostArguments;
    };
    for (qsizetype i = 0; i < commandLine.size(); ++i) {
        const QChar c = commandLine.at(i);
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\') {
                if (i + 1 == commandLine.size())
                    return std::nullopt;
                const QChar next = commandLine.at(++i);
                if (next != u'"' && next != u'`' && next != u'$' && next != u'\\')
                    return std::nullopt;
                current += next;
            } else if (c == u'%') {
                if (i + 1 == commandLine.size())
                    return std::nullopt;
                if (commandLine.at(++i) == u'%')
                    current += u'%';
            } else {
                current += c;
            }
            continue;
        }
        if (c == u' ' || c == u'\t' || c == u'\n') {
            if (!finish())
                return std::nullopt;
            continue;
        }
        if (!inArgument) {
            inArgument = true;
            onlyFieldCode = true;
        }
        if (c == u'"') {
            quoted = true;
            // An opening quote makes the argument count even if it stays empty: a bare pair of
            // quotes gives an empty argument, and so does a quoted "%f".
            onlyFieldCode = false;
        } else if (c == u'%') {
            if (i + 1 == commandLine.size())
                return std::nullopt;
            if (commandLine.at(++i) == u'%') {
                current += u'%';
                onlyFieldCode = false;
            }
        } else {
            current += c;
            onlyFieldCode = false;
        }
    }
    if (quoted || !finish())
        return std::nullopt;
    return arguments;
}

QMap<QString, QString> desktopEntryGroup(const QByteArray& text)
{
    QMap<QString, QString> keys;
    bool inGroup = false;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // Only the first "Desktop Entry" group counts.
            if (inGroup)
                break;
            inGroup = line == u'[' + autostart::DesktopEntryGroup + u']';
            continue;
        }
        if (!inGroup)
            continue;
        // Split at the first "=" only: "Exec=env A=1 prog" has the value "env A=1 prog".
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // The first of a repeated key wins, as GLib reads it.
        if (!keys.contains(key))
            keys.insert(key, line.mid(equals + 1).trimmed());
    }
    return keys;
}

std::vector<AutostartEntry> autostartEntries()
{
    std::vector<AutostartEntry> entries;
    const QDir folder(autostartFolder());
    const QStringList names = folder.entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names.mid(0, autostart::MostEntries)) {
        const QString path = folder.filePath(name);
        // An entry may be a link to an installed desktop entry: read what it
        // names, never a FIFO or a device.
        const QString target = QFileInfo(path).canonicalFilePath();
        if (target.isEmpty())
            continue;
        const auto text = RegularFile::read(target, autostart::LargestEntryBytes);
        if (!text)
            continue;
        const QMap<QString, QString> group = desktopEntryGroup(*text);
        // An entry whose command line is malformed is still returned, with empty arguments, while
        // a file that cannot be read is left out.
        AutostartEntry entry;
        entry.filePath = path;
        entry.hidden = group.value(QStringLiteral("Hidden")) == QLatin1String("true");
        if (const auto arguments = execArguments(unescapedStringValue(group.value(QStringLiteral("Exec"))))) {
            entry.arguments = *arguments;
            if (!entry.arguments.isEmpty())
                if (const QString program = autostart::linkedProgram(entry.arguments.first()); !program.isEmpty())
                    entry.arguments.first() = program;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::expected<void, Error> writeAutostartEntry(const QString& fileName, const QString& name,
                                               const QStringList& arguments)
{
    const auto storedName = escapedStringValue(name);
    // A "/" could put the file outside the autostart folder.
    if (!storedName || fileName.contains(u'/'))
        return std::unexpected(autostart::cannotStart());
    const auto commandLine = autostart::entryCommandLine(arguments);
    if (!commandLine)
        return std::unexpected(commandLine.error());
    const QString folder = autostartFolder();
    if (!QDir().mkpath(folder))
        return std::unexpected(Error::posix(EACCES, folder));
    // Both values go in with a single arg() call. With one call after another, a "%2" in the name
    // would be taken for the place of the command.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(*storedName, *escapedStringValue(*commandLine));
    return autostart::saveText(folder + u'/' + fileName, text.toUtf8());
}

std::expected<void, Error> replaceAutostartCommand(const QString& filePath, const QStringList& arguments)
{
    const auto commandLine = autostart::entryCommandLine(arguments);
    if (!commandLine)
        return std::unexpected(commandLine.error());
    const QString target = QFileInfo(filePath).canonicalFilePath();
    const auto text = RegularFile::read(target.isEmpty() ? filePath : target, autostart::LargestEntryBytes);
    if (!text)
        return std::unexpected(Error::posix(text.error().errnoValue ? text.error().errnoValue : EIO, filePath));
    const QByteArray execLine = "Exec=" + escapedStringValue(*commandLine)->toUtf8();
    // Works on the raw lines because the map from desktopEntryGroup() drops comments, line order
    // and other groups.
    QList<QByteArray> lines = text->split('\n');
    bool inGroup = false;
    bool replaced = false;
    qsizetype groupEnd = -1;
    for (qsizetype i = 0; i < lines.size() && !replaced; ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.startsWith('[')) {
            if (inGroup) {
                groupEnd = i;
                break;
            }
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        // Spaces may stand before the "=", but "ExecX=" is another key. The first match ends the
        // loop, just as the first of a repeated key wins in desktopEntryGroup().
        if (inGroup && line.startsWith("Exec") && line.mid(4).trimmed().startsWith('=')) {
            lines[i] = execLine;
            replaced = true;
        }
    }
    if (!replaced) {
        // inGroup stays true when the loop stops at the next header or runs out of lines within
        // the group, so this is reached only when the group was not found.
        if (!inGroup && groupEnd < 0)
            return std::unexpected(Error::posix(EINVAL, filePath));
        // With the group's header at 0, one key at 1 and the next group at 2, groupEnd is 2 and
        // the new line goes between them. A group that runs to the end of the file gets it last.
        lines.insert(groupEnd < 0 ? lines.size() : groupEnd, execLine);
    }
    // Written where the entry is (a link is replaced by the user's own copy).
    return autostart::saveText(filePath, lines.join('\n'));
}

AutostartFolderWatcher::AutostartFolderWatcher(QObject* parent)
    : QObject(parent), m_watcher(new QFileSystemWatcher(this))
{
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        const QString autostart = QDir::cleanPath(autostartFolder());
        // Taken before rewatch(), which may move the watch. When the folder has just been made
        // this is false but the check after rewatch() is true, so that change is told of too.
        const bool wasWatchingEntries = watchedFolder() == autostart;
        rewatch();
        // While only a folder above is watched, its other changes (the
        // preferences saved beside it) say nothing about the entries.
        if (wasWatchingEntries || watchedFolder() == autostart)
            Q_EMIT changed();
    });
    rewatch();
}

AutostartFolderWatcher::~AutostartFolderWatcher() = default;

QString AutostartFolderWatcher::watchedFolder() const
{
    const QStringList folders = m_watcher->directories();
    return folders.isEmpty() ? QString() : folders.first();
}

void AutostartFolderWatcher::rewatch()
{
    // Starts from the autostart folder each time, not from the folder watched now, so several
    // levels made at once are followed in one call. With both "autostart" and its parent missing,
    // two steps up reach the folder to watch.
    QString folder = QDir::cleanPath(autostartFolder());
    for (int depth = 0; depth < autostart::DeepestMissingFolder && !QFileInfo(folder).isDir(); ++depth)
        folder = QFileInfo(folder).path();
    if (watchedFolder() == folder)
        return;
    if (!m_watcher->directories().isEmpty())
        m_watcher->removePaths(m_watcher->directories());
    m_watcher->addPath(folder);
}

} // namespace desktop
