#pragma once

#include "BLIP/Network/TCP/TCPConnectionDelegate.h"

class BLIPConnection;
class BLIPRequest;
class BLIPResponse;

// Receiver of a BLIP connection's events, besides those of TCP; every member
// is optional.
class BLIPConnectionDelegate : public TCPConnectionDelegate
{
public:
    // A complete request that no dispatcher target took; true when handled.
    virtual bool connectionReceivedRequest(BLIPConnection*, BLIPRequest*) { return false; }
    // A complete response to one of our requests.
    virtual void connectionReceivedResponse(BLIPConnection*, BLIPResponse*) {}
    // The peer asks to close; false refuses.
    virtual bool connectionReceivedCloseRequest(BLIPConnection*) { return true; }
    // The peer refused (or failed) our close request.
    virtual void connectionCloseRequestFailedWithError(BLIPConnection*, const Error&) {}
};
