/*
 * Wraps a widget as a toolbar action, keeping its size limits and letting a delegate decide
 * whether it is enabled.
 */
#include "appkit/OGToolbarItem.h"

#include <QWidget>

OGToolbarItem::OGToolbarItem(const QString& itemIdentifier, QObject* parent)
    : QWidgetAction(parent), m_itemIdentifier(itemIdentifier)
{
    setObjectName(itemIdentifier);
}

void OGToolbarItem::setMinSize(const QSizeF& size)
{
    m_minSize = size;
    applySizes();
}

void OGToolbarItem::setMaxSize(const QSizeF& size)
{
    m_maxSize = size;
    applySizes();
}

void OGToolbarItem::applySizes()
{
    // Without a view the sizes stay in the members, and a later call can still apply them.
    QWidget* widget = view();
    if (!widget)
        return;
    // An invalid or empty size leaves the widget's present limit alone; it does not remove one set
    // earlier.
    if (m_minSize.isValid() && !m_minSize.isEmpty())
        widget->setMinimumSize(m_minSize.toSize());
    if (m_maxSize.isValid() && !m_maxSize.isEmpty())
        widget->setMaximumSize(m_maxSize.toSize());
}

void OGToolbarItem::validate()
{
    if (m_delegate)
        setEnabled(m_delegate->validateToolbarItem(this));
}
