#pragma once

#include "platform/core/Error.h"

#include <QVariant>

class TCPConnection;

// Receiver of a connection's events; every member is optional. Not retained by
// the connection: it must outlive it or be unset first.
class TCPConnectionDelegate
{
public:
    virtual ~TCPConnectionDelegate() = default;
    virtual void connectionDidOpen(TCPConnection*) {}
    // `error` is null when the open was cancelled by close().
    virtual void connectionFailedToOpen(TCPConnection*, const Error& /*error*/) {}
    // Answers whether to accept a TLS peer (its certificate, or none).
    virtual bool connectionAuthorizeSSLPeer(TCPConnection*, const QVariant& /*certificate*/) { return true; }
    virtual void connectionDidClose(TCPConnection*) {}
};
