/*
 * Each function builds on the one before it: read the blob's bytes, turn a null result into an
 * error, write the rest to disk. Errors from a lower step pass up unchanged, so nothing is written
 * after a failed read.
 */
#include "model/ArchiveExport.h"

#include "model/LabelledTextExport.h"
#include "model/OGBlob.h"
#include "model/OGEncryptableItem.h"

#include <QCoreApplication>

std::expected<QByteArray, Error> blobContentForExport(OGBlobBasedItem& item)
{
    const auto blob = item.blob();
    if (!blob)
        return QByteArray();
    // An item without a blob has already returned, so it never gets as far as a key request.
    if (auto opened = OGEncryptableItem::decryptItemForExporting(item); !opened)
        return std::unexpected(opened.error());
    return blob->data();
}

std::expected<QByteArray, Error> blobExportFileData(OGBlobBasedItem& item, const QString& path)
{
    auto content = blobContentForExport(item);
    if (!content)
        return std::unexpected(content.error());
    // Tests for null, not empty: zero-length data that isn't null still counts as content.
    if (!content->isNull())
        return *content;

    QVariantMap info;
    info.insert(Error::LocalizedDescriptionKey,
                QCoreApplication::translate("OGItem", "The item has no content to write to \"%1\".").arg(path));
    info.insert(Error::FilePathKey, path);
    return std::unexpected(Error(Error::CocoaDomain, 512, info));
}

std::expected<void, Error> exportBlobContentToFile(OGBlobBasedItem& item, const QString& path)
{
    auto content = blobExportFileData(item, path);
    if (!content)
        return std::unexpected(content.error());
    return writeDataAtomically(path, *content);
}
