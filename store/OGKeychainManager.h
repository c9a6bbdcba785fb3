#pragma once

#include "platform/core/Error.h"

#include <QString>
#include <expected>

class Keychain;

// The four kinds of password the program keeps in the user's keychain as
// generic passwords: the library's master password, the exported website's
// password, the device-sync password and, per account, the sync service's
// password. Each is found by its service and account alone; label,
// description and comment are written when the item is created, to tell the
// user in a keychain viewer what the secret is for.
//
// A reader chooses whether the user may be asked to unlock the keychain;
// without that permission a locked keychain is reported as a cancellation
// (Cocoa domain, 3072), which callers already treat as "the user said no",
// instead of a prompt. Other keychain failures keep the keychain's own status
// as the code of an "NSOSStatusErrorDomain" error. Safe from any thread: the
// keychain serialises access.
class OGKeychainManager
{
public:
    // What is written when an item is created.
    struct EntryDescription
    {
        QString label;
        QString service;
        QString account;
        QString description;
        QString comment;
    };

    // The manager of the process's keychain, Keychain::shared(), looked up on
    // each call so that it follows Keychain::resetShared().
    static OGKeychainManager& sharedManager();
    // A manager on `keychain`, which must outlive it.
    explicit OGKeychainManager(Keychain& keychain);

    // The entries, built once from the user's names. The sync service's
    // entry takes the account name given to each call.
    static const EntryDescription& applicationPasswordEntry();
    static const EntryDescription& webExporterPasswordEntry();
    static const EntryDescription& deviceSyncPasswordEntry();
    static EntryDescription cloudSyncPasswordEntry(const QString& username);

    bool isApplicationPasswordStoredInKeychain();
    std::expected<QString, Error> getApplicationPassword(bool allowUserInteraction);
    std::expected<void, Error> setApplicationPassword(const QString& password);
    std::expected<void, Error> removeApplicationPassword();
    std::expected<void, Error> updateApplicationPassword(const QString& password);

    bool isWebExporterPasswordStoredInKeychain();
    std::expected<QString, Error> getWebExporterPassword(bool allowUserInteraction);
    std::expected<void, Error> setWebExporterPassword(const QString& password);
    std::expected<void, Error> removeWebExporterPassword();

    bool isDeviceSyncPasswordStoredInKeychain();
    std::expected<QString, Error> getDeviceSyncPassword(bool allowUserInteraction);
    std::expected<void, Error> setDeviceSyncPassword(const QString& password);
    std::expected<void, Error> removeDeviceSyncPassword();
    std::expected<void, Error> updateDeviceSyncPassword(const QString& password);

    bool isCloudSyncPasswordStoredInKeychainForUsername(const QString& username);
    std::expected<QString, Error> getCloudSyncPassword(const QString& username, bool allowUserInteraction);
    std::expected<void, Error> setCloudSyncPassword(const QString& password, const QString& username);
    std::expected<void, Error> removeCloudSyncPasswordForUsername(const QString& username);
    std::expected<void, Error> updateCloudSyncUsername(const QString& username, const QString& password);

private:
    bool isStored(const EntryDescription& entry);
    std::expected<QString, Error> readPassword(const EntryDescription& entry, bool allowUserInteraction);
    std::expected<void, Error> writePassword(const EntryDescription& entry, const QString& password);
    std::expected<void, Error> updatePassword(const EntryDescription& entry, const QString& password);
    std::expected<void, Error> removePassword(const EntryDescription& entry);

    OGKeychainManager() = default;
    Keychain& keychain() const;

    // Null for the shared manager.
    Keychain* m_keychain = nullptr;
};
