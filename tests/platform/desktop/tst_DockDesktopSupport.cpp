// What the Drop Dock asks of the desktop: its window's placement, the pointer
// and the system UI mode. Offscreen, the fallbacks; on a real X server (run
// by under_xvfb.py), the answers checked with xprop and xdotool.
#include "platform/desktop/DockWindowPlacement.h"
#include "platform/desktop/PointerState.h"
#include "platform/desktop/SystemUIMode.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

using namespace desktop;

namespace {

// "xcb" is the name of Qt's X11 platform plug-in; under any other, such as "offscreen", the X11
// cases skip themselves.
bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Runs a tool nobody here wrote; its standard output, or a failure.
std::optional<QString> run(const QString& program, const QStringList& arguments)
{
    // A tool that is not installed gives no value, so a caller's QVERIFY fails instead of skipping
    // the case.
    if (QStandardPaths::findExecutable(program).isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(program, arguments);
    // A failed start, a run over 30 seconds, a crash and a non-zero exit code all count as
    // failure. Success with no output still gives a value, an empty string, which is what lets
    // QVERIFY accept commands that print nothing.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// Writes a window ID in the form the X tools take: 2097153 becomes "0x200001".
QString hex(WId id)
{
    return QStringLiteral("0x%1").arg(quint64(id), 0, 16);
}

} // namespace

// One program serves both settings: fallbacksOffX11() skips itself on X11, and the cases that need
// an X server skip themselves elsewhere. The mode table and the override case run in both.
class tst_DockDesktopSupport : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void modeFromTheWindowManagersState_data();
    void modeFromTheWindowManagersState();
    void fallbacksOffX11();
    void overrideAnnouncesChanges();
    void windowOnEveryWorkspace();
    void pointerOverTheWholeScreen();
    void fullScreenWindowOfAnotherProgram();

private:
    // The system UI mode as a launch finds it, after each case.
    StartsAfresh<&SystemUIMode::resetShared> m_uiMode;
};

// Qt Test calls this after each case and each data row. The mode object is shared, so an override
// left set would otherwise reach the next case.
void tst_DockDesktopSupport::cleanup()
{
    m_uiMode.restart();
}

void tst_DockDesktopSupport::modeFromTheWindowManagersState_data()
{
    QTest::addColumn<bool>("hasActive");
    QTest::addColumn<bool>("own");
    QTest::addColumn<bool>("fullScreen");
    QTest::addColumn<int>("mode");
    // The flags stand in the order active, own, full screen. Of these rows only true, false, true
    // gives 3; a full screen window of our own stays at 0.
    QTest::newRow("no active window") << false << false << false << 0;
    QTest::newRow("another program, windowed") << true << false << false << 0;
    QTest::newRow("another program, full screen") << true << false << true << 3;
    QTest::newRow("our own window, full screen") << true << true << true << 0;
}

void tst_DockDesktopSupport::modeFromTheWindowManagersState()
{
    QFETCH(bool, hasActive);
    QFETCH(bool, own);
    QFETCH(bool, fullScreen);
    QFETCH(int, mode);
    // The rule is called directly with plain values, so the table needs neither a window nor an X
    // server.
    QCOMPARE(SystemUIMode::modeFor(hasActive, own, fullScreen), mode);
}

void tst_DockDesktopSupport::fallbacksOffX11()
{
    if (onX11())
        QSKIP("the fallbacks are for sessions without X11");
    QVERIFY(!DockWindowPlacement::isX11Session());
    QVERIFY(!PointerState::isAvailable());
    QVERIFY(!PointerState::query());
    // Off X11 the answer is true, unlike under bare Xvfb, where windowOnEveryWorkspace() expects
    // false.
    QVERIFY(DockWindowPlacement::hasCompositingManager());
    QWindow window;
    DockWindowPlacement::applyFlags(&window);
    QVERIFY(window.flags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(window.flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    QVERIFY(window.flags().testFlag(Qt::FramelessWindowHint));
    // Window types share bits, so the whole type field is compared: testFlag(Qt::Tool) would also
    // accept Qt::SplashScreen, whose bits include those of Qt::Tool.
    QCOMPARE(window.flags() & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(!DockWindowPlacement::showOnAllWorkspaces(&window));
    QCOMPARE(SystemUIMode::shared()->mode(), 0);
}

void tst_DockDesktopSupport::overrideAnnouncesChanges()
{
    SystemUIMode* mode = SystemUIMode::shared();
    QSignalSpy changes(mode, &SystemUIMode::modeChanged);
    // The mode without an override, read first so that clearing the override can be checked
    // against it.
    const int session = mode->mode();
    mode->setOverrideMode(3);
    // Setting the same value again must stay silent. Starting from 0, the first call announces 3,
    // this one nothing and clearing announces 0, which makes two signals.
    mode->setOverrideMode(3);
    QCOMPARE(mode->mode(), 3);
    mode->setOverrideMode(std::nullopt);
    QCOMPARE(mode->mode(), session);
    QCOMPARE(changes.size(), session == 3 ? 1 : 2);
}

void tst_DockDesktopSupport::windowOnEveryWorkspace()
{
    if (!onX11())
        QSKIP("needs an X server (under_xvfb.py)");
    QWindow window;
    DockWindowPlacement::applyFlags(&window);
    window.resize(40, 100);
    // Asked for before the window is shown, so the property has to be on it already when it first
    // appears.
    QVERIFY(DockWindowPlacement::showOnAllWorkspaces(&window));
    window.show();
    const auto desktop =
        run(QStringLiteral("xprop"), {QStringLiteral("-id"), hex(window.winId()), QStringLiteral("_NET_WM_DESKTOP")});
    QVERIFY(desktop);
    // 4294967295 is 0xFFFFFFFF, the _NET_WM_DESKTOP value that means all desktops.
    QVERIFY2(desktop->contains(QLatin1String("4294967295")), qPrintable(*desktop));
    // Xvfb alone runs no compositing manager.
    QVERIFY(!DockWindowPlacement::hasCompositingManager());
}

void tst_DockDesktopSupport::pointerOverTheWholeScreen()
{
    if (!onX11())
        QSKIP("needs an X server (under_xvfb.py)");
    QVERIFY(PointerState::isAvailable());
    // This case opens no window, so the position cannot come from Qt's own mouse events and must
    // be asked of the X server.
    QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("37"), QStringLiteral("41")}));
    auto state = PointerState::query();
    QVERIFY(state);
    QCOMPARE(state->position, QPoint(37, 41));
    QVERIFY(!state->leftButtonDown);
    QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("mousedown"), QStringLiteral("1")}));
    state = PointerState::query();
    QVERIFY(state && state->leftButtonDown);
    // The button is held in the X server, not in this process, so it would stay down for whatever
    // runs next.
    QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")}));
}

