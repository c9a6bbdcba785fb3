// Runs the archive viewers' benchmark parts: all of them, or those named on
// the command line ("bench_archiveviewers pdf").
#include "bench/archiveviewers/ArchiveViewerBench.h"
#include "bench/support/BenchLibrary.h"
#include "platform/webresource/OGWebResourceURLProtocol.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    // The web archive views need their scheme and shared contexts before the application.
    OGWebResourceURLProtocol::registerWebResourceProtocol();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    const QStringList wanted = application.arguments().mid(1);
    QTemporaryDir home;
    ArchiveViewerBench::Context context{BenchLibrary::open(home), home.path()};
    for (const auto& [name, part] : ArchiveViewerBench::parts()) {
        if (!wanted.isEmpty() && !wanted.contains(name))
            continue;
        std::printf("# %s\n", qPrintable(name));
        std::fflush(stdout);
        part(context);
    }
    return 0;
}
