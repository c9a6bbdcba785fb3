#pragma once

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

protected:
    std::shared_ptr<TCPConnection> makeConnection(int socket) override;

private:
    std::shared_ptr<BLIPDispatcher> m_dispatcher;
};
