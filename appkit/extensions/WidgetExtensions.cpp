/*
 * Climbs from the widget's parent, so a splitter passed in is not its own answer; null gives null.
 */
#include "appkit/extensions/WidgetExtensions.h"

#include <QSplitter>

QSplitter* enclosingSplitView(const QWidget* widget)
{
    for (QWidget* ancestor = widget ? widget->parentWidget() : nullptr; ancestor; ancestor = ancestor->parentWidget())
        if (auto* splitter = qobject_cast<QSplitter*>(ancestor))
            return splitter;
    return nullptr;
}
