/*
 * Offers PDF reading on top of an engine that a plug-in registers as a factory function. Opening a
 * document fetches that factory, loading the plug-in if none is registered yet, and hands it the
 * data and the password; the engine it returns then answers all questions about the document. Page
 * calls first pass checkPage(), so the engine is asked only about pages of an unlocked document.
 * While the document is locked, the plain getters return empty, zero or false, and the page calls
 * return an error or false.
 */
#include "platform/pdf/PDFDocument.h"

#include "platform/core/PlugIns.h"
#include "platform/pdf/PDFEngine.h"

#include <QFile>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Constant-initialised: an engine registering from a static initializer may
// run before any other of this library's.
constinit std::atomic<PDFEngines::Factory> s_engineFactory{nullptr};

Error pdfError(PDFDocument::ErrorCode code, const QString& description, const QString& reason = {})
{
    return Error::withDescription(PDFDocument::ErrorDomain, code, description, reason);
}

// Callers count pages from 0 and the message counts from 1, so index 4 in a document of 3 pages
// reads "no page 5".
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

// Whether the engine may be asked about page `pageIndex`: the document is
// open and has it.
std::expected<void, Error> checkPage(const PDFEngine& engine, int pageIndex)
{
    // The lock is tested before the range, so a locked document reports that it needs a password
    // and not that the page is missing.
    if (engine.isLocked())
        return std::unexpected(lockedError());
    // A negative count from the engine is treated as no pages, which makes every index out of
    // range.
    const int count = std::max(0, engine.pageCount());
    if (pageIndex < 0 || pageIndex >= count)
        return std::unexpected(pageRangeError(pageIndex, count));
    return {};
}

// The registered engine, loading the plug-in that brings it the first time.
std::expected<PDFEngines::Factory, Error> engineFactory()
{
    // A factory that is already registered is used as it is, and no plug-in is loaded.
    if (const auto factory = PDFEngines::factory())
        return factory;
    auto loaded = PlugIns::load(QStringLiteral("pdf"));
    // The factory is read again because loading works by side effect: the plug-in calls
    // setFactory(), and load() itself reports just whether it succeeded.
    const auto factory = PDFEngines::factory();
    if (loaded && factory)
        return factory;
    // There are two ways to get here: the plug-in did not load, or it loaded without registering
    // an engine. Only the first has an underlying error to attach.
    const QString reason =
        loaded ? QStringLiteral("The plug-in registered no PDF engine.") : loaded.error().localizedDescription();
    Error failure =
        pdfError(PDFDocument::EngineUnavailableError, QStringLiteral("PDF support could not be loaded."), reason);
    if (!loaded)
        failure = failure.withUnderlyingError(loaded.error());
    return std::unexpected(failure);
}

} // namespace

namespace PDFEngines {

void setFactory(Factory factory)
{
    // The store and the load in factory() are atomic, so an engine may register on one thread
    // while another asks for it.
    s_engineFactory.store(factory);
}

Factory factory()
{
    return s_engineFactory.load();
}

} // namespace PDFEngines

PDFDocument::PDFDocument(std::unique_ptr<PDFEngine> engine, QByteArray data)
    : d(std::move(engine)), m_data(std::move(data))
{
}

PDFDocument::~PDFDocument() = default;

std::expected<std::unique_ptr<PDFDocument>, Error> PDFDocument::fromData(const QByteArray& data)
{
    return fromData(data, QString());
}

std::expected<std::unique_ptr<PDFDocument>, Error> PDFDocument::fromData(const QByteArray& data,
                                                                         const QString& password)
{
    // Empty data is refused before the engine is looked up, so this error does not depend on the
    // plug-in.
    if (data.isEmpty())
        return std::unexpected(pdfError(NotAPDFError, QStringLiteral("The document is empty."),
                                        QStringLiteral("A PDF file needs at least a header and a page.")));
    const auto factory = engineFactory();
    if (!factory)
        return std::unexpected(factory.error());
    // Only a null engine counts as failure. The lock is not tested here, so a caller has to ask
    // isLocked() on the document it gets.
    auto engine = (*factory)(data, password);
    if (!engine)
        return std::unexpected(pdfError(NotAPDFError, QStringLiteral("The data is not a PDF document."),
                                        QStringLiteral("It is damaged or of another kind.")));
    return std::unique_ptr<PDFDocument>(new PDFDocument(std::move(engine), data));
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
    // No password is given on this path; a document that turns out locked can be opened afterwards
    // with unlockWithPassword().
    auto document = fromData(file.readAll());
    // fromData() knows nothing of the file, so its errors get the path added here.
    if (!document)
        return std::unexpected(document.error().withUserInfoValue(Error::FilePathKey, path));
    return document;
}

bool PDFDocument::isEncrypted() const
{
    return d->isEncrypted();
}

bool PDFDocument::isLocked() const
{
    return d->isLocked();
}

bool PDFDocument::unlockWithPassword(const QString& password)
{
    // A document that is not locked accepts any password, and the engine is not asked.
    if (!isLocked())
        return true;
    return d->unlock(password);
}

int PDFDocument::pageCount() const
{
    // Zero pages can mean locked as well as empty; isLocked() tells the two apart.
    if (isLocked())
        return 0;
    return std::max(0, d->pageCount());
}

std::expected<QString, Error> PDFDocument::pageText(int pageIndex) const
{
    if (auto checked = checkPage(*d, pageIndex); !checked)
        return std::unexpected(checked.error());
    return d->pageText(pageIndex);
}

std::optional<QString> PDFDocument::string() const
{
    // No value means locked, whereas an unlocked document without text gives a string.
    if (isLocked())
        return std::nullopt;
    QStringList pages;
    const int count = pageCount();
    // A page whose text cannot be read adds an empty string, so the separators still match the
    // pages: three pages always give at least two line breaks.
    for (int i = 0; i < count; ++i)
        pages.append(pageText(i).value_or(QString()));
    return pages.join(QLatin1Char('\n'));
}

