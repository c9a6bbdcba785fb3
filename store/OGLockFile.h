#pragma once

#include "platform/core/Error.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <expected>
#include <memory>

// Keys of a lock's description (an XML property list on disk).
inline const QString OGLockInfoVersionKey = QStringLiteral("Version");
inline const QString OGLockInfoLockIDKey = QStringLiteral("LockID");
inline const QString OGLockInfoHostIdentifierKey = QStringLiteral("HostIdentifier");
inline const QString OGLockInfoHostNameKey = QStringLiteral("HostName");
inline const QString OGLockInfoProcessIdentifierKey = QStringLiteral("ProcessIdentifier");
inline const QString OGLockInfoBundleIdentifierKey = QStringLiteral("BundleIdentifier");
inline const QString OGLockInfoUserNameKey = QStringLiteral("UserName");
inline const QString OGLockInfoLockDateKey = QStringLiteral("LockDate");
inline const QString OGLockInfoNetworkVolumeKey = QStringLiteral("NetworkVolume");
inline const QString OGLockInfoVolumeIdentifierKey = QStringLiteral("VolumeIdentifier");
inline const QString OGLockInfoBuildVersionKey = QStringLiteral("BuildNumber");
inline const QString OGLockInfoMarketingVersionKey = QStringLiteral("MarketingVersion");
// Added to the description handed to a refused caller, never written.
inline const QString OGLockInfoLockFileOnDropboxKey = QStringLiteral("LockFileOnDropbox");

// A host name for messages: "HostName", else "<host:ID>", else "<unknown>".
QString OGHostNameFromLockInfo(const QVariantMap& lockInfo);

// Keeps two processes, or two machines sharing a folder, from using the same
// data at once. The lock is a small property list created exclusively (mode
// 0600) that describes its holder; a lock whose process is gone, whose
// process number now runs another program, or that was written on another
// local volume is stale and broken. Anything that cannot be found out keeps
// the lock: a refused start can be resolved by the user, two writers cannot.
//
// The file is written under a temporary name and linked to the lock's name,
// so that a process killed while taking the lock leaves no empty lock behind
// (an empty one would keep every later start out). An empty lock that an
// earlier version left this way is broken once it is a minute old.
//
// The "BundleIdentifier" of a lock is the path of the holder's program.
// What the Mac needed around the file has no counterpart here and is left
// out: security-scoped access to its URL, its exclusion from Time Machine,
// and clearing its access control list when it cannot be removed (on Linux
// removal depends on the folder, not on the file).
class OGLockFile
{
public:
    static constexpr quint64 CurrentVersion = 3;

    // `path` with ".lock" appended, standardised.
    static QString lockFilePathForPath(const QString& path);
    static std::unique_ptr<OGLockFile> lockFileWithPath(const QString& lockFilePath);

    explicit OGLockFile(const QString& lockFilePath);
    // Leaves the file where it is: only unlock() removes it.
    ~OGLockFile() = default;
    OGLockFile(const OGLockFile&) = delete;
    OGLockFile& operator=(const OGLockFile&) = delete;

    // True when the lock is held now; else false, with the holder's
    // description (possibly empty when it cannot be read) in `holderInfo`.
    // When no holder is the cause (the folder cannot be written, a stale lock
    // cannot be removed) `failure` receives the POSIX error and `holderInfo`
    // the stale lock's description, if any.
    bool tryLock(QVariantMap* holderInfo = nullptr, Error* failure = nullptr);
    // Removes the lock this object holds. Raises NSGenericException only when
    // the object holds no lock (a programming error). A lock file that cannot
    // be read, was replaced by someone else or cannot be removed is logged and
    // reported: this runs at quit, where nothing may raise.
    std::expected<void, Error> unlock();
    // Removes someone else's lock. Raises when this object holds the lock.
    std::expected<void, Error> breakLock();

    // Whether a lock with this description may be broken, for a lock file at
    // `lockFilePath` (the rules, on the facts of OGLockFileFacts::current()).
    static bool isStaleLockInfo(const QVariantMap& lockInfo, const QString& lockFilePath);

    const QString& lockFilePath() const { return m_lockFilePath; }
    const QString& lockID() const { return m_lockID; }
    void setLockID(const QString& lockID) { m_lockID = lockID; }
    const QDateTime& lockDate() const { return m_lockDate; }
    void setLockDate(const QDateTime& lockDate) { m_lockDate = lockDate; }
    bool locked() const { return m_locked; }
    void setLocked(bool locked) { m_locked = locked; }
    // Whether the last tryLock() found a lock left by a holder that is gone
    // and broke it: whatever that holder guarded may be half-written.
    bool brokeStaleLock() const { return m_brokeStaleLock; }

    // The description this process writes when it takes a lock at the path.
    QVariantMap currentLockInfo() const;

    // Writes, under a temporary name, the description this process's next
    // tryLock() at `lockFilePath` links to the lock's name (on any thread; a
    // tryLock() that comes while it writes waits for it). It is written in
    // full before anyone can link it, and flushed by flushPreparedAhead(),
    // which the taker does not wait for: a lock is linked whole, and on disk
    // it is whole or absent once the flush returns (in the moment between,
    // a power cut may leave it empty, which is broken once a minute old).
    // Nothing is made where the folder is missing. Every description written
    // ahead is flushed once, which also closes its file.
    static void prepareAhead(const QString& lockFilePath);
    // Flushes the descriptions written ahead so far, taken or not.
    static void flushPreparedAhead();
    // Removes the descriptions written ahead that no tryLock() took.
    static void discardPreparedAhead();

private:
    struct WrittenDescription
    {
        QByteArray temporary;
        int fd = -1;
    };
    // The description, written in full under a temporary name; its file is
    // still open and not yet flushed.
    std::expected<WrittenDescription, Error> writeDescriptionUnflushed(const QVariantMap& info) const;
    // The description, written in full under a temporary name and flushed.
    std::expected<QByteArray, Error> writeDescription(const QVariantMap& info) const;
    // Gives the temporary file the lock's name, and removes the temporary name.
    std::expected<void, Error> linkDescription(const QByteArray& temporary, const QVariantMap& info);
    std::expected<void, Error> breakStaleLock(const QVariantMap& staleInfo);
    // Puts the description at the lock's name: written in full under a
    // temporary name first, then linked, so that the lock never exists empty.
    // Answers EEXIST when someone else holds it.
    std::expected<void, Error> createLockFile(const QVariantMap& info);
    std::expected<void, Error> createLockFileInPlace(const QByteArray& data);
    void removeLeftovers() const;

    QString m_lockFilePath;
    QString m_lockID;
    QDateTime m_lockDate;
    bool m_locked = false;
    bool m_brokeStaleLock = false;
};
