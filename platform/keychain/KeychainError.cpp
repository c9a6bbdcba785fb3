/*
 * Turns a code into an Error of the keychain's domain and recognises one again; the two
 * ready-worded errors go through make() as well.
 */
#include "platform/keychain/KeychainError.h"

namespace KeychainError {

Error make(Code code, const QString& description, const QString& reason)
{
    return Error::withDescription(Domain, code, description, reason);
}

Error itemNotFound(const QString& service, const QString& account)
{
    // The account fills %1 and the service %2, the reverse of the parameter order.
    return make(
        ItemNotFound,
        QStringLiteral("The keychain has no password for \u201c%1\u201d of \u201c%2\u201d.").arg(account, service));
}

Error duplicateItem(const QString& service, const QString& account)
{
    return make(DuplicateItem,
                QStringLiteral("The keychain already has a password for \u201c%1\u201d of \u201c%2\u201d.")
                    .arg(account, service));
}

bool isCode(const Error& error, Code code)
{
    return error.is(Domain, code);
}

} // namespace KeychainError
