// Starts as the application does with its library: takes the data folder's
// lock, then opens the store. Prints "opened <library UUID>" and holds both
// until killed (or, with --quit, releases the lock and exits); prints
// "refused <host name>|<process id>" when another process holds the lock,
// and "failed <domain> <code> <description>" when the lock cannot be taken
// for another reason.
//
// Test switches, read here and not by the library:
// VARNOTH_TEST_DIE_IN_FIRST_START=1  a new library's start kills itself once
//   its store exists, where it would import the default items;
// VARNOTH_TEST_FILE_SIZE_LIMIT=<bytes>  no file may grow beyond this, as on
//   a full disk.
#include "store/OGApplicationDataLock.h"
#include "store/OGLockFile.h"
#include "store/OGPersistentStoreManager.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet("VARNOTH_TEST_FILE_SIZE_LIMIT")) {
        const rlim_t limit = qEnvironmentVariable("VARNOTH_TEST_FILE_SIZE_LIMIT").toULongLong();
        const rlimit size{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &size);
        // Writes beyond the limit fail with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
    }
    if (qEnvironmentVariableIntValue("VARNOTH_TEST_DIE_IN_FIRST_START") == 1) {
        OGPersistentStoreManager::setDefaultDataImporter([](const QString&) -> std::expected<void, Error> {
            std::puts("creating");
            std::fflush(stdout);
            std::raise(SIGKILL);
            return {};
        });
    }
    if (auto locked = OGApplicationDataLock::acquire(); !locked) {
        const Error& error = locked.error();
        if (error.code() != OGApplicationDataLock::LockedErrorCode) {
            std::printf("failed %s %lld %s\n", qPrintable(error.domain()), error.code(),
                        qPrintable(error.localizedDescription()));
            return 4;
        }
        const QVariantMap holder = error.userInfoValue(OGApplicationDataLock::DissenterKey).toMap();
        std::printf("refused %s|%lld\n", qPrintable(OGHostNameFromLockInfo(holder)),
                    holder.value(OGLockInfoProcessIdentifierKey).toLongLong());
        return 1;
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
