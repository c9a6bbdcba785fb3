// varnoth-x-test-client: another program on the X server, for the tests that
// drive the application under Xvfb. One mode per start:
//
//   --drag FILE         a window; a press on it starts a drag of a
//                       text/uri-list naming FILE (copy, move or link offered)
//   --fullscreen        a window covering the screen, marked full screen and
//                       active as a window manager marks them (its
//                       _NET_WM_STATE holds _NET_WM_STATE_FULLSCREEN, the
//                       root's _NET_ACTIVE_WINDOW names it); a line "leave" on
//                       stdin or SIGUSR1 takes full screen off, "enter" or
//                       SIGUSR2 puts it back
//   --window TITLE      a window titled TITLE that takes the input focus when
//                       mapped; a line "focus" on stdin takes it again
//   --grab KEYCODE MODS holds a key grab of that X key code and modifier mask
//                       on the root window; prints "pressed" for each press
//   --screenshot FILE [WINDOW]
//                       writes the screen (or the window of that id) to the
//                       PNG FILE and exits: 0 when written
//
// Each mode prints "ready" on stdout once its window is mapped (and, with
// --fullscreen, marked) or its grab is held, then "window <id>" for a window.
// A refused grab prints "refused" and exits 1. The program ends on a line
// "quit" or on SIGTERM; a closed stdin (a test that gives it /dev/null) is
// only no more commands. Bad arguments exit 2.

#include <QApplication>
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QUrl>
#include <QWidget>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace xtestclient {

void say(const char* line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

xcb_connection_t* qtConnection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootOf(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    auto cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Signals arrive on a socket pair so that the event loop handles them.
int signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

class ClientWindow : public QWidget
{
public:
    enum class Mode { Drag, FullScreen, Window };

    ClientWindow(Mode mode, QString argument) : m_mode(mode), m_argument(std::move(argument))
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        switch (mode) {
        case Mode::Drag:
            setWindowTitle(QStringLiteral("Varnoth test drag source"));
            resize(160, 120);
            break;
        case Mode::FullScreen:
            setWindowTitle(QStringLiteral("Varnoth test full screen"));
            break;
        case Mode::Window:
            setWindowTitle(m_argument);
            resize(320, 200);
            break;
        }
    }

    // Full screen as a window manager marks it: the state property on the
    // window and the root's active window naming it.
    void markFullScreen(bool fullScreen)
    {
        xcb_connection_t* connection = qtConnection();
        if (!connection)
            return;
        const xcb_window_t window = xcb_window_t(winId());
        const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
        if (fullScreen) {
            const xcb_atom_t value = atom(connection, "_NET_WM_STATE_FULLSCREEN");
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32, 1, &value);
            const xcb_window_t active = window;
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, rootOf(connection),
                                atom(connection, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &active);
        } else {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32, 0, nullptr);
        }
        // The round trip makes sure the server has both changes before the
        // test hears about them.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    void takeFocus()
    {
        raise();
        activateWindow();
        if (xcb_connection_t* connection = qtConnection()) {
            // No window manager hands the focus out under a bare Xvfb.
            xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, xcb_window_t(winId()), XCB_CURRENT_TIME);
            const xcb_window_t active = xcb_window_t(winId());
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, rootOf(connection),
                                atom(connection, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &active);
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_mode == Mode::Drag ? QColor(70, 130, 180) : QColor(60, 60, 60));
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, windowTitle());
        if (m_ready)
            return;
        m_ready = true;
        if (m_mode == Mode::FullScreen)
            markFullScreen(true);
        else if (m_mode == Mode::Window)
            takeFocus();
        say("ready");
        say(("window " + std::to_string(winId())).c_str());
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (m_mode != Mode::Drag || event->button() != Qt::LeftButton)
            return;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(m_argument)});
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        say(action == Qt::IgnoreAction ? "dropped nowhere" : "dropped");
    }

private:
    Mode m_mode;
    QString m_argument;
    bool m_ready = false;
};

// The grab is held on a connection of its own: its key presses come to us
// rather than to Qt's event handling.
int holdGrab(int argc, char** argv)
{
    char* end = nullptr;
    const long keycode = std::strtol(argv[2], &end, 0);
    if (*end || keycode < 8 || keycode > 255)
        return 2;
    const long modifiers = std::strtol(argv[3], &end, 0);
    if (*end || modifiers < 0 || modifiers > 0xFFFF)
        return 2;
    QCoreApplication application(argc, argv);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        say("no display");
        return 1;
    }
    const xcb_void_cookie_t cookie =
        xcb_grab_key_checked(connection, 1, rootOf(connection), uint16_t(modifiers), xcb_keycode_t(keycode),
                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
        std::free(error);
        say("refused");
        xcb_disconnect(connection);
        return 1;
    }
    say("ready");
    QSocketNotifier events(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
    QObject::connect(&events, &QSocketNotifier::activated, [connection] {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7F) == XCB_KEY_PRESS)
                say("pressed");
            std::free(event);
        }
        if (xcb_connection_has_error(connection))
            QCoreApplication::exit(1);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0)
            input.setEnabled(false);
        else if (std::string(buffer, size_t(count)).find("quit") != std::string::npos)
            QCoreApplication::quit();
    });
    const int status = application.exec();
    xcb_disconnect(connection);
    return status;
}

int screenshot(int argc, char** argv)
{
    WId window = 0;
    if (argc == 4) {
        char* end = nullptr;
        window = WId(std::strtoull(argv[3], &end, 0));
        if (*end || window == 0)
            return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1;
    const QPixmap picture = screen->grabWindow(window);
    return !picture.isNull() && picture.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}

int usage()
{
    std::fputs("usage: varnoth-x-test-client --drag FILE | --fullscreen | --window TITLE | --grab KEYCODE MODS"
               " | --screenshot FILE [WINDOW]\n",
               stderr);
    return 2;
}

int run(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string mode = argv[1];
    if (mode == "--grab")
        return argc == 4 ? holdGrab(argc, argv) : usage();
    if (mode == "--screenshot")
        return argc == 3 || argc == 4 ? screenshot(argc, argv) : usage();
    ClientWindow::Mode windowMode;
    if (mode == "--drag" && argc == 3)
        windowMode = ClientWindow::Mode::Drag;
    else if (mode == "--fullscreen" && argc == 2)
        windowMode = ClientWindow::Mode::FullScreen;
    else if (mode == "--window" && argc == 3)
        windowMode = ClientWindow::Mode::Window;
    else
        return usage();

    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    ClientWindow window(windowMode, argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString());
    if (windowMode == ClientWindow::Mode::FullScreen)
        window.setGeometry(QGuiApplication::primaryScreen()->geometry());
    else
        window.move(40, 40);
    window.show();

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        std::signal(SIGUSR1, onSignal);
        std::signal(SIGUSR2, onSignal);
    }
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&window] {
        char number = 0;
        if (::read(signalPipe[0], &number, 1) == 1 && window.isVisible())
            window.markFullScreen(number == SIGUSR2);
        say(number == SIGUSR2 ? "entered" : "left");
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&window, &pending, &input] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, size_t(count));
        if (pending.size() > 4096)
            pending.erase(0, pending.size() - 4096);
        for (size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (line == "quit") {
                QCoreApplication::quit();
            } else if (line == "leave" || line == "enter") {
                window.markFullScreen(line == "enter");
                say(line == "enter" ? "entered" : "left");
            } else if (line == "focus") {
                window.takeFocus();
                say("focused");
            }
        }
    });
    return application.exec();
}

} // namespace xtestclient

int main(int argc, char** argv)
{
    return xtestclient::run(argc, argv);
}
