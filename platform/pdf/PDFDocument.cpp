#include "platform/pdf/PDFDocument.h"

#include "platform/pdf/PDFLogging.h"

#include <poppler-qt6.h>

#include <QFile>
#include <QPainter>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Poppler reports every repaired cross-reference table and stray byte of a
// damaged file through qDebug; a library full of downloaded PDFs would fill
// the terminal. Its messages go to a category that is quiet unless asked for.
void routePopplerMessages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Poppler::setDebugErrorFunction([](const QString& message, const QVariant&) { qCDebug(lcPDF) << message; },
                                       QVariant());
    });
}

Error pdfError(PDFDocument::ErrorCode code, const QString& description, const QString& reason = {})
{
    return Error::withDescription(PDFDocument::ErrorDomain, code, description, reason);
}

Error pageRangeError(int pageIndex, int pageCount)
{
    return pdfError(PDFDocument::PageRangeError, QStringLiteral("The document has no page %1.").arg(pageIndex + 1),
                    QStringLiteral("The document has %1 pages.").arg(pageCount));
}

Error lockedError()
{
    return pdfError(PDFDocument::LockedError, QStringLiteral("The document is locked."),
                    QStringLiteral("It needs its password before its pages can be read."));
}

// The page at `pageIndex`, when the document is open and has it. A page that
// fails to parse is answered as no page, not as an error: the rest of the
// document stays usable.
std::expected<std::unique_ptr<Poppler::Page>, Error> pageAt(const Poppler::Document& document, int pageIndex)
{
    if (document.isLocked())
        return std::unexpected(lockedError());
    const int count = std::max(0, document.numPages());
    if (pageIndex < 0 || pageIndex >= count)
        return std::unexpected(pageRangeError(pageIndex, count));
    return document.page(pageIndex);
}

} // namespace

struct PDFDocument::Private
{
    std::unique_ptr<Poppler::Document> document;
    bool openedLocked = false;
};

PDFDocument::PDFDocument(std::unique_ptr<Private> d, QByteArray data) : d(std::move(d)), m_data(std::move(data)) {}

PDFDocument::~PDFDocument() = default;

std::expected<std::unique_ptr<PDFDocument>, Error> PDFDocument::fromData(const QByteArray& data)
{
    routePopplerMessages();
    if (data.isEmpty())
        return std::unexpected(pdfError(NotAPDFError, QStringLiteral("The document is empty."),
                                        QStringLiteral("A PDF file needs at least a header and a page.")));
    auto document = Poppler::Document::loadFromData(data);
    if (!document)
        return std::unexpected(pdfError(NotAPDFError, QStringLiteral("The data is not a PDF document."),
                                        QStringLiteral("It is damaged or of another kind.")));
    auto d = std::make_unique<Private>();
    d->document = std::move(document);
    d->openedLocked = d->document->isLocked();
    return std::unique_ptr<PDFDocument>(new PDFDocument(std::move(d), data));
}

std::expected<std::unique_ptr<PDFDocument>, Error> PDFDocument::fromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::unexpected(pdfError(FileReadError,
                                        QStringLiteral("The file \u201c%1\u201d could not be read.").arg(path),
                                        file.errorString())
                                   .withUserInfoValue(Error::FilePathKey, path));
    }
    auto document = fromData(file.readAll());
    if (!document)
        return std::unexpected(document.error().withUserInfoValue(Error::FilePathKey, path));
    return document;
}

bool PDFDocument::isEncrypted() const
{
    // The library answers false while the document is still locked.
    return d->openedLocked || d->document->isEncrypted();
}

bool PDFDocument::isLocked() const
{
    return d->document->isLocked();
}

bool PDFDocument::unlockWithPassword(const QString& password)
{
    if (!isLocked())
        return true;
    // Older encryption takes Latin-1 passwords, AES-256 (PDF 2.0) takes UTF-8;
    // try both spellings where they differ, as user and as owner password.
    QList<QByteArray> spellings{password.toUtf8()};
    const QByteArray latin1 = password.toLatin1();
    if (QString::fromLatin1(latin1) == password && latin1 != spellings.first())
        spellings.prepend(latin1);
    for (const QByteArray& spelling : spellings) {
        d->document->unlock(QByteArray(), spelling);
        if (!isLocked())
            return true;
        d->document->unlock(spelling, QByteArray());
        if (!isLocked())
            return true;
    }
    return false;
}

int PDFDocument::pageCount() const
{
    if (isLocked())
        return 0;
    return std::max(0, d->document->numPages());
}

std::expected<QString, Error> PDFDocument::pageText(int pageIndex) const
{
    auto page = pageAt(*d->document, pageIndex);
    if (!page)
        return std::unexpected(page.error());
    if (!*page)
        return QString();
    // A null rectangle should mean "the whole page", but the library measures
    // it before applying /Rotate and finds nothing on a turned page; a
    // rectangle far larger than any page takes everything in either case.
    return (*page)->text(QRectF(-1e7, -1e7, 2e7, 2e7));
}

std::optional<QString> PDFDocument::string() const
{
    if (isLocked())
        return std::nullopt;
    QStringList pages;
    const int count = pageCount();
    for (int i = 0; i < count; ++i)
        pages.append(pageText(i).value_or(QString()));
    return pages.join(QLatin1Char('\n'));
}

QString PDFDocument::title() const
{
    return isLocked() ? QString() : d->document->info(QStringLiteral("Title"));
}

QString PDFDocument::subject() const
{
    return isLocked() ? QString() : d->document->info(QStringLiteral("Subject"));
}

QString PDFDocument::author() const
{
    return isLocked() ? QString() : d->document->info(QStringLiteral("Author"));
}

QString PDFDocument::keywords() const
{
    return isLocked() ? QString() : d->document->info(QStringLiteral("Keywords"));
}

std::expected<QSizeF, Error> PDFDocument::pageSize(int pageIndex) const
{
    auto page = pageAt(*d->document, pageIndex);
    if (!page)
        return std::unexpected(page.error());
    if (!*page)
        return std::unexpected(pdfError(NotAPDFError, QStringLiteral("The page %1 is damaged.").arg(pageIndex + 1)));
    // pageSizeF already reports the size as displayed, with /Rotate applied.
    return (*page)->pageSizeF();
}

std::expected<QImage, Error> PDFDocument::imageOfPage(int pageIndex, const QSize& maxSize) const
{
    auto size = pageSize(pageIndex);
    if (!size)
        return std::unexpected(size.error());
    if (maxSize.width() <= 0 || maxSize.height() <= 0 || size->isEmpty())
        return QImage();
    const double scale = std::min(maxSize.width() / size->width(), maxSize.height() / size->height());
    // A thumbnail of a huge page must not ask the renderer for gigapixels.
    const double resolution = std::clamp(72.0 * scale, 1.0, 1200.0);

    const auto page = d->document->page(pageIndex);
    d->document->setRenderHint(Poppler::Document::Antialiasing, true);
    d->document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    QImage rendered = page->renderToImage(resolution, resolution);
    if (rendered.isNull())
        return std::unexpected(
            pdfError(NotAPDFError, QStringLiteral("The page %1 could not be drawn.").arg(pageIndex + 1)));

    // Pages without a background of their own are transparent; a thumbnail is
    // shown on paper.
    QImage onWhite(rendered.size(), QImage::Format_RGB32);
    onWhite.fill(Qt::white);
    QPainter painter(&onWhite);
    painter.drawImage(0, 0, rendered);
    painter.end();
    if (onWhite.width() > maxSize.width() || onWhite.height() > maxSize.height())
        onWhite = onWhite.scaled(maxSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return onWhite;
}
