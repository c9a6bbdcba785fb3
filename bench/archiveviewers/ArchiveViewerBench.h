#pragma once

// The parts of the archive viewers' benchmark. A part registers itself from
// its own source file with a static ArchiveViewerBench::Registration and is
// run by name ("pdf", "webarchive", "image") or, without names, with all the
// others. Every part gets the same library file, made once.

#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QString>
#include <functional>
#include <memory>

namespace ArchiveViewerBench {

struct Context
{
    std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator;
    QString scratchFolder;
};

using Part = std::function<void(Context& context)>;

struct Registration
{
    Registration(const char* name, Part part);
};

// The parts in the order they registered.
QList<QPair<QString, Part>> parts();

} // namespace ArchiveViewerBench
