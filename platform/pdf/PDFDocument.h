#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <atomic>
#include <expected>
#include <memory>
#include <optional>

// A parsed PDF document (what the item model, the importers and the PDF
// editor ask of a PDF file). The document keeps a copy of the bytes it was
// made from; nothing here ever changes them.
//
// Not thread-safe: one document is used on one thread at a time. Separate
// documents may be used on separate threads.
class QPainter;
class PDFEngine;

class PDFDocument
{
public:
    // Errors of this class.
    static inline const QString ErrorDomain = QStringLiteral("OGPDFDocumentErrorDomain");
    enum ErrorCode {
        NotAPDFError = 1,          // empty data, or bytes that do not parse as a PDF
        FileReadError = 2,         // the file could not be read
        PageRangeError = 3,        // a page index outside the document
        LockedError = 4,           // the operation needs the document unlocked
        EngineUnavailableError = 5 // the part of the program that reads PDFs could not be loaded
    };

    ~PDFDocument();
    PDFDocument(const PDFDocument&) = delete;
    PDFDocument& operator=(const PDFDocument&) = delete;

    // A document from the bytes of a PDF file. An encrypted document that needs
    // a password to open is returned locked (isLocked()); data that is not a
    // PDF gives NotAPDFError, and a program that cannot load its PDF support
    // (see PDFEngine.h) EngineUnavailableError.
    static std::expected<std::unique_ptr<PDFDocument>, Error> fromData(const QByteArray& data);
    static std::expected<std::unique_ptr<PDFDocument>, Error> fromFile(const QString& path);
    // The same, opened with `password` given as owner and as user password.
    // Only a document opened with its owner password is free of its
    // restrictions: unlocking an open document does not lift them.
    static std::expected<std::unique_ptr<PDFDocument>, Error> fromData(const QByteArray& data, const QString& password);

    // The bytes the document was made from, unchanged.
    const QByteArray& data() const { return m_data; }

    // Whether the file is encrypted at all (also when it opens without a
    // password, for instance with only permissions restricted).
    bool isEncrypted() const;
    // Whether the document still needs its password before its pages can be read.
    bool isLocked() const;
    // Tries the password as the user ("open") and as the owner password.
    // True when the document is unlocked afterwards; a wrong password leaves
    // it locked and changes nothing.
    bool unlockWithPassword(const QString& password);

    // 0 while locked.
    int pageCount() const;

    // What the document's permissions allow; always true when it is not
    // encrypted or was opened with its owner password.
    bool allowsCopying() const;
    bool allowsPrinting() const;

    // The text of a page as the selection sees it: words in reading order,
    // a space between words that have one, a line break between lines, and
    // for every character of `text` its box in points from the page's top
    // left (the separators get the gap they stand for, or an empty box).
    struct PageText
    {
        QString text;
        QList<QRectF> boxes;
    };
    std::expected<PageText, Error> pageTextWithBoxes(int pageIndex) const;

    // Where `string` occurs on the page, one rectangle per occurrence, in
    // points from the page's top left.
    std::expected<QList<QRectF>, Error> search(int pageIndex, const QString& string, bool caseInsensitive) const;

    // The link areas of a page, in points from the page's top left: an
    // internal link names its target page (0-based), an external one its URI.
    struct Link
    {
        QRectF area;
        int pageIndex = -1;
        QString uri;
    };
    std::expected<QList<Link>, Error> links(int pageIndex) const;

    // The page's box in points, with its origin at the top left and the
    // page's rotation applied.
    std::expected<QRectF, Error> mediaBox(int pageIndex) const;

    // The page drawn at `scale` device pixels per point on white. Setting
    // `cancel` (from another thread) stops the drawing early; the result is
    // then an error.
    std::expected<QImage, Error> renderPage(int pageIndex, double scale,
                                            const std::atomic<bool>* cancel = nullptr) const;
    // The page drawn as vectors onto `painter` at its origin, at `resolution`
    // dots per inch (a printer's). Switches this document to the painter
    // back-end, so use a document of its own for printing.
    bool drawPage(int pageIndex, QPainter* painter, double resolution) const;

    // The text of the whole document for the content index: the pages' text,
    // separated by a line break. No value while the document is locked.
    std::optional<QString> string() const;
    std::expected<QString, Error> pageText(int pageIndex) const;

    // Document information; empty when missing or while locked.
    QString title() const;
    QString subject() const;
    QString author() const;
    QString keywords() const;

    // The page's size in points (1/72 inch), as displayed (rotation applied).
    std::expected<QSizeF, Error> pageSize(int pageIndex) const;
    // The page rendered with its aspect ratio kept so that it fits within
    // maxSize (a thumbnail), on a white background.
    std::expected<QImage, Error> imageOfPage(int pageIndex, const QSize& maxSize) const;

private:
    explicit PDFDocument(std::unique_ptr<PDFEngine> engine, QByteArray data);
    std::unique_ptr<PDFEngine> d;
    QByteArray m_data;
};
