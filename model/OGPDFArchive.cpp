/*
 * Reaches a PDF item's content through its blob, for reading and for export. A reader gets a
 * document parsed anew from the blob's bytes, separate from the blob's own parse. Both exports
 * hand the item to shared helpers, and no parsed document takes part.
 */
#include "model/OGPDFArchive.h"

#include "model/ArchiveExport.h"
#include "model/OGPDFArchiveBlob.h"

#include <QCoreApplication>

QString OGPDFArchive::kindString() const
{
    return QCoreApplication::translate("OGItem", "PDF Archive");
}

std::shared_ptr<OGPDFArchiveBlob> OGPDFArchive::PDFBlob() const
{
    return std::dynamic_pointer_cast<OGPDFArchiveBlob>(blob());
}

std::expected<std::shared_ptr<const PDFDocument>, Error> OGPDFArchive::document() const
{
    const auto pdfBlob = PDFBlob();
    // Tested before parsing, so that a locked item gives 3072 and no parser error. A missing blob
    // passes this test and is parsed as empty bytes.
    if (pdfBlob && pdfBlob->isEncrypted() && !pdfBlob->isCachingCleartextData())
        return std::unexpected(Error(Error::CocoaDomain, 3072));
    // A fresh parse: the caller may keep the document while the blob's own
    // cached one goes with its next change.
    auto parsed = PDFDocument::fromData(pdfBlob ? pdfBlob->data() : QByteArray());
    if (!parsed)
        return std::unexpected(parsed.error());
    return std::shared_ptr<const PDFDocument>(std::move(*parsed));
}

std::expected<void, Error> OGPDFArchive::exportToFile(const QString& path)
{
    return exportBlobContentToFile(*this, path);
}

std::expected<std::optional<QByteArray>, Error> OGPDFArchive::exportFileData(const QString& path)
{
    auto data = blobExportFileData(*this, path);
    if (!data)
        return std::unexpected(data.error());
    return std::optional<QByteArray>(std::move(*data));
}
