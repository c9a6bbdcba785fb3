/*
 * Listens on a local socket and lets in one helper at a time. Each accepted socket becomes a
 * LinkConnection owned by the QLocalServer, with a timer running until its first request. That
 * request must be a hello, which greet checks before it puts the connection in m_helper, answers
 * and announces it. When the helper's link ends, its closed handler empties m_helper and emits
 * helperDisconnected; close does the same by hand.
 */
#include "platform/ipc/LinkServer.h"

#include "platform/ipc/IpcError.h"
#include "platform/ipc/IpcLogging.h"

#include <QCborMap>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <unistd.h>

namespace ipc {

LinkServer::LinkServer(QObject* parent) : QObject(parent) {}

LinkServer::~LinkServer()
{
    close();
}

std::expected<void, Error> LinkServer::listen(const QString& path)
{
    // Allows a repeated listen. If the new attempt fails, the server stays closed with an empty
    // path.
    close();
    auto* server = new QLocalServer(this);
    // Has to be set before listen, which creates the socket file with these permissions.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a process that crashed would make listen fail because the address is
    // in use.
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        const QString why = server->errorString();
        delete server;
        return std::unexpected(IpcError::make(
            IpcError::CannotListen, QStringLiteral("Varnoth cannot listen at “%1” (%2).").arg(path, why), path));
    }
    m_server = server;
    m_path = path;
    connect(m_server, &QLocalServer::newConnection, this, &LinkServer::acceptConnections);
    qCDebug(lcIpc).noquote() << "Quick Input link at" << path;
    return {};
}

void LinkServer::close()
{
    if (m_helper) {
        LinkConnection* helper = m_helper;
        // Cleared and disconnected first, so that the closed handler does not emit
        // helperDisconnected a second time.
        m_helper = nullptr;
        helper->disconnect(this);
        helper->close();
        helper->deleteLater();
        // The connection is a child of m_server and is destroyed with it just below, so receivers
        // must drop their pointer during this signal.
        emit helperDisconnected();
    }
    // Removes the socket file; connections still saying hello go with it.
    delete m_server;
    m_server = nullptr;
    m_path.clear();
}

void LinkServer::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        auto* connection = new LinkConnection(socket, m_server);
        // An unknown peer has uid -1, which never equals a real user, so it is refused too.
        if (connection->peerUid() != qint64(::geteuid())) {
            qCWarning(lcIpc) << "refused a Quick Input link from another user: uid" << connection->peerUid()
                             << "process" << connection->peerPid();
            connection->close();
            // Done by hand, since the closed handler that normally does it is not connected yet.
            connection->deleteLater();
            continue;
        }
        auto* timer = new QTimer(connection);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, connection, [connection] {
            qCWarning(lcIpc) << "closed a Quick Input link that said no hello within 2 s";
            connection->close();
        });
        timer->start(HelloTimeoutMs);
        connect(connection, &LinkConnection::requestReceived, this,
                [this, connection, timer](quint64 id, const QString& type, const QCborValue& body) {
                    // Once greeted, the helper's requests are left to whoever connected to it on
                    // helperConnected.
                    if (connection == m_helper)
                        return;
                    timer->stop();
                    if (type != QStringLiteral("hello")) {
                        qCWarning(lcIpc).noquote() << "closed a Quick Input link that began with" << type;
                        connection->close();
                        return;
                    }
                    greet(connection, id, body);
                });
        connect(connection, &LinkConnection::eventReceived, this, [this, connection] {
            if (connection != m_helper) {
                qCWarning(lcIpc) << "closed a Quick Input link that spoke before its hello";
                connection->close();
            }
        });
        connect(connection, &LinkConnection::closed, this, [this, connection] {
            // The signal comes from inside the connection's own code, so deletion waits for the
            // event loop.
            connection->deleteLater();
            if (connection == m_helper) {
                m_helper = nullptr;
                qCDebug(lcIpc) << "the Quick Input helper left";
                emit helperDisconnected();
            }
        });
    }
}

void LinkServer::greet(LinkConnection* connection, quint64 id, const QCborValue& body)
{
    // A body that is not a map gives an empty one, whose missing version fails the check.
    const QCborValue version = body.toMap().value(QStringLiteral("version"));
    if (!version.isInteger() || version.toInteger() != LinkConnection::Version) {
        qCWarning(lcIpc) << "closed a Quick Input link of another version";
        connection->close();
        return;
    }
    // The newcomer is closed and the first helper stays; as the newcomer never was m_helper, no
    // helperDisconnected follows.
    if (m_helper) {
        qCWarning(lcIpc) << "refused a second Quick Input helper: process" << connection->peerPid() << "while"
                         << m_helper->peerPid() << "is served";
        connection->close();
        return;
    }
    m_helper = connection;
    // The limit is raised before the answer leaves, as the helper may send large messages once it
    // has it. The answer goes out before helperConnected, so it precedes anything a receiver
    // sends.
    connection->admitPeer();
    connection->reply(id, QCborMap{{QStringLiteral("version"), LinkConnection::Version},
                                   {QStringLiteral("pid"), qint64(::getpid())}});
    qCDebug(lcIpc) << "the Quick Input helper said hello: process" << connection->peerPid();
    emit helperConnected(connection);
}

} // namespace ipc
