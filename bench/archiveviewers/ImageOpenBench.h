#pragma once

#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <memory>

// image.open: a 6000 × 4000 JPEG image archive, from setting it as the
// embedded image editor's content until the image view's first paint with
// the image fitted; the baseline is QImageReader decoding the same bytes.
void benchImageOpen(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator);
