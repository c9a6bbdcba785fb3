// What the tests of the running application end between two launches in one
// process, so that each launch finds the library as a new start would.
#pragma once

#include "mainwindow/OGMainWindowController.h"
#include "platform/core/NotificationCenter.h"
#include "store/OGApplicationDataLock.h"
#include "store/search/OGManagedSearchIndex.h"
#include "support/InterchangeServices.h"
#include "support/LibraryServices.h"

#include <optional>

class ApplicationRelaunch
{
public:
    // Delivers what is pending, closes the library window and lets go of the
    // content index; then the library and what works on it start afresh, as
    // the next launch finds them, and the library's lock is released.
    void relaunch()
    {
        NotificationQueue::defaultQueue().flush();
        OGMainWindowController::destroySharedMainWindowController();
        OGManagedSearchIndex::setSearchIndex(nullptr, OGBlobStringRepSearchIndexIdentifier);
        m_interchange.emplace();
        m_library.emplace(LibraryServices::KeepCore);
        (void)OGApplicationDataLock::release();
    }

private:
    std::optional<LibraryServices> m_library;
    std::optional<InterchangeServices> m_interchange;
};
