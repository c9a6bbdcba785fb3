/*
 * Builds the errors of this domain, attaching the path concerned only when one is given.
 */
#include "platform/ipc/IpcError.h"

namespace ipc::IpcError {

Error make(Code code, const QString& description, const QString& path)
{
    Error error = Error::withDescription(Domain, code, description);
    if (!path.isEmpty())
        error = error.withUserInfoValue(Error::FilePathKey, path);
    return error;
}

} // namespace ipc::IpcError
