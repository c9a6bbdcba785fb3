#pragma once

#include "platform/core/Error.h"

// The errors of the keychain. The domain and the codes are the status values
// the keychain manager reports to its callers as they stand (it passes a
// keychain failure on as an error of this domain with the status as code), so
// each code keeps the number of the status of the same meaning.
namespace KeychainError {

inline const QString Domain = QStringLiteral("NSOSStatusErrorDomain");

// Key of the user information naming the back-end that failed ("Secret Service" or "file").
inline const QString BackendKey = QStringLiteral("VarnothKeychainBackend");

enum Code : qint64 {
    // No item with this service and account.
    ItemNotFound = -25300,
    // An item with this service and account exists already.
    DuplicateItem = -25299,
    // The keychain is locked and the caller did not allow it to ask the user to unlock it.
    InteractionNotAllowed = -25308,
    // The keychain is locked and could not be unlocked.
    Locked = -25293,
    // The user dismissed the request to unlock the keychain.
    UserCanceled = -128,
    // The keychain file (or one item in it) cannot be read; it is left as it is.
    Damaged = -25295,
    // Anything else: the Secret Service is not reachable or failed, the file cannot be written.
    BackendFailure = -25291,
};

Error make(Code code, const QString& description, const QString& reason = {});

// The errors of a missing or taken service and account, worded once for every back-end.
Error itemNotFound(const QString& service, const QString& account);
Error duplicateItem(const QString& service, const QString& account);

bool isCode(const Error& error, Code code);

} // namespace KeychainError