void tst_DockDesktopSupport::fullScreenWindowOfAnotherProgram()
{
    if (!onX11())
        QSKIP("needs an X server (under_xvfb.py)");
    // The root window stands in for another program's window: it is none of
    // ours, and xprop sets its state as a window manager would.
    const auto root = run(QStringLiteral("xwininfo"), {QStringLiteral("-root")});
    QVERIFY(root);
    // Takes the hexadecimal ID out of xwininfo's text; it is passed on below as the active window.
    const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)")).match(*root);
    QVERIFY(id.hasMatch());
    const QString rootId = id.captured(1);

    SystemUIMode* mode = SystemUIMode::shared();
    // The mode must start at 0, or the 3 awaited below would not show a change.
    QCOMPARE(mode->mode(), 0);
    // The format "32a" makes xprop store an atom, and "32x" below a hexadecimal number. The state
    // is set first, so the window is already full screen when it becomes the active one.
    QVERIFY(run(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_NET_WM_STATE"), QStringLiteral("32a"),
                 QStringLiteral("-set"), QStringLiteral("_NET_WM_STATE"), QStringLiteral("_NET_WM_STATE_FULLSCREEN")}));
    QVERIFY(run(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_NET_ACTIVE_WINDOW"),
                 QStringLiteral("32x"), QStringLiteral("-set"), QStringLiteral("_NET_ACTIVE_WINDOW"), rootId}));
    // The change comes from another process, so this check keeps the event loop running while it
    // waits, for up to 20 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(mode->mode(), 3, 20000);
    // Leaving full screen changes only the window's state.
    QVERIFY(run(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_NET_WM_STATE"), QStringLiteral("32a"),
                 QStringLiteral("-set"), QStringLiteral("_NET_WM_STATE"), QStringLiteral("_NET_WM_STATE_ABOVE")}));
    // -set replaced the whole property, so the full screen atom is gone, while the root window is
    // still the active one.
    QTRY_COMPARE_WITH_TIMEOUT(mode->mode(), 0, 20000);

    // Our own window full screen leaves the mode at 0.
    QWindow own;
    own.resize(50, 50);
    own.show();
    QVERIFY(
        run(QStringLiteral("xprop"), {QStringLiteral("-id"), hex(own.winId()), QStringLiteral("-f"),
                                      QStringLiteral("_NET_WM_STATE"), QStringLiteral("32a"), QStringLiteral("-set"),
                                      QStringLiteral("_NET_WM_STATE"), QStringLiteral("_NET_WM_STATE_FULLSCREEN")}));
    QVERIFY(
        run(QStringLiteral("xprop"),
            {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_NET_ACTIVE_WINDOW"), QStringLiteral("32x"),
             QStringLiteral("-set"), QStringLiteral("_NET_ACTIVE_WINDOW"), hex(own.winId())}));
    // The mode is already 0, so waiting for 0 would pass at once and prove nothing. Instead
    // refresh() is called with the new properties in place, and the spy shows that it announced no
    // change.
    QSignalSpy changes(mode, &SystemUIMode::modeChanged);
    mode->refresh();
    QCOMPARE(mode->mode(), 0);
    QCOMPARE(changes.size(), 0);
}

VARNOTH_TEST_MAIN_WITH(tst_DockDesktopSupport, QTEST_QAPP_SETUP(QGuiApplication))
#include "tst_DockDesktopSupport.moc"
