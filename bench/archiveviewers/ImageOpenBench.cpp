/*
 * Builds a large JPEG in memory, saves it as an archive in the library, and times the embedded
 * editor opening it against a bare decode of the same bytes. A paint counter on the editor's image
 * view tells when an open is over, since the paint arrives through the event loop. After the
 * alternating runs it times the view's own decode and a repaint separately, and prints the figures
 * at the end. A static object at the bottom puts the benchmark on the list of parts.
 */
#include "bench/archiveviewers/ImageOpenBench.h"

#include "bench/archiveviewers/ArchiveViewerBench.h"

#include "appkit/views/OGImageView.h"
#include "bench/support/BenchFigures.h"
#include "bench/support/BenchLibrary.h"
#include "editors/archives/OGImageArchiveEditViewController.h"
#include "model/OGBlob.h"
#include "model/OGImageArchive.h"
#include "model/OGManagedObjectContext.h"
#include "platform/imaging/ImageType.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>

namespace {

constexpr int Runs = 5;

// A photograph-like picture: gradients and shapes, so that the JPEG is of
// a usual size for its pixels rather than a flat field.
QByteArray makeJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(40, 90, 180));
    sky.setColorAt(1, QColor(240, 200, 150));
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    // The multipliers scatter the ellipses without a random generator, so the picture is the same
    // from one program run to the next. With i = 1 on 6000 × 4000, x is 7919 % 6000 = 1919 and y
    // is 104729 % 4000 = 729.
    for (int i = 0; i < 400; ++i) {
        const int x = (i * 7919) % width;
        const int y = (i * 104729) % height;
        painter.setBrush(QColor((i * 37) % 256, (i * 91) % 256, (i * 53) % 256, 160));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPoint(x, y), 40 + i % 200, 30 + (i * 3) % 150);
    }
    // The painter has to let go of the image before it is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// Counts the paints of a widget that showed an image fitted into its space.
class FittedPaintCounter : public QObject
{
public:
    explicit FittedPaintCounter(OGImageView* view) : m_view(view) { view->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Paints before a picture is there, or with one that is not autoscaled, do not count. The
        // event is passed on, so the view still paints.
        if (event->type() == QEvent::Paint && m_view->hasImage() && m_view->autoscales())
            ++paints;
        return QObject::eventFilter(watched, event);
    }

private:
    OGImageView* m_view;
};

} // namespace

void benchImageOpen(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator)
{
    const QByteArray jpeg = makeJpeg(6000, 4000);
    objectstore::ManagedObjectID archiveID;
    {
        // The context ends with this block and only the object's ID leaves it, so the runs below
        // have to fetch the archive through contexts of their own.
        OGManagedObjectContext maker(coordinator);
        auto archive = std::dynamic_pointer_cast<OGImageArchive>(maker.insertNewObject(QStringLiteral("ImageArchive")));
        archive->setName(QStringLiteral("A large photograph"));
        archive->setImageType(ImageType::JPEG);
        archive->blob()->setData(jpeg);
        if (!maker.save())
            BenchLibrary::fail(QStringLiteral("the library was not saved"));
        archiveID = archive->objectID();
    }
    print(QStringLiteral("image.open.jpeg.size"), jpeg.size() / (1024.0 * 1024.0), "MB");

    QWidget window;
    window.resize(1000, 760);
    auto editor = std::make_unique<OGImageArchiveEditViewController>(
        QVariantMap{{QStringLiteral("ControllerKind"), QStringLiteral("ImageArchiveEditor")}});
    editor->setIsEmbeddedEditor(true);
    QWidget* pane = editor->view();
    pane->setParent(&window);
    pane->setGeometry(0, 0, 1000, 760);
    window.show();
    QApplication::setActiveWindow(&window);
    // Lets the window's first events pass before counting begins.
    QCoreApplication::processEvents();
    FittedPaintCounter counter(editor->imageView());

    const auto decode = [&] {
        QBuffer buffer;
        buffer.setData(jpeg);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        if (reader.read().isNull())
            BenchLibrary::fail(QStringLiteral("QImageReader did not decode the JPEG"));
    };

    // The two take turns, so that both meet the machine in the same state
    // (a decoded picture is about 100 MB of fresh memory each time).
    double openMs = 1e300;
    // Both figures start above any real time, so the first run replaces them.
    double decodeMs = 1e300;
    for (int run = 0; run < Runs; ++run) {
        editor->setControllerContent(nullptr);
        QCoreApplication::processEvents();
        // Each run reads the archive from the library afresh.
        OGManagedObjectContext context(coordinator);
        auto archive = context.objectWithID(archiveID);
        openMs = std::min(openMs, bestOf(1, [&] {
                              // The count so far is the mark: the first counted paint beyond it
                              // ends the wait.
                              const int before = counter.paints;
                              editor->setControllerContent(archive);
                              QElapsedTimer clock;
                              clock.start();
                              // The wait is bounded at 20 s; the count is then compared once more
                              // to tell a paint from a timeout.
                              while (counter.paints == before && clock.elapsed() < 20000)
                                  QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                              if (counter.paints == before)
                                  BenchLibrary::fail(QStringLiteral("the image was not painted"));
                          }));
        // A run is accepted only if the full-size picture was shown shrunk: 6000 pixels across in
        // a pane of 1000 need a scale of about 0.17.
        if (editor->imageView()->image().size() != QSize(6000, 4000) || editor->imageView()->scaleFactor() >= 1.0)
            BenchLibrary::fail(QStringLiteral("the image is not shown fitted"));
        editor->setControllerContent(nullptr);
        QCoreApplication::processEvents();
        decodeMs = std::min(decodeMs, bestOf(1, decode));
    }

    // Where the time goes: the image view decoding the bytes alone, and
    // a fitted repaint of the decoded image.
    const double viewDecodeMs = bestOf(Runs, [&] {
        // A new view for each run, so that none starts with the picture already set.
        OGImageView view;
        view.setImageWithData(jpeg, ImageType::JPEG);
    });
    OGManagedObjectContext shown(coordinator);
    editor->setControllerContent(shown.objectWithID(archiveID));
    editor->updateImage();
    // repaint() paints before it returns, unlike update(), so the timed code needs no event loop.
    const double repaintMs = bestOf(Runs, [&] { editor->imageView()->repaint(); });
    print(QStringLiteral("image.open"), openMs, "ms");
    print(QStringLiteral("image.open.view_decode"), viewDecodeMs, "ms");
    print(QStringLiteral("image.open.repaint"), repaintMs, "ms");
    print(QStringLiteral("image.open.baseline"), decodeMs, "ms");
    slowdown(QStringLiteral("image.open"), openMs, decodeMs);
}

namespace {
const ArchiveViewerBench::Registration registration("image", [](ArchiveViewerBench::Context& context) {
    benchImageOpen(context.coordinator);
});
} // namespace
