/*
 * Wraps accepted sockets in BLIP connections and owns the dispatcher, created on first use, that
 * theirs fall back to.
 */
#include "BLIP/Network/BLIP/BLIPListener.h"

#include "BLIP/Network/BLIP/BLIPConnection.h"
#include "BLIP/Network/BLIP/BLIPDispatcher.h"

std::shared_ptr<BLIPDispatcher> BLIPListener::dispatcher()
{
    if (!m_dispatcher)
        m_dispatcher = std::make_shared<BLIPDispatcher>();
    return m_dispatcher;
}

std::shared_ptr<TCPConnection> BLIPListener::makeConnection(int socket)
{
    auto connection = TCPConnection::create<BLIPConnection>(socket, true, this);
    // The limit is copied here, so changing the listener's setting affects later connections only.
    if (connection)
        connection->setMaxIncomingMessageSize(m_maxIncomingMessageSize);
    return connection;
}
