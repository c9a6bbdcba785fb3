/*
 * Supplies the fixed colours controls draw with, converts colours to and from stored text, and
 * judges whether a background is light or dark. The fixed colours are built on first use and
 * handed out by value. The text form itself is left to OGLabel; writing it and judging brightness
 * both read components through the same 16-bit helper.
 */
#include "appkit/extensions/ColorExtensions.h"

#include "model/OGLabel.h"

#include <QRgba64>
#include <algorithm>
#include <cmath>

namespace {

QColor rgb(double red, double green, double blue)
{
    return QColor::fromRgbF(float(red), float(green), float(blue));
}

// Components as the 16-bit values QColor keeps, read as doubles, so that a
// mid-grey of 0.6 is 0.6 and not the float nearest to it.
double component(quint16 value)
{
    return value / 65535.0;
}

// Equal means within 1% of the larger value. The exact test comes first because two zeros would
// otherwise divide 0 by 0. For example, 0.500 and 0.504 differ by 0.8% and match, while 0.50 and
// 0.51 differ by about 2% and do not.
bool componentsEqual(double a, double b)
{
    if (a == b)
        return true;
    return std::abs((a - b) / std::max(a, b)) <= 0.01;
}

} // namespace

QColor lightGrayBorderColor()
{
    static const QColor color = whiteColour(0.745);
    return color;
}

QColor darkGrayBorderColor()
{
    static const QColor color = whiteColour(0.65);
    return color;
}

QColor encryptionBannerBackgroundColor()
{
    static const QColor color = rgb(1.0, 0.945, 0.6);
    return color;
}

QColor quickInputAutofillControlsBackgroundColor()
{
    static const QColor color = rgb(1.0, 0.945, 0.6);
    return color;
}

QColor quickInputNameBannerBackgroundColor()
{
    static const QColor color = whiteColour(0.9);
    return color;
}

QColor highlightedMatchBackgroundColor()
{
    static const QColor color = rgb(1.0, 1.0, 0.5);
    return color;
}

QColor tokenFillColor()
{
    static const QColor color = rgb(0.841, 0.886, 0.965);
    return color;
}

QColor tokenBorderColor()
{
    static const QColor color = rgb(0.574, 0.693, 0.907);
    return color;
}

QColor highLightedTokenFillColor()
{
    static const QColor color = rgb(0.678, 0.77, 0.931);
    return color;
}

QColor highLightedTokenBorderColor()
{
    static const QColor color = rgb(0.339, 0.517, 0.849);
    return color;
}

QColor pressedTokenFillColor()
{
    static const QColor color = rgb(0.255, 0.473, 0.904);
    return color;
}

QColor pressedTokenBorderColor()
{
    return pressedTokenFillColor();
}

QString rgbaString(const QColor& color)
{
    const QRgba64 value = color.toRgb().rgba64();
    return OGLabel::rgbaString(
        {component(value.red()), component(value.green()), component(value.blue()), component(value.alpha())});
}

std::optional<QColor> colorWithRGBAString(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    const auto color = OGLabel::colorWithRGBAString(text);
    if (!color)
        return std::nullopt;
    return QColor::fromRgbF(float(color->red), float(color->green), float(color->blue), float(color->alpha));
}

BackgroundStyle backgroundStyleForBackgroundColor(const QColor& color)
{
    // An invalid colour has no components to weigh and counts as a light background.
    if (!color.isValid())
        return BackgroundStyle::Light;
    const QRgba64 value = color.toRgb().rgba64();
    const double red = component(value.red()), green = component(value.green()), blue = component(value.blue());
    // Near-greys take the plain mean; other colours are weighted by how bright the eye finds each
    // component. Pure green gives 0.59 and is dark, pure yellow gives 0.3 + 0.59 = 0.89 and is
    // light.
    const double brightness = componentsEqual(red, green) && componentsEqual(green, blue)
                                  ? (red + green + blue) / 3
                                  : 0.3 * red + 0.59 * green + 0.11 * blue;
    // The limit itself is dark: a grey of 0.6 is kept as 39321 of 65535, which reads back as 0.6.
    return brightness <= 0.6 ? BackgroundStyle::Dark : BackgroundStyle::Light;
}
