/*
 * Turns an Error into the number and text a script receives. The cancel test compares domain as
 * well as code, since a code has meaning only within its domain.
 */
#include "interchange/OGScriptError.h"

#include "foundation/ErrorExtensions.h"

OGScriptError OGScriptError::fromError(const Error& error)
{
    OGScriptError scriptError;
    if (error.domain() == Error::CocoaDomain && error.code() == UserCancelledError)
        scriptError.errorNumber = UserCancelled;
    else if (error.domain() == OSStatusErrorDomain)
        scriptError.errorNumber = int(error.code());
    else
        scriptError.errorNumber = OperationFailed;
    scriptError.errorString = error.localizedDescription();
    return scriptError;
}
