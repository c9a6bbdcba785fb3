#pragma once

#include "model/OGBlob.h"

#include "platform/pdf/PDFDocument.h"

#include <memory>

// The blob of a PDF archive: the PDF file's bytes, unchanged. Its text
// record holds the document's text.
class OGPDFArchiveBlob : public OGBlob
{
public:
    QString entityName() const override { return QStringLiteral("PDFArchiveBlob"); }

    // The parsed document (the "PDFDocument" transient), made on first use and kept while the content
    // stays the same; null without content, while locked, or for bytes that
    // are no PDF.
    const ::PDFDocument* pdfDocument() const;
    // The document's text; null for no document or one that needs a password.
    QString stringRepresentation() const override;
    void discardCleartextDataCache() override;

protected:
    void willTurnIntoFault() override;

private:
    struct Parsed
    {
        std::shared_ptr<::PDFDocument> document;
        QByteArray from;
    };
    mutable std::optional<Parsed> m_parsed;
};
