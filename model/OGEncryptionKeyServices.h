#pragma once

#include "platform/core/Error.h"

#include <QString>
#include <expected>
#include <functional>

// What the master key needs of the store layer above the item model: the
// library's security policies and the keychain entries of the master
// password and the device-sync password. The store layer installs the real
// answers at start-up (tests install their own). Until then every policy is
// off and the keychain holds nothing, so every request goes to the prompt.
struct OGEncryptionKeyServices
{
    std::function<bool(const QString& policyKey)> policyForKey;

    std::function<bool()> isApplicationPasswordStoredInKeychain;
    std::function<std::expected<QString, Error>(bool allowUserInteraction)> getApplicationPassword;
    std::function<std::expected<void, Error>(const QString& password)> setApplicationPassword;
    // Rewrites the entry only when one exists.
    std::function<std::expected<void, Error>(const QString& password)> updateApplicationPassword;
    std::function<std::expected<QString, Error>(bool allowUserInteraction)> getDeviceSyncPassword;
    std::function<std::expected<void, Error>(const QString& password)> updateDeviceSyncPassword;

    static OGEncryptionKeyServices current();
    static void install(OGEncryptionKeyServices services);

    // Readers with the "nothing installed" answers.
    static bool policy(const QString& policyKey);
    static bool applicationPasswordStoredInKeychain();
    static std::expected<QString, Error> applicationPassword(bool allowUserInteraction);
    static std::expected<QString, Error> deviceSyncPassword(bool allowUserInteraction);
    static void storeApplicationPassword(const QString& password);
    static void updateStoredPasswords(const QString& password);
};
