/*
 * Keeps the benchmark parts in a function's static list, which therefore exists before the first
 * static Registration, in whatever source file, appends to it.
 */
#include "bench/archiveviewers/ArchiveViewerBench.h"

namespace ArchiveViewerBench {

namespace {

QList<QPair<QString, Part>>& registry()
{
    static QList<QPair<QString, Part>> list;
    return list;
}

} // namespace

Registration::Registration(const char* name, Part part)
{
    registry().append({QString::fromLatin1(name), std::move(part)});
}

QList<QPair<QString, Part>> parts()
{
    return registry();
}

} // namespace ArchiveViewerBench
