#pragma once

#include "BLIP/Network/TCP/TCPWriter.h"

#include <QList>
#include <memory>

class BLIPMessage;
class BLIPRequest;
class BLIPResponse;

// The frame scheduler: an out-box of own messages with frames still to write.
// Each time the TCP queue drains it writes one frame of the message at the
// head and puts the message back by the placement rules, so messages of equal
// urgency take turns frame by frame and urgent ones get ahead.
class BLIPWriter : public TCPWriter
{
    Q_OBJECT
public:
    using TCPWriter::TCPWriter;

    // Queues a response; false when it cannot go (already sent: assertion).
    bool sendMessage(const std::shared_ptr<BLIPMessage>& message);
    // Numbers the request (and its response, registered with the reader) and
    // queues it; refused (false) once the writer has started closing.
    bool sendRequest(const std::shared_ptr<BLIPRequest>& request, const std::shared_ptr<BLIPResponse>& response);
    quint32 numRequestsSent() const { return m_numRequestsSent; }

    bool isBusy() const override;
    void disconnect() override;

    // Exposed for tests of the placement rules.
    void _queueMessage(const std::shared_ptr<BLIPMessage>& message, bool isNew);
    QList<std::shared_ptr<BLIPMessage>> outBox() const;

protected:
    void queueIsEmpty() override;

private:
    QList<std::shared_ptr<BLIPMessage>> m_outBox;
    quint32 m_numRequestsSent = 0;
};
