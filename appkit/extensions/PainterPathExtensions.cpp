#include "appkit/extensions/PainterPathExtensions.h"

#include <algorithm>

namespace {

// The distance of the control points of a cubic quarter circle, as a part of the radius.
constexpr qreal controlPointRatio = 0.55228;

} // namespace

void appendRoundedRect(QPainterPath& path, const QRectF& rect, unsigned cornerMask, qreal xRadius, qreal yRadius)
{
    if (rect.isEmpty())
        return;
    const qreal rx = std::clamp(xRadius, qreal(0), rect.width() / 2);
    // Half the width keeps tall rectangles round as the x radius; half the
    // height keeps wide, short ones from bulging out above and below.
    const qreal ry = std::clamp(yRadius, qreal(0), std::min(rect.width(), rect.height()) / 2);
    const qreal cx = rx * controlPointRatio;
    const qreal cy = ry * controlPointRatio;
    const qreal left = rect.left(), right = rect.right(), top = rect.top(), bottom = rect.bottom();

    QPainterPath shape;
    shape.moveTo(left, rect.center().y());
    if (cornerMask & TopLeftCorner) {
        shape.lineTo(left, top + ry);
        shape.cubicTo(left, top + ry - cy, left + rx - cx, top, left + rx, top);
    } else {
        shape.lineTo(left, top);
    }
    if (cornerMask & TopRightCorner) {
        shape.lineTo(right - rx, top);
        shape.cubicTo(right - rx + cx, top, right, top + ry - cy, right, top + ry);
    } else {
        shape.lineTo(right, top);
    }
    if (cornerMask & BottomRightCorner) {
        shape.lineTo(right, bottom - ry);
        shape.cubicTo(right, bottom - ry + cy, right - rx + cx, bottom, right - rx, bottom);
    } else {
        shape.lineTo(right, bottom);
    }
    if (cornerMask & BottomLeftCorner) {
        shape.lineTo(left + rx, bottom);
        shape.cubicTo(left + rx - cx, bottom, left, bottom - ry + cy, left, bottom - ry);
    } else {
        shape.lineTo(left, bottom);
    }
    shape.closeSubpath();
    path.addPath(shape);
}

QPainterPath roundedRectPath(const QRectF& rect, unsigned cornerMask, qreal xRadius, qreal yRadius)
{
    QPainterPath path;
    appendRoundedRect(path, rect, cornerMask, xRadius, yRadius);
    return path;
}
