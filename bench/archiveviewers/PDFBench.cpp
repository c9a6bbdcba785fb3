// The PDF archive editor on a 500-page PDF (a paragraph of text and an image
// on every page, written by Qt's PDF writer) kept in the library file:
//   pdf.open    setting the archive as the embedded editor's content until
//               the first page is painted with its image; the baseline is
//               poppler loading the same bytes and drawing page 1 at the
//               same scale;
//   pdf.scroll  going to every page in turn until it is painted, the mean
//               per page, against poppler drawing each page; with the peak
//               memory the view added while paging.
#include "bench/archiveviewers/ArchiveViewerBench.h"
#include "bench/support/BenchFigures.h"
#include "bench/support/BenchLibrary.h"
#include "editors/archives/OGPDFArchiveEditViewController.h"
#include "model/OGBlob.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGPDFArchive.h"

#include <QApplication>
#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QPdfWriter>

namespace {

constexpr int PageCount = 500;

QByteArray generatePDF()
{
    QImage picture(320, 200, QImage::Format_RGB32);
    {
        QPainter painter(&picture);
        QLinearGradient gradient(0, 0, 320, 200);
        gradient.setColorAt(0, QColor(30, 80, 160));
        gradient.setColorAt(1, QColor(240, 200, 60));
        painter.fillRect(picture.rect(), gradient);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::Letter));
        writer.setPageMargins(QMarginsF());
        QPainter painter(&writer);
        painter.setFont(QFont(QStringLiteral("DejaVu Serif"), 11));
        const QString paragraph = QStringLiteral(
            "Varnoth keeps notes, archives and passwords in one library. This page belongs to a long manual that "
            "exercises the viewer: every page has a heading, a paragraph of running text and a picture. ");
        for (int page = 0; page < PageCount; ++page) {
            if (page > 0)
                writer.newPage();
            painter.drawText(QRectF(54, 54, 500, 30), QStringLiteral("Chapter %1").arg(page + 1));
            painter.drawText(QRectF(54, 90, 500, 300), Qt::TextWordWrap, paragraph.repeated(4));
            painter.drawImage(QRectF(54, 400, 320, 200), picture);
        }
    }
    return bytes;
}

// Runs events until `done` (at most 20 s).
void until(const std::function<bool()>& done, const char* what)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    if (!done())
        BenchLibrary::fail(QString::fromLatin1(what));
}

void run(ArchiveViewerBench::Context& context)
{
    const QByteArray pdf = generatePDF();
    print(QStringLiteral("pdf.size"), pdf.size() / (1024.0 * 1024.0), "MB");
    objectstore::ManagedObjectID archiveID;
    {
        OGManagedObjectContext maker(context.coordinator);
        auto archive = std::dynamic_pointer_cast<OGPDFArchive>(maker.insertNewObject(QStringLiteral("PDFArchive")));
        archive->setName(QStringLiteral("Manual"));
        archive->blob()->setData(pdf);
        if (!maker.save())
            BenchLibrary::fail(QStringLiteral("the library was not saved"));
        archiveID = archive->objectID();
    }

    // An open takes a few milliseconds: the best of several runs on each side
    // keeps a busy machine's scheduling out of the figure.
    constexpr int Runs = 9;
    QWidget window;
    window.resize(900, 800);
    OGPDFArchiveEditViewController::registerClass();
    auto editor = std::make_unique<OGPDFArchiveEditViewController>(
        QVariantMap{{QStringLiteral("ControllerKind"), QStringLiteral("PDFArchiveEditor")}});
    editor->setIsEmbeddedEditor(true);
    QWidget* pane = editor->view();
    pane->setParent(&window);
    pane->setGeometry(0, 0, 900, 800);
    window.show();
    QApplication::setActiveWindow(&window);
    PDFView* view = editor->PDFView();
    int lastPainted = -1;
    QSet<int> painted;
    QObject::connect(view, &PDFView::pagePainted, view, [&](int page) {
        lastPainted = page;
        painted.insert(page);
    });

    // pdf.open: each run opens the archive from the library afresh.
    double openMs = 1e300;
    for (int run = 0; run < Runs; ++run) {
        editor->setControllerContent(nullptr);
        QCoreApplication::processEvents();
        OGManagedObjectContext reader(context.coordinator);
        auto object = std::dynamic_pointer_cast<OGPDFArchive>(reader.objectWithID(archiveID));
        (void)object->blob()->data(); // the bytes are read from the file before the clock starts
        lastPainted = -1;
        openMs = std::min(openMs, bestOf(1, [&] {
                              editor->setControllerContent(object);
                              until([&] { return lastPainted == 0; }, "the first page was not painted");
                          }));
        editor->setControllerContent(nullptr);
    }
    const double scale = view->scaleFactor();
    const double baselineOpenMs = bestOf(Runs, [&] {
        auto document = PDFDocument::fromData(pdf);
        if (!document || !(*document)->renderPage(0, scale))
            BenchLibrary::fail(QStringLiteral("poppler did not draw page 1"));
    });
    print(QStringLiteral("pdf.open"), openMs, "ms");
    print(QStringLiteral("pdf.open.baseline"), baselineOpenMs, "ms");
    slowdown(QStringLiteral("pdf.open"), openMs, baselineOpenMs);

    // pdf.scroll: every page in turn, in the continuous mode.
    OGManagedObjectContext reader(context.coordinator);
    auto object = std::dynamic_pointer_cast<OGPDFArchive>(reader.objectWithID(archiveID));
    editor->setControllerContent(object);
    until([&] { return lastPainted == 0; }, "the first page was not painted");
    const qint64 residentBefore = statusKB("VmRSS:");
    resetPeak();
    QElapsedTimer clock;
    clock.start();
    for (int page = 1; page < PageCount; ++page) {
        painted.clear();
        view->goToPage(page);
        until([&] { return painted.contains(page); }, "a page was not painted");
    }
    const double scrollMs = clock.nsecsElapsed() / 1e6 / (PageCount - 1);
    const qint64 peak = statusKB("VmHWM:");
    auto document = PDFDocument::fromData(pdf);
    QElapsedTimer baselineClock;
    baselineClock.start();
    for (int page = 1; page < PageCount; ++page)
        if (!(*document)->renderPage(page, scale))
            BenchLibrary::fail(QStringLiteral("poppler did not draw a page"));
    const double baselineScrollMs = baselineClock.nsecsElapsed() / 1e6 / (PageCount - 1);
    print(QStringLiteral("pdf.scroll"), scrollMs, "ms/page");
    print(QStringLiteral("pdf.scroll.baseline"), baselineScrollMs, "ms/page");
    slowdown(QStringLiteral("pdf.scroll"), scrollMs, baselineScrollMs);
    print(QStringLiteral("pdf.scroll.memory"), (peak - residentBefore) / 1024.0, "MB");
    print(QStringLiteral("pdf.scroll.cache"), view->renderCacheCost() / (1024.0 * 1024.0), "MB");
}

const ArchiveViewerBench::Registration registration("pdf", run);

} // namespace
