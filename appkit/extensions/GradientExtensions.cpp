/*
 * Turns one midpoint colour into two gradient ends by stepping its HSV saturation and brightness
 * both ways, keeping hue and alpha.
 */
#include "appkit/extensions/GradientExtensions.h"

#include <algorithm>

namespace {

constexpr double brightnessStep = 0.08;

// Moves a value away from the top (above 1 - step) or the bottom (where
// lowering it would go below 0) of its scale.
double awayFromEnds(double value, double step, double top)
{
    if (value > top)
        return value - step;
    if (value - step < 0)
        return value + step;
    return value;
}

} // namespace

std::array<QColor, 2> colorsArrayForMidpointColor(const QColor& color)
{
    const QColor hsv = color.toHsv();
    // Qt reports hue -1 for greys; 0 can stand in for it because their saturation stays 0.
    const double hue = std::max(0.0, double(hsv.hsvHueF()));
    const double alpha = hsv.alphaF();
    // A midpoint too near an end is moved first so that both steps fit: 0.98 becomes 0.90 and
    // gives 0.98 and 0.82; 0.05 becomes 0.13 and gives 0.21 and 0.05.
    const double brightness = awayFromEnds(hsv.valueF(), brightnessStep, 0.92);
    // Near-greys get no saturation step, as one would tint them.
    const double saturationStep = hsv.hsvSaturationF() < 0.01 ? 0.0 : 0.16;
    const double saturation = awayFromEnds(hsv.hsvSaturationF(), saturationStep, 1.0 - saturationStep);
    const auto make = [&](double s, double v) {
        return QColor::fromHsvF(float(hue), float(std::clamp(s, 0.0, 1.0)), float(std::clamp(v, 0.0, 1.0)),
                                float(alpha));
    };
    return {make(saturation - saturationStep, brightness + brightnessStep),
            make(saturation + saturationStep, brightness - brightnessStep)};
}

QLinearGradient gradientWithMidpointColor(const QColor& color, const QPointF& start, const QPointF& finalStop)
{
    const auto colors = colorsArrayForMidpointColor(color);
    QLinearGradient gradient(start, finalStop);
    gradient.setColorAt(0, colors[0]);
    gradient.setColorAt(1, colors[1]);
    return gradient;
}
