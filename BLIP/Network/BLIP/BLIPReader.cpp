/*
 * Turns the byte stream of a connection into BLIP messages. _canRead() collects bytes in m_buffer
 * and cuts out whole frames, and _receivedFrame() routes each one by type and number to a pending
 * request or response, which is dispatched to the connection after its last frame. Unfinished
 * messages stay in the two pending tables, and accountUnfinished() keeps their combined size under
 * a limit. Protocol errors go through fail(), whose false result travels back up and stops the
 * reading. disconnect() completes the responses still awaited, so their senders hear of the loss.
 */
#include "BLIP/Network/BLIP/BLIPReader.h"

#include "BLIP/Network/BLIP/BLIPConnection.h"
#include "BLIP/Network/BLIP/BLIPError.h"
#include "BLIP/Network/BLIP/BLIPProtocol.h"
#include "BLIP/Network/BLIP/BLIPRequest.h"
#include "BLIP/Network/BLIP/BLIPResponse.h"
#include "BLIP/Network/BLIP/BLIPWriter.h"
#include "BLIP/Network/MYUtilities/MYLogging.h"

#include <QtEndian>
#include <cstring>

namespace {
// A connection reads into room for a few small frames and grows it only
// while the reads fill it, up to several whole frames (a frame is at most
// 64 KiB); once everything read is used up it goes back to nothing, so an
// idle peer costs little.
constexpr qsizetype kInitialBufferSize = 4 * 1024;
constexpr qsizetype kMaxBufferSize = 256 * 1024;
// Bytes read for one readable event before the event loop gets its turn.
constexpr qsizetype kMaxBytesPerEvent = 4 * 1024 * 1024;

// Pads to eight digits, so 0x2A is shown as 0000002A.
QString hex8(quint32 value)
{
    return QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}
} // namespace

std::shared_ptr<BLIPConnection> BLIPReader::blipConnection() const
{
    return std::static_pointer_cast<BLIPConnection>(connection());
}

bool BLIPReader::isBusy() const
{
    // Unparsed bytes count as busy too, as do responses of which no frame has come yet.
    return m_bufferEnd > m_bufferStart || !m_pendingRequests.isEmpty() || !m_pendingResponses.isEmpty();
}

void BLIPReader::_addPendingResponse(const std::shared_ptr<BLIPResponse>& response)
{
    // The number is the key by which reply frames find the response, so it must be final before
    // this call.
    m_pendingResponses.insert(response->number(), response);
}

// Reports the error and answers false, so that callers can write "return fail(...)".
bool BLIPReader::fail(int code, const QString& message)
{
    _gotError(BLIPMakeError(code, message));
    return false;
}

