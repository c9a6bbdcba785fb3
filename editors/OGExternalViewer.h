#pragma once

#include "platform/desktop/DesktopApplications.h"

#include <QList>
#include <QUrl>

#include <memory>
#include <optional>

class OGItem;

// The program that shows an item outside the library: the desktop's default
// application for the type of the item's exported file. Kinds that have no
// viewer, and files whose type no application opens, have none.
std::optional<desktop::DesktopApplication> OGExternalViewerForItem(const OGItem& item);

// Opens each item's exported file (same order as the items) with that item's
// viewer, the files of one viewer in one start of it. False when any item has
// no viewer or any viewer failed to start; the others are opened all the same.
bool OGOpenFilesWithExternalViewers(const QList<std::shared_ptr<OGItem>>& items, const QList<QUrl>& files);
