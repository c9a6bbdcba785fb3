// Starts as the application does with its library: takes the data folder's
// lock, then opens the store. Prints "opened" and holds both until killed, or
// "refused <host name>|<process id>" when another process holds the lock.
#include "store/OGLockFile.h"
#include "store/OGPersistentStoreManager.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    auto& manager = OGPersistentStoreManager::sharedManager();
    OGLockFile lock(manager.dataFolderLockFilePath());
    QVariantMap holder;
    if (!lock.tryLock(&holder)) {
        std::printf("refused %s|%lld\n", qPrintable(OGHostNameFromLockInfo(holder)),
                    holder.value(OGLockInfoProcessIdentifierKey).toLongLong());
        return 1;
    }
    if (!manager.persistentStoreCoordinator()) {
        std::puts("failed");
        return 3;
    }
    std::printf("opened %s\n", qPrintable(manager.primaryStoreMetadataAttributeForKey(OGDatabaseUUIDKey).toString()));
    std::fflush(stdout);
    if (argc > 1 && qstrcmp(argv[1], "--quit") == 0) {
        (void)lock.unlock();
        return 0;
    }
    return application.exec();
}
