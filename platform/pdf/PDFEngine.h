#pragma once

#include "platform/pdf/PDFDocument.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <atomic>
#include <expected>
#include <memory>

class QPainter;

// What reads a PDF file for PDFDocument. The library that parses and draws
// PDFs is large and only some windows need it, so it lives behind this face:
// in the program it is the "pdf" plug-in, loaded the first time a document is
// made; programs that link it directly register it as they start.
//
// PDFDocument checks what is common to every engine before asking: the page
// calls get an index within the document, and only while it is unlocked.
class PDFEngine
{
public:
    virtual ~PDFEngine() = default;

    // Whether the file is encrypted at all, also once unlocked.
    virtual bool isEncrypted() const = 0;
    virtual bool isLocked() const = 0;
    // Tries the password as user and as owner password; true when unlocked.
    virtual bool unlock(const QString& password) = 0;
    virtual int pageCount() const = 0;
    virtual bool allowsCopying() const = 0;
    virtual bool allowsPrinting() const = 0;
    // An entry of the document information ("Title", "Author"…).
    virtual QString info(const QString& key) const = 0;

    // A page that fails to parse has no text, no words and no links, and
    // gives an error where a size or a drawing is asked for.
    virtual QString pageText(int pageIndex) const = 0;
    virtual PDFDocument::PageText pageTextWithBoxes(int pageIndex) const = 0;
    virtual QList<QRectF> search(int pageIndex, const QString& string, bool caseInsensitive) const = 0;
    virtual QList<PDFDocument::Link> links(int pageIndex) const = 0;
    virtual std::expected<QSizeF, Error> pageSize(int pageIndex) const = 0;
    // The page at `resolution` dots per inch on white; stops early, with an
    // error, once `cancel` is set.
    virtual std::expected<QImage, Error> renderPage(int pageIndex, double resolution,
                                                    const std::atomic<bool>* cancel) const = 0;
    // The page at `resolution` dots per inch as the page draws itself
    // (transparent where it has no background); a null image when it fails.
    virtual QImage thumbnail(int pageIndex, double resolution) const = 0;
    virtual bool drawPage(int pageIndex, QPainter* painter, double resolution) const = 0;

protected:
    static Error error(PDFDocument::ErrorCode code, const QString& description, const QString& reason = {})
    {
        return Error::withDescription(PDFDocument::ErrorDomain, code, description, reason);
    }
};

namespace PDFEngines {

// Makes an engine for the bytes of a PDF file, opened with `password` (none
// when empty) as owner and as user password; null when the bytes are not a
// PDF. A document that needs a password to open comes back locked.
using Factory = std::unique_ptr<PDFEngine> (*)(const QByteArray& data, const QString& password);

// The engine every document is made with from now on. Safe from any thread;
// registering the same factory again changes nothing.
void setFactory(Factory factory);
// The registered factory, or null while there is none.
Factory factory();

} // namespace PDFEngines
