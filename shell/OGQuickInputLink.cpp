/*
 * Keeps the socket server, the helper process and the last reported panel state together, and
 * turns a toggle into a message on the link. start() opens the server before it launches the
 * program, so that the helper has a socket to connect to. A connection then arrives in attach(),
 * which routes requests to the listener and events into the panel state, and detach() takes it
 * away again. toggle() sends at once when a helper is connected; otherwise it parks the toggle in
 * m_pendingToggle, which attach() delivers, or the end of the process reports as undelivered.
 */
#include "shell/OGQuickInputLink.h"

#include "shell/OGQuickInputListener.h"
#include "shell/ShellLogging.h"

#include "platform/ipc/LinkConnection.h"
#include "platform/ipc/LinkServer.h"

#include <QCborMap>
#include <QCoreApplication>
#include <QFileInfo>

OGQuickInputLink::OGQuickInputLink(QObject* parent) : QObject(parent) {}

OGQuickInputLink::~OGQuickInputLink()
{
    stop();
}

std::expected<void, Error> OGQuickInputLink::start(const QString& socketPath, const QString& helperProgram)
{
    // A second start begins from nothing: the former server, process and parked toggle are gone
    // before the new socket is opened.
    stop();
    m_server = std::make_unique<ipc::LinkServer>();
    // On failure the server is dropped again, so isListening() is false and toggle() answers
    // NoHelper instead of launching a program with no socket to reach.
    if (auto listening = m_server->listen(socketPath); !listening) {
        m_server.reset();
        return std::unexpected(listening.error());
    }
    m_socketPath = socketPath;
    m_helperProgram = helperProgram;
    connect(m_server.get(), &ipc::LinkServer::helperConnected, this, &OGQuickInputLink::attach);
    connect(m_server.get(), &ipc::LinkServer::helperDisconnected, this, &OGQuickInputLink::detach);
    // The result is not passed on: start() succeeds once the socket listens, and a helper that
    // failed to launch is tried again by the next toggle().
    if (!m_helperProgram.isEmpty())
        launchHelper();
    return {};
}

void OGQuickInputLink::stop()
{
    if (m_connection) {
        m_connection->send(QuitMessage);
        // The quit leaves before the connection closes.
        m_connection->disconnect(this);
    }
    if (m_server) {
        // Disconnected before the close, so that closing does not run detach(): a deliberate stop
        // emits no helperLost().
        m_server->disconnect(this);
        m_server->close();
        m_server.reset();
    }
    m_connection = nullptr;
    if (m_process) {
        // Told to quit (or left without its link), it ends at once; one that
        // does not is ended as the process object goes.
        m_process->disconnect(this);
        // This blocks the calling thread for up to 2000 ms. With the finished handler already
        // disconnected, an exit during the wait emits no toggleUndelivered().
        if (m_process->state() != QProcess::NotRunning)
            m_process->waitForFinished(2000);
        m_process.reset();
    }
    m_pendingToggle.reset();
    // The flags are compared before they are cleared and the signal comes last, so whoever hears
    // it reads the new state, and a panel already reported as gone causes no signal.
    const bool changed = m_visible || m_canShow;
    m_visible = m_canShow = false;
    if (changed)
        emit panelStateChanged();
}

bool OGQuickInputLink::isListening() const
{
    return m_server && m_server->isListening();
}

bool OGQuickInputLink::hasHelper() const
{
    return m_connection && m_connection->isOpen();
}

qint64 OGQuickInputLink::helperProcessId() const
{
    return m_process ? m_process->processId() : 0;
}

bool OGQuickInputLink::isHelperRunning() const
{
    // A process still in its Starting state counts as running, which keeps toggle() from launching
    // a second one beside it.
    return m_process && m_process->state() != QProcess::NotRunning;
}

