/*
 * Lays out, draws and hit-tests a cell with an image to the left of its text. takeRowValues()
 * loads the row's decoration into m_rowImage, which image() prefers over the image set by hand, so
 * it has to run before the row's geometry or painting is asked for. The image and title rectangles
 * are built from the same margin and padding, which keeps the text clear of the image.
 */
#include "appkit/tables/OGImageAndTextCell.h"

#include <QIcon>
#include <QImage>
#include <QPainter>

#include <cmath>

OGImageAndTextCell::OGImageAndTextCell(QObject* parent) : OGTextFieldCell(parent) {}

OGImageAndTextCell::~OGImageAndTextCell() = default;

QSizeF OGImageAndTextCell::imageSize() const
{
    const QPixmap shown = image();
    return shown.isNull() ? QSizeF() : shown.deviceIndependentSize();
}

QRectF OGImageAndTextCell::imageRectForBounds(const QRectF& bounds) const
{
    if (image().isNull())
        return QRectF();
    const QSizeF size = imageSize();
    // An odd spare pixel goes above the image: a 16-high image in a 19-high cell starts ceil(1.5)
    // = 2 down and leaves 1 below.
    return QRectF(QPointF(bounds.x() + imageLeftMargin() + imagePadding(),
                          bounds.y() + std::ceil((bounds.height() - size.height()) / 2)),
                  size);
}

QRectF OGImageAndTextCell::titleRectForBounds(const QRectF& bounds) const
{
    QRectF rect = OGTextFieldCell::titleRectForBounds(bounds);
    if (image().isNull())
        return rect;
    // With margin 0, padding 3 and a 16-wide image the text moves 3 + 16 + 3 = 22 to the right.
    // The right edge stays put, so a title 10 wide would come out at -12, hence the clamp to 0.
    const qreal offset = imageLeftMargin() + imageSize().width() + 2 * imagePadding();
    rect.setLeft(rect.left() + offset);
    if (rect.width() < 0)
        rect.setWidth(0);
    return rect;
}

unsigned OGImageAndTextCell::hitTest(const QPointF& point, const QRectF& frame) const
{
    if (imageRectForBounds(frame).contains(point))
        return CellHitContentArea;
    return OGTextFieldCell::hitTest(point, frame);
}

void OGImageAndTextCell::takeRowValues(const QStyleOptionViewItem& option, const QModelIndex& index)
{
    OGTextFieldCell::takeRowValues(option, index);
    const QVariant decoration = index.data(Qt::DecorationRole);
    // Cleared first, so that a row without a usable decoration falls back to m_image instead of
    // keeping the previous row's icon.
    m_rowImage = QPixmap();
    switch (decoration.typeId()) {
    case QMetaType::QIcon: {
        const qreal ratio = option.widget ? option.widget->devicePixelRatioF() : 1.0;
        m_rowImage = decoration.value<QIcon>().pixmap(option.decorationSize, ratio);
        break;
    }
    case QMetaType::QPixmap:
        m_rowImage = decoration.value<QPixmap>();
        break;
    case QMetaType::QImage:
        m_rowImage = QPixmap::fromImage(decoration.value<QImage>());
        break;
    default:
        break;
    }
}

void OGImageAndTextCell::drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const
{
    const QPixmap shown = image();
    if (!shown.isNull()) {
        const QRectF imageRect = imageRectForBounds(option.rect);
        if (option.backgroundBrush.style() != Qt::NoBrush)
            painter->fillRect(imageRect, option.backgroundBrush);
        painter->save();
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter->setOpacity(1.0);
        // The source rectangle counts the pixmap's own pixels, the target logical units: 32 pixels
        // at ratio 2 fill 16 units.
        painter->drawPixmap(imageRect, shown, QRectF(QPointF(0, 0), shown.size()));
        painter->restore();
    }
    if (titleRectForBounds(option.rect).width() >= minimumTextFrameWidth())
        OGTextFieldCell::drawWithFrame(painter, option, index);
}

int OGImageAndTextCell::widthForDisplayText(const QStyleOptionViewItem& option, const QString& text) const
{
    int width = OGTextFieldCell::widthForDisplayText(option, text);
    if (imageSize().isEmpty())
        width += int(std::ceil(imageLeftMargin() + option.decorationSize.width() + 2 * imagePadding()));
    return width;
}

QSizeF OGImageAndTextCell::cellSize(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSizeF size = OGTextFieldCell::cellSize(option, index);
    size.rwidth() += imageLeftMargin() + imageSize().width() + 2 * imagePadding();
    size.rheight() = std::max(size.height(), imageSize().height());
    return size;
}
