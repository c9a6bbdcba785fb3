/*
 * Records what happens to BLIP connections as a list of short strings and supplies slots that
 * answer requests in fixed ways. Connections a listener accepts are watched too, so their events
 * join the same list. The slots count each call first, then echo, fail, throw, defer or stay
 * silent.
 */
#pragma once

// A recording BLIP delegate and named handlers shared by the BLIP tests.

#include "NetworkTestSupport.h"

#include "BLIP/Network/BLIP/BLIPConnection.h"
#include "BLIP/Network/BLIP/BLIPConnectionDelegate.h"
#include "BLIP/Network/BLIP/BLIPRequest.h"
#include "BLIP/Network/BLIP/BLIPResponse.h"
#include "platform/core/OGException.h"

#include <QObject>

// Records BLIP and TCP events of the connections it watches.
class BLIPRecorder : public WatchingDelegate<BLIPConnectionDelegate>
{
public:
    QStringList events;
    Error lastError;
    Error closeRequestError;
    // Set to false to refuse close requests; the request is recorded either way.
    bool allowClose = true;
    std::vector<std::shared_ptr<BLIPConnection>> accepted;

    void connectionDidOpen(TCPConnection*) override { events << QStringLiteral("open"); }
    void connectionFailedToOpen(TCPConnection*, const Error& error) override
    {
        lastError = error;
        events << QStringLiteral("failedToOpen");
    }
    void connectionDidClose(TCPConnection* connection) override
    {
        // Replaces any earlier error, even when the connection closed without one.
        lastError = connection->error();
        events << QStringLiteral("close");
    }
    bool connectionReceivedCloseRequest(BLIPConnection*) override
    {
        events << QStringLiteral("closeRequest");
        return allowClose;
    }
    void connectionCloseRequestFailedWithError(BLIPConnection*, const Error& error) override
    {
        closeRequestError = error;
        events << QStringLiteral("closeRefused");
    }
    void listenerDidAcceptConnection(TCPListener*, const std::shared_ptr<TCPConnection>& connection) override
    {
        // The cast is unchecked, so the listener must create BLIPConnection objects. This list
        // keeps the connection alive, since watch() holds only a weak pointer. No event is
        // recorded for accepting.
        accepted.push_back(std::static_pointer_cast<BLIPConnection>(connection));
        watch(connection);
    }
};

// Handlers the dispatcher calls by name, as the application's would be.
class Handlers : public QObject
{
    Q_OBJECT
public:
    int calls = 0;
    std::shared_ptr<BLIPRequest> deferred;

public slots:
    void echo(BLIPRequest* request)
    {
        ++calls;
        auto response = request->response();
        response->setBody(request->body());
        response->setCompressed(request->compressed());
        // The value comes first and the property name second.
        response->setValue(request->valueOfProperty(QStringLiteral("Tag")), QStringLiteral("Tag"));
        response->send();
    }
    void fail(BLIPRequest* request)
    {
        ++calls;
        request->respondWithError(
            Error(QStringLiteral("Test"), 42, {{QStringLiteral("Why"), QStringLiteral("because")}}));
    }
    void explode(BLIPRequest*)
    {
        ++calls;
        // The call is already counted, so a test can see that the handler was reached.
        throw OGException(OGException::InternalInconsistencyException, QStringLiteral("handler exploded"));
    }
    void later(BLIPRequest* request)
    {
        ++calls;
        request->deferResponse();
        // Keeps the request alive after the slot returns, so that the test can answer it later; a
        // further call replaces it.
        deferred = std::static_pointer_cast<BLIPRequest>(request->shared_from_this());
    }
    void silent(BLIPRequest*) { ++calls; }
};
