// The archive viewers' benchmark program; each viewer's figures come from a
// source file of their own.
#include "bench/archiveviewers/ImageOpenBench.h"
#include "bench/support/BenchLibrary.h"

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QTemporaryDir home;
    const auto coordinator = BenchLibrary::open(home);
    benchImageOpen(coordinator);
    return 0;
}
