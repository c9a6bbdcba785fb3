/*
 * Chooses the screen area for new windows and keeps windows inside it, leaving the arithmetic to
 * WindowFrameAutosave::fittedFrame(). One-time placement is done by the functions that return
 * rectangles; lasting placement by a small child object that filters the window's events and
 * refits it at each show.
 */
#include "platform/ui/WindowPlacement.h"

#include "platform/ui/Actions.h"
#include "platform/ui/WindowFrameAutosave.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace ui {

namespace {

QScreen* screenOf(const QWidget* widget)
{
    // A hidden widget does not count, so availableAreaFor() moves on to its next candidate.
    return widget && widget->isVisible() ? widget->screen() : nullptr;
}

// Follows a placed window: each time it is shown it is fitted again, and once
// more after the window manager has had a turn to frame it, with the frame it
// really got.
class ScreenKeeper : public QObject
{
public:
    explicit ScreenKeeper(QWidget* window) : QObject(window), m_window(window)
    {
        // keepWindowOnScreen() finds an existing keeper by this name. The class has no Q_OBJECT,
        // so the name is what tells it from other child objects.
        setObjectName(QStringLiteral("ui_screenKeeper"));
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show) {
            refit();
            // With the keeper as context, the call is dropped if the window is destroyed first.
            QTimer::singleShot(0, this, [this] { refit(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void refit()
    {
        QWidget* window = m_window;
        // Maximized and full-screen windows keep the geometry that state gave them.
        if (!window || window->isMaximized() || window->isFullScreen())
            return;
        const QRect fitted = frameOnScreen(window, window->geometry());
        // Skipping an unchanged geometry avoids needless move and resize handling.
        if (fitted != window->geometry())
            window->setGeometry(fitted);
    }

    QPointer<QWidget> m_window;
};

} // namespace

QRect availableAreaFor(const QWidget* reference)
{
    QScreen* screen = screenOf(reference);
    if (!screen)
        screen = screenOf(mainWindow());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect frameInside(const QRect& frame, const QRect& available, const QMargins& margins)
{
    return WindowFrameAutosave::fittedFrame(frame, {available}, margins);
}

QRect frameOnScreen(const QWidget* window, const QRect& frame)
{
    return WindowFrameAutosave::fittedFrame(frame, WindowFrameAutosave::availableScreens(),
                                            WindowFrameAutosave::expectedFrameMargins(window));
}

QRect centredFrameOnScreen(QWidget* window, const QSize& size, const QWidget* reference)
{
    // Forces the native window into being, so that its frame margins can be asked for before it is
    // shown.
    if (window)
        window->winId();
    const QRect available = availableAreaFor(reference);
    const QMargins margins = WindowFrameAutosave::expectedFrameMargins(window);
    QRect frame(QPoint(), size);
    // Centred in what the margins leave, so the window looks centred with its frame. In an area of
    // 1920 by 1040 at 0, 0 with a top margin of 30, a size of 800 by 600 lands at 560, 235, with
    // 205 free above the title bar and below the window.
    frame.moveCenter(available.marginsRemoved(margins).center());
    return frameInside(frame, available, margins);
}

void keepWindowOnScreen(QWidget* window)
{
    // Child widgets are ignored, and a second call for the same window does nothing.
    if (!window || !window->isWindow()
        || window->findChild<ScreenKeeper*>(QStringLiteral("ui_screenKeeper"), Qt::FindDirectChildrenOnly))
        return;
    new ScreenKeeper(window);
    // A window already on screen may get no further show event, so it is fitted once from the
    // event loop.
    if (window->isVisible())
        QTimer::singleShot(0, window, [window] { window->setGeometry(frameOnScreen(window, window->geometry())); });
}

} // namespace ui
