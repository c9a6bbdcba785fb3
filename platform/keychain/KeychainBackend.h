#pragma once

#include "platform/core/Error.h"
#include "platform/keychain/KeychainItem.h"

#include <expected>

// Where the items of the keychain live. Calls never prompt the user, except
// unlock(), which may; whether that is allowed is the front's decision
// (Keychain). Implementations need not be thread-safe: the front serialises
// every call.
class KeychainBackend
{
public:
    virtual ~KeychainBackend() = default;

    // "Secret Service" or "file", for messages and tests.
    virtual QString name() const = 0;

    virtual std::expected<bool, Error> isLocked() = 0;
    virtual std::expected<void, Error> lock() = 0;
    // May ask the user (the Secret Service shows its own prompt).
    virtual std::expected<void, Error> unlock() = 0;
    // Unlocks the keychain that holds this item, which need not be the
    // default one; may ask the user.
    virtual std::expected<void, Error> unlockItem(const QString& service, const QString& account)
    {
        Q_UNUSED(service);
        Q_UNUSED(account);
        return unlock();
    }

    // The item of this service and account; with its secret only when
    // `withSecret`, which fails with Locked when the keychain is locked.
    virtual std::expected<KeychainItem, Error> find(const QString& service, const QString& account,
                                                    bool withSecret) = 0;
    // Fails with DuplicateItem when an item of the same service and account exists.
    virtual std::expected<void, Error> add(const KeychainItem& item) = 0;
    // Replaces only the secret; fails with ItemNotFound when there is no such item.
    virtual std::expected<void, Error> updateSecret(const QString& service, const QString& account,
                                                    const QByteArray& secret) = 0;
    // Fails with ItemNotFound when there is no such item.
    virtual std::expected<void, Error> remove(const QString& service, const QString& account) = 0;
};
