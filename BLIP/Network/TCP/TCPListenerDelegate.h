#pragma once

#include "BLIP/Network/IP/IPAddress.h"
#include "platform/core/Error.h"

#include <memory>

class TCPConnection;
class TCPListener;

// Receiver of a listener's events. Only didAcceptConnection is required; it
// must keep the connection, which the listener does not.
class TCPListenerDelegate
{
public:
    virtual ~TCPListenerDelegate() = default;
    virtual void listenerDidAcceptConnection(TCPListener* listener,
                                             const std::shared_ptr<TCPConnection>& connection) = 0;
    virtual void listenerDidOpen(TCPListener*) {}
    virtual void listenerFailedToOpen(TCPListener*, const Error&) {}
    virtual void listenerDidClose(TCPListener*) {}
    virtual bool listenerShouldAcceptConnectionFrom(TCPListener*, const IPAddressRef&) { return true; }
};
