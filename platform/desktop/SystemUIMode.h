#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <optional>

namespace desktop {

// The system UI mode: 0 normal; 3 while the active window of another program
// is full screen (the screen belongs to it: floating panels stay out of the
// way). X11 answers from the root's _NET_ACTIVE_WINDOW and that window's
// _NET_WM_STATE, followed through property changes; elsewhere the mode is
// always 0.
class SystemUIMode : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    static constexpr int Normal = 0;
    static constexpr int AllHidden = 3;

    static SystemUIMode* shared();
    // For tests: forgets the shared instance.
    static void resetShared();

    // The mode from what the window manager tells: the active window, whether
    // it is one of ours and whether its state holds full screen.
    static int modeFor(bool hasActiveWindow, bool activeIsOwnWindow, bool activeIsFullScreen);

    ~SystemUIMode() override;

    int mode() const;
    // For tests on a platform without a window manager: holds the mode at
    // `mode` (none: back to what the session tells).
    void setOverrideMode(std::optional<int> mode);

    // Reads the session's state again and announces a change.
    void refresh();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    void modeChanged(int mode);

private:
    explicit SystemUIMode(QObject* parent = nullptr);
    int readSessionMode();
    void watchWindow(uint32_t window);
    void update();

    int m_sessionMode = Normal;
    std::optional<int> m_override;
    uint32_t m_watchedWindow = 0;
    bool m_x11 = false;
};

} // namespace desktop
