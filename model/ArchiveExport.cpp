#include "model/ArchiveExport.h"

#include "model/LabelledTextExport.h"
#include "model/OGBlob.h"

#include <QCoreApplication>

std::expected<QByteArray, Error> blobContentForExport(const std::shared_ptr<OGBlob>& blob)
{
    if (!blob)
        return QByteArray();
    if (blob->isEncrypted() && !blob->cacheCleartextDataWithReason(OGBlob::ExportingReason, true))
        return std::unexpected(Error(Error::CocoaDomain, 3072));
    return blob->data();
}

std::expected<void, Error> exportBlobContentToFile(const std::shared_ptr<OGBlob>& blob, const QString& path)
{
    auto content = blobContentForExport(blob);
    if (!content)
        return std::unexpected(content.error());
    if (!content->isNull())
        return writeDataAtomically(path, *content);

    QVariantMap info;
    info.insert(Error::LocalizedDescriptionKey,
                QCoreApplication::translate("OGItem", "The item has no content to write to \"%1\".").arg(path));
    info.insert(Error::FilePathKey, path);
    return std::unexpected(Error(Error::CocoaDomain, 512, info));
}
