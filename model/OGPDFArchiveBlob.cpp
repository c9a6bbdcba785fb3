/*
 * Keeps one parsed PDF beside the bytes it came from and draws the blob's text from it. A read
 * reuses the parse while those bytes are still the current content; locking an encrypted blob or
 * turning into a fault drops it. Callers get a bare pointer into this cache, so they must not hold
 * it across such a change.
 */
#include "model/OGPDFArchiveBlob.h"

#include "foundation/OGLog.h"
#include "model/ModelLogging.h"

const PDFDocument* OGPDFArchiveBlob::pdfDocument() const
{
    // A remembered failure returns here too, as null.
    if (m_parsed && isCurrentContent(m_parsed->from))
        return m_parsed->document.get();
    m_parsed.reset();
    // Empty content is not remembered, so the next read asks data() again.
    const QByteArray content = data();
    if (content.isEmpty())
        return nullptr;
    auto document = ::PDFDocument::fromData(content);
    if (!document) {
        OGLog(lcModel(), QStringLiteral("Could not read the PDF document of blob %1: %2")
                             .arg(uuid(), document.error().debugDescription()));
        // Remembered, so that broken bytes are not parsed again on every read.
        m_parsed = Parsed{nullptr, content};
        return nullptr;
    }
    m_parsed = Parsed{std::shared_ptr<::PDFDocument>(std::move(*document)), content};
    return m_parsed->document.get();
}

QString OGPDFArchiveBlob::stringRepresentation() const
{
    const ::PDFDocument* document = pdfDocument();
    if (!document || document->isLocked())
        return {};
    return document->string().value_or(QString());
}

void OGPDFArchiveBlob::discardCleartextDataCache()
{
    if (m_parsed && isEncrypted())
        discardDecodedValue(QStringLiteral("PDFDocument"), [this] { m_parsed.reset(); });
    OGBlob::discardCleartextDataCache();
}

void OGPDFArchiveBlob::willTurnIntoFault()
{
    m_parsed.reset();
    OGBlob::willTurnIntoFault();
}