QString PDFDocument::title() const
{
    return isLocked() ? QString() : d->info(QStringLiteral("Title"));
}

QString PDFDocument::subject() const
{
    return isLocked() ? QString() : d->info(QStringLiteral("Subject"));
}

QString PDFDocument::author() const
{
    return isLocked() ? QString() : d->info(QStringLiteral("Author"));
}

QString PDFDocument::keywords() const
{
    return isLocked() ? QString() : d->info(QStringLiteral("Keywords"));
}

std::expected<QSizeF, Error> PDFDocument::pageSize(int pageIndex) const
{
    if (auto checked = checkPage(*d, pageIndex); !checked)
        return std::unexpected(checked.error());
    return d->pageSize(pageIndex);
}

std::expected<QImage, Error> PDFDocument::imageOfPage(int pageIndex, const QSize& maxSize) const
{
    // pageSize() does the lock and range checks for this method.
    auto size = pageSize(pageIndex);
    if (!size)
        return std::unexpected(size.error());
    // With no room to draw in, or a page without area, the result is a null image and not an
    // error. This also keeps zero out of the divisions below.
    if (maxSize.width() <= 0 || maxSize.height() <= 0 || size->isEmpty())
        return QImage();
    // The smaller ratio makes the whole page fit. A page of 612 x 792 in 200 x 200 gives
    // min(0.327, 0.253) = 0.253, and 72 times that is about 18 dots per inch.
    const double scale = std::min(maxSize.width() / size->width(), maxSize.height() / size->height());
    // A thumbnail of a huge page must not ask the renderer for gigapixels.
    const double resolution = std::clamp(72.0 * scale, 1.0, 1200.0);

    const QImage rendered = d->thumbnail(pageIndex, resolution);
    if (rendered.isNull())
        return std::unexpected(
            pdfError(NotAPDFError, QStringLiteral("The page %1 could not be drawn.").arg(pageIndex + 1)));

    // Pages without a background of their own are transparent; a thumbnail is
    // shown on paper.
    QImage onWhite(rendered.size(), QImage::Format_RGB32);
    // A new QImage has undefined contents, so it must be filled before a transparent page is drawn
    // over it.
    onWhite.fill(Qt::white);
    QPainter painter(&onWhite);
    painter.drawImage(0, 0, rendered);
    // The painter has to let go of the image before it is scaled and replaced.
    painter.end();
    // The lower resolution limit or rounding in the renderer can leave the image larger than asked
    // for. It is only ever scaled down here; a smaller one stays as it is.
    if (onWhite.width() > maxSize.width() || onWhite.height() > maxSize.height())
        onWhite = onWhite.scaled(maxSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return onWhite;
}

bool PDFDocument::allowsCopying() const
{
    // The lock is tested first, so the engine's permissions are read only once the document is
    // open.
    return !isLocked() && d->allowsCopying();
}

bool PDFDocument::allowsPrinting() const
{
    return !isLocked() && d->allowsPrinting();
}

std::expected<PDFDocument::PageText, Error> PDFDocument::pageTextWithBoxes(int pageIndex) const
{
    if (auto checked = checkPage(*d, pageIndex); !checked)
        return std::unexpected(checked.error());
    return d->pageTextWithBoxes(pageIndex);
}

std::expected<QList<QRectF>, Error> PDFDocument::search(int pageIndex, const QString& string,
                                                        bool caseInsensitive) const
{
    if (auto checked = checkPage(*d, pageIndex); !checked)
        return std::unexpected(checked.error());
    // An empty search text matches nothing by definition here, and the engine is not called. The
    // page is still checked first, so a bad index remains an error.
    if (string.isEmpty())
        return QList<QRectF>();
    return d->search(pageIndex, string, caseInsensitive);
}

std::expected<QList<PDFDocument::Link>, Error> PDFDocument::links(int pageIndex) const
{
    if (auto checked = checkPage(*d, pageIndex); !checked)
        return std::unexpected(checked.error());
    return d->links(pageIndex);
}

std::expected<QRectF, Error> PDFDocument::mediaBox(int pageIndex) const
{
    auto size = pageSize(pageIndex);
    if (!size)
        return std::unexpected(size.error());
    // The box is built from the page size, so its origin is always 0, 0.
    return QRectF(QPointF(0, 0), *size);
}

std::expected<QImage, Error> PDFDocument::renderPage(int pageIndex, double scale, const std::atomic<bool>* cancel) const
{
    if (auto checked = checkPage(*d, pageIndex); !checked)
        return std::unexpected(checked.error());
    // NaN has to be caught here: it fails every comparison and would pass through the clamp below
    // unchanged.
    if (!std::isfinite(scale) || scale <= 0)
        return std::unexpected(
            pdfError(NotAPDFError, QStringLiteral("The page %1 could not be drawn.").arg(pageIndex + 1)));
    // Scale 1 is 72 dots per inch and scale 2 is 144. The upper limit takes hold just above scale
    // 33.3, so beyond that the image no longer grows with the scale.
    const double resolution = std::clamp(72.0 * scale, 1.0, 2400.0);
    return d->renderPage(pageIndex, resolution, cancel);
}

bool PDFDocument::drawPage(int pageIndex, QPainter* painter, double resolution) const
{
    // The result is a plain bool, so a locked document, a bad index and a null painter look the
    // same to the caller. The resolution is passed on as given, without the limits that
    // renderPage() applies.
    if (!painter || !checkPage(*d, pageIndex))
        return false;
    return d->drawPage(pageIndex, painter, resolution);
}
