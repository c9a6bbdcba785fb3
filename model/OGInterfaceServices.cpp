/*
 * Lets the model call up into the interface through three replaceable hooks guarded by one mutex.
 * Each call copies its hook under the lock and runs the copy after the lock is released, so a hook
 * may call back in here, or install another hook, without deadlock. A hook that has just been
 * replaced may therefore still be running on another thread.
 */
#include "model/OGInterfaceServices.h"

#include "foundation/OGLog.h"
#include "model/ModelLogging.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex servicesLock;
OGInterfaceServices::EditingQuery editingQuery;
OGInterfaceServices::EditingCommitter editingCommitter;
OGInterfaceServices::ErrorPresenter errorPresenter;

template <typename T> T current(const T& hook)
{
    // The returned copy is made before the locker is destroyed, so the lock covers it.
    QMutexLocker locker(&servicesLock);
    return hook;
}

} // namespace

bool OGInterfaceServices::isTokenFieldEditingValueInManagedObjectContext(
    const objectstore::ManagedObjectContext* context)
{
    const auto query = current(editingQuery);
    return query && query(context);
}

bool OGInterfaceServices::commitEditing(objectstore::ManagedObjectContext& context)
{
    const auto committer = current(editingCommitter);
    return !committer || committer(context);
}

void OGInterfaceServices::presentError(const Error& error)
{
    if (const auto presenter = current(errorPresenter))
        presenter(error);
    else
        OGLog(lcModel(), QStringLiteral("%1"), error.debugDescription());
}

void OGInterfaceServices::setTokenFieldEditingQuery(EditingQuery query)
{
    QMutexLocker locker(&servicesLock);
    editingQuery = std::move(query);
}

void OGInterfaceServices::setEditingCommitter(EditingCommitter committer)
{
    QMutexLocker locker(&servicesLock);
    editingCommitter = std::move(committer);
}

void OGInterfaceServices::setErrorPresenter(ErrorPresenter presenter)
{
    QMutexLocker locker(&servicesLock);
    errorPresenter = std::move(presenter);
}