void BLIPReader::_canRead()
{
    // Handlers run from inside this loop and may drop the last outside reference to the reader;
    // self keeps it alive until the method returns. For the same reason m_conn is tested again on
    // each pass.
    auto self = shared_from_this();
    qsizetype readThisEvent = 0;
    while (m_conn && readThisEvent < kMaxBytesPerEvent) {
        // What is left is less than a frame: at the front, the room behind it is in one piece.
        if (m_bufferStart > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_bufferStart, size_t(m_bufferEnd - m_bufferStart));
            m_bufferEnd -= m_bufferStart;
            m_bufferStart = 0;
        }
        const qsizetype capacity = qsizetype(m_buffer.size());
        // Grows only when the leftover fills the buffer. A leftover is shorter than a frame, at
        // most 65534 bytes, so doubling from 4096 always ends with free room and the read is never
        // asked for zero bytes.
        if (m_bufferEnd == capacity)
            m_buffer.resize(size_t(capacity == 0 ? kInitialBufferSize : std::min(capacity * 2, kMaxBufferSize)));
        const qint64 n = read(m_buffer.data() + m_bufferEnd, qsizetype(m_buffer.size()) - m_bufferEnd);
        if (n <= 0)
            break;
        m_bufferEnd += n;
        readThisEvent += n;

        // One read may bring several small frames, so parsing goes on until less than a header, or
        // less than the announced frame, is left.
        while (m_conn && m_bufferEnd - m_bufferStart >= kBLIPFrameHeaderSize) {
            const char* header = m_buffer.data() + m_bufferStart;
            const quint32 magic = qFromBigEndian<quint32>(header);
            const quint32 number = qFromBigEndian<quint32>(header + 4);
            const quint16 flags = qFromBigEndian<quint16>(header + 8);
            const quint16 size = qFromBigEndian<quint16>(header + 10);
            QString problem;
            if (magic != kBLIPFrameHeaderMagicNumber)
                problem = QStringLiteral("Incorrect magic number (%1 not %2)")
                              .arg(hex8(magic), hex8(kBLIPFrameHeaderMagicNumber));
            else if (size < kBLIPFrameHeaderSize)
                problem = QStringLiteral("Length is impossibly short");
            // After a bad header there is no way to find where the next frame starts, so the
            // buffered bytes are dropped and the connection fails.
            if (!problem.isEmpty()) {
                Warn(QStringLiteral("%1 read bogus frame header: %2").arg(description(), problem));
                m_bufferStart = m_bufferEnd = 0;
                fail(kBLIPError_BadFrame, problem);
                return;
            }
            // The size includes the header: size 20 means 12 header bytes and 8 of body. Nothing
            // is consumed until all 20 are there.
            if (m_bufferEnd - m_bufferStart < size)
                break;
            // Points into m_buffer without a copy, so the body is good only until the buffer is
            // next moved, refilled or resized.
            const QByteArray body = QByteArray::fromRawData(header + kBLIPFrameHeaderSize, size - kBLIPFrameHeaderSize);
            // Must come before the call below: a handler may end up in disconnect(), which sets
            // both positions to 0, and adding the size afterwards would put the start beyond the
            // end.
            m_bufferStart += size;
            if (!_receivedFrame(number, flags, body)) {
                m_bufferStart = m_bufferEnd = 0;
                return;
            }
        }
    }
    if (m_bufferStart == m_bufferEnd && qsizetype(m_buffer.size()) > kInitialBufferSize) {
        m_buffer = {};
        m_bufferStart = m_bufferEnd = 0;
    }
}

bool BLIPReader::accountUnfinished(qint64 before, qint64 after)
{
    // Applies only the change one frame made. A message going from 3000 to 4000 bytes adds 1000;
    // its last frame passes 4000 and 0, which takes its whole share off again.
    m_unfinishedBytes += after - before;
    auto connection = blipConnection();
    const qint64 limit = connection ? connection->maxIncomingMessageSize() : kBLIPMaxIncomingMessageSize;
    if (m_unfinishedBytes <= limit)
        return true;
    Warn(QStringLiteral("%1: unfinished messages hold %2 bytes, more than %3")
             .arg(description())
             .arg(m_unfinishedBytes)
             .arg(limit));
    return fail(kBLIPError_BadData, QStringLiteral("Unfinished messages hold too much"));
}

