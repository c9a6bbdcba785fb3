#pragma once

#include <QPainterPath>
#include <QRectF>

// Corners of a rectangle as they appear on screen.
enum RectCornerMask : unsigned {
    BottomLeftCorner = 1,
    TopLeftCorner = 2,
    TopRightCorner = 4,
    BottomRightCorner = 8,
    AllCorners = 15,
};

// Appends a rectangle whose corners in `cornerMask` are rounded (the others
// sharp) as one closed subpath, running clockwise on screen from the left
// edge. The x radius is at most half the width and the y radius at most half
// the width and half the height, so the shape never leaves the rectangle. An
// empty rectangle appends nothing.
void appendRoundedRect(QPainterPath& path, const QRectF& rect, unsigned cornerMask, qreal xRadius, qreal yRadius);
QPainterPath roundedRectPath(const QRectF& rect, unsigned cornerMask, qreal xRadius, qreal yRadius);
