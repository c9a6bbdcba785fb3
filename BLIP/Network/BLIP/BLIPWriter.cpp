/*
 * Shares one connection among many outgoing messages by sending them a frame at a time from
 * m_outBox. sendRequest and sendMessage put a message in the box; queueIsEmpty takes the head, has
 * it write one frame and puts it back if more remains. The box is touched only under m_lock, which
 * must be recursive because callers of _queueMessage already hold it. disconnect empties the box
 * and tells the messages left in it that the connection has closed.
 */
#include "BLIP/Network/BLIP/BLIPWriter.h"

#include "BLIP/Network/BLIP/BLIPConnection.h"
#include "BLIP/Network/BLIP/BLIPReader.h"
#include "BLIP/Network/BLIP/BLIPRequest.h"
#include "BLIP/Network/BLIP/BLIPResponse.h"
#include "BLIP/Network/MYUtilities/MYAssert.h"
#include "BLIP/Network/MYUtilities/MYLogging.h"

bool BLIPWriter::isBusy() const
{
    std::lock_guard lock(m_lock);
    return !m_outBox.isEmpty() || TCPWriter::isBusy();
}

QList<std::shared_ptr<BLIPMessage>> BLIPWriter::outBox() const
{
    std::lock_guard lock(m_lock);
    return m_outBox;
}

void BLIPWriter::_queueMessage(const std::shared_ptr<BLIPMessage>& message, bool isNew)
{
    std::lock_guard lock(m_lock);
    const qsizetype n = m_outBox.size();
    qsizetype index = n;
    if (message->urgent() && n >= 2) {
        // Never displace the head; keep one ordinary message between urgent
        // ones where possible; new messages start in the order queued.
        index = 1;
        // The scan runs from the tail towards the head. With A, U, B, C queued, only U urgent and
        // B and C already begun, it stops at U (index 1) and yields 3, so the message lands
        // between B and C.
        for (qsizetype i = n - 1; i > 0; --i) {
            const auto& other = m_outBox[i];
            if (other->urgent()) {
                index = std::min(i + 2, n);
                break;
            }
            if (isNew && other->_bytesWritten() == 0) {
                index = i + 1;
                break;
            }
        }
    }
    m_outBox.insert(index, message);
    if (isNew) {
        MYLOG_TO(
            "BLIP",
            QStringLiteral("%1 queuing outgoing %2 at index %3").arg(description(), message->description()).arg(index));
        if (n == 0)
            kick();
    }
}

bool BLIPWriter::sendMessage(const std::shared_ptr<BLIPMessage>& message)
{
    MYAssert(!message->sent(), QStringLiteral("message has already been sent"));
    std::lock_guard lock(m_lock);
    message->setSent(true);
    _queueMessage(message, true);
    return true;
}

bool BLIPWriter::sendRequest(const std::shared_ptr<BLIPRequest>& request, const std::shared_ptr<BLIPResponse>& response)
{
    std::lock_guard lock(m_lock);
    const auto connection = this->connection();
    if (shouldClose() || !connection) {
        Warn(QStringLiteral("%1: Attempt to send a request after the connection has started closing: %2")
                 .arg(description(), request->description()));
        return false;
    }
    MYAssert(!request->sent(), QStringLiteral("message has already been sent"));
    // Counting before use makes the first request number 1. The response takes the same number and
    // is registered before the request is queued, so the reader knows it before any reply can
    // come.
    const quint32 number = ++m_numRequestsSent;
    request->_assignedNumber(number);
    if (response) {
        response->_assignedNumber(number);
        if (auto reader = std::static_pointer_cast<BLIPReader>(connection->reader()))
            reader->_addPendingResponse(response);
    }
    request->setSent(true);
    _queueMessage(request, true);
    return true;
}

void BLIPWriter::queueIsEmpty()
{
    std::lock_guard lock(m_lock);
    if (m_outBox.isEmpty()) {
        MYLOG_TO("BLIPVerbose", QStringLiteral("%1: no more work for writer").arg(description()));
        return;
    }
    std::shared_ptr<BLIPMessage> message = m_outBox.takeFirst();
    qsizetype maxSize = kBLIPDefaultFrameSize;
    if (!message->urgent() && !m_outBox.isEmpty() && m_outBox.first()->urgent())
        maxSize = kBLIPUrgentWaitingFrameSize;
    // True means frames remain. Passing isNew as false skips the unwritten-message test, the log
    // line and the kick.
    if (message->_writeFrameTo(*this, maxSize))
        _queueMessage(message, false);
}

void BLIPWriter::disconnect()
{
    QList<std::shared_ptr<BLIPMessage>> queued;
    {
        std::lock_guard lock(m_lock);
        // Swapping the box out under the lock lets the callbacks below run without it, on a list
        // that nothing else can change.
        queued.swap(m_outBox);
    }
    const auto connection = this->connection();
    const Error error = connection ? connection->error() : Error();
    for (const auto& message : queued)
        message->_connectionClosed(error);
    TCPWriter::disconnect();
}
