#pragma once

#include "platform/core/Error.h"

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The native socket under the two streams of a connection. Both streams hold
// it; the descriptor is closed when the last one lets go. It also runs the
// non-blocking connect of an outgoing connection and tells every waiting
// stream how it ended.
class TCPSocketHandle : public QObject
{
    Q_OBJECT
public:
    enum class State { Unconnected, Connecting, Connected, Failed };
    using Waiter = std::function<void(int errorNumber)>;

    // Takes ownership of `fd` (made non-blocking, TCP_NODELAY).
    TCPSocketHandle(int fd, State state);
    ~TCPSocketHandle() override;

    int fd() const { return m_fd; }
    // Gives up ownership of the descriptor without closing it.
    int release() { return std::exchange(m_fd, -1); }
    State state() const { return m_state; }

    // Lets go of a notifier that may be in the middle of its own signal:
    // deleted at the next turn, or at once while the application shuts down.
    static void dispose(QSocketNotifier* notifier);

    // Starts connecting to `socketAddress` (a sockaddr_in) when not begun yet;
    // `waiter` hears 0 or the errno value once the socket is connected or has
    // failed (at the next turn of the event loop when that is already known).
    void whenConnected(const QByteArray& socketAddress, Waiter waiter);

private:
    void finishConnect(int errorNumber);

    int m_fd;
    State m_state;
    int m_connectError = 0;
    std::vector<Waiter> m_waiters;
    QSocketNotifier* m_connectNotifier = nullptr;
};
