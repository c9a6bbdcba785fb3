#pragma once

#include "platform/core/Error.h"
#include "platform/desktop/DesktopApplications.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <expected>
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

// A new, empty folder for the files of one export to a viewer. The files
// are the user's cleartext (an encrypted note is decrypted for the viewer),
// so they never go to the shared /tmp: they lie in a folder of this process
// that only the user may enter, under $XDG_RUNTIME_DIR (else under the
// user's cache folder), one subfolder per export. The viewer may read them
// long after the command, so they stay until the application quits, when
// the whole folder is removed.
std::expected<QString, Error> OGMakeExternalViewerExportFolder();
// The private folder holding every export of this process ("" before the first).
QString OGExternalViewerExportsFolder();
// Removes that folder and everything in it; done when the application is
// about to quit, and harmless when there is none.
void OGRemoveExternalViewerExports();
