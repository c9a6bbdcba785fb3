#pragma once

#include "platform/core/Error.h"
#include "platform/ipc/LinkConnection.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <expected>

class QLocalServer;
class QLocalSocket;

namespace ipc {

// The application's end of the Quick Input link: a user-only socket beside
// the running copy's, served on the main thread. A connection counts once it
// has said "hello" with our version, within 2 s and in a frame no larger than
// LinkConnection::MaximumHelloSize; it must come from this user
// (peer credentials), and only one helper is served at a time: a second one
// is closed while the first lives. "hello" is answered here with
// {"version": 1, "pid": our process}; every later request and event goes to
// whoever takes the helper's connection.
class LinkServer : public QObject
{
    Q_OBJECT

public:
    static constexpr int HelloTimeoutMs = 2000;

    explicit LinkServer(QObject* parent = nullptr);
    // Stops listening and removes the socket.
    ~LinkServer() override;

    // Replaces what is left at `path` (the caller holds the running copy's lock).
    std::expected<void, Error> listen(const QString& path);
    void close();
    bool isListening() const { return m_server != nullptr; }
    const QString& socketPath() const { return m_path; }

    // The helper that said hello, or null.
    LinkConnection* helper() const { return m_helper; }

signals:
    // A helper said hello; it is served until `helperDisconnected`.
    void helperConnected(ipc::LinkConnection* connection);
    void helperDisconnected();

private:
    void acceptConnections();
    void greet(LinkConnection* connection, quint64 id, const QCborValue& body);

    QLocalServer* m_server = nullptr;
    QPointer<LinkConnection> m_helper;
    QString m_path;
};

} // namespace ipc
