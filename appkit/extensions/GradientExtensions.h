#pragma once

#include <QColor>
#include <QGradient>
#include <QLinearGradient>
#include <QRectF>
#include <array>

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

// The two colours of a gradient around a midpoint colour: lighter and less
// saturated first, darker and more saturated second, moved away from the
// ends of the scales so that both differ from the midpoint.
std::array<QColor, 2> colorsArrayForMidpointColor(const QColor& color);
// A gradient of those colours from `start` to `finalStop`.
QLinearGradient gradientWithMidpointColor(const QColor& color, const QPointF& start, const QPointF& finalStop);
