/*
 * Drains a queue of data blocks into the socket with gathered writes. writeData() and kick() run
 * _canWrite() directly when the last pass ended with room in the socket, and otherwise switch on
 * the notifier so that a space-available event does it. When no data is left, _canWrite() asks
 * queueIsEmpty() for more. The queue, the partly sent block and the flags share one recursive
 * lock, which lets queueIsEmpty() call writeData() from within a pass.
 */
#include "BLIP/Network/TCP/TCPWriter.h"

#include "BLIP/Network/MYUtilities/MYLogging.h"
#include "BLIP/Network/TCP/TCPConnection.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>

namespace {
// Blocks gathered into one write call, and write calls made for one
// space-available event before the event loop gets its turn again.
constexpr int kMaxBlocksPerWrite = 16;
constexpr int kMaxWritesPerEvent = 64;
} // namespace

std::shared_ptr<TCPReader> TCPWriter::reader() const
{
    auto connection = this->connection();
    return connection ? connection->reader() : nullptr;
}

// A partly sent block counts as well, so close() is put off until the socket has taken its last
// byte.
bool TCPWriter::isBusy() const
{
    std::lock_guard lock(m_lock);
    return m_hasCurrent || !m_queue.empty();
}

void TCPWriter::_opened()
{
    // An output stream announces room as soon as it is open.
    setNotifierEnabled(true);
    if (m_conn)
        m_conn->_streamOpened(this);
}

void TCPWriter::writeData(const QByteArray& data)
{
    writeData(data, 0, data.size());
}

void TCPWriter::writeData(const QByteArray& data, qsizetype offset, qsizetype length)
{
    // Empty data is dropped, so a block in the queue has at least one byte to send.
    if (length <= 0)
        return;
    std::lock_guard lock(m_lock);
    MYLOG_TO("TCPVerbose", QStringLiteral("%1 queueing data %2 (%3 bytes)")
                               .arg(description())
                               .arg(quintptr(data.constData() + offset), 0, 16)
                               .arg(length));
    m_queue.push_back(Block{data, offset, length});
    // A pass is already running and will find the new block itself.
    if (m_inCanWrite)
        return;
    // A direct write needs this block to be the whole backlog. Before the stream is open the block
    // just waits, and _opened() switches on the notifier that gets it sent.
    if (m_queue.size() == 1 && !m_hasCurrent && m_spaceAvailable && isOpen())
        _canWrite();
    else if (isOpen())
        setNotifierEnabled(true);
}

void TCPWriter::kick()
{
    std::lock_guard lock(m_lock);
    if (m_inCanWrite || !isOpen())
        return;
    if (m_spaceAvailable)
        _canWrite();
    else
        setNotifierEnabled(true);
}

void TCPWriter::_canWrite()
{
    auto self = shared_from_this();
    std::lock_guard lock(m_lock);
    if (m_inCanWrite)
        return;
    m_inCanWrite = true;
    bool wantMoreEvents = false;
    for (int turn = 0; turn < kMaxWritesPerEvent; ++turn) {
        if (!isOpen() || fd() < 0)
            break;
        if (!m_hasCurrent) {
            // The hook may queue blocks or end the stream, so both conditions are looked at again
            // after it.
            if (m_queue.empty())
                queueIsEmpty();
            if (!isOpen() || m_queue.empty()) {
                // Nothing to do: the socket has room, so the next data goes out at once.
                m_spaceAvailable = true;
                wantMoreEvents = false;
                break;
            }
            m_currentData = std::move(m_queue.front());
            m_queue.pop_front();
            m_currentDataPos = 0;
            m_hasCurrent = true;
            MYLOG_TO("TCPVerbose", QStringLiteral("%1 using _currentData %2 (%3 bytes)")
                                       .arg(description())
                                       .arg(quintptr(m_currentData.data.constData()), 0, 16)
                                       .arg(m_currentData.length));
        }
        // The rest of the current block goes first, followed by up to 15 queued blocks. With 40 of
        // 100 bytes already sent and blocks of 10 and 20 bytes queued, the total is 60 + 10 + 20 =
        // 90.
        iovec pieces[kMaxBlocksPerWrite];
        int count = 0;
        qint64 total = m_currentData.length - m_currentDataPos;
        pieces[count++] = {const_cast<char*>(m_currentData.data.constData()) + m_currentData.offset + m_currentDataPos,
                           size_t(total)};
        for (auto it = m_queue.begin(); it != m_queue.end() && count < kMaxBlocksPerWrite; ++it) {
            pieces[count++] = {const_cast<char*>(it->data.constData()) + it->offset, size_t(it->length)};
            total += it->length;
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = size_t(count);
        MYLOG_TO("TCPVerbose", QStringLiteral("%1 writing _currentData %2 (%3 bytes)")
                                   .arg(description())
                                   .arg(quintptr(m_currentData.data.constData()), 0, 16)
                                   .arg(total));
        ssize_t written;
        do {
            // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
            // SIGPIPE, which by default ends the process.
            written = ::sendmsg(fd(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (written < 0 && errno == EINTR);
        if (written < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_spaceAvailable = false;
                wantMoreEvents = true;
                break;
            }
            rememberError(Error::posix(errno));
            // This path returns before the reset at the end; a flag left set would hold up later
            // writes.
            m_inCanWrite = false;
            _gotError();
            return;
        }
        // Consume what went out: the current block first, then whole queued blocks.
        qint64 left = written;
        const qint64 currentLeft = m_currentData.length - m_currentDataPos;
        if (left < currentLeft) {
            m_currentDataPos += left;
            MYLOG_TO("TCPVerbose", QStringLiteral("%1 wrote %2 bytes (of %3) from %4")
                                       .arg(description())
                                       .arg(written)
                                       .arg(currentLeft)
                                       .arg(quintptr(m_currentData.data.constData()), 0, 16));
        } else {
            left -= currentLeft;
            MYLOG_TO("TCPVerbose", QStringLiteral("%1 wrote %2 bytes, released %3")
                                       .arg(description())
                                       .arg(written)
                                       .arg(quintptr(m_currentData.data.constData()), 0, 16));
            m_currentData = Block();
            m_hasCurrent = false;
            // If 75 of the 90 bytes above went out, 15 are left after the current block: the
            // 10-byte block is popped whole and the 20-byte one becomes current at position 5. The
            // queue cannot run out here, because no more is written than was gathered from it.
            while (left > 0) {
                Block& next = m_queue.front();
                if (left >= next.length) {
                    left -= next.length;
                    m_queue.pop_front();
                } else {
                    m_currentData = std::move(next);
                    m_queue.pop_front();
                    m_currentDataPos = left;
                    m_hasCurrent = true;
                    left = 0;
                }
            }
        }
        if (written < total) {
            // The socket took only part: the rest waits for room.
            m_spaceAvailable = false;
            wantMoreEvents = true;
            break;
        }
        // All that was offered went out, so another turn looks for more. If the turn limit ends
        // the loop here, the notifier stays on and the next event carries on.
        wantMoreEvents = true;
    }
    m_inCanWrite = false;
    // A socket with room keeps signalling, so the notifier is switched off when there is nothing
    // to send.
    if (isOpen())
        setNotifierEnabled(wantMoreEvents);
}
