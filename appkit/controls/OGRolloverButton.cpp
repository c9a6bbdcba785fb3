/*
 * Paints an icon button whose look depends on whether the pointer is inside. Enter, leave, show
 * and hide events all feed setMouseInside(), the one place that changes m_mouseInside, schedules
 * the repaint and tells the delegate. paintEvent() then reads that flag with the down, enabled and
 * checked states to pick the plate, the image and the icon mode.
 */
#include "appkit/controls/OGRolloverButton.h"

#include "appkit/controls/OGRolloverButtonDelegate.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

OGRolloverButton::OGRolloverButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setIconSize(QSize(16, 16));
}

void OGRolloverButton::setRolloverBezelStyle(int style)
{
    m_rolloverBezelStyle = style;
    update();
}

void OGRolloverButton::setRolloverImage(const QIcon& image)
{
    m_rolloverImage = image;
    update();
}

QSize OGRolloverButton::sizeHint() const
{
    return iconSize() + QSize(6, 6);
}

QRect OGRolloverButton::imageRect() const
{
    // With a 16 by 16 icon in the hinted 22 by 22, the image starts at (3,3) and leaves 3 on each
    // side.
    QRect image(QPoint(), iconSize());
    image.moveCenter(rect().center());
    return image;
}

void OGRolloverButton::setMouseInside(bool inside)
{
    // A show under the pointer followed by an enter event is reported as one entry because of this
    // check.
    if (m_mouseInside == inside)
        return;
    m_mouseInside = inside;
    update();
    // The flag is set before the delegate is called, so isMouseInside() already gives the new
    // state there. While disabled the flag still follows the pointer, but without a call.
    if (m_delegate && isEnabled()) {
        if (inside)
            m_delegate->mouseEnteredRolloverButton(this);
        else
            m_delegate->mouseExitedRolloverButton(this);
    }
}

bool OGRolloverButton::pointerIsInside() const
{
    // Qt marks the widget under a resting pointer as it appears (and a
    // window that appears under it hears so from the window system), before
    // any enter event reaches the button.
    return underMouse();
}

void OGRolloverButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    setMouseInside(true);
}

void OGRolloverButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    setMouseInside(false);
}

void OGRolloverButton::showEvent(QShowEvent* event)
{
    QAbstractButton::showEvent(event);
    // The pointer may rest where the button appears: no enter event would
    // come until it moved, so the button looks for itself.
    setMouseInside(pointerIsInside());
}

void OGRolloverButton::hideEvent(QHideEvent* event)
{
    QAbstractButton::hideEvent(event);
    // Clearing the flag here lets the next show count as a fresh entry.
    setMouseInside(false);
}

void OGRolloverButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        update();
}

void OGRolloverButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect image = imageRect();
    // isDown() also lights the plate for a press by keyboard, with the pointer elsewhere.
    if ((m_mouseInside || isDown()) && m_rolloverBezelStyle == RoundedRolloverBezel) {
        QPainterPath plate;
        // Half a pixel inwards centres the 1-wide outline on whole pixels.
        plate.addRoundedRect(QRectF(image).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        painter.fillPath(plate, QColor::fromRgbF(0, 0, 0, 0.08));
        painter.strokePath(plate, QPen(QColor::fromRgbF(0, 0, 0, 0.18), 1));
    }
    const bool rollover = m_mouseInside && isEnabled() && !m_rolloverImage.isNull();
    // The conditional mixes a member with the value icon() returns, so it yields a temporary; the
    // const reference keeps that alive through the painting.
    const QIcon& shown = rollover ? m_rolloverImage : icon();
    shown.paint(&painter, image, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled,
                isChecked() ? QIcon::On : QIcon::Off);
    if (hasFocus()) {
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.6);
        painter.setPen(QPen(ring, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
}
