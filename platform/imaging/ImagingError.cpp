/*
 * Builds imaging errors with their domain filled in for the caller.
 */
#include "platform/imaging/ImagingError.h"

namespace ImagingError {

Error make(Code code, const QString& description, const QString& reason)
{
    return Error::withDescription(Domain, code, description, reason);
}

} // namespace ImagingError
