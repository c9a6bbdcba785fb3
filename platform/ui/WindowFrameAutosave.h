#pragma once

#include "platform/ui/DeferredCall.h"

#include <QList>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <optional>

class QWidget;
class UserDefaults;

namespace ui {

// Keeps a window's frame under "NSWindow Frame <name>" in the user defaults,
// as "x y w h sx sy sw sh": the window's rectangle and the available area of
// its screen, in desktop coordinates with y growing downwards. A saved frame
// comes back inside the screens there are now, whatever they were then, and
// the window is kept inside them whenever it is shown (keepWindowOnScreen).
class WindowFrameAutosave : public QObject
{
    Q_OBJECT

public:
    // Follows `window` (and is owned by it): restores its saved frame at once
    // when there is one, and saves it after moves and resizes, and when hidden.
    WindowFrameAutosave(QWidget* window, const QString& name, UserDefaults* defaults = nullptr);

    const QString& name() const { return m_name; }
    static QString key(const QString& name);
    static bool hasSavedFrame(const QString& name, UserDefaults* defaults = nullptr);

    static QString frameString(const QRect& frame, const QRect& screen);
    // The window rectangle of a saved string; nullopt when it is not one.
    static std::optional<QRect> frameFromString(const QString& text);
    // `frame` moved, and shrunk where it must be, into the screen area it
    // overlaps most (the first area when it overlaps none). With `margins`
    // (what the window manager draws around the window), the window with
    // its title bar and borders fits there.
    static QRect fittedFrame(const QRect& frame, const QList<QRect>& availableScreens, const QMargins& margins = {});
    // What the window manager draws around `window`: its own frame once it
    // has one, else that of another framed window of ours, else a title bar
    // of the style's height (a window is framed only once it is shown).
    static QMargins expectedFrameMargins(const QWidget* window);
    // The available areas of the screens, the primary one first.
    static QList<QRect> availableScreens();

    // False when nothing is saved under the name.
    bool restore();
    void save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    UserDefaults& defaults() const;

    QPointer<QWidget> m_window;
    QString m_name;
    UserDefaults* m_defaults;
    DeferredCall m_pendingSave;
};

} // namespace ui
