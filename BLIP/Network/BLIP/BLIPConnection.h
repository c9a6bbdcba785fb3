#pragma once

#include "BLIP/Network/BLIP/BLIPProperties.h"
#include "BLIP/Network/BLIP/BLIPProtocol.h"
#include "BLIP/Network/TCP/TCPConnection.h"

class BLIPConnectionDelegate;
class BLIPDispatcher;
class BLIPReader;
class BLIPRequest;
class BLIPResponse;
class BLIPWriter;

// A TCP connection that speaks BLIP: requests and responses in frames, a
// dispatcher for incoming requests, and the "Bye" close handshake.
class BLIPConnection : public TCPConnection
{
    Q_OBJECT
public:
    using TCPConnection::TCPConnection;
    ~BLIPConnection() override;

    // The delegate, when it is a BLIP one (set with setDelegate).
    BLIPConnectionDelegate* blipDelegate() const;

    // A new empty request bound to this connection, or one with a body and properties.
    std::shared_ptr<BLIPRequest> request();
    std::shared_ptr<BLIPRequest> requestWithBody(const QByteArray& body,
                                                 const BLIPProperties::Dictionary& properties = {});
    // Sends a request here and answers its response (none for noreply or
    // when refused). A request that is not ours or was sent already goes as a
    // fresh copy.
    std::shared_ptr<BLIPResponse> sendRequest(const std::shared_ptr<BLIPRequest>& request);

    // Parent: the listener's dispatcher when a BLIPListener accepted us.
    std::shared_ptr<BLIPDispatcher> dispatcher();

    // The largest incoming message (and inflated body) taken; a larger one is
    // refused with error 2. 64 MiB unless raised for a peer that is trusted
    // with more; accepted connections take their listener's setting.
    qint64 maxIncomingMessageSize() const { return m_maxIncomingMessageSize; }
    void setMaxIncomingMessageSize(qint64 size) { m_maxIncomingMessageSize = size; }

    std::shared_ptr<BLIPReader> blipReader() const;
    std::shared_ptr<BLIPWriter> blipWriter() const;

    // Called by the reader.
    void _dispatchRequest(const std::shared_ptr<BLIPRequest>& request);
    void _dispatchResponse(const std::shared_ptr<BLIPResponse>& response);

protected:
    std::shared_ptr<TCPReader> makeReader() override;
    std::shared_ptr<TCPWriter> makeWriter() override;
    void _beginClose() override;

private:
    void _handleCloseRequest(const std::shared_ptr<BLIPRequest>& request);
    void _receivedCloseResponse(BLIPResponse* response);

    std::shared_ptr<BLIPDispatcher> m_dispatcher;
    bool m_blipClosing = false;
    qint64 m_maxIncomingMessageSize = kBLIPMaxIncomingMessageSize;
};

using BLIPConnectionRef = std::shared_ptr<BLIPConnection>;
