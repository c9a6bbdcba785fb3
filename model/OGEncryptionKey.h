#pragma once

#include "model/OGSyncableManagedObject.h"

#include "platform/core/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <expected>
#include <memory>
#include <optional>

class OGManagedObjectContext;

// Why the cleartext master key is wanted. The panel words its request by it,
// and it decides whether the keychain may stand in for the password.
enum OGEncryptionKeyRequestReason : unsigned {
    OGRequestReasonNone = 0,
    // Encrypting content or a password being stored.
    OGRequestReasonEncrypting = 2,
    OGRequestReasonRemovingEncryption = 3,
    OGRequestReasonEncryptingFromScript = 4,
    OGRequestReasonRemovingEncryptionFromScript = 5,
    OGRequestReasonViewing = 6,
    OGRequestReasonAccessingPassword = 7,
    OGRequestReasonWebsiteExporter = 8,
    OGRequestReasonScriptReadingPassword = 9,
    OGRequestReasonScriptReadingEncryptedContent = 10,
    OGRequestReasonExporting = 11,
    OGRequestReasonDeviceSync = 12,
    OGRequestReasonEditingSecurityPolicies = 13,
};

// The library's master key: 48 random bytes, stored only wrapped under the
// master password, with a salted digest of that password to check it by.
// Encrypted blobs and the secrets of password items are encrypted under the
// cleartext master key, never under the password, so a password change only
// re-wraps the key. Several records can exist after syncing with other
// machines; "the" key is the default key, the newest one.
//
// The class operations work on the class context, an application context on
// the shared coordinator. Everything here runs on the main thread: the
// panels are modal and the key cache is unguarded.
class OGEncryptionKey : public OGSyncableManagedObject
{
public:
    static inline const QString EntityName = QStringLiteral("EncryptionKey");
    // Posted on the default centre once a newly inserted record has been
    // saved; the user information holds its object ID under ObjectIDKey.
    static inline const QString DidSaveNewEncryptionKeyNotification =
        QStringLiteral("OGEncryptionKeyDidSaveNewEncryptionKeyNotification");
    static inline const QString ObjectIDKey = QStringLiteral("objectID");

    static constexpr qsizetype MasterKeyLength = 48;

    // Errors of the key operations (other than the cipher's own).
    static inline const QString ErrorDomain = QStringLiteral("OGErrorDomain");
    enum : qint64 {
        NoEncryptionKeyError = 6500,
        EncryptionKeysInUseError = 6501,
        InvalidPasswordError = 6502,
    };

    QString entityName() const override { return EntityName; }
    static QString preferredCipher();

    QByteArray encryptedKey() const { return value(u"encryptedKey").toByteArray(); }
    QString digest() const { return value(u"digest").toString(); }
    QString cipher() const { return value(u"cipher").toString(); }
    QString passwordHint() const { return value(u"passwordHint").toString(); }
    QDateTime dateCreated() const { return value(u"dateCreated").toDateTime(); }
    QString comments() const { return value(u"comments").toString(); }
    objectstore::ObjectSet blobs() const { return value(u"blobs").value<objectstore::ObjectSet>(); }
    objectstore::ObjectSet passwords() const { return value(u"passwords").value<objectstore::ObjectSet>(); }

    void setUuid(const QString& uuid) override;
    QStringList relationshipsToNotDeSerialize() const override;

    // SHA-1 (upper-case hexadecimal) of "<password>/=<uuid>".
    QString saltedDigestForPassword(const QString& password) const;
    bool validatePassword(const QString& password) const;
    // The cleartext master key. The password is checked against the digest
    // first: a wrong password whose padding happens to decode must never
    // yield a key.
    std::expected<QByteArray, Error> unwrapMasterKey(const QString& password) const;
    // Re-wraps the master key under a new password. Nothing changes unless
    // the old password is this key's and every step succeeds. The keychain
    // is not touched: the caller updates it once the change is saved.
    std::expected<void, Error> changePassword(const QString& oldPassword, const QString& newPassword,
                                              const QString& hint);

    // The class context, made on first use on the shared coordinator (and
    // made again when the store services name another one).
    static OGManagedObjectContext& managedObjectContext();
    // Newest first; nullopt when the fetch fails.
    static std::optional<QList<std::shared_ptr<OGEncryptionKey>>>
    allEncryptionKeysInManagedObjectContext(objectstore::ManagedObjectContext& context);
    // The newest record. With `createIfNecessary` and none there, the
    // set-password panel runs and the new record (saved) is fetched.
    static std::shared_ptr<OGEncryptionKey>
    defaultEncryptionKeyInManagedObjectContext(objectstore::ManagedObjectContext& context,
                                               bool createIfNecessary = false);
    static bool hasDefaultEncryptionKey();
    static bool hasMultipleEncryptionKeys();

    // Sets up the master password unless a key exists. A cancelled panel
    // gives the Cocoa cancellation error; other failures are presented too.
    static std::expected<void, Error> createDefaultEncryptionKey();
    // Deletes every key record and sets up a new master password. Refused
    // with EncryptionKeysInUseError while an encrypted blob or a password's
    // secret depends on one of them: their content would be lost for good.
    static std::expected<void, Error> resetDefaultEncryptionKey();
    // Re-wraps every key record under a new password, asking for the old
    // password of the records (from other machines) the first did not open.
    // NoEncryptionKeyError without a key (the interface beeps).
    static std::expected<void, Error> changePasswordForAllEncryptionKeys();
    static std::expected<void, Error> changePasswordForDefaultEncryptionKey();
    static bool canEditSecurityPoliciesForDefaultEncryptionKey();

    // Closes the time-out window; the cached keys stay for the writers.
    static void resetEncryptionKeyCache();
    static bool isEncryptionKeyCacheActive();
    static unsigned lastEncryptionKeyRequestReason();
    static void setLastEncryptionKeyRequestReason(unsigned reason);

    // For tests and for a store that is closed: forgets the class context
    // and the key cache.
    static void resetClassState();

protected:
    void awakeFromInsert() override;
    void willTurnIntoFault() override;
    void didSave() override;

private:
    static std::expected<void, Error> createDefaultEncryptionKeyWithPanel();
    static std::expected<void, Error> finishPasswordChange(const std::expected<void, Error>& result, bool changed,
                                                           const QString& newPassword);

    bool m_announceFirstSave = false;
};

// The cleartext master key of `key` for `requestReason`: from the key cache
// within its time-out and pass, from the keychain when the policies allow,
// else from a password panel when `allowUserInteraction`. `extendTimeout`
// lets a prompt open (and a use of the cache move) the time-out window.
// Main thread only. Nullopt when no key could be had.
std::optional<QByteArray> OGShouldAllowUserInteraction(const std::shared_ptr<OGEncryptionKey>& key,
                                                       unsigned requestReason, bool allowUserInteraction,
                                                       bool extendTimeout);

// For writers of encrypted content: the cached key of the record whatever
// the clocks say, else a request for encrypting with a prompt allowed.
std::optional<QByteArray> OGEncryptionKeyGetKeyForSaving(const std::shared_ptr<OGEncryptionKey>& key);

// The same from any thread, for the record with this object ID: the request
// runs on the main thread (which must be serving calls) on the class
// context's copy of the record, so that no object crosses threads.
std::optional<QByteArray> OGShouldAllowUserInteractionForKeyID(const objectstore::ManagedObjectID& keyID,
                                                               unsigned requestReason, bool allowUserInteraction,
                                                               bool extendTimeout);
