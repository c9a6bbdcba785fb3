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

// webarchive.resources10.open and webarchive.resources50000.open: the same
// page of 300 image requests (9 of them in the archive) opening in an
// archive view from an archive of 10 resources and from one of 50,000.
void runManyResourcesBenchmark();