bool BLIPReader::_receivedFrame(quint32 number, quint16 flags, const QByteArray& body)
{
    auto connection = blipConnection();
    if (!connection)
        return false;
    const quint16 type = flags & kBLIP_TypeMask;
    const bool last = !(flags & kBLIP_MoreComing);
    if (type == kBLIP_MSG) {
        std::shared_ptr<BLIPRequest> request = m_pendingRequests.value(number);
        if (!request) {
            // Requests must begin in unbroken order. After three requests only number 4 may start
            // a new one, so a further frame for a finished request 2 or a jump to 5 ends the
            // connection.
            if (number != m_numRequestsReceived + 1)
                return fail(kBLIPError_BadData, QStringLiteral("Received bad request frame #%1 (next is #%2)")
                                                    .arg(number)
                                                    .arg(m_numRequestsReceived + 1));
            // A request that fits in one frame is never put in the table, so it is accepted even
            // while 16 others are unfinished.
            if (!last && m_pendingRequests.size() >= kBLIPMaxUnfinishedIncomingRequests) {
                Warn(QStringLiteral("%1: more than %2 unfinished requests")
                         .arg(description())
                         .arg(kBLIPMaxUnfinishedIncomingRequests));
                return fail(kBLIPError_BadData, QStringLiteral("Too many unfinished messages"));
            }
            request = std::make_shared<BLIPRequest>(connection, flags, number);
            ++m_numRequestsReceived;
            if (!last)
                m_pendingRequests.insert(number, request);
        } else if (last) {
            // Taken out before the handler runs, so a finished request no longer counts as
            // pending; the local pointer keeps it alive.
            m_pendingRequests.remove(number);
        }
        const qint64 heldBefore = request->_bytesHeld();
        const BLIPMessage::FrameResult result =
            request->_receivedFrame(flags, body, connection->maxIncomingMessageSize());
        if (result == BLIPMessage::FrameResult::Unparsable)
            return fail(kBLIPError_BadData, QStringLiteral("Couldn't parse message frame"));
        if (!accountUnfinished(heldBefore, last ? 0 : request->_bytesHeld()))
            return false;
        if (last) {
            // An oversized request costs the peer only an error reply, sent once its last frame is
            // in. Until then it stays pending, so that its remaining frames still find it.
            if (result == BLIPMessage::FrameResult::TooLarge) {
                Warn(QStringLiteral("%1: refusing %2, larger than %3 bytes")
                         .arg(description(), request->description())
                         .arg(connection->maxIncomingMessageSize()));
                request->respondWithErrorCode(kBLIPError_BadData, QStringLiteral("Message too large"));
            } else {
                connection->_dispatchRequest(request);
            }
        }
        return true;
    }
    if (type == kBLIP_RPY || type == kBLIP_ERR) {
        std::shared_ptr<BLIPResponse> response = m_pendingResponses.value(number);
        if (!response) {
            auto writer = connection->blipWriter();
            // A number within those already sent belongs to a request that awaits nothing, for
            // example one sent as noreply, and the frame is skipped. A higher number answers a
            // request that was never made, and is fatal.
            if (writer && number <= writer->numRequestsSent()) {
                MYLOG_TO("BLIP", QStringLiteral("??? %1 got unexpected response frame to my msg #%2")
                                     .arg(description())
                                     .arg(number));
                return true;
            }
            return fail(kBLIPError_BadData, QStringLiteral("Bogus message number %1 in response").arg(number));
        }
        if (last)
            m_pendingResponses.remove(number);
        const qint64 heldBefore = response->_bytesHeld();
        const BLIPMessage::FrameResult result =
            response->_receivedFrame(flags, body, connection->maxIncomingMessageSize());
        if (result == BLIPMessage::FrameResult::Unparsable) {
            // Still pending: the disconnection completes it with this error.
            m_pendingResponses.insert(number, response);
            return fail(kBLIPError_BadData, QStringLiteral("Couldn't parse response frame"));
        }
        if (!accountUnfinished(heldBefore, last ? 0 : response->_bytesHeld()))
            return false;
        if (last)
            connection->_dispatchResponse(response);
        return true;
    }
    // An unknown type is logged and its frame skipped; the connection goes on.
    MYLOG_TO("BLIP",
             QStringLiteral("??? %1 received header with unknown message type %2").arg(description()).arg(type));
    return true;
}

void BLIPReader::disconnect()
{
    auto self = shared_from_this();
    auto connection = blipConnection();
    // The table is emptied before any callback runs, so that a completion target which reaches
    // this reader again cannot disturb the loop below.
    const auto pending = std::exchange(m_pendingResponses, {});
    m_pendingRequests.clear();
    m_unfinishedBytes = 0;
    // If this was called from a handler, _canRead() further up the stack now finds nothing left to
    // parse.
    m_bufferStart = m_bufferEnd = 0;
    // Null when the connection closed without an error; the response then puts a "disconnected"
    // error in its place.
    const Error error = connection ? connection->error() : Error();
    for (const auto& response : pending) {
        response->_connectionClosed(error);
        if (connection)
            connection->_dispatchResponse(response);
    }
    TCPReader::disconnect();
}
