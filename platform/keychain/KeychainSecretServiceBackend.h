#pragma once

#include "platform/keychain/KeychainBackend.h"

typedef struct _SecretService SecretService;
typedef struct _GList GList;

// The keychain on the freedesktop Secret Service (GNOME Keyring, KeePassXC,
// KWallet's bridge) through libsecret. Items carry the attributes "service"
// and "account", so that other tools find them ("secret-tool lookup service
// Varnoth account <name>"), and we find items by those two alone, whoever
// stored them, as the keychain does. Label, description and comment go into
// the item's label and the attributes "description" and "comment".
//
// New items go into the default collection; its lock state is the keychain's.
//
// A library of its own (platform_keychain_secretservice): the keychain
// reaches it through KeychainSecretService, and the program loads it as the
// "secretservice" plug-in only when a keychain may use it.
class KeychainSecretServiceBackend final : public KeychainBackend
{
public:
    KeychainSecretServiceBackend();
    ~KeychainSecretServiceBackend() override;
    KeychainSecretServiceBackend(const KeychainSecretServiceBackend&) = delete;
    KeychainSecretServiceBackend& operator=(const KeychainSecretServiceBackend&) = delete;

    // Whether a session bus is there and a Secret Service runs on it or can
    // be started by it. Starts nothing itself and never launches a bus.
    static bool isReachable();

    QString name() const override { return QStringLiteral("Secret Service"); }
    std::expected<bool, Error> isLocked() override;
    std::expected<void, Error> lock() override;
    std::expected<void, Error> unlock() override;
    std::expected<void, Error> unlockItem(const QString& service, const QString& account) override;
    std::expected<KeychainItem, Error> find(const QString& service, const QString& account, bool withSecret) override;
    std::expected<void, Error> add(const KeychainItem& item) override;
    std::expected<void, Error> updateSecret(const QString& service, const QString& account,
                                            const QByteArray& secret) override;
    std::expected<void, Error> remove(const QString& service, const QString& account) override;

    struct ItemList;

private:
    std::expected<void, Error> changeLock(bool lock);
    // Unlocks `objects` (items or collections), which may prompt; UserCanceled
    // when the user dismissed the prompt.
    std::expected<void, Error> unlockObjects(SecretService* service, GList* objects);
    // The items of this service and account; ItemNotFound when there are none.
    std::expected<ItemList, Error> existingItems(const QString& service, const QString& account);
    // Connects on first use and again after a failure, so that a service
    // started later is found.
    std::expected<SecretService*, Error> connection();

    SecretService* m_service = nullptr;
};
