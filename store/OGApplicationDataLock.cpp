/*
 * Keeps at most one lock on the data folder for the whole process, in a file-level pointer that
 * acquire() fills, release() empties and isHeld() reads, each under the same mutex. On a conflict
 * acquire() reports a file system failure, or asks the caller about a live holder and, if told to,
 * breaks the lock and tries once more. Two helpers turn those outcomes into errors.
 */
#include "store/OGApplicationDataLock.h"

#include "foundation/OGLog.h"
#include "store/OGLockFile.h"
#include "store/OGPersistentStoreManager.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex lockMutex;
// Null until acquire() succeeds: a lock that could not be taken stays in acquire()'s local pointer
// and goes with it.
std::unique_ptr<OGLockFile> heldLock;

Error refusal(const QVariantMap& holder, const QString& path)
{
    return Error(
        Error::CocoaDomain, OGApplicationDataLock::LockedErrorCode,
        {{OGApplicationDataLock::DissenterKey, holder},
         {Error::FilePathKey, path},
         {Error::LocalizedDescriptionKey, QStringLiteral("The library is in use by another copy of Varnoth on “%1”.")
                                              .arg(OGHostNameFromLockInfo(holder))}});
}

// What the lock file could not do, said as what it is.
Error lockFailure(const Error& posix, const QVariantMap& staleHolder, const QString& path)
{
    const QString folder = QFileInfo(path).path();
    const QString reason = posix.localizedDescription();
    // A holder beside a POSIX error means the lock file named a copy that is gone; without one the
    // folder itself refused.
    if (!staleHolder.isEmpty())
        return Error(OGErrorDomain, OGApplicationDataLock::StaleLockNotRemovableErrorCode,
                     {{Error::FilePathKey, path},
                      {OGApplicationDataLock::DissenterKey, staleHolder},
                      {Error::LocalizedDescriptionKey,
                       QStringLiteral("The lock “%1” left by a copy of Varnoth that is no longer running cannot "
                                      "be removed: %2.")
                           .arg(path, reason)},
                      {Error::LocalizedFailureReasonKey, reason},
                      {Error::UnderlyingErrorKey, QVariant::fromValue(posix)}});
    return Error(OGErrorDomain, OGApplicationDataLock::DataFolderNotWritableErrorCode,
                 {{Error::FilePathKey, path},
                  {Error::LocalizedDescriptionKey,
                   QStringLiteral("The library folder “%1” cannot be written: %2.").arg(folder, reason)},
                  {Error::LocalizedFailureReasonKey, reason},
                  {Error::UnderlyingErrorKey, QVariant::fromValue(posix)}});
}

} // namespace

std::expected<void, Error> OGApplicationDataLock::acquire(std::function<bool(const QVariantMap& holder)> shouldBreak)
{
    // The mutex stays locked while shouldBreak runs, so the callback must not call acquire(),
    // release() or isHeld(): this QMutex is not recursive and the call would deadlock.
    QMutexLocker locker(&lockMutex);
    if (heldLock && heldLock->locked())
        return {};
    const QString path = OGPersistentStoreManager::sharedManager().dataFolderLockFilePath();
    if (path.isEmpty())
        return std::unexpected(Error(
            Error::CocoaDomain, 4,
            {{Error::LocalizedDescriptionKey, QStringLiteral("The application data folder could not be created.")}}));
    auto lock = std::make_unique<OGLockFile>(path);
    QVariantMap holder;
    Error failure;
    if (!lock->tryLock(&holder, &failure)) {
        // A set failure comes from the file system, so it is returned before anyone is asked; only
        // a null one means a live holder.
        if (!failure.isNull())
            return std::unexpected(lockFailure(failure, holder, path));
        if (!shouldBreak || !shouldBreak(holder))
            return std::unexpected(refusal(holder, path));
        if (auto broken = lock->breakLock(); !broken)
            return std::unexpected(broken.error());
        // Another copy may take the lock between the break and this second try; the refusal then
        // describes that new holder.
        if (!lock->tryLock(&holder, &failure))
            return std::unexpected(failure.isNull() ? refusal(holder, path) : lockFailure(failure, {}, path));
    }
    heldLock = std::move(lock);
    return {};
}

std::expected<void, Error> OGApplicationDataLock::release()
{
    QMutexLocker locker(&lockMutex);
    if (!heldLock || !heldLock->locked())
        return {};
    auto result = heldLock->unlock();
    heldLock.reset();
    return result;
}

bool OGApplicationDataLock::isHeld()
{
    QMutexLocker locker(&lockMutex);
    return heldLock && heldLock->locked();
}
