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
    return fromData(data, QString());
}

std::expected<std::unique_ptr<PDFDocument>, Error> PDFDocument::fromData(const QByteArray& data,
                                                                         const QString& password)
{
    routePopplerMessages();
    if (data.isEmpty())
        return std::unexpected(pdfError(NotAPDFError, QStringLiteral("The document is empty."),
                                        QStringLiteral("A PDF file needs at least a header and a page.")));
    std::unique_ptr<Poppler::Document> document;
    if (password.isEmpty()) {
        document = Poppler::Document::loadFromData(data);
    } else {
        // Older encryption takes Latin-1 passwords, AES-256 takes UTF-8; the
        // password may be the user or the owner password.
        for (const QByteArray& spelling : {password.toLatin1(), password.toUtf8()}) {
            document = Poppler::Document::loadFromData(data, spelling, spelling);
            if (document && !document->isLocked())
                break;
        }
        // A wrong owner password of a document that opens without a
        // password leaves it open, with its restrictions.
        if (document && document->isLocked()) {
            auto plain = Poppler::Document::loadFromData(data);
            if (plain && !plain->isLocked())
                document = std::move(plain);
        }
    }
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

bool PDFDocument::allowsCopying() const
{
    return !isLocked() && d->document->okToCopy();
}

bool PDFDocument::allowsPrinting() const
{
    return !isLocked() && d->document->okToPrint();
}

std::expected<PDFDocument::PageText, Error> PDFDocument::pageTextWithBoxes(int pageIndex) const
{
    auto page = pageAt(*d->document, pageIndex);
    if (!page)
        return std::unexpected(page.error());
    PageText result;
    if (!*page)
        return result;
    const auto words = (*page)->textList();
    const Poppler::TextBox* previous = nullptr;
    for (const auto& word : words) {
        const QRectF box = word->boundingBox();
        if (previous) {
            const QRectF last = previous->boundingBox();
            // A word starts a new line when it does not overlap the previous
            // word's line vertically, or runs back to the left.
            const bool sameLine = box.top() < last.bottom() - last.height() * 0.3
                                  && box.bottom() > last.top() + last.height() * 0.3 && box.left() >= last.left();
            if (!sameLine) {
                result.text.append(QLatin1Char('\n'));
                result.boxes.append(QRectF());
            } else if (previous->hasSpaceAfter()) {
                result.text.append(QLatin1Char(' '));
                result.boxes.append(QRectF(QPointF(last.right(), last.top()), QPointF(box.left(), last.bottom())));
            }
        }
        const QString text = word->text();
        for (int i = 0; i < text.size(); ++i) {
            result.text.append(text.at(i));
            const QRectF charBox = word->charBoundingBox(i);
            result.boxes.append(charBox.isValid() ? charBox : box);
        }
        previous = word.get();
    }
    return result;
}

std::expected<QList<QRectF>, Error> PDFDocument::search(int pageIndex, const QString& string,
                                                        bool caseInsensitive) const
{
    auto page = pageAt(*d->document, pageIndex);
    if (!page)
        return std::unexpected(page.error());
    if (!*page || string.isEmpty())
        return QList<QRectF>();
    Poppler::Page::SearchFlags flags;
    if (caseInsensitive)
        flags |= Poppler::Page::IgnoreCase;
    return (*page)->search(string, flags);
}

std::expected<QList<PDFDocument::Link>, Error> PDFDocument::links(int pageIndex) const
{
    auto page = pageAt(*d->document, pageIndex);
    if (!page)
        return std::unexpected(page.error());
    QList<Link> result;
    if (!*page)
        return result;
    const QSizeF size = (*page)->pageSizeF();
    for (const auto& link : (*page)->links()) {
        // The library gives areas as fractions of the page, sometimes with
        // top and bottom swapped.
        const QRectF area = link->linkArea().normalized();
        Link entry;
        entry.area = QRectF(area.left() * size.width(), area.top() * size.height(), area.width() * size.width(),
                            area.height() * size.height());
        if (link->linkType() == Poppler::Link::Goto) {
            const auto* jump = static_cast<const Poppler::LinkGoto*>(link.get());
            if (!jump->isExternal())
                entry.pageIndex = jump->destination().pageNumber() - 1;
        } else if (link->linkType() == Poppler::Link::Browse) {
            entry.uri = static_cast<const Poppler::LinkBrowse*>(link.get())->url();
        }
        if (entry.pageIndex >= 0 || !entry.uri.isEmpty())
            result.append(entry);
    }
    return result;
}

std::expected<QRectF, Error> PDFDocument::mediaBox(int pageIndex) const
{
    auto size = pageSize(pageIndex);
    if (!size)
        return std::unexpected(size.error());
    return QRectF(QPointF(0, 0), *size);
}

std::expected<QImage, Error> PDFDocument::renderPage(int pageIndex, double scale, const std::atomic<bool>* cancel) const
{
    auto page = pageAt(*d->document, pageIndex);
    if (!page)
        return std::unexpected(page.error());
    if (!*page || !std::isfinite(scale) || scale <= 0)
        return std::unexpected(
            pdfError(NotAPDFError, QStringLiteral("The page %1 could not be drawn.").arg(pageIndex + 1)));
    d->document->setRenderHint(Poppler::Document::Antialiasing, true);
    d->document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    d->document->setPaperColor(Qt::white);
    const double resolution = std::clamp(72.0 * scale, 1.0, 2400.0);
    QImage image;
    if (cancel) {
        const auto shouldAbort = [](const QVariant& closure) {
            return reinterpret_cast<const std::atomic<bool>*>(closure.value<quintptr>())->load();
        };
        image = (*page)->renderToImage(resolution, resolution, -1, -1, -1, -1, Poppler::Page::Rotate0, nullptr, nullptr,
                                       shouldAbort, QVariant::fromValue(reinterpret_cast<quintptr>(cancel)));
        if (cancel->load())
            return std::unexpected(pdfError(NotAPDFError, QStringLiteral("Drawing the page was cancelled.")));
    } else {
        image = (*page)->renderToImage(resolution, resolution);
    }
    if (image.isNull())
        return std::unexpected(
            pdfError(NotAPDFError, QStringLiteral("The page %1 could not be drawn.").arg(pageIndex + 1)));
    return image;
}

bool PDFDocument::drawPage(int pageIndex, QPainter* painter, double resolution) const
{
    auto page = pageAt(*d->document, pageIndex);
    if (!page || !*page || !painter)
        return false;
    d->document->setRenderBackend(Poppler::Document::QPainterBackend);
    d->document->setRenderHint(Poppler::Document::Antialiasing, true);
    d->document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    return (*page)->renderToPainter(painter, resolution, resolution);
}
