/*
 * Paints a background, then border lines, then bevel lines just inside the border. The setters
 * store a value and ask for a repaint only when it differs; the two that affect the background
 * also refresh the opaque-paint attribute. Edge masks choose the lines, and the border mask also
 * decides where the bevel lies.
 */
#include "appkit/views/OGColorBackgroundView.h"

#include "appkit/extensions/ColorExtensions.h"
#include "appkit/extensions/GradientExtensions.h"

#include <QPainter>

OGColorBackgroundView::OGColorBackgroundView(QWidget* parent) : QWidget(parent), m_borderColor(darkGrayBorderColor()) {}

void OGColorBackgroundView::setBackgroundColor(const QColor& colour)
{
    if (colour == m_backgroundColor)
        return;
    m_backgroundColor = colour;
    updateOpaqueness();
    update();
}

void OGColorBackgroundView::setBackgroundGradient(const QGradientStops& gradient)
{
    if (gradient == m_backgroundGradient)
        return;
    m_backgroundGradient = gradient;
    updateOpaqueness();
    update();
}

void OGColorBackgroundView::setBorderColor(const QColor& colour)
{
    if (colour == m_borderColor)
        return;
    m_borderColor = colour;
    update();
}

void OGColorBackgroundView::setBorderMask(quint64 mask)
{
    if (mask == m_borderMask)
        return;
    m_borderMask = mask;
    update();
}

void OGColorBackgroundView::setBevelMask(quint64 mask)
{
    if (mask == m_bevelMask)
        return;
    m_bevelMask = mask;
    update();
}

void OGColorBackgroundView::updateOpaqueness()
{
    // Qt does not erase the widget before painting while this attribute is set, so it must follow
    // each change of the colour or gradient.
    setAttribute(Qt::WA_OpaquePaintEvent, isOpaque());
}

QRect OGColorBackgroundView::bevelBounds() const
{
    // A 10 by 10 view with left and top borders (mask 9) gives a 9 by 9 rectangle at (1, 1).
    QRect bounds = rect();
    if (m_borderMask & LeftEdge)
        bounds.setLeft(bounds.left() + 1);
    if (m_borderMask & RightEdge)
        bounds.setRight(bounds.right() - 1);
    if (m_borderMask & TopEdge)
        bounds.setTop(bounds.top() + 1);
    if (m_borderMask & BottomEdge)
        bounds.setBottom(bounds.bottom() - 1);
    return bounds;
}

QColor OGColorBackgroundView::bevelColorForEdgeMask(quint64 mask)
{
    // A mask that mixes both groups gets the shadow colour, which is why drawBevel splits its mask
    // before asking.
    if (mask & (LeftEdge | BottomEdge))
        return QColor::fromRgbF(0, 0, 0, 0.5);
    return QColor::fromRgbF(1, 1, 1, 0.5);
}

void OGColorBackgroundView::drawEdgeLines(QPainter& painter, const QRect& bounds, quint64 mask, const QColor& colour)
{
    // Border insets can use up a tiny view: one 1 point wide with left and right borders has no
    // room for a bevel.
    if (bounds.isEmpty())
        return;
    if (mask & LeftEdge)
        painter.fillRect(QRect(bounds.left(), bounds.top(), 1, bounds.height()), colour);
    // QRect's right() and bottom() are the last column and row inside it, so these lines stay
    // within the bounds.
    if (mask & RightEdge)
        painter.fillRect(QRect(bounds.right(), bounds.top(), 1, bounds.height()), colour);
    if (mask & BottomEdge)
        painter.fillRect(QRect(bounds.left(), bounds.bottom(), bounds.width(), 1), colour);
    if (mask & TopEdge)
        painter.fillRect(QRect(bounds.left(), bounds.top(), bounds.width(), 1), colour);
}

void OGColorBackgroundView::drawBackground(QPainter& painter)
{
    // A gradient wins over a colour; with neither, nothing is filled.
    if (!m_backgroundGradient.isEmpty())
        painter.fillRect(rect(), topDownGradient(m_backgroundGradient, QRectF(rect())));
    else if (m_backgroundColor.isValid())
        painter.fillRect(rect(), m_backgroundColor);
}

void OGColorBackgroundView::drawBorder(QPainter& painter)
{
    drawEdgeLines(painter, rect(), m_borderMask, m_borderColor);
}

void OGColorBackgroundView::drawBevel(QPainter& painter)
{
    const QRect bounds = bevelBounds();
    // With all edges set, 15 splits into 3 for the shadow and 12 for the light, which is drawn
    // second and so lies on top at shared corners.
    drawEdgeLines(painter, bounds, m_bevelMask & (LeftEdge | BottomEdge), bevelColorForEdgeMask(LeftEdge | BottomEdge));
    drawEdgeLines(painter, bounds, m_bevelMask & (RightEdge | TopEdge), bevelColorForEdgeMask(RightEdge | TopEdge));
}

void OGColorBackgroundView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The bevel colours are half transparent and need blending with the background already
    // painted.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    drawBackground(painter);
    drawBorder(painter);
    drawBevel(painter);
}
