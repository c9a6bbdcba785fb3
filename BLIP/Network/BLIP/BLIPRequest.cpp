/*
 * Builds, sends and answers BLIP requests. An own request is filled in, bound to a connection and
 * passed with a fresh response object to the writer by sendWithCallback(). An incoming request is
 * assembled frame by frame and answered through the respond methods, which all end in response()
 * and the reply's send(). m_response links the two sides: it is the awaited reply for an own
 * request and the reply being made for an incoming one.
 */
#include "BLIP/Network/BLIP/BLIPRequest.h"

#include "BLIP/Network/BLIP/BLIPConnection.h"
#include "BLIP/Network/BLIP/BLIPError.h"
#include "BLIP/Network/BLIP/BLIPMutableProperties.h"
#include "BLIP/Network/BLIP/BLIPResponse.h"
#include "BLIP/Network/BLIP/BLIPWriter.h"
#include "BLIP/Network/MYUtilities/MYAssert.h"
#include "BLIP/Network/MYUtilities/MYLogging.h"
#include "platform/core/OGException.h"

// An own request starts with number 0 and counts as complete at once, because its content is all
// here; mutableCopy() relies on that.
BLIPRequest::BLIPRequest(const std::shared_ptr<BLIPConnection>& connection, const QByteArray& body,
                         const BLIPProperties::Dictionary& properties)
    : BLIPMessage(connection, true, kBLIP_MSG, 0, body)
{
    if (!properties.isEmpty())
        m_mutableProperties->setAllProperties(properties);
    m_complete = true;
}

// kBLIP_MoreComing is forced on, even for a single-frame request, so the message starts out
// unfinished until its last frame has been taken in.
BLIPRequest::BLIPRequest(const std::shared_ptr<BLIPConnection>& connection, quint16 flags, quint32 number)
    : BLIPMessage(connection, false, flags | kBLIP_MoreComing, number, {})
{
}

std::shared_ptr<BLIPRequest> BLIPRequest::requestWithBody(const QByteArray& body,
                                                          const BLIPProperties::Dictionary& properties)
{
    return std::make_shared<BLIPRequest>(nullptr, body, properties);
}

std::shared_ptr<BLIPRequest> BLIPRequest::requestWithBodyString(const QString& text)
{
    auto request = requestWithBody();
    request->setBodyString(text);
    return request;
}

void BLIPRequest::setConnection(const std::shared_ptr<BLIPConnection>& connection)
{
    MYAssert(m_isMine && !m_sent, QStringLiteral("Connection can only be set before sending"));
    setConnectionPointer(connection);
}

std::shared_ptr<BLIPResponse> BLIPRequest::sendWithCallback(const std::shared_ptr<MYTarget>& target)
{
    auto connection = this->connection();
    MYAssert(connection != nullptr, QStringLiteral("%1 has no connection to send over").arg(description()));
    MYAssert(!m_sent, QStringLiteral("%1 was already sent").arg(description()));
    auto self = std::static_pointer_cast<BLIPRequest>(shared_from_this());
    if (m_isMutable)
        _encode();
    std::shared_ptr<BLIPResponse> response;
    if (!noReply()) {
        // Made before the writer is called, so that the request and the object awaiting its reply
        // are handed over together.
        response = std::make_shared<BLIPResponse>(*this, false);
        response->setOnComplete(target);
    }
    auto writer = connection->blipWriter();
    // m_response is set only after the writer accepts, so repliedTo() stays false on a refusal. A
    // null result alone does not tell a refusal from a noreply request that was sent.
    if (!writer || !writer->sendRequest(self, response))
        return nullptr;
    m_response = response;
    return response;
}

std::shared_ptr<BLIPRequest> BLIPRequest::mutableCopy() const
{
    MYAssert(m_complete, QStringLiteral("Can't copy an incomplete request"));
    auto copy = std::make_shared<BLIPRequest>(connection(), body(), m_properties->allProperties());
    // Keeps just the sender's choices. The type bits become 0, a plain request, and per-frame
    // state is dropped: flags 0xA0 (urgent, more coming) become 0x20.
    copy->m_flags = m_flags & (kBLIP_Compressed | kBLIP_Urgent | kBLIP_NoReply);
    return copy;
}

std::shared_ptr<BLIPResponse> BLIPRequest::response()
{
    // Creates the reply on first use and returns the same object afterwards. Merely calling this
    // on an incoming request makes repliedTo() true, which is what deferResponse() uses.
    if (!m_response && !noReply() && !m_isMine)
        m_response = std::make_shared<BLIPResponse>(*this, true);
    return m_response;
}

void BLIPRequest::deferResponse()
{
    MYLOG_TO("BLIP", QStringLiteral("Deferring response to %1").arg(description()));
    response();
}

void BLIPRequest::respondWithData(const QByteArray& data, const QString& contentType)
{
    auto reply = response();
    // A noreply request has no reply object, so handlers may call the respond methods without
    // checking first; the answer is dropped.
    if (!reply)
        return;
    reply->setBody(data);
    if (!contentType.isEmpty())
        reply->setContentType(contentType);
    reply->send();
}

void BLIPRequest::respondWithString(const QString& text)
{
    respondWithData(text.toUtf8(), QStringLiteral("text/plain; charset=UTF-8"));
}

void BLIPRequest::respondWithError(const Error& error)
{
    auto reply = response();
    if (!reply)
        return;
    reply->setError(error);
    reply->send();
}

void BLIPRequest::respondWithErrorCode(int code, const QString& message)
{
    respondWithError(BLIPMakeError(code, message));
}

void BLIPRequest::respondWithException(const std::exception& exception)
{
    QString reason = QString::fromUtf8(exception.what());
    // An OGException carries its own reason text, which is preferred to what().
    if (const auto* og = dynamic_cast<const OGException*>(&exception))
        reason = og->reason();
    respondWithErrorCode(kBLIPError_HandlerFailed, reason);
}
