/*
 * Manages the master keys, each stored wrapped under the user's password beside a salted digest
 * that tests the password. Creating a key and changing passwords work in one class-wide context
 * and end in a save; the keychain is told of a password after that. Requests for a key go through
 * OGShouldAllowUserInteraction, which tries an earlier grant, the cache, the keychain and finally
 * a prompt, while callers on other threads enter by object ID and are moved to the main thread.
 * Changing a password rewraps the same master key, so content encrypted under it need not be
 * rewritten.
 */
#include "model/OGEncryptionKey.h"

#include "model/ModelLogging.h"
#include "model/OGAuthenticationController.h"
#include "model/OGChangePasswordController.h"
#include "model/OGEncryptionKeyCache.h"
#include "model/OGEncryptionKeyServices.h"
#include "model/OGInterfaceServices.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGManagedObjectContextListener.h"
#include "model/OGModelStoreServices.h"
#include "model/OGReconcilePasswordController.h"
#include "model/OGSetPasswordController.h"

#include "foundation/CryptographyExtensions.h"
#include "foundation/ErrorExtensions.h"
#include "foundation/OGLog.h"
#include "foundation/OGMainThreadInvoker.h"
#include "foundation/SystemInformation.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/OGException.h"
#include "platform/core/SharedInstance.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QCoreApplication>

using namespace objectstore;

namespace {

// Members are destroyed in reverse order, so the listener goes before the context it points to.
// Keep the context declared first.
struct ClassState
{
    std::unique_ptr<OGManagedObjectContext> context;
    std::unique_ptr<OGManagedObjectContextListener> listener;
};

constinit SharedInstance<ClassState> sharedClassState;

ClassState& classState()
{
    return *sharedClassState.get([] { return std::make_unique<ClassState>(); });
}

QString tr(const char* text)
{
    return QCoreApplication::translate("OGEncryptionKey", text);
}

Error cancelledError()
{
    return Error(Error::CocoaDomain, UserCancelledError);
}

Error keyError(qint64 code, const char* description)
{
    return Error::withDescription(OGEncryptionKey::ErrorDomain, code, tr(description));
}

Error invalidPasswordError()
{
    return keyError(OGEncryptionKey::InvalidPasswordError, "Sorry, you entered an invalid password.");
}

// Null when the context has no coordinator or its model lacks the entity. The functions that list
// keys or find the default one test for this before they build a request.
const EntityDescription* entityNamed(const ManagedObjectContext& context, const QString& name)
{
    return context.coordinator() ? context.coordinator()->model()->entity(name) : nullptr;
}

// Whether the keychain may stand in for the password for a reason.
bool keychainAllowedForReason(unsigned reason)
{
    QString policy;
    // Website export needs no policy. Reasons without a case, such as removing encryption (3 and
    // 5) or device sync, reach the default, so the application password in the keychain cannot
    // answer them.
    switch (reason) {
    case OGRequestReasonWebsiteExporter:
        return true;
    case OGRequestReasonEncrypting:
    case OGRequestReasonEncryptingFromScript:
        policy = QStringLiteral("OGSecPolicyAllowKeychainForCreatingEncryptedItems");
        break;
    case OGRequestReasonViewing:
        policy = QStringLiteral("OGSecPolicyAllowKeychainForViewingEncryptedItems");
        break;
    case OGRequestReasonAccessingPassword:
        policy = QStringLiteral("OGSecPolicyAllowKeychainForAccessingPasswords");
        break;
    case OGRequestReasonScriptReadingPassword:
        policy = QStringLiteral("OGSecPolicyAllowScriptingAccessToPasswords");
        break;
    case OGRequestReasonScriptReadingEncryptedContent:
        policy = QStringLiteral("OGSecPolicyAllowScriptingAccessToEncryptedItems");
        break;
    default:
        return false;
    }
    return OGEncryptionKeyServices::policy(policy);
}

void presentUnlessCancelled(const Error& error)
{
    // A cancellation is the user's own decision and needs no alert. The callers still return it as
    // an error.
    if (!isUserCancelledError(error))
        OGInterfaceServices::presentError(error);
}

} // namespace

QString OGEncryptionKey::preferredCipher()
{
    return OGCryptography::AES256CBC;
}

