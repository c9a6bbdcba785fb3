// Takes a lock file and holds it until killed: the other process of the lock
// tests. With --churn it takes and releases the lock over and over until
// killed, so that a kill lands anywhere in taking or releasing it. Started
// with `serve` first, it forks a holder for each line on its standard input
// (support/ForkServer.h), so that a test can kill one after another without
// starting the program each time.
#include "../support/ForkServer.h"

#include "store/OGLockFile.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const auto arguments = forkserver::argumentsOfRun(application.arguments().mid(1));
    if (!arguments)
        return 0;
    if (arguments->isEmpty())
        return 2;
    OGLockFile lock(arguments->first());
    if (arguments->value(1) == QLatin1String("--churn")) {
        // Ready once the rounds run at their steady pace: the kill then lands
        // at any point of one, not in the first one's start-up.
        for (long round = 0;; ++round) {
            if (lock.tryLock())
                (void)lock.unlock();
            if (round == 10) {
                std::printf("churning %lld\n", qint64(::getpid()));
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
