#pragma once

#include "BLIP/Network/BLIP/BLIPMessage.h"

class BLIPRequest;
class MYTarget;

// The reply to one request, possibly an error reply.
class BLIPResponse : public BLIPMessage
{
    Q_OBJECT
public:
    // Internal: our own reply to an incoming request, or the object that
    // receives the reply to an own request.
    BLIPResponse(const BLIPRequest& request, bool isMine);

    // Null unless the reply is an error: domain "Error-Domain" (else "BLIP"),
    // code "Error-Code" (missing or 0: 599), the other properties as user info.
    Error error() const;
    // Own mutable response only: an error makes an ERR reply carrying its
    // domain, code and string user information; a null one makes a plain RPY.
    void setError(const Error& error);

    // Encodes and queues; false (with a warning) when the connection has gone.
    bool send();

    std::shared_ptr<MYTarget> onComplete() const { return m_onComplete; }
    void setOnComplete(const std::shared_ptr<MYTarget>& target) { m_onComplete = target; }
    // Complete: runs the target with the response.
    void setComplete(bool complete);

    FrameResult _receivedFrame(quint16 frameFlags, const QByteArray& body, qint64 maxSize) override;
    void _connectionClosed(const Error& error) override;
    // An incoming reply that cannot be taken fails with this error.
    void _failWithError(const Error& error);

private:
    Error m_error;
    std::shared_ptr<MYTarget> m_onComplete;
};

using BLIPResponseRef = std::shared_ptr<BLIPResponse>;
