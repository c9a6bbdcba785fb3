#pragma once

#include "BLIP/Network/BLIP/BLIPProperties.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class BLIPConnection;
class BLIPResponse;

// Sends one large insert or update body as a run of
// "OGDeviceSyncChunkedBlobCommand" requests of at most ChunkSize bytes each,
// with the change's properties plus "offset" and "length" (decimal). Each
// chunk waits for its reply, so only one is ever queued; the reply to the last
// chunk (or an error reply to any of them) goes to the callback as the
// change's reply.
class OGDeviceSyncChunkedSend : public std::enable_shared_from_this<OGDeviceSyncChunkedSend>
{
public:
    static constexpr qint64 ChunkSize = 1048576;
    // Bodies up to this size go in one request.
    static constexpr qint64 LargestSingleBody = 0xFFFFF;
    static inline const QString ChunkedBlobCommand = QStringLiteral("OGDeviceSyncChunkedBlobCommand");
    static inline const QString CommandKey = QStringLiteral("OGDeviceSyncCommandKey");
    static inline const QString OffsetKey = QStringLiteral("offset");
    static inline const QString LengthKey = QStringLiteral("length");

    using Callback = std::function<void(BLIPResponse* response)>;

    static std::shared_ptr<OGDeviceSyncChunkedSend> create(QByteArray data, BLIPProperties::Dictionary properties,
                                                           std::shared_ptr<BLIPConnection> connection,
                                                           Callback callback);

    // Sends the first chunk; false when the connection refused it.
    bool start();
    // No further chunk is sent and the callback is not called.
    void cancel();
    // Called on each reply to a chunk before the last (the sender is alive).
    void setChunkReplyHandler(std::function<void()> handler) { m_chunkReplied = std::move(handler); }

    quint64 nextSendOffset() const { return m_nextSendOffset; }
    quint64 bytesRemaining() const { return m_bytesRemaining; }

    OGDeviceSyncChunkedSend(QByteArray data, BLIPProperties::Dictionary properties,
                            std::shared_ptr<BLIPConnection> connection, Callback callback);

private:
    bool sendNextChunk();
    void chunkReplied(BLIPResponse* response);

    QByteArray m_data;
    BLIPProperties::Dictionary m_properties;
    std::weak_ptr<BLIPConnection> m_connection;
    quint64 m_nextSendOffset = 0;
    quint64 m_bytesRemaining = 0;
    Callback m_callback;
    std::function<void()> m_chunkReplied;
};
