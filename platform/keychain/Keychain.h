#pragma once

#include "platform/core/Error.h"
#include "platform/keychain/KeychainBackend.h"
#include "platform/keychain/KeychainItem.h"

#include <expected>
#include <memory>
#include <mutex>

// The user's keychain of generic passwords: found by service and account,
// kept on the Secret Service when one is reachable, else in a 0600 file in
// the data folder (KeychainFileBackend says what that protects against).
//
// Every read or write of a password in a locked keychain first unlocks it,
// which may ask the user, and is refused with InteractionNotAllowed when the
// caller does not allow that; the lock that counts is that of the keychain
// holding the item, or of the default keychain for a new item. Finding an item without its password never needs the
// keychain unlocked. Safe to use from any thread: calls are serialised.
class Keychain
{
public:
    enum class Interaction { NotAllowed, Allowed };
    enum class BackendChoice { Automatic, SecretService, File };

    // Names of the environment variable that forces a back-end and of its values.
    static inline const char* const BackendVariable = "VARNOTH_KEYCHAIN_BACKEND";
    static inline const QString SecretServiceValue = QStringLiteral("secret-service");
    static inline const QString FileValue = QStringLiteral("file");

    explicit Keychain(std::unique_ptr<KeychainBackend> backend);
    // A keychain on the back-end of `choice`: Automatic takes the Secret
    // Service when it is reachable, else the file. A forced Secret Service
    // that is not reachable fails each call with BackendFailure rather than
    // falling back: the caller asked for that one.
    static std::unique_ptr<Keychain> open(BackendChoice choice);
    // Automatic, unless VARNOTH_KEYCHAIN_BACKEND says "secret-service" or "file".
    static BackendChoice choiceFromEnvironment();

    // The process's keychain, opened on first use with choiceFromEnvironment().
    static Keychain& shared();
    // For tests: the next shared() opens a new keychain with `choice`.
    static void resetShared(BackendChoice choice = choiceFromEnvironment());

    QString backendName() const;

    std::expected<bool, Error> isLocked();
    std::expected<void, Error> lock();
    std::expected<void, Error> unlock(Interaction interaction);

    // Whether an item of this service and account exists; never prompts.
    std::expected<bool, Error> contains(const QString& service, const QString& account);
    // The item without its password (`locked` tells whether its keychain is
    // locked); never prompts.
    std::expected<KeychainItem, Error> attributes(const QString& service, const QString& account);
    // The item with its password.
    std::expected<KeychainItem, Error> find(const QString& service, const QString& account, Interaction interaction);
    // Fails with DuplicateItem when the service and account are taken.
    std::expected<void, Error> add(const KeychainItem& item, Interaction interaction = Interaction::Allowed);
    // Replaces the password only; ItemNotFound when there is no such item.
    std::expected<void, Error> updateSecret(const QString& service, const QString& account, const QByteArray& secret,
                                            Interaction interaction = Interaction::Allowed);
    // ItemNotFound when there is no such item.
    std::expected<void, Error> remove(const QString& service, const QString& account,
                                      Interaction interaction = Interaction::Allowed);

private:
    // Unlocks the default keychain when it is locked and `interaction` allows.
    std::expected<void, Error> unlockLocked(Interaction interaction);
    // Unlocks the keychain holding the item when it is locked and
    // `interaction` allows; ItemNotFound when there is no such item.
    std::expected<void, Error> unlockItem(const QString& service, const QString& account, Interaction interaction);
    Error interactionNotAllowed() const;

    std::mutex m_mutex;
    std::unique_ptr<KeychainBackend> m_backend;
};
