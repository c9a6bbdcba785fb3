#pragma once

#include "platform/core/Error.h"

#include <QString>

// What a script command reports when it fails: the error number the script
// sees and the text that goes with it.
struct OGScriptError
{
    static constexpr int UserCancelled = -128;
    static constexpr int WrongType = -1703;
    static constexpr int OperationFailed = -10000;

    int errorNumber = 0;
    QString errorString;

    // As a command reports an error object: the user's cancel is -128, a
    // status-domain error keeps its own code, any other is -10000; the text is
    // the error's description.
    static OGScriptError fromError(const Error& error);
};
