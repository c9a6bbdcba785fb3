#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <expected>
#include <memory>
#include <optional>

// A parsed PDF document (what the item model, the importers and the PDF
// editor ask of a PDF file). The document keeps a copy of the bytes it was
// made from; nothing here ever changes them.
//
// Not thread-safe: one document is used on one thread at a time. Separate
// documents may be used on separate threads.
class PDFDocument
{
public:
    // Errors of this class.
    static inline const QString ErrorDomain = QStringLiteral("OGPDFDocumentErrorDomain");
    enum ErrorCode {
        NotAPDFError = 1,   // empty data, or bytes that do not parse as a PDF
        FileReadError = 2,  // the file could not be read
        PageRangeError = 3, // a page index outside the document
        LockedError = 4     // the operation needs the document unlocked
    };

    ~PDFDocument();
    PDFDocument(const PDFDocument&) = delete;
    PDFDocument& operator=(const PDFDocument&) = delete;

    // A document from the bytes of a PDF file. An encrypted document that needs
    // a password to open is returned locked (isLocked()); data that is not a
    // PDF gives NotAPDFError.
    static std::expected<std::unique_ptr<PDFDocument>, Error> fromData(const QByteArray& data);
    static std::expected<std::unique_ptr<PDFDocument>, Error> fromFile(const QString& path);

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
    struct Private;
    explicit PDFDocument(std::unique_ptr<Private> d, QByteArray data);
    std::unique_ptr<Private> d;
    QByteArray m_data;
};
