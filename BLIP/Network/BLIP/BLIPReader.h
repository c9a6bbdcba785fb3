#pragma once

#include "BLIP/Network/TCP/TCPReader.h"

#include <QHash>
#include <memory>
#include <vector>

class BLIPConnection;
class BLIPRequest;
class BLIPResponse;

// Assembles incoming frames into messages: requests from the peer and
// responses to our own requests. A malformed frame ends the connection with
// a BLIP error.
class BLIPReader : public TCPReader
{
    Q_OBJECT
public:
    using TCPReader::TCPReader;

    bool isBusy() const override;
    void disconnect() override;
    void _addPendingResponse(const std::shared_ptr<BLIPResponse>& response);

protected:
    void _canRead() override;

private:
    // Answers false when reading must stop (an error was reported).
    bool _receivedFrame(quint32 number, quint16 flags, const QByteArray& body);
    bool fail(int code, const QString& message);
    // Takes the change in what an unfinished message holds; false (after
    // reporting the error) when the unfinished messages hold too much.
    bool accountUnfinished(qint64 before, qint64 after);
    std::shared_ptr<BLIPConnection> blipConnection() const;

    std::vector<char> m_buffer;
    qsizetype m_bufferStart = 0;
    qsizetype m_bufferEnd = 0;
    quint64 m_numRequestsReceived = 0;
    qint64 m_unfinishedBytes = 0;
    QHash<quint32, std::shared_ptr<BLIPRequest>> m_pendingRequests;
    QHash<quint32, std::shared_ptr<BLIPResponse>> m_pendingResponses;
};
