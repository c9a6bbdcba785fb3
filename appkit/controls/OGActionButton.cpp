/*
 * Draws a gear button and opens its menu. The left mouse button, Space and the Down key all lead
 * to performClick, which asks actionMenu for the menu and falls back to the placeholder. It then
 * holds the button down until that menu hides. The down state is also what paintEvent reads to
 * choose the pressed look, so the two must stay in step.
 */
#include "appkit/controls/OGActionButton.h"

#include "appkit/controls/OGActionButtonDelegate.h"
#include "appkit/controls/OGSquareGradientButton.h"
#include "appkit/extensions/ColorExtensions.h"
#include "appkit/extensions/ImageExtensions.h"
#include "platform/ui/Strings.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <cmath>

namespace {

constexpr QSize ActionImageSize(24, 16);

QPixmap drawActionImage(qreal scale)
{
    // At scale 2 the pixmap has 48 x 32 pixels and a device pixel ratio of 2, so the drawing below
    // keeps its 24 x 16 coordinates at either scale.
    QPixmap pixmap(ActionImageSize * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    // A gear of eight teeth around a hole.
    const QPointF centre(8, 8);
    QPainterPath gear;
    gear.addEllipse(centre, 5, 5);
    for (int tooth = 0; tooth < 8; ++tooth) {
        QPainterPath path;
        // A tooth spans 3.2 to 7.2 from the centre: rooted inside the disc of radius 5 and
        // standing out by 2.2.
        path.addRoundedRect(QRectF(-1.4, -7.2, 2.8, 4), 0.6, 0.6);
        // Points are rotated about the origin first and then moved to the centre, though the calls
        // read the other way round. Tooth 2 is turned by 90 degrees.
        gear = gear.united(QTransform().translate(centre.x(), centre.y()).rotate(tooth * 45).map(path));
    }
    QPainterPath hole;
    hole.addEllipse(centre, 2, 2);
    gear = gear.subtracted(hole);
    painter.fillPath(gear, whiteColour(0.3));

    // The small arrow that says a menu comes.
    QPainterPath arrow;
    arrow.moveTo(17, 7);
    arrow.lineTo(22, 7);
    arrow.lineTo(19.5, 10);
    arrow.closeSubpath();
    painter.fillPath(arrow, whiteColour(0.3));
    return pixmap;
}

} // namespace

OGActionButton::OGActionButton(QWidget* parent) : QAbstractButton(parent)
{
    setIcon(actionImage());
    setIconSize(ActionImageSize);
    setFocusPolicy(Qt::TabFocus);
    // The button is its menu; it offers no other.
    setContextMenuPolicy(Qt::NoContextMenu);
}

QIcon OGActionButton::actionImage()
{
    QIcon icon;
    icon.addPixmap(drawActionImage(1));
    // With both densities present, QIcon can pick the sharper one on a high-resolution screen.
    icon.addPixmap(drawActionImage(2));
    return icon;
}

QMenu* OGActionButton::noActionsMenu()
{
    // Made on first need and owned by the button as its parent. The QPointer turns null if the
    // menu is deleted elsewhere, and the next call then makes a new one.
    if (!m_noActionsMenu) {
        const QString title = ui::localizedString(QStringLiteral("No Actions Available"));
        m_noActionsMenu = new QMenu(title, this);
        m_noActionsMenu->addAction(title)->setEnabled(false);
    }
    return m_noActionsMenu;
}

QMenu* OGActionButton::actionMenu() const
{
    QMenu* menu = m_menu;
    if (m_delegate) {
        // The delegate has three answers: nullopt keeps the button's own menu, a menu replaces it,
        // and a null pointer inside the optional means no menu, which performClick turns into the
        // placeholder.
        if (std::optional<QMenu*> chosen = m_delegate->actionButton(const_cast<OGActionButton*>(this), menu))
            menu = *chosen;
    }
    return menu;
}

void OGActionButton::setBezelStyle(int style)
{
    m_bezelStyle = style;
    update();
}

QMenu* OGActionButton::poppedUpMenu() const
{
    // The pointer remains after the menu closes, so visibility decides; a deleted menu reads as
    // null.
    return m_poppedUpMenu && m_poppedUpMenu->isVisible() ? m_poppedUpMenu.data() : nullptr;
}

void OGActionButton::performClick()
{
    if (!isEnabled())
        return;
    QMenu* menu = actionMenu();
    if (!menu)
        menu = noActionsMenu();
    // A utility window's menus are in the small system size.
    QFont font = menu->font();
    // The font is set on each opening, in both branches, because one menu may be shown from a
    // utility window and later from an ordinary one.
    if (window()->windowType() == Qt::Tool)
        font.setPointSizeF(QFont().pointSizeF() * 0.85);
    else
        font = QFont();
    menu->setFont(font);

    setDown(true);
    m_poppedUpMenu = menu;
    // popup() returns at once, so the highlight is taken back when the menu hides. Single-shot,
    // because each click connects again and the connections would otherwise pile up on a reused
    // menu.
    connect(
        menu, &QMenu::aboutToHide, this, [this] { setDown(false); }, Qt::SingleShotConnection);
    const int drop = m_bezelStyle == SmallSquareBezelStyle ? 0 : 2;
    menu->popup(mapToGlobal(QPoint(-3, height() + drop)));
}

void OGActionButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractButton::mousePressEvent(event);
    // The menu comes on the press, not on the release.
    event->accept();
    performClick();
}

void OGActionButton::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class would take the release as the end of a click and lift the button while its
    // menu is still open.
    event->accept();
}

void OGActionButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Down) {
        performClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

QSize OGActionButton::sizeHint() const
{
    return iconSize() + QSize(8, 6);
}

void OGActionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool highlighted = isDown();
    if (!highlighted && m_bezelStyle == SmallSquareBezelStyle) {
        OGSquareGradientButton::Cell cell;
        cell.enabled = isEnabled();
        OGSquareGradientButton::drawSquareGradientButtonBackground(painter, cell, OGSquareGradientButtonStyle(),
                                                                   QRectF(rect()));
    }
    QRect image(QPoint(), iconSize());
    image.moveCenter(rect().center());
    QPixmap pixmap = icon().pixmap(iconSize(), devicePixelRatioF(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
    if (highlighted) {
        // The pressed look: the same shape, darker.
        QImage pressed = imageByApplyingTransform(pixmap.toImage(), DarkenImage);
        // Restores the pixel ratio so that the darkened image keeps the same logical size.
        pressed.setDevicePixelRatio(pixmap.devicePixelRatio());
        pixmap = QPixmap::fromImage(pressed);
    }
    painter.drawPixmap(image, pixmap);
}
