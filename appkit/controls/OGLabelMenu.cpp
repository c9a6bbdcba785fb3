/*
 * Fills a menu with label entries lazily. The setters and the label manager's signals only raise
 * m_needsUpdate; updateMenu() does the work, normally when aboutToShow reaches menuNeedsUpdate(),
 * and it clears the flag once the entries are made again. Each rebuild replaces the tagged
 * entries, starts observing the current manager and ends with menuUpdated(). The static functions
 * paint swatches and make entries without touching a menu's state, so staticLabelMenu() can share
 * them.
 */
#include "appkit/controls/OGLabelMenu.h"

#include "appkit/extensions/ColorExtensions.h"
#include "appkit/extensions/FontExtensions.h"
#include "appkit/extensions/GradientExtensions.h"

#include "model/OGLabel.h"
#include "model/OGLabelManager.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Strings.h"
#include "store/OGPersistentStoreManager.h"

#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace {

// The swatch's shadow: the shape in the default shadow colour (black at a
// third), softened over one point and drawn one point right and down.
QImage blurredShadow(const QPainterPath& shape, const QSize& pixelSize, qreal ratio)
{
    // Works in device pixels: the shape is in points, so the painter is scaled by the ratio.
    QImage mask(pixelSize, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the mask before the
        // pixels are read below.
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(ratio, ratio);
        painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, 1.0 / 3.0));
    }
    // The radius is one point in device pixels, so ratio 1 averages 3 × 3 pixels and ratio 2
    // averages 5 × 5.
    const int radius = std::max(1, qRound(ratio));
    // The result goes to a second image; blurring in place would feed softened pixels into their
    // neighbours.
    QImage blurred(pixelSize, QImage::Format_ARGB32_Premultiplied);
    blurred.fill(Qt::transparent);
    for (int y = 0; y < pixelSize.height(); ++y) {
        auto* out = reinterpret_cast<QRgb*>(blurred.scanLine(y));
        for (int x = 0; x < pixelSize.width(); ++x) {
            int alpha = 0, count = 0;
            for (int dy = -radius; dy <= radius; ++dy) {
                for (int dx = -radius; dx <= radius; ++dx) {
                    const int sx = x + dx, sy = y + dy;
                    // Positions outside the image count as transparent, so the divisor is the same
                    // everywhere and the shadow fades at the image's edge.
                    ++count;
                    if (sx >= 0 && sy >= 0 && sx < pixelSize.width() && sy < pixelSize.height())
                        alpha += qAlpha(reinterpret_cast<const QRgb*>(mask.constScanLine(sy))[sx]);
                }
            }
            // Black keeps its colour channels at zero, so any alpha is a valid premultiplied
            // pixel. Full shadow has alpha 85; with 6 of 9 samples covered the result is 510 / 9 =
            // 56.
            out[x] = qRgba(0, 0, 0, alpha / count);
        }
    }
    return blurred;
}

} // namespace

OGLabelMenu::OGLabelMenu(QWidget* parent) : QMenu(parent)
{
    setUp();
}

OGLabelMenu::OGLabelMenu(const QString& title, QWidget* parent) : QMenu(title, parent)
{
    setUp();
}

OGLabelMenu::~OGLabelMenu() = default;

void OGLabelMenu::setUp()
{
    // aboutToShow comes before the menu is shown, so entries made in response already appear in
    // that opening.
    connect(this, &QMenu::aboutToShow, this, &OGLabelMenu::menuNeedsUpdate);
}

OGLabelMenu* OGLabelMenu::labelMenu(QWidget* parent)
{
    return new OGLabelMenu(QString(), parent);
}

// Only the three settings are carried over; the font and an owner's extra entries are not. The new
// menu's m_needsUpdate starts out true, which makes it fill itself.
OGLabelMenu* OGLabelMenu::copy(QWidget* parent) const
{
    auto* menu = new OGLabelMenu(title(), parent);
    menu->m_usesSmallLabelImages = m_usesSmallLabelImages;
    menu->m_includesEditLabelsMenuItem = m_includesEditLabelsMenuItem;
    menu->m_labelMenuItemAction = m_labelMenuItemAction;
    return menu;
}

void OGLabelMenu::setUsesSmallLabelImages(bool uses)
{
    // Every opening sets the size again from the font, so an unchanged value must not cause a
    // rebuild.
    if (uses == m_usesSmallLabelImages)
        return;
    m_usesSmallLabelImages = uses;
    m_needsUpdate = true;
}

