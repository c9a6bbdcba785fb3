/*
 * Paints a tag as a rounded pill and turns a click on its remove oval into a call on a target
 * object. One chain of geometry, drawingRect and then removeSubButtonRectForBounds, serves both
 * painting and hit testing, so the oval that is seen is the one that reacts. A left press inside
 * it starts tracking, moves update the pressed look, and the release decides whether the target is
 * called. The mouse handlers do not pass on to QAbstractButton, so its clicked signal plays no
 * part here.
 */
#include "mainwindow/OGTagFilterButton.h"

#include "appkit/extensions/ColorExtensions.h"
#include "appkit/extensions/FontExtensions.h"
#include "model/OGTag.h"

#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

using namespace objectstore;

OGTagFilterButton::OGTagFilterButton(QWidget* parent) : QAbstractButton(parent)
{
    setFont(systemFontForControlSize(ControlSize::Small));
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
}

void OGTagFilterButton::setRepresentedTag(const ObjectRef& tag)
{
    // Setting the tag already held stops here, so a new name for that same tag reaches the title
    // through updateTitleFromRepresentedTag instead.
    if (tag == m_representedTag)
        return;
    m_representedTag = tag;
    updateTitleFromRepresentedTag();
}

void OGTagFilterButton::updateTitleFromRepresentedTag()
{
    const auto tag = std::dynamic_pointer_cast<OGTag>(m_representedTag);
    const QString title = tag && !tag->isDeleted() ? tag->name() : QString();
    if (title != text())
        setText(title);
}

void OGTagFilterButton::setTarget(QObject* target, const char* member)
{
    m_target = target;
    // The bytes are copied, so the caller's string need not outlive the call.
    // QMetaObject::invokeMethod wants the bare method name, without SLOT() or parentheses.
    m_member = member ? QByteArray(member) : QByteArray();
}

QSize OGTagFilterButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const qreal w = metrics.horizontalAdvance(text());
    const qreal h = metrics.height();
    // A title 40 wide and 14 high gives 40 + 2 * 16 - 2 = 70 by 16.
    return QSizeF(w + 2 * (h + 2.0) - 2.0, h + 2.0).toSize();
}

QRectF OGTagFilterButton::drawingRect() const
{
    return QRectF(rect()).adjusted(1.0, 1.0, -1.0, -1.0);
}

QRectF OGTagFilterButton::removeSubButtonRectForBounds(const QRectF& bounds)
{
    // A square as high as the pill, inset by 1.5. For the 70 by 16 button the pill is 68 by 14 and
    // ends at x = 69, so the oval spans 56.5 to 67.5.
    const qreal side = bounds.height();
    return QRectF(bounds.right() - side, bounds.top(), side, side).adjusted(1.5, 1.5, -1.5, -1.5);
}

bool OGTagFilterButton::insideRemoveOval(const QPointF& position) const
{
    QPainterPath oval;
    oval.addEllipse(removeSubButtonRectForBounds(drawingRect()));
    return oval.contains(position);
}

void OGTagFilterButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = drawingRect();
    const qreal radius = pill.height() / 2.0;
    QPainterPath path;
    path.addRoundedRect(pill, radius, radius);
    painter.setPen(QPen(tokenBorderColor(), 2.0));
    painter.drawPath(path);
    // Filled after the stroke: the fill goes over the inner half of the 2 wide border and leaves
    // the outer half as the outline.
    painter.fillPath(path, tokenFillColor());

    // The title sits where a round-rect cell puts it: clear of the rounded
    // ends, the remove button's end included.
    const QRectF title = pill.adjusted(radius, 0, -radius, 0);
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.setFont(font());
    painter.drawText(title, Qt::AlignCenter | Qt::TextSingleLine,
                     QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, title.width() + 1));

    if (!m_mouseOver)
        return;
    const QRectF oval = removeSubButtonRectForBounds(pill);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_removeSubButtonPressed ? QColor(Qt::darkGray) : QColor(Qt::gray));
    painter.drawEllipse(oval);
    const QRectF cross = oval.adjusted(3.0, 3.0, -3.0, -3.0);
    painter.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(cross.topLeft(), cross.bottomRight());
    painter.drawLine(cross.bottomLeft(), cross.topRight());
}

bool OGTagFilterButton::hitButton(const QPoint& position) const
{
    return insideRemoveOval(position);
}

void OGTagFilterButton::mousePressEvent(QMouseEvent* event)
{
    // Taken either way, so that nothing under the pill sees the press.
    event->accept();
    if (event->button() != Qt::LeftButton || !insideRemoveOval(event->position()))
        return;
    // m_tracking records that the press began in the oval and lasts until the left button is
    // released; m_removeSubButtonPressed follows the pointer in and out meanwhile.
    m_tracking = true;
    m_removeSubButtonPressed = true;
    update();
}

void OGTagFilterButton::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_tracking)
        return;
    const bool inside = insideRemoveOval(event->position());
    if (inside != m_removeSubButtonPressed) {
        m_removeSubButtonPressed = inside;
        update();
    }
}

void OGTagFilterButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_tracking || event->button() != Qt::LeftButton)
        return;
    m_tracking = false;
    const bool inside = insideRemoveOval(event->position());
    // Reset before the target is called, so that it finds a button that is no longer pressed. A
    // release outside the oval cancels the click.
    m_removeSubButtonPressed = false;
    update();
    if (inside && m_target && !m_member.isEmpty()) {
        // The target may remove this very button: it learns of the click
        // after the button is done with the event.
        QPointer<OGTagFilterButton> self(this);
        QMetaObject::invokeMethod(m_target, m_member.constData(), Qt::DirectConnection, Q_ARG(QObject*, self.data()));
    }
}

void OGTagFilterButton::setMouseOver(bool over)
{
    if (over == m_mouseOver)
        return;
    m_mouseOver = over;
    update();
}

void OGTagFilterButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    setMouseOver(true);
}

void OGTagFilterButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    setMouseOver(false);
}

void OGTagFilterButton::updateMouseOverFromCursor()
{
    // All three tests must hold. The position test lets a pill that slid away from a still pointer
    // lose its hover without waiting for a leave event.
    setMouseOver(isVisible() && rect().contains(mapFromGlobal(QCursor::pos())) && underMouse());
}

void OGTagFilterButton::moveEvent(QMoveEvent* event)
{
    QAbstractButton::moveEvent(event);
    updateMouseOverFromCursor();
}

void OGTagFilterButton::showEvent(QShowEvent* event)
{
    QAbstractButton::showEvent(event);
    updateMouseOverFromCursor();
}
