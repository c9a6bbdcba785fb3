/*
 * Scales, tints and encodes images, leaving the ones passed in unchanged. For icons, the scaling
 * overload only chooses which of the icon's sizes to start from and lets the image overload do the
 * fitting, so both follow the same rules for margins and empty input.
 */
#include "appkit/extensions/ImageExtensions.h"

#include <QBuffer>
#include <QPainter>
#include <algorithm>
#include <cmath>

QImage imageByScalingToSize(const QImage& image, const QSize& size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    if (image.size() == size)
        return image.copy();
    // The smaller ratio makes both sides fit: 200x100 into 50x50 scales by 0.25, is drawn 50x25
    // and starts at y = ceil(12.5) = 13. Rounding up keeps the origin on a whole pixel.
    const qreal scale = std::min(qreal(size.width()) / image.width(), qreal(size.height()) / image.height());
    const QSizeF drawn = QSizeF(image.size()) * scale;
    const QPointF origin(std::ceil((size.width() - drawn.width()) / 2),
                         std::ceil((size.height() - drawn.height()) / 2));
    QImage scaled(size, QImage::Format_ARGB32_Premultiplied);
    scaled.fill(Qt::transparent);
    QPainter painter(&scaled);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(origin, drawn), image);
    return scaled;
}

QImage imageByScalingToSize(const QIcon& icon, const QSize& size)
{
    const QList<QSize> sizes = icon.availableSizes();
    if (sizes.contains(size))
        return icon.pixmap(size).toImage();
    // An icon that lists no sizes is asked for the target size directly. The answer may be smaller
    // or null, and the image overload handles both.
    if (sizes.isEmpty())
        return imageByScalingToSize(icon.pixmap(size).toImage(), size);
    const QSize largest = *std::max_element(sizes.cbegin(), sizes.cend(), [](const QSize& a, const QSize& b) {
        // Areas are multiplied in 64 bits, since two large int sides could overflow.
        return qint64(a.width()) * a.height() < qint64(b.width()) * b.height();
    });
    return imageByScalingToSize(icon.pixmap(largest).toImage(), size);
}

QImage imageByApplyingTransform(const QImage& image, unsigned mask)
{
    if (mask == 0 || image.isNull())
        return image.copy();
    // The conversion gives a format QPainter can draw on, which indexed images are not. Painting
    // detaches the result from any data it shares with the source.
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    // Source-atop paints only where the image is, keeping its transparency.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    // With both bits set, lightening comes first and darkening covers it: opaque black goes to 128
    // and then to about 64.
    if (mask & LightenImage)
        painter.fillRect(result.rect(), QColor(255, 255, 255, 128));
    if (mask & DarkenImage)
        painter.fillRect(result.rect(), QColor(0, 0, 0, 128));
    return result;
}

std::optional<QSize> smallestRepresentation(const QIcon& icon)
{
    const QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty())
        return std::nullopt;
    return *std::min_element(sizes.cbegin(), sizes.cend(), [](const QSize& a, const QSize& b) {
        return qint64(a.width()) * a.height() < qint64(b.width()) * b.height();
    });
}

QByteArray pngData(const QImage& image)
{
    if (image.isNull())
        return {};
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}
