#pragma once

#include <QColor>
#include <QGradient>

// The look of a square gradient button: the gradients of its face at rest
// and pushed, and the colours of its border. A value: copies are
// independent. OGMutableSquareGradientButtonStyle adds the setters.
class OGSquareGradientButtonStyle
{
public:
    // The default look (a new value each time).
    OGSquareGradientButtonStyle();
    static OGSquareGradientButtonStyle defaultSquareGradientButtonStyle() { return {}; }

    const QGradientStops& backgroundGradient() const { return m_backgroundGradient; }
    const QGradientStops& pushedBackgroundGradient() const { return m_pushedBackgroundGradient; }
    const QGradientStops& pushedBorderGradient() const { return m_pushedBorderGradient; }
    QColor borderColor() const { return m_borderColor; }
    QColor pushedBorderColor() const { return m_pushedBorderColor; }
    QColor disabledBorderColor() const { return m_disabledBorderColor; }

    bool operator==(const OGSquareGradientButtonStyle& other) const = default;

protected:
    QGradientStops m_backgroundGradient;
    QGradientStops m_pushedBackgroundGradient;
    QGradientStops m_pushedBorderGradient;
    QColor m_borderColor;
    QColor m_pushedBorderColor;
    QColor m_disabledBorderColor;
};