void OGLabelMenu::setIncludesEditLabelsMenuItem(bool includes)
{
    if (includes == m_includesEditLabelsMenuItem)
        return;
    m_includesEditLabelsMenuItem = includes;
    m_needsUpdate = true;
}

void OGLabelMenu::setLabelMenuItemAction(const QString& action)
{
    if (action == m_labelMenuItemAction)
        return;
    m_labelMenuItemAction = action;
    m_needsUpdate = true;
}

void OGLabelMenu::menuNeedsUpdate()
{
    // Before the library is open there are no labels to read, and reading
    // them would build the store on the menu's account.
    if (!OGPersistentStoreManager::sharedManager().isPersistenceStackConfigured())
        return;
    // The size comes first: a changed swatch size raises m_needsUpdate, which updateMenu() then
    // acts on in the same opening.
    synchronizeLabelImageSizeToMenuFont();
    updateMenu();
}

void OGLabelMenu::synchronizeLabelImageSizeToMenuFont()
{
    synchronizeLabelImageSizeToFont(font());
}

void OGLabelMenu::synchronizeLabelImageSizeToFont(const QFont& font)
{
    // Only family and point size are compared, so a bold variant of a control font still counts as
    // that font.
    const auto sameAs = [&font](ControlSize size) {
        const QFont system = systemFontForControlSize(size);
        return font.family() == system.family() && qFuzzyCompare(font.pointSizeF(), system.pointSizeF());
    };
    if (sameAs(ControlSize::Small) || sameAs(ControlSize::Mini))
        setUsesSmallLabelImages(true);
    else if (sameAs(ControlSize::Regular))
        setUsesSmallLabelImages(false);
}

void OGLabelMenu::observeLabelManager()
{
    OGLabelManager* manager = &OGLabelManager::sharedManager();
    if (m_observedManager == manager)
        return;
    // A library opened again has a new manager; the old one is gone with
    // its connection.
    m_observedManager = manager;
    // Both connections only raise the flag; the entries stay as they are until the next
    // updateMenu(). Losing the manager raises it too, so that the next rebuild reads from, and
    // observes, its successor.
    connect(manager, &OGLabelManager::labelsChanged, this, [this] { m_needsUpdate = true; });
    connect(manager, &QObject::destroyed, this, [this] { m_needsUpdate = true; });
}

void OGLabelMenu::updateMenu()
{
    if (!m_needsUpdate)
        return;
    OGLabelManager& manager = OGLabelManager::sharedManager();
    const auto labels = manager.labels();
    // Without labels the old entries stay and m_needsUpdate remains true, so the next call tries
    // again.
    if (!labels)
        return;

    // Runs over a copy of the action list, since removeAction() changes the menu's own.
    const QList<QAction*> entries = actions();
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        const int tag = ui::actionTag(*it);
        if (tag == LabelMenuItemTag || tag == RemovedOnUpdateMenuItemTag) {
            removeAction(*it);
            // Only actions the menu owns are deleted. A tagged action with another parent is just
            // taken out and stays with its owner.
            if ((*it)->parent() == this)
                delete *it;
        }
    }

    const auto addEntry = [this](QAction* action) {
        ui::setActionTag(action, LabelMenuItemTag);
        if (!m_labelMenuItemAction.isEmpty())
            ui::setActionName(action, m_labelMenuItemAction);
        addAction(action);
    };
    // No data is set on this entry; its null QVariant is how "no label" is represented.
    addEntry(menuItemForLabel(nullptr, m_usesSmallLabelImages, this));
    ui::setActionTag(addSeparator(), LabelMenuItemTag);
    for (const auto& label : *labels) {
        QAction* action = menuItemForLabel(label.get(), m_usesSmallLabelImages, this);
        action->setData(QVariant::fromValue(label->objectID()));
        addEntry(action);
    }
    if (m_includesEditLabelsMenuItem) {
        ui::setActionTag(addSeparator(), LabelMenuItemTag);
        auto* edit = new QAction(ui::localizedString(QStringLiteral("Edit Labels...")), this);
        ui::setActionTag(edit, LabelMenuItemTag);
        // The labels editor answers it; until one is there the entry is disabled.
        ui::setActionName(edit, EditLabelsAction);
        addAction(edit);
    }
    // Cleared before the signal, so that a listener calling updateMenu() again does not start a
    // second rebuild.
    m_needsUpdate = false;
    observeLabelManager();
    emit menuUpdated();
}

// A label without a colour looks like no label: both give white, which labelImageForColor() draws
// with a grey rim.
QColor OGLabelMenu::swatchColor(const OGLabel* label)
{
    if (!label)
        return Qt::white;
    const auto color = label->color();
    if (!color)
        return Qt::white;
    return QColor::fromRgbF(float(color->red), float(color->green), float(color->blue), float(color->alpha));
}

