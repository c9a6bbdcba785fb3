/*
 * Recognises a cancellation by domain and code together, in either domain.
 */
#include "foundation/ErrorExtensions.h"

bool isUserCancelledError(const Error& error)
{
    return error.is(Error::CocoaDomain, UserCancelledError) || error.is(OSStatusErrorDomain, UserCanceledStatus);
}
