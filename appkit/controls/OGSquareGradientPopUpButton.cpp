/*
 * Paints a combo box by hand: first the face of a square gradient button, then the arrows, the
 * icon and the elided title. Opening and closing the list sets a flag that paintEvent() turns into
 * the pressed look. arrowRect() serves both the arrows and the title's right end, so the two
 * cannot overlap.
 */
#include "appkit/controls/OGSquareGradientPopUpButton.h"

#include "appkit/controls/OGSquareGradientButton.h"
#include "appkit/extensions/ColorExtensions.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <cmath>

OGSquareGradientPopUpButton::OGSquareGradientPopUpButton(QWidget* parent) : QComboBox(parent) {}

void OGSquareGradientPopUpButton::setShowsArrow(bool shows)
{
    m_showsArrow = shows;
    update();
}

QColor OGSquareGradientPopUpButton::arrowColor()
{
    return whiteColour(0.2);
}

QRectF OGSquareGradientPopUpButton::arrowRect(const QRectF& frame)
{
    // In a frame of 100 by 22 at the origin the box starts at 87 and is 5 wide and 21 high, with
    // its middle at 10.5. With a height of 23 the box is 22 high, and the shift moves its middle
    // from 11 to 11.5.
    const QRectF inset = frame.adjusted(8, 0, -8, -1);
    QRectF box(inset.right() - 5, inset.top(), 5, inset.height());
    // An even box would put the arrows' middle line on a pixel edge.
    if (qint64(std::floor(box.height())) % 2 == 0)
        box.translate(0, 0.5);
    return box;
}

void OGSquareGradientPopUpButton::drawArrows(QPainter& painter, const QRectF& frame)
{
    const QRectF box = arrowRect(frame);
    const qreal middle = box.center().y();
    QPainterPath arrows;
    arrows.moveTo(box.left(), middle - 1);
    arrows.lineTo(box.right(), middle - 1);
    arrows.lineTo(box.center().x(), middle - 4.5);
    arrows.closeSubpath();
    arrows.moveTo(box.left(), middle + 1);
    arrows.lineTo(box.right(), middle + 1);
    arrows.lineTo(box.center().x(), middle + 4.5);
    arrows.closeSubpath();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(arrows, arrowColor());
    painter.restore();
}

void OGSquareGradientPopUpButton::showPopup()
{
    m_poppedUp = true;
    update();
    QComboBox::showPopup();
}

void OGSquareGradientPopUpButton::hidePopup()
{
    QComboBox::hidePopup();
    m_poppedUp = false;
    update();
}

void OGSquareGradientPopUpButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF frame(rect());
    OGSquareGradientButton::Cell cell;
    cell.highlighted = m_poppedUp;
    cell.enabled = isEnabled();
    OGSquareGradientButton::drawSquareGradientButtonBackground(painter, cell, OGSquareGradientButtonStyle(), frame);
    if (m_showsArrow)
        drawArrows(painter, frame);

    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.frame = false;
    option.palette.setColor(QPalette::ButtonText,
                            isEnabled() ? QColor::fromRgbF(0.1, 0.1, 0.1) : QColor::fromRgbF(0.5, 0.5, 0.5));
    option.palette.setColor(QPalette::Text, option.palette.color(QPalette::ButtonText));
    // The title runs from the left edge to the arrows.
    const int right = m_showsArrow ? int(arrowRect(frame).left()) - 4 : width() - 8;
    // A button 100 wide with arrows has right = 87 - 4 = 83, which leaves 75 for the title. The
    // lower bound of 0 keeps a very narrow button from getting a negative width.
    option.rect = QRect(8, 0, std::max(0, right - 8), height());
    QRect text = option.rect;
    if (!option.currentIcon.isNull()) {
        const QRect iconRect(text.left(), (height() - option.iconSize.height()) / 2, option.iconSize.width(),
                             option.iconSize.height());
        option.currentIcon.paint(&painter, iconRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        // QRect::right() is the last pixel inside, so adding 5 leaves a gap of four. setLeft()
        // keeps the right edge, so the title is elided to what the icon leaves.
        text.setLeft(iconRect.right() + 5);
    }
    painter.setPen(option.palette.color(QPalette::ButtonText));
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(option.currentText, Qt::ElideRight, text.width()));
}
