// The image view on a 6000 x 4000 JPEG: decoding it and painting it fitted
// into 1000 x 750, and one zoom step from there, each against Qt's own
// reader and a plain QPainter::drawImage at the same scale in the same run.
#include "ImageFigures.h"

#include "bench/support/BenchFigures.h"

#include "appkit/views/OGImageView.h"
#include "platform/core/UserDefaults.h"
#include "platform/imaging/ImageType.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QScrollArea>
#include <QThread>

#include <cmath>

namespace {

constexpr int Runs = 9;
const QSize Clip(1000, 750);

QByteArray largeJPEG()
{
    QImage image(6000, 4000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 6000, 4000);
    gradient.setColorAt(0, QColor(30, 80, 150));
    gradient.setColorAt(1, QColor(240, 180, 60));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(Qt::white, 6));
    for (int x = 0; x < 6000; x += 150)
        painter.drawLine(x, 0, 6000 - x, 4000);
    painter.end();
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    writer.write(image);
    return data;
}

// What the view shows of itself in its clip view, painted as a paint event does.
void paintVisible(OGImageView& view, QImage& canvas)
{
    const QRect visible(-view.pos(), Clip);
    QPainter painter(&canvas);
    painter.translate(-visible.topLeft());
    view.drawContents(painter, true);
}

// Qt alone: the image drawn at `scale`, centred on the same spot.
void paintPlain(const QImage& image, double scale, const QPointF& offset, QImage& canvas)
{
    QPainter painter(&canvas);
    painter.fillRect(canvas.rect(), Qt::gray);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, scale <= 1.0);
    painter.translate(offset);
    painter.scale(scale, scale);
    painter.drawImage(QPointF(0, 0), image);
}

QImage readPlain(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    return reader.read();
}

} // namespace

void imageFigures()
{
    UserDefaults::standardUserDefaults().setBool(OGImageView::AnimatedZoomsUserDefaultsKey, false);

    const QByteArray jpeg = largeJPEG();
    QScrollArea area;
    area.setFrameShape(QFrame::NoFrame);
    auto* view = new OGImageView;
    area.setWidget(view);
    area.resize(Clip);
    area.show();
    // Let the view settle after its resize, so that it paints as it does at rest.
    QThread::msleep(300);
    QCoreApplication::processEvents();

    QImage canvas(Clip, QImage::Format_ARGB32_Premultiplied);

    // Decode and paint fitted.
    double fitted = 0;
    const double ours = bestOf(Runs, [&] {
        view->setImage(QImage());
        view->setAutoscales(true);
        view->setImageWithData(jpeg, ImageType::JPEG);
        paintVisible(*view, canvas);
        fitted = view->scaleFactor();
    });
    QImage plainImage;
    const double fittedPlainScale = std::min(double(Clip.width()) / 6000, double(Clip.height()) / 4000);
    const double plain = bestOf(Runs, [&] {
        plainImage = readPlain(jpeg);
        const QSizeF size = QSizeF(plainImage.size()) * fittedPlainScale;
        paintPlain(
            plainImage, fittedPlainScale,
            QPointF(std::round((Clip.width() - size.width()) / 2), std::round((Clip.height() - size.height()) / 2)),
            canvas);
    });
    print(QStringLiteral("image.decode_fit"), ours, "ms");
    print(QStringLiteral("image.decode_fit.qt"), plain, "ms");
    slowdown(QStringLiteral("image.decode_fit"), ours, plain);

    // One zoom step from the fitted view, painting what is then visible.
    QPointF zoomedOffset;
    double zoomed = 0;
    double oursZoom = 1e300;
    for (int run = 0; run < Runs; ++run) {
        view->setAutoscales(true);
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        view->zoomIn();
        paintVisible(*view, canvas);
        oursZoom = std::min(oursZoom, timer.nsecsElapsed() / 1e6);
        zoomed = view->scaleFactor();
        zoomedOffset = view->imageRect().topLeft() + QPointF(view->pos());
    }
    // The same scale in display points of the plain image: its resolution
    // may have scaled the view's image at 1.
    const double plainZoom = zoomed * view->displaySize(1.0).width() / plainImage.width();
    const double plainZoomed = bestOf(Runs, [&] { paintPlain(plainImage, plainZoom, zoomedOffset, canvas); });
    print(QStringLiteral("image.zoom_step"), oursZoom, "ms");
    print(QStringLiteral("image.zoom_step.qt"), plainZoomed, "ms");
    slowdown(QStringLiteral("image.zoom_step"), oursZoom, plainZoomed);
    print(QStringLiteral("image.fitted_scale"), fitted, "x");
}
