/*
 * Wraps a pop-up button as the toolbar item's view: menu and arrow calls go straight to the
 * button, while the action's icon, tool tip and enabled state are copied to it on change.
 */
#include "appkit/windows/OGPopUpToolbarItem.h"

#include "appkit/controls/OGPopUpToolbarButton.h"

OGPopUpToolbarItem::OGPopUpToolbarItem(const QString& itemIdentifier, QObject* parent)
    : OGToolbarItem(itemIdentifier, parent), m_popUpButton(new OGPopUpToolbarButton)
{
    setView(m_popUpButton);
    m_popUpButton->setToolbarItem(this);
    // The button shows the item's image and tool tip.
    connect(this, &QAction::changed, m_popUpButton, [this] {
        // changed() also fires for properties other than the icon, so the image is set again only
        // when its cache key differs; a null icon leaves the button's image in place.
        if (!icon().isNull() && icon().cacheKey() != m_popUpButton->image().cacheKey())
            m_popUpButton->setImage(icon());
        m_popUpButton->setToolTip(toolTip());
        m_popUpButton->setEnabled(isEnabled());
    });
}

QMenu* OGPopUpToolbarItem::popUpMenu() const
{
    return m_popUpButton->popUpMenu();
}

void OGPopUpToolbarItem::setPopUpMenu(QMenu* menu)
{
    m_popUpButton->setPopUpMenu(menu);
}

void OGPopUpToolbarItem::setToolButtonStyle(Qt::ToolButtonStyle style)
{
    const bool textOnly = style == Qt::ToolButtonTextOnly;
    // The base is told icon only, or the label would appear twice.
    OGToolbarItem::setToolButtonStyle(textOnly ? Qt::ToolButtonIconOnly : style);
    m_popUpButton->setShowsLabel(textOnly ? label() : QString());
}

bool OGPopUpToolbarItem::drawsPopUpArrow() const
{
    return m_popUpButton->drawsPopUpArrow();
}

void OGPopUpToolbarItem::setDrawsPopUpArrow(bool draws)
{
    m_popUpButton->setDrawsPopUpArrow(draws);
}
