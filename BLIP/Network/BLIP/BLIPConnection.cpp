/*
 * Runs the message level of a BLIP connection on top of its TCP base. The reader hands over each
 * complete message: a request goes to the dispatcher chain, then to the delegate, and gets a
 * default answer if neither replied, while a response is reported to the delegate. Outgoing
 * requests are built bound to this connection, and sendRequest copies or binds those that are not.
 * Closing is a handshake of "Bye" requests, in which m_blipClosing records that the peer's request
 * was accepted, so that _beginClose sends none in return.
 */
#include "BLIP/Network/BLIP/BLIPConnection.h"

#include "BLIP/Network/BLIP/BLIPConnectionDelegate.h"
#include "BLIP/Network/BLIP/BLIPDispatcher.h"
#include "BLIP/Network/BLIP/BLIPError.h"
#include "BLIP/Network/BLIP/BLIPListener.h"
#include "BLIP/Network/BLIP/BLIPReader.h"
#include "BLIP/Network/BLIP/BLIPRequest.h"
#include "BLIP/Network/BLIP/BLIPResponse.h"
#include "BLIP/Network/BLIP/BLIPWriter.h"
#include "BLIP/Network/MYUtilities/MYAssert.h"
#include "BLIP/Network/MYUtilities/MYExceptionReporting.h"
#include "BLIP/Network/MYUtilities/MYLogging.h"
#include "BLIP/Network/MYUtilities/MYTarget.h"

BLIPConnection::~BLIPConnection() = default;

BLIPConnectionDelegate* BLIPConnection::blipDelegate() const
{
    // Null both without a delegate and with one that only implements the TCP interface, so callers
    // test the result before use.
    return dynamic_cast<BLIPConnectionDelegate*>(delegate());
}

std::shared_ptr<TCPReader> BLIPConnection::makeReader()
{
    return std::make_shared<BLIPReader>(shared_from_this(), socketHandle());
}

std::shared_ptr<TCPWriter> BLIPConnection::makeWriter()
{
    return std::make_shared<BLIPWriter>(shared_from_this(), socketHandle());
}

std::shared_ptr<BLIPReader> BLIPConnection::blipReader() const
{
    // The cast is unchecked; it holds because makeReader creates nothing but a BLIPReader.
    // blipWriter depends on makeWriter in the same way.
    return std::static_pointer_cast<BLIPReader>(reader());
}

std::shared_ptr<BLIPWriter> BLIPConnection::blipWriter() const
{
    return std::static_pointer_cast<BLIPWriter>(writer());
}

std::shared_ptr<BLIPDispatcher> BLIPConnection::dispatcher()
{
    // Created on first use, and the parent is looked up only at that moment. A parent set by hand
    // afterwards is therefore kept.
    if (!m_dispatcher) {
        m_dispatcher = std::make_shared<BLIPDispatcher>();
        // The cast gives null when the server is absent or is another kind of listener; the
        // dispatcher then has no parent.
        if (auto* listener = qobject_cast<BLIPListener*>(server()))
            m_dispatcher->setParent(listener->dispatcher());
    }
    return m_dispatcher;
}

std::shared_ptr<BLIPRequest> BLIPConnection::request()
{
    return requestWithBody(QByteArray());
}

std::shared_ptr<BLIPRequest> BLIPConnection::requestWithBody(const QByteArray& body,
                                                             const BLIPProperties::Dictionary& properties)
{
    // shared_from_this answers the TCP base type, hence the cast. The connection must already be
    // owned by a shared_ptr.
    return std::make_shared<BLIPRequest>(std::static_pointer_cast<BLIPConnection>(shared_from_this()), body,
                                         properties);
}

std::shared_ptr<BLIPResponse> BLIPConnection::sendRequest(const std::shared_ptr<BLIPRequest>& request)
{
    std::shared_ptr<BLIPRequest> toSend = request;
    // Copying leaves a received or already sent request untouched, so one request can be passed on
    // or repeated.
    if (!request->isMine() || request->sent())
        toSend = request->mutableCopy();
    auto self = std::static_pointer_cast<BLIPConnection>(shared_from_this());
    // An unbound request is adopted by this connection. One bound elsewhere fails the assertion
    // instead of being moved silently.
    const auto current = toSend->connection();
    if (!current)
        toSend->setConnection(self);
    else
        MYAssert(current == self,
                 QStringLiteral("%1 is already assigned to a different BLIPConnection").arg(toSend->description()));
    return toSend->sendWithCallback(nullptr);
}

