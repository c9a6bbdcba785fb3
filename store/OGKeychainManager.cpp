/*
 * Stores, reads, updates and removes four kinds of password in the keychain: application, web
 * exporter, device sync and cloud sync. The methods for each kind pick an EntryDescription, whose
 * service and account find the item, and pass it to a shared helper such as readPassword() or
 * writePassword(), so a rule changed in a helper changes for all four. Setting creates or replaces
 * an item, while updating touches only one that exists. Failures come back as Error values, except
 * in the is-stored queries, which answer false.
 */
#include "store/OGKeychainManager.h"

#include "foundation/SystemInformation.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainError.h"

#include <QCoreApplication>
#include <QStringDecoder>

namespace {

// The keychain's status when a locked keychain may not ask to be unlocked
// reaches callers as a cancellation: that is what they already handle when
// the user dismisses the prompt.
constexpr qint64 UserCancelledErrorCode = 3072;
// Cocoa's "file read inapplicable string encoding".
constexpr qint64 InapplicableStringEncodingErrorCode = 261;

QString tr(const char* text)
{
    return QCoreApplication::translate("OGKeychainManager", text);
}

} // namespace

OGKeychainManager& OGKeychainManager::sharedManager()
{
    static OGKeychainManager manager;
    return manager;
}

// Only the address is kept, so a keychain passed in must outlive the manager.
OGKeychainManager::OGKeychainManager(Keychain& keychain) : m_keychain(&keychain) {}

Keychain& OGKeychainManager::keychain() const
{
    // With no keychain passed in, the shared one is looked up at each use and not remembered.
    return m_keychain ? *m_keychain : Keychain::shared();
}

const OGKeychainManager::EntryDescription& OGKeychainManager::applicationPasswordEntry()
{
    // Built once, on the first call, so the user's names and the translated text stay as they were
    // then, even if a translator is installed later. The service and account are the look-up key:
    // with either one changed, passwords already stored are no longer found.
    static const EntryDescription entry{
        QStringLiteral("Varnoth Password (%1)").arg(OGUserFullName()),
        QStringLiteral("Varnoth"),
        OGUserLoginName(),
        QStringLiteral("Varnoth password"),
        tr("The master password used by Varnoth to protect passwords and encrypted items stored in your Varnoth "
           "library."),
    };
    return entry;
}

const OGKeychainManager::EntryDescription& OGKeychainManager::webExporterPasswordEntry()
{
    static const EntryDescription entry{
        QStringLiteral("Varnoth Web Export Password (%1)").arg(OGUserFullName()),
        QStringLiteral("Varnoth Web Exporter"),
        OGUserLoginName(),
        QStringLiteral("Varnoth web exporter password"),
        tr("The password used by Varnoth to protect passwords and encrypted items stored in the exported web site."),
    };
    return entry;
}

const OGKeychainManager::EntryDescription& OGKeychainManager::deviceSyncPasswordEntry()
{
    static const EntryDescription entry{
        QStringLiteral("Varnoth Device Sync Password (%1)").arg(OGUserFullName()),
        QStringLiteral("Varnoth Device Sync"),
        OGUserLoginName(),
        QStringLiteral("Varnoth device sync password"),
        tr("The password used by Varnoth to synchronize encrypted items with an iPad."),
    };
    return entry;
}

OGKeychainManager::EntryDescription OGKeychainManager::cloudSyncPasswordEntry(const QString& username)
{
    static const EntryDescription entry{
        QStringLiteral("Varnoth Cloud Sync Credentials (%1)").arg(OGUserFullName()),
        QStringLiteral("Varnoth Cloud Sync"),
        QString(),
        QStringLiteral("Varnoth cloud sync credentials"),
        tr("The password used by Varnoth to synchronize data over the internet."),
    };
    // The static entry is common to all user names and has no account. Only the copy gets one, so
    // calls for different names, even on different threads, do not overwrite each other's account.
    EntryDescription result = entry;
    result.account = username;
    return result;
}

