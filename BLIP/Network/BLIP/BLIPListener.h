#pragma once

#include "BLIP/Network/BLIP/BLIPProtocol.h"
#include "BLIP/Network/TCP/TCPListener.h"

class BLIPDispatcher;

// A TCP listener whose accepted connections are BLIP connections sharing its
// dispatcher as their dispatcher's parent.
class BLIPListener : public TCPListener
{
    Q_OBJECT
public:
    explicit BLIPListener(quint16 port = 0, QObject* parent = nullptr) : TCPListener(port, parent) {}

    std::shared_ptr<BLIPDispatcher> dispatcher();
    // Given to each accepted connection (see BLIPConnection).
    qint64 maxIncomingMessageSize() const { return m_maxIncomingMessageSize; }
    void setMaxIncomingMessageSize(qint64 size) { m_maxIncomingMessageSize = size; }

protected:
    std::shared_ptr<TCPConnection> makeConnection(int socket) override;

private:
    std::shared_ptr<BLIPDispatcher> m_dispatcher;
    qint64 m_maxIncomingMessageSize = kBLIPMaxIncomingMessageSize;
};
