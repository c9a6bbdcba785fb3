#pragma once

#include "platform/ipc/QuickInputMessages.h"

#include "platform/core/Error.h"

#include <QCborValue>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <expected>
#include <memory>
#include <optional>

namespace ipc {
class LinkConnection;
class LinkServer;
} // namespace ipc

// The application's side of the Quick Input helper: the link's socket, the
// helper program (started with an argument list, never through a shell),
// what the helper last said of its panel, and the messages that drive it.
// The helper's requests go to OGQuickInputListener from its "hello" on.
//
// The panel's state is the last "panelState" {visible, canShow} the helper
// sent: menus and scripts read it without asking. A helper that leaves (it
// died, or its link broke) takes its state with it; when its program is no
// longer running, the next toggle starts it again and the toggle is
// delivered once it has said hello. Main thread only.
class OGQuickInputLink : public QObject
{
    Q_OBJECT

public:
    static inline const QString HelperProgramName = QStringLiteral("VarnothHelper");
    static inline const QString ToggleMessage = quickinput::ToggleEvent;
    static inline const QString QuitMessage = quickinput::QuitEvent;
    static inline const QString PanelStateMessage = quickinput::PanelStateEvent;

    explicit OGQuickInputLink(QObject* parent = nullptr);
    ~OGQuickInputLink() override;

    // Listens at `socketPath` and, when `helperProgram` is not empty, starts
    // it with "--owner-pid PID --link SOCKET".
    std::expected<void, Error> start(const QString& socketPath, const QString& helperProgram);
    // Tells the helper to quit and stops listening.
    void stop();

    bool isListening() const;
    const QString& socketPath() const { return m_socketPath; }
    // A helper said hello and is served.
    bool hasHelper() const;
    // The helper's process, when this link started one (0 otherwise).
    qint64 helperProcessId() const;

    bool isPanelVisible() const { return m_visible; }
    bool canShowPanel() const { return m_canShow; }

    // What a toggle does.
    enum class Toggle {
        Sent,
        // The helper's program is starting again; the toggle follows its hello.
        Starting,
        // Nobody to send it to.
        NoHelper,
    };
    // The activation token (Wayland) or X11 user time that lets the helper's
    // panel come forward; either may be empty or 0.
    Toggle toggle(const QString& activationToken = {}, quint32 x11Time = 0);

signals:
    void panelStateChanged();
    void helperConnected();
    // The helper's link ended (the helper died, quit or broke the protocol).
    void helperLost();
    // A toggle that waited for a helper starting again will never be
    // delivered: its program ended (or could not start) before its hello.
    // Emitted from the process's own signal: whoever tells the user about it
    // does so from the event loop, never inside this signal.
    void toggleUndelivered();

private:
    void attach(ipc::LinkConnection* connection);
    void detach();
    bool launchHelper();
    bool isHelperRunning() const;
    QCborValue toggleBody(const QString& token, quint32 x11Time) const;

    std::unique_ptr<ipc::LinkServer> m_server;
    QPointer<ipc::LinkConnection> m_connection;
    std::unique_ptr<QProcess> m_process;
    QString m_socketPath;
    QString m_helperProgram;
    std::optional<std::pair<QString, quint32>> m_pendingToggle;
    bool m_visible = false;
    bool m_canShow = false;
};
