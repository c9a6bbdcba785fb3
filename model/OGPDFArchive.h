#pragma once

#include "model/OGEncryptableItem.h"

#include "platform/pdf/PDFDocument.h"

#include <expected>
#include <memory>

class OGPDFArchiveBlob;

// The PDF archive item kind: a PDF file kept unchanged in its blob. The blob
// parses the document and gives its text to the content index; the item adds
// the kind's names and types, the document's facts and the export.
class OGPDFArchive : public OGEncryptableItem
{
public:
    QString entityName() const override { return QStringLiteral("PDFArchive"); }
    QString blobEntityName() const override { return QStringLiteral("PDFArchiveBlob"); }
    QString kindString() const override;
    QString metadataStubType() const override { return QStringLiteral("com.orlenwick.varnoth4.varnothpdfarchive"); }
    QString exportFileType() const override { return QStringLiteral("pdf"); }

    std::shared_ptr<OGPDFArchiveBlob> PDFBlob() const;

    // The document parsed from the content. Errors: the PDF document errors
    // (not a PDF, empty) and NSCocoaErrorDomain 3072 while an encrypted item
    // stays locked. A PDF that needs its own password comes back locked
    // (PDFDocument::isLocked()), not as an error. The bytes are never changed.
    std::expected<std::shared_ptr<const PDFDocument>, Error> document() const;

    // Writes the PDF file's bytes atomically; no content is NSCocoaErrorDomain 512.
    std::expected<void, Error> exportToFile(const QString& path) override;
    std::expected<std::optional<QByteArray>, Error> exportFileData(const QString& path) override;
};
