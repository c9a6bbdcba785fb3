#pragma once

#include <memory>

namespace objectstore {
class PersistentStoreCoordinator;
}

// webarchive.open: an archive of a 5 MB page with 300 images and a style
// sheet, from setting the item to the editor until its page has loaded and
// painted, against QtWebEngine loading the same files unpacked into a
// folder by file URL. The web resource scheme must have been registered
// before the application object was made.
void runWebArchiveOpenBenchmark(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator);
