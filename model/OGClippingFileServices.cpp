/*
 * Keeps one process-wide set of clipping services behind a mutex; current() returns a copy, which
 * a later install() leaves unchanged.
 */
#include "model/OGClippingFileServices.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex servicesLock;
OGClippingFileServices installedServices;
} // namespace

OGClippingFileServices OGClippingFileServices::current()
{
    QMutexLocker locker(&servicesLock);
    return installedServices;
}

void OGClippingFileServices::install(OGClippingFileServices services)
{
    QMutexLocker locker(&servicesLock);
    installedServices = std::move(services);
}
