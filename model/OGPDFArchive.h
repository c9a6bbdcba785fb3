#pragma once

#include "model/OGItem.h"

// The PDF archive item kind. Its content and editors come with their own layers;
// here it names its entity, kind, display name and types.
class OGPDFArchive : public OGItem
{
public:
    QString entityName() const override { return QStringLiteral("PDFArchive"); }
    QString kindString() const override;
    QString metadataStubType() const override { return QStringLiteral("com.orlenwick.varnoth4.pdfarchive"); }
    QString exportFileType() const override { return QStringLiteral("com.adobe.pdf"); }
};
