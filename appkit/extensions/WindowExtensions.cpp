/*
 * Places top-level windows on a screen and moves the focus between the parts of a window. Both
 * placing functions make the native window, take the screen's available area less the expected
 * frame margins, position the content rectangle in it and hand that to fittedFrame() for the final
 * fit. Focus moves rely on tabStopsIn(), which filters the window's focus chain down to one pane.
 */
#include "appkit/extensions/WindowExtensions.h"

#include "platform/ui/WindowFrameAutosave.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace {

QSize frameMargins(const QWidget* window)
{
    if (!window)
        return {};
    // Both sides together: a frame of 802x631 around 800x600 gives 2x31.
    return window->frameGeometry().size() - window->geometry().size();
}

QRect availableAreaFor(const QWidget* reference)
{
    QScreen* screen = reference && reference->isVisible() ? reference->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

bool isTabStop(const QWidget* widget, const QWidget* window)
{
    // isVisibleTo() answers as if the window were shown, so an unshown window has stops too. The
    // window() test leaves out controls of child dialogs.
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget->focusProxy() && widget->isEnabled()
           && widget->isVisibleTo(window) && widget->window() == window;
}

// The controls of `pane` that take Tab, in the window's focus order.
QList<QWidget*> tabStopsIn(QWidget* pane, QWidget* window)
{
    QList<QWidget*> found;
    if (isTabStop(pane, window))
        found.append(pane);
    // The chain is a ring through the whole window, so the walk ends on coming back to the pane.
    for (QWidget* widget = pane->nextInFocusChain(); widget && widget != pane; widget = widget->nextInFocusChain()) {
        if (pane->isAncestorOf(widget) && isTabStop(widget, window))
            found.append(widget);
    }
    return found;
}

} // namespace

QSize frameSizeForContentSize(const QWidget* window, const QSize& contentSize)
{
    return contentSize + frameMargins(window);
}

QSize contentSizeForFrameSize(const QWidget* window, const QSize& frameSize)
{
    return frameSize - frameMargins(window);
}

QRect initialWindowGeometry(QWidget* window, const QSize& size, const QWidget* reference)
{
    if (window)
        window->winId();
    // A window cannot cascade from itself or from a hidden one; it is centred instead.
    if (reference && (reference == window || !reference->isVisible()))
        reference = nullptr;
    const QRect available = availableAreaFor(reference);
    const QMargins margins = ui::WindowFrameAutosave::expectedFrameMargins(window);
    const QRect inside = available.marginsRemoved(margins);
    if (inside.isEmpty())
        return QRect(available.topLeft(), size);
    // Never the whole screen: a window that fills it hides the one it
    // cascades from and looks like no new window at all.
    const QSize room =
        inside.size()
            .shrunkBy(QMargins(WindowCascadeOffset, WindowCascadeOffset, WindowCascadeOffset, WindowCascadeOffset))
            .expandedTo(inside.size() / 2);
    // With 1000x700 inside, the room is 952x652, so a request for 1200x300 becomes 952x300.
    QSize bounded = size.boundedTo(room);
    if (window)
        bounded = bounded.expandedTo(window->minimumSize()).boundedTo(inside.size());
    QRect frame(QPoint(), bounded);
    if (reference)
        frame.moveTopLeft(reference->geometry().topLeft() + QPoint(WindowCascadeOffset, WindowCascadeOffset));
    else
        frame.moveCenter(inside.center());
    return ui::WindowFrameAutosave::fittedFrame(frame, {available}, margins);
}

void moveWindowToScreenCorner(QWidget* window, Qt::Corner corner, int inset)
{
    if (!window)
        return;
    // The inset comes off before the margins, so it is measured to the outer frame, not the
    // content.
    const QRect available = availableAreaFor(nullptr).adjusted(inset, inset, -inset, -inset);
    if (available.isEmpty())
        return;
    window->winId();
    const QMargins margins = ui::WindowFrameAutosave::expectedFrameMargins(window);
    QRect frame(QPoint(), window->size());
    const QRect inside = available.marginsRemoved(margins);
    const bool left = corner == Qt::TopLeftCorner || corner == Qt::BottomLeftCorner;
    const bool top = corner == Qt::TopLeftCorner || corner == Qt::TopRightCorner;
    // QRect::right() is left + width - 1, hence the + 1: a 300 wide window in 0 to 999 starts at
    // 700.
    frame.moveLeft(left ? inside.left() : inside.right() + 1 - frame.width());
    frame.moveTop(top ? inside.top() : inside.bottom() + 1 - frame.height());
    window->setGeometry(ui::WindowFrameAutosave::fittedFrame(frame, {available}, margins));
}

bool moveFocusAmongStops(QWidget* window, const QList<QWidget*>& stops, bool next)
{
    QWidget* focus = window ? window->focusWidget() : nullptr;
    if (!focus)
        return false;
    // A pane stands for whatever lies inside it; null entries are passed over.
    const auto current = std::find_if(stops.cbegin(), stops.cend(), [focus](const QWidget* stop) {
        return stop && (stop == focus || stop->isAncestorOf(focus));
    });
    if (current == stops.cend())
        return false;
    const qsizetype index = current - stops.cbegin();
    // Within a pane first.
    const QList<QWidget*> inPane = tabStopsIn(*current, window);
    const qsizetype at = inPane.indexOf(focus);
    // A focused control that does not take Tab is not in the list (-1), so the move goes on to
    // another stop.
    if (at >= 0 && (next ? at + 1 < inPane.size() : at > 0)) {
        inPane.at(next ? at + 1 : at - 1)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    const qsizetype count = stops.size();
    for (qsizetype step = 1; step < count; ++step) {
        // Going back adds count - step to stay above zero: from stop 0 of 4, step 1 gives 3. The
        // starting stop is not tried again.
        QWidget* stop = stops.at((index + (next ? step : count - step)) % count);
        if (!stop)
            continue;
        const QList<QWidget*> candidates = tabStopsIn(stop, window);
        if (candidates.isEmpty())
            continue;
        (next ? candidates.first() : candidates.last())->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    // No other stop can take the focus, so it stays put; true still keeps Qt's own order from
    // applying.
    return true;
}
