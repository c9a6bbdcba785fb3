#pragma once

#include "platform/core/Error.h"

#include <QString>
#include <QStringList>
#include <expected>
#include <optional>

namespace ipc {

// Where the running copy of one data folder listens: a socket named after
// the data folder (a hash of its canonical path, so every spelling of the
// folder meets the same copy), and the lock file beside it that only the
// serving copy holds.
//
// The folder is $XDG_RUNTIME_DIR when it is set and private to this user,
// else "/tmp/varnoth-<uid>", made 0700 when missing. A folder of ours is used
// only when it is a real folder (no symbolic link) of this user that nobody
// else may enter: another user's or an open folder would let its owner put
// a socket of their own in our copy's place.
class InstanceLocation
{
public:
    static std::expected<InstanceLocation, Error> forDataFolder(const QString& dataFolder);
    // The same under a given private folder (made 0700 when missing); the
    // fallback above is this with "/tmp/varnoth-<uid>".
    static std::expected<InstanceLocation, Error> inFolder(const QString& folder, const QString& dataFolder);

    // The SHA-256 of the data folder's canonical path, in lowercase hex: every
    // spelling of a folder (relative, through links, not made yet) gives the
    // same text. The socket and the library's bus name are named after it.
    static QString dataFolderHash(const QString& dataFolder);

    // Whether `folder` may hold our socket; the error says why not.
    static std::expected<void, Error> checkPrivateFolder(const QString& folder);

    // The socket of the copy that process `pid` runs: the one beside the lock
    // file that holds that number and that this very process has locked (so
    // a number written by a copy that has ended, and since given to another
    // process, names nothing). Looks in both folders a copy may use,
    // $XDG_RUNTIME_DIR and the fallback, making neither; nullopt when the
    // process serves no copy of ours.
    static std::optional<QString> socketServedByProcess(qint64 pid);
    // The same in the given folders; only private ones are looked in.
    static std::optional<QString> socketServedByProcess(qint64 pid, const QStringList& folders);

    const QString& folder() const { return m_folder; }
    const QString& socketPath() const { return m_socketPath; }
    const QString& lockPath() const { return m_lockPath; }
    // The Quick Input helper's link, beside the socket.
    const QString& quickInputSocketPath() const { return m_quickInputSocketPath; }

private:
    QString m_folder;
    QString m_socketPath;
    QString m_lockPath;
    QString m_quickInputSocketPath;
};

} // namespace ipc