bool OGKeychainManager::isStored(const EntryDescription& entry)
{
    auto contained = keychain().contains(entry.service, entry.account);
    // A failed look-up also counts as not stored. A caller that must tell a missing item from a
    // keychain error has to read the password and look at the error.
    return contained && *contained;
}

std::expected<QString, Error> OGKeychainManager::readPassword(const EntryDescription& entry, bool allowUserInteraction)
{
    if (!allowUserInteraction) {
        // Finding the item without its data never prompts; only when it
        // exists in a locked keychain is the read turned into a cancellation.
        // A missing item goes on to the read, which reports it with the
        // keychain's own status.
        auto item = keychain().attributes(entry.service, entry.account);
        if (item && item->locked)
            return std::unexpected(
                Error::withDescription(Error::CocoaDomain, UserCancelledErrorCode,
                                       tr("The keychain is locked, and Varnoth may not ask you to unlock it now.")));
    }
    // The ban on prompting goes with the read as well, since the keychain can become locked after
    // the check above. A failure at this point keeps the keychain's own error and is not turned
    // into the cancellation.
    auto item =
        keychain().find(entry.service, entry.account,
                        allowUserInteraction ? Keychain::Interaction::Allowed : Keychain::Interaction::NotAllowed);
    if (!item)
        return std::unexpected(item.error());
    // Stateless makes an incomplete sequence at the end an error instead of holding it back for a
    // next chunk: a secret ending in the lone byte C3, the first half of a two-byte character, is
    // refused and not returned damaged.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy object, and the conversion to QString does the work. With auto here,
    // hasError() would be asked before anything was decoded.
    QString password = decoder.decode(item->secret);
    if (decoder.hasError())
        return std::unexpected(Error::withDescription(Error::CocoaDomain, InapplicableStringEncodingErrorCode,
                                                      tr("The password in the keychain is not UTF-8 text.")));
    return password;
}

std::expected<void, Error> OGKeychainManager::writePassword(const EntryDescription& entry, const QString& password)
{
    const QByteArray secret = password.toUtf8();
    auto existing = keychain().attributes(entry.service, entry.account);
    // Only the secret of an existing item is replaced. Its label, description and comment stay, so
    // new wording in an entry reaches newly added items only.
    if (existing)
        return keychain().updateSecret(entry.service, entry.account, secret);
    // Only a definite "not found" leads on to adding. After another error it is unknown whether
    // the item exists, so that error goes back and nothing is written.
    if (!KeychainError::isCode(existing.error(), KeychainError::ItemNotFound))
        return std::unexpected(existing.error());
    KeychainItem item;
    item.service = entry.service;
    item.account = entry.account;
    item.label = entry.label;
    item.description = entry.description;
    item.comment = entry.comment;
    item.secret = secret;
    auto added = keychain().add(item);
    // Another thread or process made the item between the look-up and the
    // add: then replacing its password is what this call was asked to do.
    if (!added && KeychainError::isCode(added.error(), KeychainError::DuplicateItem))
        return keychain().updateSecret(entry.service, entry.account, secret);
    return added;
}

// Success does not mean that the password is now stored: with no item there, nothing is written
// and the result is still success. Use writePassword() where the item must exist afterwards.
std::expected<void, Error> OGKeychainManager::updatePassword(const EntryDescription& entry, const QString& password)
{
    auto existing = keychain().attributes(entry.service, entry.account);
    if (!existing) {
        if (KeychainError::isCode(existing.error(), KeychainError::ItemNotFound))
            return {};
        return std::unexpected(existing.error());
    }
    auto updated = keychain().updateSecret(entry.service, entry.account, password.toUtf8());
    // Removed in between: an update of nothing changes nothing.
    if (!updated && KeychainError::isCode(updated.error(), KeychainError::ItemNotFound))
        return {};
    return updated;
}

