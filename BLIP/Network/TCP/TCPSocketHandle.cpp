/*
 * Runs one non-blocking connect on behalf of several callers. The first whenConnected() call
 * starts it, calls made meanwhile join the list of waiters, and later calls get the stored result
 * from a zero timer. Once the connect has ended, finishConnect() records the result and runs the
 * waiters.
 */
#include "BLIP/Network/TCP/TCPSocketHandle.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

TCPSocketHandle::TCPSocketHandle(int fd, State state) : m_fd(fd), m_state(state)
{
    if (m_fd >= 0) {
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
        // Frames go out as a header and a body; without this the body of a
        // small message would wait for the acknowledgement of its header.
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
}

TCPSocketHandle::~TCPSocketHandle()
{
    dispose(m_connectNotifier);
    if (m_fd >= 0)
        ::close(m_fd);
}

void TCPSocketHandle::dispose(QSocketNotifier* notifier)
{
    if (!notifier)
        return;
    // Switched off and taken from its parent first, so that it neither fires again nor is deleted
    // by the parent before the deferred deletion comes.
    notifier->setEnabled(false);
    notifier->setParent(nullptr);
    if (!QCoreApplication::instance() || QCoreApplication::closingDown())
        delete notifier;
    else
        notifier->deleteLater();
}

void TCPSocketHandle::whenConnected(const QByteArray& socketAddress, Waiter waiter)
{
    if (m_state == State::Connected || m_state == State::Failed) {
        const int error = m_state == State::Connected ? 0 : m_connectError;
        QTimer::singleShot(0, this, [waiter = std::move(waiter), error] { waiter(error); });
        return;
    }
    m_waiters.push_back(std::move(waiter));
    if (m_state == State::Connecting)
        return;
    m_state = State::Connecting;
    int result;
    do {
        result = ::connect(m_fd, reinterpret_cast<const sockaddr*>(socketAddress.constData()),
                           socklen_t(socketAddress.size()));
    } while (result != 0 && errno == EINTR);
    // Even a result known at once goes through the timer, so a waiter does not run inside
    // whenConnected().
    if (result == 0 || errno != EINPROGRESS) {
        const int error = result == 0 ? 0 : errno;
        QTimer::singleShot(0, this, [this, error] { finishConnect(error); });
        return;
    }
    m_connectNotifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Write, this);
    // The socket turns writable whether the connect worked or not; SO_ERROR tells the two apart.
    connect(m_connectNotifier, &QSocketNotifier::activated, this, [this] {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        m_connectNotifier->setEnabled(false);
        finishConnect(error);
    });
}

void TCPSocketHandle::finishConnect(int errorNumber)
{
    if (m_state != State::Connecting)
        return;
    m_state = errorNumber == 0 ? State::Connected : State::Failed;
    m_connectError = errorNumber;
    // The waiters run from a local list, so the loop touches no member even if one of them lets go
    // of this handle.
    std::vector<Waiter> waiters;
    waiters.swap(m_waiters);
    QPointer<TCPSocketHandle> guard(this);
    for (Waiter& waiter : waiters)
        waiter(errorNumber);
}
