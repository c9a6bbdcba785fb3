/*
 * Carries a window's geometry across sessions as a string in the user defaults. The constructor
 * restores the frame, then watches the window's events: moves and resizes schedule one deferred
 * save, and hiding saves at once. Restoring parses the string and passes the rectangle through
 * fittedFrame(), which uses the present screens and the expected window frame. The fitting
 * functions are static and also serve window placement.
 */
#include "platform/ui/WindowFrameAutosave.h"

#include "platform/ui/WindowPlacement.h"

#include "platform/core/UserDefaults.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

namespace ui {

namespace {

qint64 overlap(const QRect& a, const QRect& b)
{
    const QRect both = a.intersected(b);
    // Widened before multiplying, so that the area of very large rectangles does not overflow an
    // int.
    return both.isEmpty() ? 0 : qint64(both.width()) * both.height();
}

} // namespace

WindowFrameAutosave::WindowFrameAutosave(QWidget* window, const QString& name, UserDefaults* defaults)
    : QObject(window), m_window(window), m_name(name), m_defaults(defaults), m_pendingSave(this, [this] { save(); })
{
    // The window must not be null: restore() tolerates that, but the lines after it do not.
    restore();
    window->installEventFilter(this);
    keepWindowOnScreen(window);
}

QString WindowFrameAutosave::key(const QString& name)
{
    return QStringLiteral("NSWindow Frame ") + name;
}

bool WindowFrameAutosave::hasSavedFrame(const QString& name, UserDefaults* defaults)
{
    UserDefaults& stored = defaults ? *defaults : UserDefaults::standardUserDefaults();
    return frameFromString(stored.stringForKey(key(name))).has_value();
}

QString WindowFrameAutosave::frameString(const QRect& frame, const QRect& screen)
{
    // A window of 800 by 600 at 100, 50 on a screen area of 1920 by 1040 gives "100 50 800 600 0 0
    // 1920 1040".
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
        .arg(frame.x())
        .arg(frame.y())
        .arg(frame.width())
        .arg(frame.height())
        .arg(screen.x())
        .arg(screen.y())
        .arg(screen.width())
        .arg(screen.height());
}

std::optional<QRect> WindowFrameAutosave::frameFromString(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList fields = text.trimmed().split(blanks, Qt::SkipEmptyParts);
    // Only the first four fields are read; the screen area after them is ignored, so a string
    // without it still restores. Fractions are rounded, 100.6 to 101.
    if (fields.size() < 4)
        return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = qRound(fields.at(i).toDouble(&ok));
        if (!ok)
            return std::nullopt;
    }
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

QList<QRect> WindowFrameAutosave::availableScreens()
{
    QList<QRect> areas;
    // The primary screen has to come first, because fittedFrame() falls back to the first area.
    if (QScreen* primary = QGuiApplication::primaryScreen())
        areas.append(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen())
            areas.append(screen->availableGeometry());
    }
    return areas;
}

QMargins WindowFrameAutosave::expectedFrameMargins(const QWidget* window)
{
    // The platform knows them once it has made the window, and a window
    // manager once it has framed one.
    const auto marginsOf = [](const QWidget* framed) {
        const QWindow* handle = framed->windowHandle();
        // Until the platform window exists there are no margins to ask for, and null margins send
        // the caller on to its next guess.
        return handle && handle->handle() ? handle->frameMargins() : QMargins();
    };
    if (window && !marginsOf(window).isNull())
        return marginsOf(window);
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        // Only visible windows of the plain Qt::Window type are used as a model, which leaves out
        // dialogs, tool windows and popups.
        if (other != window && other->isVisible() && other->windowType() == Qt::Window && !marginsOf(other).isNull())
            return marginsOf(other);
    }
    // Nothing framed yet: a desktop draws at least a title bar.
    const QStyle* style = window ? window->style() : QApplication::style();
    return QMargins(0, style ? style->pixelMetric(QStyle::PM_TitleBarHeight) : 0, 0, 0);
}

QRect WindowFrameAutosave::fittedFrame(const QRect& frame, const QList<QRect>& availableScreens,
                                       const QMargins& margins)
{
    if (availableScreens.isEmpty())
        return frame;
    QRect screen = availableScreens.first();
    qint64 best = 0;
    for (const QRect& area : availableScreens) {
        const qint64 shared = overlap(frame, area);
        // Strictly greater, so with equal overlaps the earlier area wins, and with no overlap the
        // first one stays.
        if (shared > best) {
            best = shared;
            screen = area;
        }
    }
    // The window's own area is what is left of the screen inside its frame.
    screen = screen.marginsRemoved(margins);
    if (screen.isEmpty())
        return frame;
    // The size is limited first, which keeps the upper bound of each clamp from falling below the
    // lower one, as std::clamp requires. With an area of 1920 by 1040 at 0, 0 and a top margin of
    // 30, the usable part is 1920 by 1010 at 0, 30; a window of 800 by 600 at 1800, 0 then moves
    // to 1120, 30.
    const int width = std::min(frame.width(), screen.width());
    const int height = std::min(frame.height(), screen.height());
    const int x = std::clamp(frame.x(), screen.x(), screen.x() + screen.width() - width);
    const int y = std::clamp(frame.y(), screen.y(), screen.y() + screen.height() - height);
    return QRect(x, y, width, height);
}

bool WindowFrameAutosave::restore()
{
    if (!m_window)
        return false;
    const std::optional<QRect> saved = frameFromString(defaults().stringForKey(key(m_name)));
    if (!saved)
        return false;
    m_window->setGeometry(fittedFrame(*saved, availableScreens(), expectedFrameMargins(m_window)));
    return true;
}

void WindowFrameAutosave::save()
{
    // This save covers whatever a scheduled one would have written, so the scheduled one is
    // dropped.
    m_pendingSave.cancel();
    if (!m_window || m_name.isEmpty())
        return;
    const QRect frame = m_window->geometry();
    QScreen* screen = m_window->screen();
    // Without a screen the last four fields are written as zeros, which does not affect reading
    // the frame back.
    const QRect area = screen ? screen->availableGeometry() : QRect();
    defaults().setString(key(m_name), frameString(frame, area));
}

bool WindowFrameAutosave::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        switch (event->type()) {
        // Geometry set while the window is hidden, as when it is placed before showing, is not
        // saved from here.
        case QEvent::Move:
        case QEvent::Resize:
            // A drag moves a window many times a second: one save after the burst.
            if (m_window->isVisible())
                m_pendingSave.schedule();
            break;
        case QEvent::Hide:
            // Not deferred, since the window and this object with it may be gone before a
            // scheduled call runs.
            save();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

UserDefaults& WindowFrameAutosave::defaults() const
{
    // The standard defaults are looked up at each use rather than stored. Defaults passed in are
    // not owned and must outlive this object.
    return m_defaults ? *m_defaults : UserDefaults::standardUserDefaults();
}

} // namespace ui
