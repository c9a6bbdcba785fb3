/*
 * Puts one interface in front of two interchangeable secret stores and guards it for use from
 * several threads. A process-wide instance is opened on first use under sharedMutex. Calls on an
 * instance that reach the store take m_mutex, unlock what they need if the caller permits it, and
 * then pass to the back-end. The helpers unlockLocked and unlockItem take no lock themselves and
 * rely on their caller holding m_mutex.
 */
#include "platform/keychain/Keychain.h"

#include "platform/keychain/KeychainError.h"
#include "platform/keychain/KeychainFileBackend.h"
#include "platform/keychain/KeychainSecretService.h"

namespace {

std::mutex sharedMutex;
std::unique_ptr<Keychain> sharedKeychain;
// Empty until resetShared is called; from then on it takes precedence over the environment.
std::optional<Keychain::BackendChoice> sharedChoice;

} // namespace

Keychain::Keychain(std::unique_ptr<KeychainBackend> backend) : m_backend(std::move(backend)) {}

std::unique_ptr<Keychain> Keychain::open(BackendChoice choice)
{
    // The Secret Service back-end is a library of its own, which the program
    // loads the first time it is asked for (KeychainSecretService.h).
    if (choice == BackendChoice::Automatic)
        choice = KeychainSecretService::isReachable() ? BackendChoice::SecretService : BackendChoice::File;
    // Automatic has been settled by now, once for the life of this instance: a Secret Service that
    // appears later is not picked up.
    if (choice == BackendChoice::SecretService)
        return std::make_unique<Keychain>(KeychainSecretService::makeBackend());
    return std::make_unique<Keychain>(std::make_unique<KeychainFileBackend>());
}

Keychain::BackendChoice Keychain::choiceFromEnvironment()
{
    // Case and surrounding spaces do not matter. An unset or unknown value gives Automatic rather
    // than an error.
    const QString value = qEnvironmentVariable(BackendVariable).trimmed().toLower();
    if (value == SecretServiceValue)
        return BackendChoice::SecretService;
    if (value == FileValue)
        return BackendChoice::File;
    return BackendChoice::Automatic;
}

Keychain& Keychain::shared()
{
    // Held while opening too, so that threads arriving together get the same instance.
    std::lock_guard guard(sharedMutex);
    if (!sharedKeychain)
        sharedKeychain = open(sharedChoice.value_or(choiceFromEnvironment()));
    return *sharedKeychain;
}

void Keychain::resetShared(BackendChoice choice)
{
    std::lock_guard guard(sharedMutex);
    // Ends the references that shared() has handed out, so none may be kept across this call. The
    // new back-end is opened only at the next shared().
    sharedKeychain.reset();
    sharedChoice = choice;
}

QString Keychain::backendName() const
{
    return m_backend->name();
}

std::expected<bool, Error> Keychain::isLocked()
{
    std::lock_guard guard(m_mutex);
    return m_backend->isLocked();
}

std::expected<void, Error> Keychain::lock()
{
    std::lock_guard guard(m_mutex);
    return m_backend->lock();
}

std::expected<void, Error> Keychain::unlock(Interaction interaction)
{
    std::lock_guard guard(m_mutex);
    return unlockLocked(interaction);
}

// Interaction matters only while the keychain is locked: an open one succeeds even with
// NotAllowed.
std::expected<void, Error> Keychain::unlockLocked(Interaction interaction)
{
    auto locked = m_backend->isLocked();
    if (!locked)
        return std::unexpected(locked.error());
    if (!*locked)
        return {};
    if (interaction == Interaction::NotAllowed)
        return std::unexpected(interactionNotAllowed());
    return m_backend->unlock();
}

// Asks about the lock of this one item, where unlockLocked asks about the whole keychain.
std::expected<void, Error> Keychain::unlockItem(const QString& service, const QString& account, Interaction interaction)
{
    // A missing item is reported as missing even while locked, as the
    // keychain does: its attributes are readable without unlocking.
    auto item = m_backend->find(service, account, false);
    if (!item)
        return std::unexpected(item.error());
    if (!item->locked)
        return {};
    if (interaction == Interaction::NotAllowed)
        return std::unexpected(interactionNotAllowed());
    return m_backend->unlockItem(service, account);
}

Error Keychain::interactionNotAllowed() const
{
    return KeychainError::make(KeychainError::InteractionNotAllowed,
                               QStringLiteral("The keychain is locked, and it may not ask to be unlocked now."))
        .withUserInfoValue(KeychainError::BackendKey, m_backend->name());
}

// Takes no lock, because attributes does. Only ItemNotFound becomes false; other failures stay
// errors, so that a store that cannot be read is not mistaken for one without the item.
std::expected<bool, Error> Keychain::contains(const QString& service, const QString& account)
{
    auto item = attributes(service, account);
    if (item)
        return true;
    if (KeychainError::isCode(item.error(), KeychainError::ItemNotFound))
        return false;
    return std::unexpected(item.error());
}

std::expected<KeychainItem, Error> Keychain::attributes(const QString& service, const QString& account)
{
    std::lock_guard guard(m_mutex);
    // The last argument leaves the secret out; find passes true to get it.
    return m_backend->find(service, account, false);
}

std::expected<KeychainItem, Error> Keychain::find(const QString& service, const QString& account,
                                                  Interaction interaction)
{
    std::lock_guard guard(m_mutex);
    // The item is looked up twice: first without its secret, to learn whether it exists and is
    // locked, then with it. m_mutex is held across both, so no other thread can lock or remove it
    // through this object in between.
    if (auto unlocked = unlockItem(service, account, interaction); !unlocked)
        return std::unexpected(unlocked.error());
    return m_backend->find(service, account, true);
}

std::expected<void, Error> Keychain::add(const KeychainItem& item, Interaction interaction)
{
    std::lock_guard guard(m_mutex);
    // There is no item to ask about yet, so the keychain as a whole has to be unlocked.
    if (auto unlocked = unlockLocked(interaction); !unlocked)
        return unlocked;
    return m_backend->add(item);
}

std::expected<void, Error> Keychain::updateSecret(const QString& service, const QString& account,
                                                  const QByteArray& secret, Interaction interaction)
{
    std::lock_guard guard(m_mutex);
    // A missing item ends here with the error of its lookup, so updating never reaches the
    // back-end for it.
    if (auto unlocked = unlockItem(service, account, interaction); !unlocked)
        return unlocked;
    return m_backend->updateSecret(service, account, secret);
}

std::expected<void, Error> Keychain::remove(const QString& service, const QString& account, Interaction interaction)
{
    std::lock_guard guard(m_mutex);
    // Removal needs the item unlocked as well: with NotAllowed a locked item stays and the call
    // fails.
    if (auto unlocked = unlockItem(service, account, interaction); !unlocked)
        return unlocked;
    return m_backend->remove(service, account);
}
