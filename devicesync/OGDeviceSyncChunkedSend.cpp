/*
 * Walks a large body from front to back, one request per chunk, with each reply driving the next
 * send. start() sends the first chunk, and chunkReplied() then either calls sendNextChunk() again
 * or ends the run by handing the reply to the callback. The offset and the remaining count move
 * together, and a null m_callback marks a sender that is finished or cancelled.
 */
#include "devicesync/OGDeviceSyncChunkedSend.h"

#include "BLIP/Network/BLIP/BLIPConnection.h"
#include "BLIP/Network/BLIP/BLIPRequest.h"
#include "BLIP/Network/BLIP/BLIPResponse.h"
#include "BLIP/Network/MYUtilities/MYTarget.h"

std::shared_ptr<OGDeviceSyncChunkedSend> OGDeviceSyncChunkedSend::create(QByteArray data,
                                                                         BLIPProperties::Dictionary properties,
                                                                         std::shared_ptr<BLIPConnection> connection,
                                                                         Callback callback)
{
    // The object has to be owned by a shared_ptr: sendNextChunk() relies on weak_from_this(),
    // which would otherwise be empty, and every reply would be dropped.
    return std::make_shared<OGDeviceSyncChunkedSend>(std::move(data), std::move(properties), std::move(connection),
                                                     std::move(callback));
}

OGDeviceSyncChunkedSend::OGDeviceSyncChunkedSend(QByteArray data, BLIPProperties::Dictionary properties,
                                                 std::shared_ptr<BLIPConnection> connection, Callback callback)
    : m_data(std::move(data)), m_properties(std::move(properties)), m_connection(connection),
      m_bytesRemaining(quint64(m_data.size())), m_callback(std::move(callback))
{
    m_properties.insert(CommandKey, ChunkedBlobCommand);
}

bool OGDeviceSyncChunkedSend::start()
{
    return sendNextChunk();
}

void OGDeviceSyncChunkedSend::cancel()
{
    m_callback = nullptr;
    m_bytesRemaining = 0;
    m_data.clear();
}

bool OGDeviceSyncChunkedSend::sendNextChunk()
{
    auto connection = m_connection.lock();
    // A null callback means cancel() ran or the run has ended, so nothing more may go out.
    if (!connection || !m_callback)
        return false;
    // A body of 2,500,000 bytes goes out as 1,048,576 at offset 0, 1,048,576 at offset 1,048,576,
    // and 402,848 at offset 2,097,152.
    const qint64 length = qMin<qint64>(qint64(m_bytesRemaining), ChunkSize);
    BLIPProperties::Dictionary properties = m_properties;
    properties.insert(OffsetKey, QString::number(m_nextSendOffset));
    properties.insert(LengthKey, QString::number(length));
    auto request = connection->requestWithBody(m_data.mid(qsizetype(m_nextSendOffset), qsizetype(length)), properties);
    m_nextSendOffset += quint64(length);
    m_bytesRemaining -= quint64(length);
    // The reply may come after the manager dropped this sender (a closed
    // connection, a reset): then it finds nobody.
    std::weak_ptr<OGDeviceSyncChunkedSend> weak = weak_from_this();
    auto target = MYTarget::targetWithFunction(this, QStringLiteral("chunkReplied"), [weak](QObject* sender) {
        if (auto self = weak.lock())
            self->chunkReplied(qobject_cast<BLIPResponse*>(sender));
        return QVariant();
    });
    return request->sendWithCallback(target) != nullptr;
}

void OGDeviceSyncChunkedSend::chunkReplied(BLIPResponse* response)
{
    // A reply to a chunk already on its way can still arrive after cancel(); it is ignored here.
    if (!m_callback)
        return;
    // An error reply ends the body: the rest would only pile up behind it.
    const bool failed = !response || !response->error().isNull();
    if (m_bytesRemaining > 0 && !failed) {
        if (m_chunkReplied)
            m_chunkReplied();
        if (sendNextChunk())
            return;
    }
    // The callback is moved out first, so a cancel() from inside it cannot destroy the function
    // while it runs. A moved-from std::function has no specified state, hence the explicit null.
    Callback callback = std::move(m_callback);
    m_callback = nullptr;
    m_data.clear();
    // The response is null when the reply was not a BLIPResponse, so the callback has to cope with
    // that.
    callback(response);
}
