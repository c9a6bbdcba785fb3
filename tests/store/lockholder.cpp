// Takes a lock file and holds it until killed: the other process of the lock tests.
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
    if (!lock.tryLock()) {
        std::puts("refused");
        return 1;
    }
    std::puts("locked");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
