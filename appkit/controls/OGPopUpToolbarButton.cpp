/*
 * Gives a tool button a fixed side and opens a menu on the press itself. Changes of size, label
 * and toolbar item all run through applyControlSize(), which derives the icon size, the fixed size
 * and the item's limits from m_controlSize and the button style. A left press goes to
 * performClick(), which holds the button down until the menu hides. Painting leaves the button to
 * QToolButton and lays the arrow on top.
 */
#include "appkit/controls/OGPopUpToolbarButton.h"

#include "appkit/extensions/FontExtensions.h"
#include "appkit/windows/OGToolbarItem.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

OGPopUpToolbarButton::OGPopUpToolbarButton(QWidget* parent) : QToolButton(parent)
{
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    applyControlSize();
}

void OGPopUpToolbarButton::setDrawsPopUpArrow(bool draws)
{
    m_drawsPopUpArrow = draws;
    update();
}

void OGPopUpToolbarButton::setToolbarItem(OGToolbarItem* item)
{
    m_toolbarItem = item;
    applyControlSize();
}

void OGPopUpToolbarButton::setImage(const QIcon& image)
{
    m_unscaledImage = image;
    setIcon(image);
}

int OGPopUpToolbarButton::sideForControlSize(ControlSize size)
{
    switch (size) {
    case ControlSize::Regular:
        return 32;
    case ControlSize::Small:
        return 24;
    case ControlSize::Mini:
        return 16;
    }
    // Reached by a value outside the three enumerators, which then counts as regular.
    return 32;
}

void OGPopUpToolbarButton::setControlSize(ControlSize size)
{
    m_controlSize = size;
    applyControlSize();
    update();
}

void OGPopUpToolbarButton::applyControlSize()
{
    const int side = sideForControlSize(m_controlSize);
    // QIcon never draws larger than the icon size, so a large image is scaled
    // down to the side while the original stays for a later, larger size.
    setIconSize(QSize(side, side));
    // Reads the style and the text, so both must be set first, as setShowsLabel() does. A label
    // with an advance of 40 at regular size gives 40 + 16 = 56 by 32.
    if (toolButtonStyle() == Qt::ToolButtonTextOnly) {
        // Room for the label and the arrow beside it.
        setFixedSize(fontMetrics().horizontalAdvance(text()) + 16, side);
    } else {
        setFixedSize(side, side);
    }
    // setFixedSize() has resized the button by now, so width() is the new one; equal limits pin
    // the item to it.
    if (m_toolbarItem) {
        m_toolbarItem->setMinSize(QSizeF(width(), side));
        m_toolbarItem->setMaxSize(QSizeF(width(), side));
    }
}

void OGPopUpToolbarButton::setShowsLabel(const QString& label)
{
    setText(label);
    setToolButtonStyle(label.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextOnly);
    applyControlSize();
}

void OGPopUpToolbarButton::performClick()
{
    if (!isEnabled() || !m_menu)
        return;
    setDown(true);
    m_menu->setFont(systemFontForControlSize(m_controlSize));
    // popup() returns at once, so letting the button up waits for aboutToHide. A lasting
    // connection would add one more handler with each press, hence the single shot.
    connect(
        m_menu, &QMenu::aboutToHide, this, [this] { setDown(false); }, Qt::SingleShotConnection);
    m_menu->popup(mapToGlobal(QPoint(0, height() + 5)));
}

void OGPopUpToolbarButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // QToolButton does not see the left press, so the menu opens without waiting for the
        // release.
        performClick();
        event->accept();
        return;
    }
    QToolButton::mousePressEvent(event);
}

QPainterPath OGPopUpToolbarButton::arrowPath() const
{
    // At 32 by 32 regular, bottom is 32 - 5 = 27, so the upper corners are (26,22) and (32,22) and
    // the tip is (29,27). Small and mini share the smaller measures.
    const bool regular = m_controlSize == ControlSize::Regular;
    const qreal width = regular ? 6 : 5;
    const qreal inset = regular ? 5 : 4;
    const qreal depth = regular ? 5 : 4;
    // Pointing down, in the bottom-right corner.
    const qreal right = this->width();
    const qreal bottom = height() - inset;
    QPainterPath path;
    path.moveTo(right - width, bottom - depth);
    path.lineTo(right, bottom - depth);
    path.lineTo(right - width / 2, bottom);
    path.closeSubpath();
    return path;
}

void OGPopUpToolbarButton::paintEvent(QPaintEvent* event)
{
    QToolButton::paintEvent(event);
    if (!m_drawsPopUpArrow)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(arrowPath(), QColor::fromRgbF(0, 0, 0, isEnabled() ? 0.75 : 0.3));
}
