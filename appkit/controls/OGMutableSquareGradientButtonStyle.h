/*
 * Adds public setters to the square gradient button style, so a look can be adjusted field by
 * field.
 */
#pragma once

#include "appkit/controls/OGSquareGradientButtonStyle.h"

// A square gradient button style that can be changed, starting from the
// default look or from another style.
class OGMutableSquareGradientButtonStyle : public OGSquareGradientButtonStyle
{
public:
    OGMutableSquareGradientButtonStyle() = default;
    // Copies the given style as the starting point; the setters then write to this object's
    // fields.
    explicit OGMutableSquareGradientButtonStyle(const OGSquareGradientButtonStyle& style)
        : OGSquareGradientButtonStyle(style)
    {
    }

    // The setters only store the value: they emit no signal and request no repaint.
    void setBackgroundGradient(const QGradientStops& gradient) { m_backgroundGradient = gradient; }
    void setPushedBackgroundGradient(const QGradientStops& gradient) { m_pushedBackgroundGradient = gradient; }
    void setPushedBorderGradient(const QGradientStops& gradient) { m_pushedBorderGradient = gradient; }
    void setBorderColor(const QColor& colour) { m_borderColor = colour; }
    void setPushedBorderColor(const QColor& colour) { m_pushedBorderColor = colour; }
    void setDisabledBorderColor(const QColor& colour) { m_disabledBorderColor = colour; }
};
