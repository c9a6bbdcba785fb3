#pragma once

#include <QColor>
#include <QGradient>
#include <QLinearGradient>
#include <QRectF>

// The toolkit's two-colour gradients run from their first colour at the top
// of what they fill to their second at the bottom, whatever the widget.
inline QGradientStops twoColourGradient(const QColor& top, const QColor& bottom)
{
    return {{0.0, top}, {1.0, bottom}};
}

inline QLinearGradient topDownGradient(const QGradientStops& stops, const QRectF& rect)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setStops(stops);
    return gradient;
}

// Calibrated white of the given brightness, opaque unless told otherwise.
inline QColor whiteColour(qreal white, qreal alpha = 1.0)
{
    return QColor::fromRgbF(white, white, white, alpha);
}