void OGEncryptionKey::setUuid(const QString& uuid)
{
    // The guid is derived from the uuid, so it is renewed with it. The uuid also salts the
    // password digest: changing it once a password is set makes the stored digest match no
    // password.
    OGManagedObject::setUuid(uuid);
    setGuidFromUUID();
}

QStringList OGEncryptionKey::relationshipsToNotDeSerialize() const
{
    // Blobs and passwords arrive with their own side of the relationship.
    return QStringList{QStringLiteral("passwords"), QStringLiteral("blobs")};
}

QString OGEncryptionKey::saltedDigestForPassword(const QString& password) const
{
    // With the uuid as salt, two keys under the same password have different digests. Password
    // "abc" and uuid "U1" give the digest of "abc/=U1". The two-argument form of arg replaces both
    // places in one pass, so a password that itself contains "%2" is taken literally.
    return sha1DigestString(QStringLiteral("%1/=%2").arg(password, uuid()));
}

bool OGEncryptionKey::validatePassword(const QString& password) const
{
    // A key without a digest accepts no password. A null password is refused outright, while an
    // empty one that is not null is compared like the others.
    const QString stored = digest();
    return !stored.isEmpty() && !password.isNull() && saltedDigestForPassword(password) == stored;
}

std::expected<QByteArray, Error> OGEncryptionKey::unwrapMasterKey(const QString& password) const
{
    // The digest is tested before decrypting, so a wrong password is reported as such and not as a
    // failure of the cipher.
    if (!validatePassword(password))
        return std::unexpected(invalidPasswordError());
    auto key = dataDecryptedUsingCipher(encryptedKey(), cipher(), password);
    if (!key)
        return std::unexpected(key.error());
    // Decryption can succeed and still yield nothing. An empty master key is turned into an
    // invalid password error, so callers that get a value have a key with content.
    if (key->isEmpty())
        return std::unexpected(invalidPasswordError());
    return key;
}

std::expected<void, Error> OGEncryptionKey::changePassword(const QString& oldPassword, const QString& newPassword,
                                                           const QString& hint)
{
    // The old password has to open the key first. A failure here or in the wrapping below returns
    // before a value is set, so the record keeps its old password.
    auto key = unwrapMasterKey(oldPassword);
    if (!key)
        return std::unexpected(key.error());
    if (newPassword.isNull())
        return std::unexpected(Error(OGCryptography::ErrorDomain, OGCryptography::MissingKeyError));
    // The record's own cipher is used, not the preferred one, because unwrapMasterKey decrypts
    // with the cipher stored in the record.
    auto wrapped = dataEncryptedUsingCipher(*key, cipher(), newPassword);
    key->fill('\0');
    if (!wrapped)
        return std::unexpected(wrapped.error());
    // Digest and wrapped key belong together: with just one of them replaced, the new password
    // would fail either the test or the unwrapping. They are set in memory here; the caller has to
    // save.
    setValue(u"digest", saltedDigestForPassword(newPassword));
    setValue(u"passwordHint", hint);
    setValue(u"encryptedKey", *wrapped);
    return {};
}

