// Starts as the application does with its library: takes the data folder's
// lock, then opens the store. Prints "opened <library UUID>" and holds both
// until killed (or, with --quit, releases the lock and exits); prints
// "refused <host name>|<process id>" when another process holds the lock.
#include "store/OGApplicationDataLock.h"
#include "store/OGLockFile.h"
#include "store/OGPersistentStoreManager.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (auto locked = OGApplicationDataLock::acquire(); !locked) {
        const QVariantMap holder = locked.error().userInfoValue(OGApplicationDataLock::DissenterKey).toMap();
        std::printf("refused %s|%lld\n", qPrintable(OGHostNameFromLockInfo(holder)),
                    holder.value(OGLockInfoProcessIdentifierKey).toLongLong());
        return locked.error().code() == OGApplicationDataLock::LockedErrorCode ? 1 : 4;
    }
    auto& manager = OGPersistentStoreManager::sharedManager();
    if (!manager.persistentStoreCoordinator()) {
        std::puts("failed");
        return 3;
    }
    std::printf("opened %s\n", qPrintable(manager.primaryStoreMetadataAttributeForKey(OGDatabaseUUIDKey).toString()));
    std::fflush(stdout);
    if (argc > 1 && qstrcmp(argv[1], "--quit") == 0)
        return OGApplicationDataLock::release() ? 0 : 5;
    return application.exec();
}