std::expected<void, Error> OGKeychainManager::removePassword(const EntryDescription& entry)
{
    // The keychain's answer is passed on as it is, whatever it reports for a missing item;
    // updatePassword(), in contrast, turns "not found" into success.
    return keychain().remove(entry.service, entry.account);
}

bool OGKeychainManager::isApplicationPasswordStoredInKeychain()
{
    return isStored(applicationPasswordEntry());
}

std::expected<QString, Error> OGKeychainManager::getApplicationPassword(bool allowUserInteraction)
{
    return readPassword(applicationPasswordEntry(), allowUserInteraction);
}

std::expected<void, Error> OGKeychainManager::setApplicationPassword(const QString& password)
{
    return writePassword(applicationPasswordEntry(), password);
}

std::expected<void, Error> OGKeychainManager::removeApplicationPassword()
{
    return removePassword(applicationPasswordEntry());
}

std::expected<void, Error> OGKeychainManager::updateApplicationPassword(const QString& password)
{
    return updatePassword(applicationPasswordEntry(), password);
}

bool OGKeychainManager::isWebExporterPasswordStoredInKeychain()
{
    return isStored(webExporterPasswordEntry());
}

std::expected<QString, Error> OGKeychainManager::getWebExporterPassword(bool allowUserInteraction)
{
    return readPassword(webExporterPasswordEntry(), allowUserInteraction);
}

// The web exporter has no update method like those of the other kinds. A changed password goes
// through here, which also creates the item when there is none.
std::expected<void, Error> OGKeychainManager::setWebExporterPassword(const QString& password)
{
    return writePassword(webExporterPasswordEntry(), password);
}

std::expected<void, Error> OGKeychainManager::removeWebExporterPassword()
{
    return removePassword(webExporterPasswordEntry());
}

bool OGKeychainManager::isDeviceSyncPasswordStoredInKeychain()
{
    return isStored(deviceSyncPasswordEntry());
}

std::expected<QString, Error> OGKeychainManager::getDeviceSyncPassword(bool allowUserInteraction)
{
    return readPassword(deviceSyncPasswordEntry(), allowUserInteraction);
}

std::expected<void, Error> OGKeychainManager::setDeviceSyncPassword(const QString& password)
{
    return writePassword(deviceSyncPasswordEntry(), password);
}

std::expected<void, Error> OGKeychainManager::removeDeviceSyncPassword()
{
    return removePassword(deviceSyncPasswordEntry());
}

std::expected<void, Error> OGKeychainManager::updateDeviceSyncPassword(const QString& password)
{
    return updatePassword(deviceSyncPasswordEntry(), password);
}

// Each user name is an account of its own under one service, so credentials for several names can
// be stored side by side, and the answer for one says nothing about another.
bool OGKeychainManager::isCloudSyncPasswordStoredInKeychainForUsername(const QString& username)
{
    return isStored(cloudSyncPasswordEntry(username));
}

std::expected<QString, Error> OGKeychainManager::getCloudSyncPassword(const QString& username,
                                                                      bool allowUserInteraction)
{
    return readPassword(cloudSyncPasswordEntry(username), allowUserInteraction);
}

// The password comes first here, but second in updateCloudSyncUsername(). Both are strings, so
// swapped arguments would compile and file the item under the password as its account.
std::expected<void, Error> OGKeychainManager::setCloudSyncPassword(const QString& password, const QString& username)
{
    return writePassword(cloudSyncPasswordEntry(username), password);
}

std::expected<void, Error> OGKeychainManager::removeCloudSyncPasswordForUsername(const QString& username)
{
    return removePassword(cloudSyncPasswordEntry(username));
}

// The user name only selects the item, and the password is what gets replaced. An item stored
// under another user name is neither renamed nor removed, and a name without an item gets none.
std::expected<void, Error> OGKeychainManager::updateCloudSyncUsername(const QString& username, const QString& password)
{
    return updatePassword(cloudSyncPasswordEntry(username), password);
}
