/*
 * Gives a style its default greys: the resting face's gradient runs from 0.78 up to 0.99, while
 * the pushed face and the pushed border run downwards instead.
 */
#include "appkit/controls/OGSquareGradientButtonStyle.h"

#include "appkit/extensions/ColorExtensions.h"
#include "appkit/extensions/GradientExtensions.h"

OGSquareGradientButtonStyle::OGSquareGradientButtonStyle()
    : m_backgroundGradient(twoColourGradient(whiteColour(0.78), whiteColour(0.99))),
      m_pushedBackgroundGradient(twoColourGradient(whiteColour(0.83), whiteColour(0.62))),
      m_pushedBorderGradient(twoColourGradient(whiteColour(0.45), whiteColour(0.35))), m_borderColor(whiteColour(0.55)),
      m_pushedBorderColor(whiteColour(0.45)), m_disabledBorderColor(whiteColour(0.65))
{
}