void BLIPConnection::_dispatchRequest(const std::shared_ptr<BLIPRequest>& request)
{
    // Holds the connection for the whole dispatch, since a handler may drop the last other
    // reference to it.
    auto self = shared_from_this();
    MYLOG_TO("BLIP", QStringLiteral("Received all of %1").arg(request->descriptionWithProperties()));
    try {
        bool handled = false;
        // Meta requests are kept from the dispatcher and the delegate. One with a profile other
        // than "Bye" stays unhandled and is answered with error 404.
        if (request->flags() & kBLIP_Meta) {
            if (request->profile() == QLatin1String("Bye")) {
                _handleCloseRequest(request);
                handled = true;
            }
        } else {
            handled = dispatcher()->dispatchMessage(*request);
            if (!handled) {
                // The delegate is asked only after the dispatcher and its parents have declined.
                if (BLIPConnectionDelegate* delegate = blipDelegate())
                    handled = delegate->connectionReceivedRequest(this, request.get());
            }
        }
        if (!handled) {
            MYLOG_TO("BLIP", QStringLiteral("No handler found for incoming %1").arg(request->description()));
            request->respondWithErrorCode(kBLIPError_NotFound, QStringLiteral("No handler was found"));
        } else if (!request->noReply() && !request->repliedTo()) {
            // Taking a request without replying counts as success, and the peer gets an empty
            // reply. A handler with something to say must have made repliedTo true before it
            // returns.
            MYLOG_TO("BLIP", QStringLiteral("Returning default empty response to %1").arg(request->description()));
            request->respondWithData(QByteArray(), QString());
        }
    } catch (const std::exception& exception) {
        // An exception from a handler ends here as an error reply, so it does not pass on to the
        // reader that called.
        MYReportException(exception, QStringLiteral("Dispatching BLIP request"));
        MYCatchAndReport(QStringLiteral("Dispatching BLIP request"), [&] {
            // A reply that was begun but not sent can still give way to the error; one already
            // sent is left alone. The order of the tests matters, as response is consulted only
            // once a reply exists.
            if (!request->repliedTo() || !request->response()->sent())
                request->respondWithException(exception);
        });
    } catch (...) {
        MYReportUnknownException(QStringLiteral("Dispatching BLIP request"));
        MYCatchAndReport(QStringLiteral("Dispatching BLIP request"), [&] {
            if (!request->repliedTo() || !request->response()->sent())
                request->respondWithErrorCode(kBLIPError_HandlerFailed, QStringLiteral("unknown exception"));
        });
    }
}

void BLIPConnection::_dispatchResponse(const std::shared_ptr<BLIPResponse>& response)
{
    MYLOG_TO("BLIP", QStringLiteral("Received all of %1").arg(response->descriptionWithProperties()));
    if (BLIPConnectionDelegate* delegate = blipDelegate())
        tellDelegate([&] { delegate->connectionReceivedResponse(this, response.get()); });
}

void BLIPConnection::_beginClose()
{
    if (!m_blipClosing) {
        MYLOG_TO("BLIPVerbose", QStringLiteral("Sending close request..."));
        auto bye = request();
        // Flag and profile have to be set before sending, while the request is still mutable. The
        // meta flag is what routes it to the close handling at the other end.
        bye->_setFlag(kBLIP_Meta, true);
        bye->setProfile(QStringLiteral("Bye"));
        // A weak reference, so that waiting for the answer does not keep the connection alive. If
        // it is gone by then, the callback does nothing.
        std::weak_ptr<TCPConnection> weak = weak_from_this();
        bye->sendWithCallback(
            MYTarget::targetWithFunction(this, QStringLiteral("_receivedCloseResponse:"), [weak](QObject* sender) {
                auto self = std::static_pointer_cast<BLIPConnection>(weak.lock());
                if (self)
                    self->_receivedCloseResponse(qobject_cast<BLIPResponse*>(sender));
                return QVariant();
            }));
    }
    // No further requests from here on; both streams close once idle.
    TCPConnection::_beginClose();
}

void BLIPConnection::_receivedCloseResponse(BLIPResponse* response)
{
    if (!response)
        return;
    const Error error = response->error();
    MYLOG_TO("BLIPVerbose", QStringLiteral("Received close response: error=%1")
                                .arg(error.isNull() ? QStringLiteral("(null)") : error.debugDescription()));
    if (error.isNull())
        return; // the TCP close proceeds
    // A connection that went away under the handshake has closed anyway.
    if (error.is(BLIPErrorDomain, kBLIPError_Disconnected) || !writer() || status() != kTCP_Closing)
        return;
    // What is left is a real failure, such as error 403 from a peer that refused, on a connection
    // still closing. The close is undone before the delegate hears of it.
    _unclose();
    if (BLIPConnectionDelegate* delegate = blipDelegate())
        tellDelegate([&] { delegate->connectionCloseRequestFailedWithError(this, error); });
}

void BLIPConnection::_handleCloseRequest(const std::shared_ptr<BLIPRequest>& request)
{
    MYLOG_TO("BLIPVerbose", QStringLiteral("Received a close request"));
    BLIPConnectionDelegate* delegate = blipDelegate();
    // Without a BLIP delegate the request is accepted. A refusal returns before m_blipClosing is
    // set, so a later close from this side still sends its own "Bye".
    if (delegate && !delegate->connectionReceivedCloseRequest(this)) {
        MYLOG_TO("BLIPVerbose", QStringLiteral("Responding with denial of close request"));
        request->respondWithErrorCode(kBLIPError_Forbidden, QStringLiteral("Close request denied"));
        return;
    }
    MYLOG_TO("BLIPVerbose", QStringLiteral("Close request accepted"));
    // Must be set before close is called, or _beginClose would answer the peer's "Bye" with
    // another one.
    m_blipClosing = true;
    // The reply goes out before the close, so the writer finishes it first.
    request->respondWithData(QByteArray(), QString());
    close();
}
