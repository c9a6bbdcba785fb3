#include "platform/keychain/KeychainError.h"

namespace KeychainError {

Error make(Code code, const QString& description, const QString& reason)
{
    return Error::withDescription(Domain, code, description, reason);
}

bool isCode(const Error& error, Code code)
{
    return error.is(Domain, code);
}

} // namespace KeychainError
