// Takes a lock file and holds it until killed: the other process of the lock
// tests. With --churn it takes and releases the lock over and over until
// killed, so that a kill lands anywhere in taking or releasing it.
#include "store/OGLockFile.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    OGLockFile lock(QString::fromLocal8Bit(argv[1]));
    if (argc > 2 && qstrcmp(argv[2], "--churn") == 0) {
        // Ready once the rounds run at their steady pace: the kill then lands
        // at any point of one, not in the first one's start-up.
        for (long round = 0;; ++round) {
            if (lock.tryLock())
                (void)lock.unlock();
            if (round == 10) {
                std::puts("churning");
                std::fflush(stdout);
            }
        }
    }
    if (!lock.tryLock()) {
        std::puts("refused");
        return 1;
    }
    std::puts("locked");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
