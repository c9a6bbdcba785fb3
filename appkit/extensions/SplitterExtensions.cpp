/*
 * Derives a divider's place from its pane's geometry, in the splitter's own coordinates.
 */
#include "appkit/extensions/SplitterExtensions.h"

#include <QSplitter>

int positionOfDividerAtIndex(const QSplitter* splitter, int index)
{
    const QWidget* pane = splitter ? splitter->widget(index) : nullptr;
    if (!pane)
        return -1;
    const QRect frame = pane->geometry();
    // QRect::right() and bottom() would be one pixel less.
    return splitter->orientation() == Qt::Horizontal ? frame.x() + frame.width() : frame.y() + frame.height();
}
