#pragma once

#include <QColor>
#include <QLinearGradient>
#include <array>

// The two colours of a gradient around a midpoint colour: lighter and less
// saturated first, darker and more saturated second, moved away from the
// ends of the scales so that both differ from the midpoint.
std::array<QColor, 2> colorsArrayForMidpointColor(const QColor& color);
// A gradient of those colours from `start` to `finalStop`.
QLinearGradient gradientWithMidpointColor(const QColor& color, const QPointF& start, const QPointF& finalStop);
