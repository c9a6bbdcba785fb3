/*
 * A scroll area's document view that works out which part of itself is showing and moves the
 * scroll bars to reveal a rectangle. Both start from the nearest enclosing scroll area and map its
 * viewport's corner into the view's own coordinates, so positions compare directly with scroll bar
 * values. Size changes are passed on as a signal, which lets the owner lay out its content again.
 */
#include "editors/OGFlippedDocumentView.h"

#include "platform/core/UserDefaults.h"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// The scroll value that brings [start, start + length) into a window of
// `visible` units that starts at `current`, moving as little as possible.
int scrolledValue(int current, int visible, int start, int length)
{
    // A range that starts before the window, or cannot fit in it, is aligned at its start.
    if (start < current || length > visible)
        return start;
    // With current 100 and visible 50, a range at 140 of length 30 ends at 170, past 150, so the
    // result is 120 and its end just shows.
    if (start + length > current + visible)
        return start + length - visible;
    return current;
}

} // namespace

OGFlippedDocumentView::OGFlippedDocumentView(QWidget* parent) : QWidget(parent)
{
    if (drawsBackground())
        setAttribute(Qt::WA_OpaquePaintEvent, false);
}

bool OGFlippedDocumentView::drawsBackground()
{
    static const bool draws = [] {
        auto& defaults = UserDefaults::standardUserDefaults();
        defaults.registerDefaults({{DrawBackgroundKey, false}});
        return defaults.boolForKey(DrawBackgroundKey);
    }();
    return draws;
}

QScrollArea* OGFlippedDocumentView::enclosingScrollArea() const
{
    // The search ends at the first scroll area found: a view nested deeper inside another document
    // gets null, not an outer area.
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(ancestor))
            return area->widget() == this ? area : nullptr;
    return nullptr;
}

QRect OGFlippedDocumentView::visibleRect() const
{
    const QScrollArea* area = enclosingScrollArea();
    if (!area)
        return rect();
    const QRect shown(mapFrom(area->viewport(), QPoint(0, 0)), area->viewport()->size());
    return shown.intersected(rect());
}

void OGFlippedDocumentView::scrollRectToVisible(const QRect& target)
{
    QScrollArea* area = enclosingScrollArea();
    if (!area || target.isEmpty())
        return;
    // Not clipped to the view, unlike visibleRect(), so the sizes are the viewport's full ones.
    // Targets may reach past the view's edges, since setValue() clamps: a top of -10 scrolls to 0.
    const QRect visible(mapFrom(area->viewport(), QPoint(0, 0)), area->viewport()->size());
    QScrollBar* vertical = area->verticalScrollBar();
    QScrollBar* horizontal = area->horizontalScrollBar();
    vertical->setValue(scrolledValue(visible.top(), visible.height(), target.top(), target.height()));
    horizontal->setValue(scrolledValue(visible.left(), visible.width(), target.left(), target.width()));
}

void OGFlippedDocumentView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!drawsBackground())
        return;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QColor orange(255, 165, 0);
    orange.setAlphaF(0.5);
    painter.fillRect(rect(), orange);
}

void OGFlippedDocumentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    emit frameChanged();
}
