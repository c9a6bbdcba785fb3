// The PDF engine on Poppler, and the start of the "pdf" plug-in that brings
// it to the program (see PDFEngine.h and platform/core/PlugIns.h).

#include "platform/pdf/PDFEngine.h"
#include "platform/pdf/PDFLogging.h"

#include <poppler-qt6.h>

#include <QPainter>
#include <QVariant>

#include <algorithm>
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

class PopplerPDFEngine final : public PDFEngine
{
public:
    PopplerPDFEngine(std::unique_ptr<Poppler::Document> document)
        : m_document(std::move(document)), m_openedLocked(m_document->isLocked())
    {
    }

    bool isEncrypted() const override
    {
        // The library answers false while the document is still locked.
        return m_openedLocked || m_document->isEncrypted();
    }

    bool isLocked() const override { return m_document->isLocked(); }

    bool unlock(const QString& password) override
    {
        // Older encryption takes Latin-1 passwords, AES-256 (PDF 2.0) takes UTF-8;
        // try both spellings where they differ, as user and as owner password.
        QList<QByteArray> spellings{password.toUtf8()};
        const QByteArray latin1 = password.toLatin1();
        if (QString::fromLatin1(latin1) == password && latin1 != spellings.first())
            spellings.prepend(latin1);
        for (const QByteArray& spelling : spellings) {
            m_document->unlock(QByteArray(), spelling);
            if (!isLocked())
                return true;
            m_document->unlock(spelling, QByteArray());
            if (!isLocked())
                return true;
        }
        return false;
    }

    int pageCount() const override { return m_document->numPages(); }
    bool allowsCopying() const override { return m_document->okToCopy(); }
    bool allowsPrinting() const override { return m_document->okToPrint(); }
    QString info(const QString& key) const override { return m_document->info(key); }

    QString pageText(int pageIndex) const override
    {
        const auto page = m_document->page(pageIndex);
        if (!page)
            return QString();
        // A null rectangle should mean "the whole page", but the library measures
        // it before applying /Rotate and finds nothing on a turned page; a
        // rectangle far larger than any page takes everything in either case.
        return page->text(QRectF(-1e7, -1e7, 2e7, 2e7));
    }

    PDFDocument::PageText pageTextWithBoxes(int pageIndex) const override
    {
        PDFDocument::PageText result;
        const auto page = m_document->page(pageIndex);
        if (!page)
            return result;
        const auto words = page->textList();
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

    QList<QRectF> search(int pageIndex, const QString& string, bool caseInsensitive) const override
    {
        const auto page = m_document->page(pageIndex);
        if (!page)
            return QList<QRectF>();
        Poppler::Page::SearchFlags flags;
        if (caseInsensitive)
            flags |= Poppler::Page::IgnoreCase;
        return page->search(string, flags);
    }

    QList<PDFDocument::Link> links(int pageIndex) const override
    {
        QList<PDFDocument::Link> result;
        const auto page = m_document->page(pageIndex);
        if (!page)
            return result;
        const QSizeF size = page->pageSizeF();
        for (const auto& link : page->links()) {
            // The library gives areas as fractions of the page, sometimes with
            // top and bottom swapped.
            const QRectF area = link->linkArea().normalized();
            PDFDocument::Link entry;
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

    std::expected<QSizeF, Error> pageSize(int pageIndex) const override
    {
        const auto page = m_document->page(pageIndex);
        if (!page)
            return std::unexpected(
                error(PDFDocument::NotAPDFError, QStringLiteral("The page %1 is damaged.").arg(pageIndex + 1)));
        // pageSizeF already reports the size as displayed, with /Rotate applied.
        return page->pageSizeF();
    }

    std::expected<QImage, Error> renderPage(int pageIndex, double resolution,
                                            const std::atomic<bool>* cancel) const override
    {
        const auto page = m_document->page(pageIndex);
        if (!page)
            return std::unexpected(cannotDraw(pageIndex));
        m_document->setRenderHint(Poppler::Document::Antialiasing, true);
        m_document->setRenderHint(Poppler::Document::TextAntialiasing, true);
        m_document->setPaperColor(Qt::white);
        QImage image;
        if (cancel) {
            const auto shouldAbort = [](const QVariant& closure) {
                return reinterpret_cast<const std::atomic<bool>*>(closure.value<quintptr>())->load();
            };
            image = page->renderToImage(resolution, resolution, -1, -1, -1, -1, Poppler::Page::Rotate0, nullptr,
                                        nullptr, shouldAbort, QVariant::fromValue(reinterpret_cast<quintptr>(cancel)));
            if (cancel->load())
                return std::unexpected(
                    error(PDFDocument::NotAPDFError, QStringLiteral("Drawing the page was cancelled.")));
        } else {
            image = page->renderToImage(resolution, resolution);
        }
        if (image.isNull())
            return std::unexpected(cannotDraw(pageIndex));
        return image;
    }

    QImage thumbnail(int pageIndex, double resolution) const override
    {
        const auto page = m_document->page(pageIndex);
        if (!page)
            return QImage();
        m_document->setRenderHint(Poppler::Document::Antialiasing, true);
        m_document->setRenderHint(Poppler::Document::TextAntialiasing, true);
        return page->renderToImage(resolution, resolution);
    }

    bool drawPage(int pageIndex, QPainter* painter, double resolution) const override
    {
        const auto page = m_document->page(pageIndex);
        if (!page)
            return false;
        m_document->setRenderBackend(Poppler::Document::QPainterBackend);
        m_document->setRenderHint(Poppler::Document::Antialiasing, true);
        m_document->setRenderHint(Poppler::Document::TextAntialiasing, true);
        return page->renderToPainter(painter, resolution, resolution);
    }

private:
    static Error cannotDraw(int pageIndex)
    {
        return error(PDFDocument::NotAPDFError, QStringLiteral("The page %1 could not be drawn.").arg(pageIndex + 1));
    }

    std::unique_ptr<Poppler::Document> m_document;
    bool m_openedLocked = false;
};

std::unique_ptr<PDFEngine> openWithPoppler(const QByteArray& data, const QString& password)
{
    routePopplerMessages();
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
        return nullptr;
    return std::make_unique<PopplerPDFEngine>(std::move(document));
}

// Programs that link this engine directly (the tests, the benchmarks) keep
// this object for the sake of this initializer; in the program, loading the
// plug-in runs it as well as the start function.
[[maybe_unused]] const bool s_registered = (PDFEngines::setFactory(&openWithPoppler), true);

} // namespace

extern "C" Q_DECL_EXPORT void varnoth_plugin_pdf_start()
{
    PDFEngines::setFactory(&openWithPoppler);
}
