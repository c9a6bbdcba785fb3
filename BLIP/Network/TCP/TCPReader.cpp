/*
 * Takes waiting bytes off the shared socket without blocking, and passes real failures to the
 * stream's error path.
 */
#include "BLIP/Network/TCP/TCPReader.h"

#include "BLIP/Network/TCP/TCPConnection.h"

#include <cerrno>
#include <sys/socket.h>

std::shared_ptr<TCPWriter> TCPReader::writer() const
{
    auto connection = this->connection();
    return connection ? connection->writer() : nullptr;
}

qint64 TCPReader::read(char* buffer, qint64 maxLength)
{
    if (fd() < 0)
        return -1;
    ssize_t n;
    do {
        n = ::recv(fd(), buffer, size_t(maxLength), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0)
        return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
    // Stored first, because _gotError() without an argument reports the remembered error.
    rememberError(Error::posix(errno));
    _gotError();
    return -1;
}
