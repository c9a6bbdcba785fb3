/*
 * Paints a divider's grip afresh on each paint event from the widget's current size, keeping no
 * state of its own.
 */
#include "appkit/views/OGVerticalSplitViewHandle.h"

#include <QPainter>
#include <cmath>

OGVerticalSplitViewHandle::OGVerticalSplitViewHandle(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void OGVerticalSplitViewHandle::paintEvent(QPaintEvent*)
{
    const QRectF bounds(rect());
    const qreal insetX = (bounds.width() - 8) / 2;
    // At the 12 by 40 size hint the insets are 2 and 12, so the band is 8 by 16 at (2, 12), with
    // dark lines at x 2, 5 and 8. Up to a height of 8 nothing is left to draw.
    const qreal insetY = bounds.height() / 4 + 2;
    const QRectF band = bounds.adjusted(insetX, insetY, -insetX, -insetY);
    if (band.height() <= 0)
        return;
    // Whole pixels: each groove is one column of pixels wide.
    const qreal x0 = std::floor(band.x());
    const qreal y0 = std::floor(band.y());
    const qreal h = std::floor(band.height());

    QPainter painter(this);
    const QPen dark(QColor::fromRgbF(0, 0, 0, 0.5), 1);
    const QPen light(QColor::fromRgbF(1, 1, 1, 0.5), 1);
    for (qreal x : {x0, x0 + 3, x0 + 6}) {
        painter.setPen(dark);
        painter.drawLine(QPointF(x, y0), QPointF(x, y0 + h + 1));
        painter.setPen(light);
        painter.drawLine(QPointF(x + 1, y0 - 1), QPointF(x + 1, y0 + h));
    }
}