void OGEncryptionKey::awakeFromInsert()
{
    OGManagedObject::awakeFromInsert();
    // A key arriving by sync brings its own values. Filling them in here would stamp this
    // machine's user and the present time on it, and it would be announced as new.
    if (isIncomingCloudObject())
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString full = OGUserFullName();
    const QString login = OGUserLoginName();
    setValue(u"comments",
             tr("Created by %1 (%2) on machine \"%3\" - %4")
                 .arg(full, login, OGComputerName(), now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"))));
    // Creation with the panel reads this cipher back from the record to wrap the master key, so it
    // must be set on insertion.
    setValue(u"cipher", preferredCipher());
    // The default key is the one with the latest dateCreated, so this value decides which key new
    // encryption uses.
    setValue(u"dateCreated", now);
    m_announceFirstSave = true;
}

void OGEncryptionKey::willTurnIntoFault()
{
    // A record that is turned into a fault before its first save, for example by a rollback, must
    // not be announced by a later save.
    m_announceFirstSave = false;
    OGManagedObject::willTurnIntoFault();
}

void OGEncryptionKey::didSave()
{
    OGManagedObject::didSave();
    if (!m_announceFirstSave)
        return;
    // The flag is cleared before the notification is posted, so an observer that saves again does
    // not cause a second one. A record deleted by this save uses up the flag without a
    // notification.
    m_announceFirstSave = false;
    if (isDeleted())
        return;
    NotificationCenter::defaultCenter().post(DidSaveNewEncryptionKeyNotification, nullptr,
                                             {{ObjectIDKey, QVariant::fromValue(objectID())}});
}

OGManagedObjectContext& OGEncryptionKey::managedObjectContext()
{
    ClassState& state = classState();
    const auto coordinator = OGModelStoreServices::sharedCoordinator();
    // The context is kept as long as the shared coordinator stays the same. When another library
    // is opened a new context replaces it, so callers should not hold the returned reference or
    // records from it across such a change.
    if (!state.context || state.context->coordinator() != coordinator) {
        // The listener holds a plain pointer to the old context and must go before that context is
        // destroyed in the next line.
        state.listener.reset();
        state.context = std::make_unique<OGManagedObjectContext>(coordinator);
        state.context->setMergePolicy(OGModelStoreServices::current().defaultMergePolicy);
        if (coordinator)
            state.listener = std::make_unique<OGManagedObjectContextListener>(state.context.get(), nullptr);
    }
    return *state.context;
}

void OGEncryptionKey::resetClassState()
{
    // The cached master keys are dropped together with the context, so keys of the old state do
    // not outlive it.
    sharedClassState.reset();
    OGEncryptionKeyCache::resetShared();
}

std::optional<QList<std::shared_ptr<OGEncryptionKey>>>
OGEncryptionKey::allEncryptionKeysInManagedObjectContext(ManagedObjectContext& context)
{
    const EntityDescription* entity = entityNamed(context, EntityName);
    // No value means that the keys could not be read; an empty list means that there are none.
    // Callers that treat both alike have to say so themselves.
    if (!entity)
        return std::nullopt;
    FetchRequest request(entity);
    request.sortDescriptors = {SortDescriptor(QStringLiteral("dateCreated"), false)};
    auto fetched = context.fetchObjects(request);
    if (!fetched) {
        OGLog(lcModel(),
              QStringLiteral("Error while fetching encryption keys: %1").arg(fetched.error().debugDescription()));
        return std::nullopt;
    }
    QList<std::shared_ptr<OGEncryptionKey>> keys;
    for (const ObjectRef& object : *fetched)
        if (auto key = std::dynamic_pointer_cast<OGEncryptionKey>(object))
            keys.append(key);
    return keys;
}

std::shared_ptr<OGEncryptionKey>
OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(ManagedObjectContext& context, bool createIfNecessary)
{
    // Sorting by descending date with a limit of one gives the newest key: of keys made in 2020
    // and 2023, the one from 2023. A failed fetch returns null just like an empty store.
    auto newest = [&context]() -> std::shared_ptr<OGEncryptionKey> {
        const EntityDescription* entity = entityNamed(context, EntityName);
        if (!entity)
            return nullptr;
        FetchRequest request(entity);
        request.sortDescriptors = {SortDescriptor(QStringLiteral("dateCreated"), false)};
        request.fetchLimit = 1;
        auto fetched = context.fetchObjects(request);
        if (!fetched) {
            OGLog(lcModel(), QStringLiteral("Error while fetching the default encryption key: %1")
                                 .arg(fetched.error().debugDescription()));
            return nullptr;
        }
        return fetched->isEmpty() ? nullptr : std::dynamic_pointer_cast<OGEncryptionKey>(fetched->first());
    };
    auto key = newest();
    if (key || !createIfNecessary)
        return key;
    // The new key is made in the class context, which may be another one than the caller's.
    // Fetching again returns the record that belongs to the caller's context, as a relationship
    // set there requires.
    if (!createDefaultEncryptionKey())
        return nullptr;
    return newest();
}

bool OGEncryptionKey::hasDefaultEncryptionKey()
{
    return defaultEncryptionKeyInManagedObjectContext(managedObjectContext()) != nullptr;
}

bool OGEncryptionKey::hasMultipleEncryptionKeys()
{
    const auto keys = allEncryptionKeysInManagedObjectContext(managedObjectContext());
    // A failed fetch counts as not having several keys.
    return keys && keys->size() > 1;
}

// The end of every password change, cancelled or not: the class context is
// saved, and only once the new wrapping is stored does the keychain learn the
// new password (a keychain holding a password the library does not know would
// only lead to the prompt).
std::expected<void, Error> OGEncryptionKey::finishPasswordChange(const std::expected<void, Error>& result, bool changed,
                                                                 const QString& newPassword)
{
    OGManagedObjectContext& context = managedObjectContext();
    // The save runs after a cancellation too, because some keys may have been changed before the
    // user gave up. A save error takes the place of the result passed in.
    if (auto saved = context.save(); !saved) {
        // What the store did not take must not linger in memory as if it had:
        // a later save would write it unasked.
        context.rollback();
        OGInterfaceServices::presentError(saved.error());
        return saved;
    }
    // With several keys this also runs when some of them were not changed: one success is enough
    // for the new password to be worth storing.
    if (changed)
        OGEncryptionKeyServices::updateStoredPasswords(newPassword);
    return result;
}

std::expected<void, Error> OGEncryptionKey::createDefaultEncryptionKey()
{
    // An existing key counts as success without a panel. This also covers a key that the caller's
    // own fetch did not find but the class context does.
    if (hasDefaultEncryptionKey())
        return {};
    return createDefaultEncryptionKeyWithPanel();
}

std::expected<void, Error> OGEncryptionKey::createDefaultEncryptionKeyWithPanel()
{
    auto panel = OGSetPasswordController::setPasswordController();
    if (!panel || panel->runModal() != 1)
        return std::unexpected(cancelledError());
    const QString password = panel->password();
    // An empty password is refused here, before a record exists, so there is nothing to undo.
    if (password.isEmpty()) {
        const Error error = invalidPasswordError();
        presentUnlessCancelled(error);
        return std::unexpected(error);
    }

    OGManagedObjectContext& context = managedObjectContext();
    // The record must exist before the password is digested, since its uuid is the salt and its
    // cipher was chosen on insertion.
    auto record = std::dynamic_pointer_cast<OGEncryptionKey>(context.insertNewObject(EntityName));
    if (!record)
        throw OGException(OGException::InternalInconsistencyException,
                          QStringLiteral("The entity EncryptionKey is not available in the class context."));
    // A record left behind by a failure would become the default key with a
    // master key nobody holds: it goes again, whatever failed.
    auto discard = [&](const Error& error) -> std::expected<void, Error> {
        context.deleteObject(record);
        presentUnlessCancelled(error);
        return std::unexpected(error);
    };

    // The master key is random and independent of the password, which just wraps it. That is what
    // lets the password change later without touching encrypted content.
    QByteArray masterKey = OGEncryptionKeyCache::randomBytes(MasterKeyLength);
    auto wrapped = dataEncryptedUsingCipher(masterKey, record->cipher(), password);
    if (!wrapped) {
        secureErase(masterKey);
        return discard(wrapped.error());
    }
    record->setValue(u"digest", record->saltedDigestForPassword(password));
    record->setValue(u"passwordHint", panel->passwordHint());
    record->setValue(u"encryptedKey", *wrapped);
    // Keychain and cache are filled after this save has succeeded. Otherwise they could hold a
    // password or a key for a record the library does not have.
    if (auto saved = context.save(); !saved) {
        secureErase(masterKey);
        return discard(saved.error());
    }

    if (panel->useKeychain())
        OGEncryptionKeyServices::storeApplicationPassword(password);
    OGEncryptionKeyCache& cache = OGEncryptionKeyCache::shared();
    // Touching starts the cache's period, and the key is filed under the record's object ID. The
    // ID is taken after the save, so that it is the permanent one later requests will ask for.
    cache.touch();
    cache.storeKey(record->objectID(), masterKey);
    // The user has just typed the password to encrypt something: the request
    // that made the key takes it in the same pass without asking again.
    cache.setLastRequestReason(OGRequestReasonEncrypting);
    secureErase(masterKey);
    return {};
}

std::expected<void, Error> OGEncryptionKey::resetDefaultEncryptionKey()
{
    const auto coordinator = OGModelStoreServices::sharedCoordinator();
    // Without an open library there is nothing to count or delete, and the entity lookups below
    // would return null.
    if (!coordinator)
        return std::unexpected(keyError(NoEncryptionKeyError, "The library is not open."));
    // A context of its own keeps the deletion apart from unsaved changes in the class context, and
    // a failed save is simply dropped with it.
    OGManagedObjectContext context(coordinator);
    context.setMergePolicy(OGModelStoreServices::current().defaultMergePolicy);

    // Deleting the keys would leave this content encrypted under a key nobody
    // can unwrap any more.
    auto countUsers = [&](const QString& entityName, const QString& format) -> std::expected<qint64, Error> {
        FetchRequest request(entityNamed(context, entityName), Predicate::fromFormat(format));
        return context.count(request);
    };
    // A blob counts as soon as it has a key. A password record must also hold an encrypted secret,
    // so one that has a key but no secret does not block the reset.
    const auto blobs = countUsers(QStringLiteral("Blob"), QStringLiteral("encryptionKey != nil"));
    const auto secrets =
        countUsers(QStringLiteral("Password"), QStringLiteral("encryptionKey != nil AND encryptedPassword != nil"));
    // A count that failed is not taken for zero, because that could delete a key still in use.
    if (!blobs || !secrets) {
        const Error error = !blobs ? blobs.error() : secrets.error();
        OGInterfaceServices::presentError(error);
        return std::unexpected(error);
    }
    // Both counts must be 0. A single encrypted blob, or one password with 0 blobs, ends the reset
    // with every key still in place.
    if (*blobs > 0 || *secrets > 0) {
        const Error error = keyError(EncryptionKeysInUseError,
                                     "The master password cannot be reset while encrypted items or passwords use it.")
                                .withUserInfoValue(Error::LocalizedRecoverySuggestionKey,
                                                   tr("Decrypt the encrypted items and delete the passwords first."));
        OGInterfaceServices::presentError(error);
        return std::unexpected(error);
    }

    FetchRequest request(entityNamed(context, EntityName));
    // The records are fetched just to be deleted, so their property values, among them the wrapped
    // keys, are not loaded.
    request.includesPropertyValues = false;
    auto keys = context.fetchObjects(request);
    if (!keys) {
        OGInterfaceServices::presentError(keys.error());
        return std::unexpected(keys.error());
    }
    // The IDs are noted before the deletion, since the class context and the cache have to be
    // cleared by ID after the save.
    QList<ManagedObjectID> ids;
    for (const ObjectRef& key : *keys) {
        ids.append(key->objectID());
        context.deleteObject(key);
    }
    if (auto saved = context.save(); !saved) {
        OGInterfaceServices::presentError(saved.error());
        return std::unexpected(saved.error());
    }
    // The class context hears of the deletion through its listener; make sure
    // it holds none of the old records even without one.
    OGManagedObjectContext& classContext = managedObjectContext();
    // This runs after the save, so a reset that failed leaves the cached keys usable. Removing
    // each ID keeps a deleted key from being served out of the cache.
    for (const ManagedObjectID& id : ids) {
        if (const ObjectRef registered = classContext.objectRegisteredForID(id))
            classContext.refresh(registered, false);
        OGEncryptionKeyCache::shared().removeKey(id);
    }
    OGEncryptionKeyCache::shared().resetTimeout();
    // The old keys are gone for good at this point. If the user cancels the panel that follows,
    // the library has no master password and the cancellation is returned.
    return createDefaultEncryptionKey();
}

std::expected<void, Error> OGEncryptionKey::changePasswordForAllEncryptionKeys()
{
    OGManagedObjectContext& context = managedObjectContext();
    if (!defaultEncryptionKeyInManagedObjectContext(context))
        return std::unexpected(keyError(NoEncryptionKeyError, "No master password has been set."));
    // A failed fetch is treated as an empty list here.
    const auto keys =
        allEncryptionKeysInManagedObjectContext(context).value_or(QList<std::shared_ptr<OGEncryptionKey>>());

    std::expected<void, Error> result;
    QString newPassword;
    bool changedAny = false;
    auto panel = OGChangePasswordController::changePasswordControllerWithEncryptionKeys(keys);
    if (panel && panel->runModal() == 1) {
        newPassword = panel->password();
        const QString hint = panel->passwordHint();
        QList<std::shared_ptr<OGEncryptionKey>> failed;
        for (const auto& key : keys) {
            // Each key is tried on its own, and a failure does not stop the others. With three
            // keys of which two are under the old password typed, those two are changed and the
            // third goes to the list of failures.
            if (key->changePassword(panel->oldPassword(), newPassword, hint))
                changedAny = true;
            else
                failed.append(key);
        }
        // Keys made on other machines may still be under another old password.
        while (!failed.isEmpty()) {
            // The panel is made for the last failed key, but the password typed is tried on every
            // failed key, so keys sharing one old password need a single prompt.
            auto reconcile = OGReconcilePasswordController::changePasswordControllerWithEncryptionKey(failed.last());
            if (!reconcile || reconcile->runModal() != 1) {
                // Cancelling ends the loop but undoes nothing: keys changed so far keep the new
                // password and are saved below, while the rest stay under their old one.
                result = std::unexpected(cancelledError());
                break;
            }
            QList<std::shared_ptr<OGEncryptionKey>> stillFailed;
            for (const auto& key : failed) {
                if (key->changePassword(reconcile->oldPassword(), newPassword, hint))
                    changedAny = true;
                else
                    stillFailed.append(key);
            }
            // The list shrinks by the keys that were opened. If the password fitted none of them
            // it stays the same and the user is asked again, until the list is empty or the panel
            // is cancelled.
            failed = stillFailed;
        }
    } else {
        result = std::unexpected(cancelledError());
    }

    return finishPasswordChange(result, changedAny, newPassword);
}

std::expected<void, Error> OGEncryptionKey::changePasswordForDefaultEncryptionKey()
{
    OGManagedObjectContext& context = managedObjectContext();
    const auto key = defaultEncryptionKeyInManagedObjectContext(context);
    if (!key)
        return std::unexpected(keyError(NoEncryptionKeyError, "No master password has been set."));
    std::expected<void, Error> result;
    QString newPassword;
    auto panel = OGChangePasswordController::changePasswordControllerWithEncryptionKeys({key});
    if (panel && panel->runModal() == 1) {
        newPassword = panel->password();
        // The error is shown here because finishPasswordChange presents just the errors of its own
        // save. A wrong old password ends the attempt without a second prompt.
        result = key->changePassword(panel->oldPassword(), newPassword, panel->passwordHint());
        if (!result)
            OGInterfaceServices::presentError(result.error());
    } else {
        result = std::unexpected(cancelledError());
    }
    // With a single key the result itself says whether something changed, so a failure or
    // cancellation leaves the keychain as it is.
    return finishPasswordChange(result, result.has_value(), newPassword);
}

bool OGEncryptionKey::canEditSecurityPoliciesForDefaultEncryptionKey()
{
    const auto key = defaultEncryptionKeyInManagedObjectContext(managedObjectContext());
    if (!key)
        return false;
    // The panel is shown directly, without trying cache or keychain, so the password has to be
    // typed each time. It is tested against the digest; no master key is unwrapped or cached.
    auto panel = OGAuthenticationController::authenticationControllerWithEncryptionKey(
        key, OGRequestReasonEditingSecurityPolicies);
    return panel && panel->runModal() == 1 && key->validatePassword(panel->password());
}

void OGEncryptionKey::resetEncryptionKeyCache()
{
    OGEncryptionKeyCache::shared().resetTimeout();
}

bool OGEncryptionKey::isEncryptionKeyCacheActive()
{
    return OGEncryptionKeyCache::shared().isActive();
}

unsigned OGEncryptionKey::lastEncryptionKeyRequestReason()
{
    return OGEncryptionKeyCache::shared().lastRequestReason();
}

void OGEncryptionKey::setLastEncryptionKeyRequestReason(unsigned reason)
{
    OGEncryptionKeyCache::shared().setLastRequestReason(reason);
}

std::optional<QByteArray> OGShouldAllowUserInteraction(const std::shared_ptr<OGEncryptionKey>& key,
                                                       unsigned requestReason, bool allowUserInteraction,
                                                       bool extendTimeout)
{
    if (!key)
        return std::nullopt;
    OGEncryptionKeyCache& cache = OGEncryptionKeyCache::shared();
    // Grants come before the tests of reason, time-out and policy below, so a repeated request
    // that the cache still grants is answered without them.
    if (auto granted = cache.grantedKey(requestReason, key->objectID()))
        return granted;
    // Every key had below counts for a grant of the reason, so that one
    // operation asks once.
    const auto had = [&](const QByteArray& unwrapped) {
        cache.noteKeyHad(requestReason, key->objectID());
        return std::optional<QByteArray>(unwrapped);
    };

    // Device sync uses its own stored password and skips the cached key. If that password is
    // absent or outdated, the request goes on to the prompt, as no policy admits the keychain for
    // this reason.
    if (requestReason == OGRequestReasonDeviceSync) {
        auto password = OGEncryptionKeyServices::deviceSyncPassword(allowUserInteraction);
        // A cancelled keychain request ends the whole request, since the user has just said no.
        // Other errors fall through to the next source.
        if (!password && isUserCancelledError(password.error()))
            return std::nullopt;
        if (password) {
            // The stored device-sync password may be an old one: only a
            // password that matches the digest is trusted to unwrap.
            if (auto unwrapped = key->unwrapMasterKey(*password)) {
                cache.storeKey(key->objectID(), *unwrapped);
                return had(*unwrapped);
            }
        }
    } else if (requestReason == cache.lastRequestReason() && cache.isActive()) {
        // The cached key serves the reason the cache was last opened for. After reason 2 a second
        // encryption gets it, but a request with reason 3 to remove encryption passes by and has
        // to find the password elsewhere.
        if (auto cached = cache.keyForID(key->objectID())) {
            if (extendTimeout)
                cache.touch();
            return had(*cached);
        }
    }

    if (keychainAllowedForReason(requestReason) && OGEncryptionKeyServices::applicationPasswordStoredInKeychain()) {
        // The lookup may itself involve the user, so the caller's permission is passed on.
        auto password = OGEncryptionKeyServices::applicationPassword(allowUserInteraction);
        if (!password && isUserCancelledError(password.error()))
            return std::nullopt;
        if (password) {
            // A stored password that no longer opens this key is ignored without an alert, and the
            // prompt gets its turn.
            if (auto unwrapped = key->unwrapMasterKey(*password)) {
                cache.storeKey(key->objectID(), *unwrapped);
                return had(*unwrapped);
            }
        }
    }

    // Callers that must not disturb the user stop here, having had the grant, the cache and the
    // keychain as sources.
    if (!allowUserInteraction)
        return std::nullopt;
    auto panel = OGAuthenticationController::authenticationControllerWithEncryptionKey(key, requestReason);
    if (!panel || panel->runModal() != 1)
        return std::nullopt;
    const QString password = panel->password();
    // The typed password is unwrapped before it goes to the keychain, so a wrong one is not
    // stored. A failure is shown once and ends the request.
    auto unwrapped = key->unwrapMasterKey(password);
    if (!unwrapped) {
        OGInterfaceServices::presentError(unwrapped.error());
        return std::nullopt;
    }
    if (panel->useKeychain())
        OGEncryptionKeyServices::storeApplicationPassword(password);
    // The reason is recorded here, where the password was typed, and not in the keychain branches
    // above. It decides which later requests the cached key may answer.
    cache.setLastRequestReason(requestReason);
    cache.storeKey(key->objectID(), *unwrapped);
    if (extendTimeout)
        cache.touch();
    return had(*unwrapped);
}

std::optional<QByteArray> OGEncryptionKeyGetKeyForSaving(const std::shared_ptr<OGEncryptionKey>& key)
{
    if (!key)
        return std::nullopt;
    // Saving takes the cached key whatever reason it was obtained for, and without the activity
    // test made for other requests. The fallback may prompt, but does not extend the time-out, so
    // saving alone does not keep the cache open.
    if (auto cached = OGEncryptionKeyCache::shared().keyForID(key->objectID()))
        return cached;
    return OGShouldAllowUserInteraction(key, OGRequestReasonEncrypting, true, false);
}

std::optional<QByteArray> OGShouldAllowUserInteractionForKeyID(const ManagedObjectID& keyID, unsigned requestReason,
                                                               bool allowUserInteraction, bool extendTimeout)
{
    if (keyID.isNull())
        return std::nullopt;
    // The class context and the panels belong to the main thread, so lookup and request both run
    // there. The record is found anew by its ID in that context; a record of another type becomes
    // a null key, which the called function refuses.
    auto result = OGMainThreadInvoker::invoke([&]() -> std::optional<QByteArray> {
        auto found = OGEncryptionKey::managedObjectContext().existingObjectWithID(keyID);
        if (!found)
            return std::nullopt;
        return OGShouldAllowUserInteraction(std::dynamic_pointer_cast<OGEncryptionKey>(*found), requestReason,
                                            allowUserInteraction, extendTimeout);
    });
    // Two layers are folded into one here: a call that brought back no result and a request that
    // was refused both reach the caller as no key.
    return result ? *result : std::nullopt;
}
