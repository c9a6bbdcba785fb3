#pragma once

#include "BLIP/Network/BLIP/BLIPMessage.h"

#include <exception>

class BLIPResponse;
class MYTarget;

// A request: made by this side and sent with a completion target, or received
// from the peer and answered through the respond operations.
class BLIPRequest : public BLIPMessage
{
    Q_OBJECT
public:
    // Own, mutable requests with no connection yet.
    static std::shared_ptr<BLIPRequest> requestWithBody(const QByteArray& body = {},
                                                        const BLIPProperties::Dictionary& properties = {});
    static std::shared_ptr<BLIPRequest> requestWithBodyString(const QString& text);

    // Internal: an own request bound to a connection, or an incoming one.
    BLIPRequest(const std::shared_ptr<BLIPConnection>& connection, const QByteArray& body,
                const BLIPProperties::Dictionary& properties);
    BLIPRequest(const std::shared_ptr<BLIPConnection>& connection, quint16 flags, quint32 number);

    bool noReply() const { return m_flags & kBLIP_NoReply; }
    void setNoReply(bool noReply) { _setFlag(kBLIP_NoReply, noReply); }
    // Only before sending ("Connection can only be set before sending").
    void setConnection(const std::shared_ptr<BLIPConnection>& connection);

    // Sends; the target hears the response once complete. Answers the
    // response (none for noreply, or when the writer refused because the
    // connection is closing; the request then stays unsent).
    std::shared_ptr<BLIPResponse> sendWithCallback(const std::shared_ptr<MYTarget>& target = nullptr);
    std::shared_ptr<BLIPResponse> send() { return sendWithCallback(nullptr); }

    // A new own request with the same body, properties and flags.
    std::shared_ptr<BLIPRequest> mutableCopy() const;

    // The reply object: for an incoming request, our own response (none when
    // noreply); for an own request, the response being received.
    std::shared_ptr<BLIPResponse> response();
    // Makes the response now so that no automatic empty reply is sent; the
    // handler answers later.
    void deferResponse();
    bool repliedTo() const { return m_response != nullptr; }

    void respondWithData(const QByteArray& data, const QString& contentType);
    void respondWithString(const QString& text);
    void respondWithError(const Error& error);
    void respondWithErrorCode(int code, const QString& message);
    void respondWithException(const std::exception& exception);

private:
    friend class BLIPConnection;
    std::shared_ptr<BLIPResponse> m_response;
};

using BLIPRequestRef = std::shared_ptr<BLIPRequest>;
