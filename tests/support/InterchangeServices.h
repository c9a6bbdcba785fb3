// The shared file importer and download manager as a fresh launch has them.
// Put back when the scope begins and when it ends. Declared after a
// LibraryServices, the scope ends first: the importer and the downloads go
// before the library they work on.
#pragma once

#include "interchange/OGDownloadManager.h"
#include "interchange/OGFileImporter.h"

namespace testservices {
inline void restoreInterchange()
{
    OGFileImporter::resetSharedFileImporter();
    OGDownloadManager::resetSharedManager();
}
} // namespace testservices

class InterchangeServices
{
public:
    InterchangeServices() { testservices::restoreInterchange(); }
    ~InterchangeServices() { testservices::restoreInterchange(); }
    InterchangeServices(const InterchangeServices&) = delete;
    InterchangeServices& operator=(const InterchangeServices&) = delete;

    // Drops the importer and the downloads in the middle of a test, as a new
    // launch does: the next use makes them anew.
    void relaunch() { testservices::restoreInterchange(); }
};
