#pragma once

#include "platform/core/Error.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>
#include <vector>

class QFileSystemWatcher;

// The user's session autostart entries: the desktop entries in
// $XDG_CONFIG_HOME/autostart that the desktop starts at login (XDG
// Autostart). Entries are read as the Desktop Entry Specification writes
// them; everything in them comes from outside and is bounded.
namespace desktop {

// The folder of the user's autostart entries.
QString autostartFolder();

// One entry of the folder, as far as starting a program goes.
struct AutostartEntry
{
    // The entry's file, in the autostart folder.
    QString filePath;
    // Its command line, unescaped and unquoted; empty when it has none or it
    // cannot be read. A program started through one of our links in
    // autostartLinkFolder() is the program the link names.
    QStringList arguments;
    // "Hidden=true": the user deleted the entry, so it is never started.
    bool hidden = false;
};

// Every readable entry of the folder, in file-name order.
std::vector<AutostartEntry> autostartEntries();

// The value of a string key, from its form in a file (the general escapes \s,
// \n, \t, \r and \\ undone).
QString unescapedStringValue(const QString& stored);
// The form in a file of a string value; nullopt when it holds a control
// character that no escape covers.
std::optional<QString> escapedStringValue(const QString& value);

// One argument of an Exec command line, quoted as the specification asks
// ("%" doubled for the field codes).
QString quotedExecArgument(const QString& argument);
// The Exec command line of these arguments; nullopt when the program cannot
// be written in one (an "=" in the program, or a control character).
std::optional<QString> execCommandLine(const QStringList& arguments);
// The arguments of an Exec command line (after the string escapes are
// undone): quoting undone, "%%" made "%" and the other field codes dropped;
// nullopt for a command line that is not well formed (an open quote, a stray
// backslash in quotes).
std::optional<QStringList> execArguments(const QString& commandLine);

// The keys of the "Desktop Entry" group of a desktop entry's text, their
// values as stored (escapes kept).
QMap<QString, QString> desktopEntryGroup(const QByteArray& text);

// The folder of the links through which an entry starts a program whose
// path holds "%". The Desktop Entry Specification writes it "%%", but GLib's
// launcher looks for the program before it undoes that, finds nothing and
// starts nothing; a link of ours without "%" in its path is found by both.
QString autostartLinkFolder();
// The program to name in an entry's Exec: `program` itself, or a link to it
// in autostartLinkFolder() (made or renewed here) when its path holds "%";
// the reason when neither can be started.
std::expected<QString, Error> autostartProgram(const QString& program);

// Writes a new autostart entry `fileName` (no folder) that starts `arguments`
// (the program first, through autostartProgram), replacing the file
// atomically. `name` is the entry's Name.
std::expected<void, Error> writeAutostartEntry(const QString& fileName, const QString& name,
                                               const QStringList& arguments);
// Gives the entry at `filePath` a new command line, keeping every other line
// of the file as it is.
std::expected<void, Error> replaceAutostartCommand(const QString& filePath, const QStringList& arguments);

// Tells of changes to the autostart folder: entries added, removed, renamed
// or replaced. While the folder is missing it watches the nearest folder
// above it, and follows the folder once it is made.
class AutostartFolderWatcher : public QObject
{
    Q_OBJECT

public:
    explicit AutostartFolderWatcher(QObject* parent = nullptr);
    ~AutostartFolderWatcher() override;

    // The folder being watched now (the autostart folder or one above it).
    QString watchedFolder() const;

Q_SIGNALS:
    void changed();

private:
    void rewatch();

    QFileSystemWatcher* m_watcher = nullptr;
};

} // namespace desktop
