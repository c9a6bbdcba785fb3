#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <expected>
#include <memory>

class OGBlobBasedItem;

// The content of an archive item's blob for export: opened first when the
// item is encrypted (the key is asked for with the export reason). An item
// that stays locked gives the Cocoa user-cancelled error 3072; no blob or no
// content gives nothing (a null QByteArray).
std::expected<QByteArray, Error> blobContentForExport(OGBlobBasedItem& item);

// The bytes exportBlobContentToFile() writes; no content is NSCocoaErrorDomain 512.
std::expected<QByteArray, Error> blobExportFileData(OGBlobBasedItem& item, const QString& path);

// Writes the blob's content to `path` atomically (the file's bytes
// unchanged); no content is NSCocoaErrorDomain 512.
std::expected<void, Error> exportBlobContentToFile(OGBlobBasedItem& item, const QString& path);