QAction* OGLabelMenu::menuItemForLabel(const OGLabel* label, bool useSmallLabelImage, QObject* parent)
{
    auto* action = new QAction(label ? label->name() : ui::localizedString(QStringLiteral("None")), parent);
    QIcon icon;
    // One pixmap for each of two pixel densities lets the icon stay sharp on a high-resolution
    // screen.
    for (const qreal ratio : {1.0, 2.0})
        icon.addPixmap(QPixmap::fromImage(labelImageForColor(swatchColor(label), useSmallLabelImage, ratio)));
    action->setIcon(icon);
    return action;
}

QSize OGLabelMenu::labelImageSize(bool useSmallLabelImage)
{
    return useSmallLabelImage ? QSize(23, 13) : QSize(32, 18);
}

QImage OGLabelMenu::labelImageForColor(const QColor& color, bool useSmallLabelImage, qreal devicePixelRatio)
{
    const QSize size = labelImageSize(useSmallLabelImage);
    const QSize pixelSize = (QSizeF(size) * devicePixelRatio).toSize();
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    const qreal offset = useSmallLabelImage ? 1 : 0;
    // The margin of two points leaves room for the shadow. The regular swatch covers 28 × 14
    // points at (2, 2); the small one covers 19 × 9 at (2, 1), moved up by one point.
    const QRectF area = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(2, 2, -2, -2).translated(0, -offset);
    QPainterPath outer;
    outer.addRoundedRect(area, area.height() / 2, area.height() / 2);
    // White would vanish on a white menu: "None" and white labels get a grey rim.
    const bool white = color.redF() >= 1.0 && color.greenF() >= 1.0 && color.blueF() >= 1.0;
    const QColor fill = white ? whiteColour(0.85) : color;

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn before the painter is scaled, because the shadow is already in device pixels; the
    // offset of one ratio is one point.
    painter.drawImage(QPointF(devicePixelRatio, devicePixelRatio), blurredShadow(outer, pixelSize, devicePixelRatio));
    painter.scale(devicePixelRatio, devicePixelRatio);
    painter.fillPath(outer, fill);

    // One point of the outer shape stays visible as the rim. The corner radius shrinks by the same
    // point, from 7 to 6 at regular size, which keeps the rim even. The gradient uses the real
    // colour, not the grey of a white swatch's rim.
    const QRectF innerArea = area.adjusted(1, 1, -1, -1);
    QPainterPath inner;
    inner.addRoundedRect(innerArea, area.height() / 2 - 1, area.height() / 2 - 1);
    painter.fillPath(inner, gradientWithMidpointColor(color, innerArea.topLeft(), innerArea.bottomLeft()));
    painter.end();
    // Set only after painting: a painter on an image that already has a ratio scales by itself,
    // and the explicit scale would then apply twice.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QMenu* OGLabelMenu::staticLabelMenu(QWidget* parent)
{
    auto* menu = new QMenu(QString(), parent);
    // The entries are children of the menu and are deleted with it. The list is read once; later
    // label changes do not reach this menu.
    menu->addAction(menuItemForLabel(nullptr, true, menu));
    menu->addSeparator();
    if (const auto labels = OGLabelManager::sharedManager().labels()) {
        for (const auto& label : *labels) {
            QAction* action = menuItemForLabel(label.get(), true, menu);
            action->setData(label->objectID().uri());
            menu->addAction(action);
        }
    }
    return menu;
}

QIcon OGLabelMenu::labelToolbarImage()
{
    QIcon icon;
    for (const int side : {16, 24, 32, 48}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Each circle is half the side wide while the upper centres are 0.32 of the side apart, so
        // they overlap and later ones cover earlier ones. At side 24 that is 12 against 7.68.
        const qreal diameter = side * 0.5;
        const QColor colours[] = {QColor(0xF6, 0x5C, 0x51), QColor(0xF9, 0xB2, 0x3C), QColor(0x5B, 0xA4, 0xF0)};
        const QPointF centres[] = {{side * 0.34, side * 0.38}, {side * 0.66, side * 0.38}, {side * 0.5, side * 0.66}};
        for (int i = 0; i < 3; ++i) {
            // The outline is one pixel up to side 24 and grows from there, to two pixels at 48.
            painter.setPen(QPen(colours[i].darker(130), std::max(1.0, side / 24.0)));
            painter.setBrush(colours[i]);
            painter.drawEllipse(centres[i], diameter / 2, diameter / 2);
        }
        // Painting must end before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
