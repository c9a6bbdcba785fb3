// The shared file importer and download manager as a fresh launch has them.
// Put back when the scope begins and when it ends. Declared after a
// LibraryServices, the scope ends first: the importer and the downloads go
// before the library they work on.
#pragma once

#include "TestServices.h"

#include "interchange/OGDownloadManager.h"
#include "interchange/OGFileImporter.h"

namespace testservices {
inline void restoreInterchange()
{
    OGFileImporter::resetSharedFileImporter();
    OGDownloadManager::resetSharedManager();
}
} // namespace testservices

// `relaunch()` drops the importer and the downloads in the middle of a test,
// as a new launch does: the next use makes them anew.
using InterchangeServices = StartsAfresh<&testservices::restoreInterchange>;
