/*
 * Supplies the two grey looks of the header, each a background gradient with a matching button
 * style, and switches between them. The gradients and styles are built on first use and then
 * shared. A change of style stores the new value, swaps the gradient, then walks the child widgets
 * to restyle the buttons found there.
 */
#include "editors/OGItemHeaderView.h"

#include "appkit/controls/OGMutableSquareGradientButtonStyle.h"
#include "appkit/controls/OGSquareGradientButton.h"
#include "appkit/extensions/GradientExtensions.h"

namespace {

QColor white(qreal level)
{
    return QColor::fromRgbF(float(level), float(level), float(level), 1.0f);
}

} // namespace

OGItemHeaderView::OGItemHeaderView(QWidget* parent) : OGShadowContainerView(parent)
{
    // The light gradient has to agree with the initial value of m_backgroundStyle:
    // setBackgroundStyle() returns early for an unchanged style, so asking for the light one first
    // would not install it.
    setBorderMask(BottomEdge);
    setBevelMask(TopEdge);
    setBackgroundGradient(lightBackgroundGradient());
}

QGradientStops OGItemHeaderView::lightBackgroundGradient()
{
    static const QGradientStops gradient = twoColourGradient(white(0.91), white(0.85));
    return gradient;
}

QGradientStops OGItemHeaderView::darkBackgroundGradient()
{
    static const QGradientStops gradient = twoColourGradient(white(0.81), white(0.75));
    return gradient;
}

const OGSquareGradientButtonStyle& OGItemHeaderView::lightBackgroundGradientButtonStyle()
{
    static const OGSquareGradientButtonStyle style = [] {
        OGMutableSquareGradientButtonStyle light;
        light.setBorderColor(white(0.6));
        light.setPushedBorderColor(white(0.55));
        light.setDisabledBorderColor(white(0.72));
        return OGSquareGradientButtonStyle(light);
    }();
    return style;
}

const OGSquareGradientButtonStyle& OGItemHeaderView::darkBackgroundGradientButtonStyle()
{
    static const OGSquareGradientButtonStyle style = OGSquareGradientButtonStyle::defaultSquareGradientButtonStyle();
    return style;
}

// An empty result tells the caller to leave the buttons as they are.
std::optional<OGSquareGradientButtonStyle> OGItemHeaderView::buttonStyleForBackgroundStyle(int style)
{
    switch (style) {
    case DarkBackgroundStyle:
        return darkBackgroundGradientButtonStyle();
    case LightBackgroundStyle:
        return lightBackgroundGradientButtonStyle();
    default:
        return std::nullopt;
    }
}

void OGItemHeaderView::setButtonStyleOfSquareGradientButtonsTo(const OGSquareGradientButtonStyle& style, QWidget* view)
{
    if (!view)
        return;
    // Searching one level at a time lets the recursion stop at each button; a fully recursive
    // search would also return the widgets inside it.
    for (QWidget* subview : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (auto* button = qobject_cast<OGSquareGradientButton*>(subview))
            button->setButtonStyle(style);
        else
            setButtonStyleOfSquareGradientButtonsTo(style, subview);
    }
}

// An unknown value, say 7, is stored, but the gradient and the button styles stay those of the
// previous style. Buttons are restyled at the moment of the change, so one added afterwards waits
// for the next change.
void OGItemHeaderView::setBackgroundStyle(int style)
{
    if (style == m_backgroundStyle)
        return;
    m_backgroundStyle = style;
    if (style == DarkBackgroundStyle)
        setBackgroundGradient(darkBackgroundGradient());
    else if (style == LightBackgroundStyle)
        setBackgroundGradient(lightBackgroundGradient());
    if (const auto buttonStyle = buttonStyleForBackgroundStyle(style))
        setButtonStyleOfSquareGradientButtonsTo(*buttonStyle, this);
}
