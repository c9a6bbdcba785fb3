#pragma once

#include "platform/core/Error.h"
#include "platform/ipc/InstanceLocation.h"
#include "platform/ipc/InstanceRequest.h"

#include <QObject>
#include <QThread>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ipc {

class InstanceListener;
struct ReplyChannel;

// The running copy's end of the socket. It holds the lock file of its data
// folder while it lives, so that a second copy cannot serve the same folder;
// the kernel drops the lock when the process dies, however it dies, and the
// next start then replaces the socket left behind.
//
// Connections are read on a thread of the server's own, so that a start gets
// its receipt at once even while the main thread is busy opening the library.
// Each connection must come from this user (its peer credentials are checked)
// and send one message of at most 64 KiB within 2 s; any other is closed and
// logged, and the server goes on serving. A good request goes to the handler
// on the thread that made the server, with a callback for the answer, which
// may be called later (the application holds files until it has started)
// and from any thread; only its first call counts. Requests that arrive
// before a handler is set wait for it.
class InstanceServer : public QObject
{
public:
    using Reply = std::function<void(InstanceAnswer)>;
    using Handler = std::function<void(const InstanceRequest& request, Reply reply)>;

    explicit InstanceServer(QObject* parent = nullptr);
    // Stops listening, removes the socket and releases the lock.
    ~InstanceServer() override;

    void setHandler(Handler handler);

    // Takes the lock and listens. Fails with IpcError::AlreadyServed when
    // another copy holds the lock.
    std::expected<void, Error> listen(const QString& dataFolder);
    std::expected<void, Error> listen(const InstanceLocation& location);
    // As the destructor; requests waiting for their answer are dropped (their
    // starts report that the copy ended).
    void close();

    bool isListening() const { return m_listener != nullptr; }
    const QString& socketPath() const { return m_location ? m_location->socketPath() : m_noPath; }

private:
    void receive(const InstanceRequest& request, quint64 connection);
    Reply replyFor(quint64 connection) const;

    Handler m_handler;
    std::vector<std::pair<InstanceRequest, quint64>> m_waiting;
    std::optional<InstanceLocation> m_location;
    int m_lockDescriptor = -1;
    QThread m_thread;
    InstanceListener* m_listener = nullptr;
    std::shared_ptr<ReplyChannel> m_channel;
    QString m_noPath;
};

} // namespace ipc