bool OGQuickInputLink::launchHelper()
{
    if (!QFileInfo(m_helperProgram).isExecutable()) {
        qCWarning(lcShell).noquote() << "was unable to start the Quick Input Panel helper: no program at"
                                     << m_helperProgram;
        return false;
    }
    // Replaces the object of an earlier helper that has ended. Both callers make sure of that
    // first: start() through stop(), toggle() through isHelperRunning().
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(m_helperProgram);
    m_process->setArguments({QStringLiteral("--owner-pid"), QString::number(QCoreApplication::applicationPid()),
                             QStringLiteral("--link"), m_socketPath});
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    m_process->setInputChannelMode(QProcess::ForwardedInputChannel);
    // QProcess emits finished for a program that did start; one that cannot start is reported by
    // the return value below, before toggle() has parked anything.
    connect(m_process.get(), &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        qCDebug(lcShell) << "the Quick Input helper ended:" << exitCode
                         << (status == QProcess::CrashExit ? "(crashed)" : "");
        // A toggle waiting for its hello waits for nothing now.
        if (m_pendingToggle && !hasHelper()) {
            m_pendingToggle.reset();
            emit toggleUndelivered();
        }
    });
    m_process->start();
    // Waits up to 5000 ms on the calling thread. The process object is dropped on failure, so
    // helperProcessId() goes back to 0.
    if (!m_process->waitForStarted(5000)) {
        qCWarning(lcShell).noquote() << "was unable to start the Quick Input Panel helper:" << m_process->errorString();
        m_process.reset();
        return false;
    }
    return true;
}

void OGQuickInputLink::attach(ipc::LinkConnection* connection)
{
    m_connection = connection;
    // The id is captured with the reply, so an answer given much later still goes back under the
    // request it belongs to.
    connect(
        connection, &ipc::LinkConnection::requestReceived, this,
        [connection = QPointer<ipc::LinkConnection>(connection)](quint64 id, const QString& type,
                                                                 const QCborValue& body) {
            OGQuickInputListener::sharedListener().handleRequest(type, body,
                                                                 [connection, id](const QCborValue& answer) {
                                                                     // A helper that left meanwhile hears nothing.
                                                                     if (connection)
                                                                         connection->reply(id, answer);
                                                                 });
        },
        // Served from the event loop, never inside the socket's own signal:
        // a request that waits for a password panel must not hold the
        // reading of the next one.
        Qt::QueuedConnection);
    connect(connection, &ipc::LinkConnection::eventReceived, this, [this](const QString& type, const QCborValue& body) {
        if (type != PanelStateMessage)
            return;
        const QCborMap state = body.toMap();
        // isTrue() reads a missing key or a value of another type as false, and a body that is no
        // map gives an empty one, so a malformed event reports a hidden panel.
        const bool visible = state.value(quickinput::VisibleKey).isTrue();
        const bool canShow = state.value(quickinput::CanShowKey).isTrue();
        if (visible == m_visible && canShow == m_canShow)
            return;
        m_visible = visible;
        m_canShow = canShow;
        emit panelStateChanged();
    });
    emit helperConnected();
    if (m_pendingToggle) {
        // The exchange empties the slot before the send, so a parked toggle goes out once and not
        // again with the next connection.
        const auto [token, time] = *std::exchange(m_pendingToggle, std::nullopt);
        connection->send(ToggleMessage, toggleBody(token, time));
    }
}

void OGQuickInputLink::detach()
{
    // Cleared before the signals, so their receivers find hasHelper() false. The process is left
    // alone here: toggle() looks at its state to decide on a new launch.
    m_connection = nullptr;
    qCInfo(lcShell) << "Lost connection to the quick input helper.";
    const bool changed = m_visible || m_canShow;
    m_visible = m_canShow = false;
    if (changed)
        emit panelStateChanged();
    emit helperLost();
}

QCborValue OGQuickInputLink::toggleBody(const QString& token, quint32 x11Time) const
{
    // An empty token or a time of 0 is left out of the map instead of being sent as a value. The
    // widening to qint64 keeps the whole quint32 range positive.
    QCborMap body;
    if (!token.isEmpty())
        body.insert(quickinput::TokenKey, token);
    if (x11Time != 0)
        body.insert(quickinput::TimeKey, qint64(x11Time));
    return body;
}

OGQuickInputLink::Toggle OGQuickInputLink::toggle(const QString& activationToken, quint32 x11Time)
{
    if (hasHelper()) {
        m_connection->send(ToggleMessage, toggleBody(activationToken, x11Time));
        return Toggle::Sent;
    }
    if (!m_server || m_helperProgram.isEmpty())
        return Toggle::NoHelper;
    // A helper still starting takes the toggle with its hello; one that
    // ended is started again.
    if (!isHelperRunning() && !launchHelper())
        return Toggle::NoHelper;
    // There is one slot: a second toggle during the start replaces the first, so two quick presses
    // deliver one toggle, with the later token and time.
    m_pendingToggle = std::make_pair(activationToken, x11Time);
    return Toggle::Starting;
}
