#include "store/OGApplicationDataLock.h"

#include "foundation/OGLog.h"
#include "store/OGLockFile.h"
#include "store/OGPersistentStoreManager.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex lockMutex;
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

} // namespace

std::expected<void, Error> OGApplicationDataLock::acquire(std::function<bool(const QVariantMap& holder)> shouldBreak)
{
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
    if (!lock->tryLock(&holder)) {
        if (!shouldBreak || !shouldBreak(holder))
            return std::unexpected(refusal(holder, path));
        if (auto broken = lock->breakLock(); !broken || !lock->tryLock(&holder))
            return std::unexpected(refusal(holder, path));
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
