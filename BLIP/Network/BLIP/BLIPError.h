#pragma once

#include "platform/core/Error.h"

#include <QString>

inline const QString BLIPErrorDomain = QStringLiteral("BLIP");

enum BLIPErrorCode {
    kBLIPError_BadFrame = 1,        // bad frame header
    kBLIPError_BadData = 2,         // protocol error in a frame, or a message too large
    kBLIPError_Disconnected = 3,    // connection closed before the response arrived
    kBLIPError_Forbidden = 403,     // close request denied
    kBLIPError_NotFound = 404,      // no handler
    kBLIPError_HandlerFailed = 501, // exception in a handler
    kBLIPError_Unspecified = 599,   // error reply without a code
};

// Logs "BLIPError #<code>: <message>" in the BLIP domain and answers an error
// of domain "BLIP" with the message as its description.
Error BLIPMakeError(int code, const QString& message);
