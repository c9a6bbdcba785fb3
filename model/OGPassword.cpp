/*
 * Stores a secret as ciphertext and keeps its cleartext only in a primitive value, tied to that
 * ciphertext by m_cleartextSource. Writing runs through setPassword(): find a key, encrypt, store
 * the ciphertext, then cache the cleartext. Reading takes two steps: a caching method, all of
 * which end in cacheCleartextPasswordForReason(), and then password(), which is null while locked.
 * Export and scripting unlock the item only for as long as they need, and lock it again if it was
 * locked before.
 */
#include "model/OGPassword.h"

#include "model/LabelledTextExport.h"
#include "model/OGEncryptionKey.h"
#include "model/OGEncryptionKeyCache.h"
#include "model/OGEncryptionKeyServices.h"

#include "foundation/CryptographyExtensions.h"
#include "foundation/ErrorExtensions.h"
#include "platform/core/EventLoop.h"

#include <QCoreApplication>
#include <QStringDecoder>

using namespace objectstore;

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("OGPassword", text);
}

// Used both when there is no key and when the key is refused, so callers can tell these from a
// cipher error by the code alone.
Error cancelled(const QString& description = {})
{
    QVariantMap info;
    if (!description.isEmpty())
        info.insert(Error::LocalizedDescriptionKey, description);
    return Error(Error::CocoaDomain, UserCancelledError, info);
}

// The key request of `reason` for `key`: directly on the main thread, else
// through it by the record's object ID, so that no object crosses threads.
std::optional<QByteArray> requestKey(const std::shared_ptr<OGEncryptionKey>& key, unsigned reason,
                                     bool allowUserInteraction, bool extendTimeout)
{
    // An item without a key looks like a refused request, so callers need only one test.
    if (!key)
        return std::nullopt;
    if (EventLoop::isMainThread())
        return OGShouldAllowUserInteraction(key, reason, allowUserInteraction, extendTimeout);
    return OGShouldAllowUserInteractionForKeyID(key->objectID(), reason, allowUserInteraction, extendTimeout);
}

} // namespace

QString OGPassword::kindString() const
{
    return QCoreApplication::translate("OGItem", "Password");
}

std::shared_ptr<OGEncryptionKey> OGPassword::encryptionKey() const
{
    return std::dynamic_pointer_cast<OGEncryptionKey>(value(u"encryptionKey").value<ObjectRef>());
}

// Like the two setters below, this leaves the modification date alone. setPassword() stamps it
// once, after the secret has been encrypted.
void OGPassword::setEncryptedPassword(const QByteArray& data)
{
    setValue(u"encryptedPassword", data.isEmpty() ? QVariant() : QVariant(data));
}

void OGPassword::setCipher(const QString& cipher)
{
    setValue(u"cipher", cipher);
}

void OGPassword::setEncryptionKey(const std::shared_ptr<OGEncryptionKey>& key)
{
    setValue(u"encryptionKey", key ? QVariant::fromValue<ObjectRef>(key) : QVariant());
}

void OGPassword::setAccount(const QString& account)
{
    if (shouldStampDateModified())
        touchDateModified();
    setValue(u"account", account);
}

void OGPassword::setLocation(const QString& location)
{
    if (shouldStampDateModified())
        touchDateModified();
    setValue(u"location", location);
}

void OGPassword::awakeFromInsert()
{
    OGItem::awakeFromInsert();
    // An incoming cloud object is not given the local default key and cipher. Without a context
    // there is nowhere to look the key up.
    if (isIncomingCloudObject() || !context())
        return;
    const auto key = OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(*context());
    // The item then stays without a key, and setPassword() looks for the default again at the
    // first non-empty secret.
    if (!key)
        return;
    setEncryptionKey(key);
    setCipher(OGEncryptionKey::preferredCipher());
    // A new item can be edited at once when the key is at hand without asking.
    if (requestKey(key, OGRequestReasonEncrypting, false, true))
        setCleartext(QStringLiteral(""));
}

void OGPassword::willTurnIntoFault()
{
    willChangeValue(u"cachingCleartextPassword");
    // Needed besides the ciphertext comparison: if the same ciphertext is loaded again after the
    // fault, the comparison alone would match and the item would read as unlocked. Only
    // setCleartext() clears the flag.
    m_stale = true;
    didChangeValue(u"cachingCleartextPassword");
    OGItem::willTurnIntoFault();
}

void OGPassword::setCleartext(const QString& cleartext)
{
    // Primitive: the cleartext must never reach the undo stack.
    willChangeValue(u"cachingCleartextPassword");
    willChangeValue(u"password");
    // Null and empty differ here: a null string locks the item, while "" is cached as a readable
    // empty secret.
    setPrimitiveValue(u"password", cleartext.isNull() ? QVariant() : QVariant(cleartext));
    // Reads the ciphertext stored at this moment, so a new one must be set before this call. In
    // the other order the source would be the old bytes, and the item would read as locked
    // straight away.
    m_cleartextSource = encryptedPassword();
    m_stale = false;
    didChangeValue(u"password");
    didChangeValue(u"cachingCleartextPassword");
}

bool OGPassword::isCachingCleartextPassword() const
{
    // For example, with cleartext cached for ciphertext B, an undo that brings back ciphertext A
    // makes the two differ, and the item reads as locked.
    if (m_stale || isFault() || m_cleartextSource != encryptedPassword())
        return false;
    const QVariant cleartext = primitiveValue(u"password");
    return cleartext.isValid() && !cleartext.isNull();
}

QString OGPassword::password() const
{
    if (!isCachingCleartextPassword())
        return {};
    QString cleartext = primitiveValue(u"password").toString();
    // An empty secret still reads as a (non-null) empty text.
    return cleartext.isNull() ? QStringLiteral("") : cleartext;
}

// The new ciphertext and cleartext are set only after encryption has succeeded, so each error
// return leaves the former ones in place. An empty password needs neither key nor cipher and
// cannot fail.
std::expected<void, Error> OGPassword::setPassword(const QString& password)
{
    QByteArray ciphertext;
    if (!password.isEmpty()) {
        auto key = encryptionKey();
        if (!key && context()) {
            // Made before the master password existed: it takes the default key now.
            key = OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(*context(), true);
            if (key)
                setEncryptionKey(key);
        }
        if (!key)
            return std::unexpected(cancelled(tr("Password encryption failed: no master password is available.")));
        // A cipher already named is kept. The name is stored with the item because decryption
        // reads it back from there.
        if (cipher().isEmpty())
            setCipher(OGEncryptionKey::preferredCipher());
        // A key already in the cache spares the user a prompt; otherwise requestKey() may ask.
        std::optional<QByteArray> keyData = OGEncryptionKeyCache::shared().keyForID(key->objectID());
        if (!keyData)
            keyData = requestKey(key, OGRequestReasonEncrypting, true, false);
        if (!keyData)
            return std::unexpected(cancelled(tr("Password encryption failed: the master password was not given.")));
        auto encrypted = dataEncryptedUsingCipher(password.toUtf8(), cipher(), *keyData);
        // Blanked before the result is looked at, so that the error return below is covered as
        // well. QByteArray copies on write, so a key shared with the cache keeps its bytes there.
        keyData->fill('\0');
        if (!encrypted)
            return std::unexpected(encrypted.error().withUserInfoValue(
                Error::LocalizedDescriptionKey,
                tr("Password encryption failed: %1").arg(encrypted.error().localizedDescription())));
        ciphertext = *encrypted;
    }
    setEncryptedPassword(ciphertext);
    if (shouldStampDateModified())
        touchDateModified();
    // A null password becomes "" here, since passing null on would lock the item instead of
    // caching an empty secret.
    setCleartext(password.isEmpty() ? QStringLiteral("") : password);
    return {};
}

std::optional<QByteArray> OGPassword::encryptionKeyDataForReason(unsigned requestReason,
                                                                 bool allowUserInteraction) const
{
    // Only reasons for reading a secret pass. Encrypting is not among them, as setPassword() and
    // awakeFromInsert() call requestKey() themselves. Any other reason looks like a refusal, with
    // nobody asked.
    switch (requestReason) {
    case OGRequestReasonAccessingPassword:
    case OGRequestReasonWebsiteExporter:
    case OGRequestReasonScriptReadingPassword:
    case OGRequestReasonExporting:
        return requestKey(encryptionKey(), requestReason, allowUserInteraction, true);
    default:
        return std::nullopt;
    }
}

// A secret that is already cached answers true for whatever reason, without a key request. On
// failure the item stays locked, because setCleartext() runs only after both decryption and
// decoding have succeeded.
bool OGPassword::cacheCleartextPasswordForReason(unsigned requestReason, bool allowUserInteraction)
{
    if (isCachingCleartextPassword())
        return true;
    // An empty secret has nothing to decrypt: no key is asked for.
    const QByteArray ciphertext = encryptedPassword();
    if (ciphertext.isEmpty()) {
        setCleartext(QStringLiteral(""));
        return true;
    }
    std::optional<QByteArray> keyData = encryptionKeyDataForReason(requestReason, allowUserInteraction);
    if (!keyData)
        return false;
    auto decrypted = dataDecryptedUsingCipher(ciphertext, cipher(), *keyData);
    keyData->fill('\0');
    if (!decrypted)
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() does its work when its result is converted to QString, so the type must be spelled
    // out: with auto, the bytes would be blanked before they were decoded, and hasError() would be
    // asked too early.
    const QString cleartext = decoder.decode(*decrypted);
    decrypted->fill('\0');
    // Bytes that are not valid UTF-8 count as a failure, so no text with replacement characters is
    // cached. The Stateless flag makes a sequence cut off at the end an error as well.
    if (decoder.hasError())
        return false;
    setCleartext(cleartext);
    return true;
}

bool OGPassword::cacheCleartextPassword()
{
    return cacheCleartextPasswordForReason(OGRequestReasonAccessingPassword, true);
}

bool OGPassword::autocacheCleartextPassword()
{
    if (!OGEncryptionKeyServices::policy(QStringLiteral("OGSecPolicyAllowKeychainForAccessingPasswords")))
        return false;
    return cacheCleartextPasswordForReason(OGRequestReasonAccessingPassword, false);
}

bool OGPassword::autocacheCleartextPasswordForWebsiteExporter()
{
    return cacheCleartextPasswordForReason(OGRequestReasonWebsiteExporter, true);
}

bool OGPassword::autocacheCleartextPasswordForScripting()
{
    if (!OGEncryptionKeyServices::policy(QStringLiteral("OGSecPolicyAllowScriptingAccessToPasswords")))
        return false;
    return cacheCleartextPasswordForReason(OGRequestReasonScriptReadingPassword, false);
}

void OGPassword::discardCleartextPasswordCache()
{
    const QVariant cleartext = primitiveValue(u"password");
    // With nothing cached, or only an empty secret, observers get no change notice.
    if (!cleartext.isValid() || cleartext.isNull() || cleartext.toString().isEmpty())
        return;
    setCleartext(QString());
}

std::expected<void, Error> OGPassword::exportToFile(const QString& path)
{
    return writeExportFile(path, true);
}

std::expected<void, Error> OGPassword::writeExportFile(const QString& path, bool withSecret)
{
    const bool secret = withSecret && hasNonEmptyPassword();
    QString cleartext;
    if (secret) {
        // Noted before unlocking, so that an item the user already has open stays readable after
        // the export.
        const bool wasCaching = isCachingCleartextPassword();
        if (!cacheCleartextPasswordForReason(OGRequestReasonExporting, true))
            return std::unexpected(cancelled());
        // Must be read before the cache is discarded, after which password() is null.
        cleartext = password();
        if (!wasCaching)
            discardCleartextPasswordCache();
    }
    // The label "Account" with the value "ann" gives "Account: ann" and a newline, the label being
    // translated. Without the secret, the password line ends after the colon and space.
    auto line = [](const char* label, const QString& value) {
        return tr(label) + QStringLiteral(": ") + value + QLatin1Char('\n');
    };
    QByteArray text = (line("Name", name()) + line("Location", location()) + line("Account", account())
                       + line("Password", cleartext) + line("Comments", comments()))
                          .toUtf8();
    // The UTF-8 text is a separate copy, so the cleartext can go before the write. That copy is
    // needed until the write returns and is then erased, whether or not the write succeeded.
    cleartext.fill(QChar(0));
    // The access follows `secret`, not `withSecret`: an item with no stored secret gets the
    // umask's permissions even when the secret was asked for.
    auto written =
        writeDataAtomically(path, text, {}, secret ? WrittenFileAccess::OwnerOnly : WrittenFileAccess::UserUmask);
    secureErase(text);
    return written;
}

std::expected<QString, scripting::ScriptError> OGPassword::scriptingPassword(bool requestingAllScriptingProperties)
{
    const bool wasCaching = isCachingCleartextPassword();
    // The policy is asked before the cache, so a secret that is already unlocked is still withheld
    // from scripts when the policy forbids it. A missing key or a failed decryption ends in the
    // same refusal.
    if (autocacheCleartextPasswordForScripting()) {
        const QString cleartext = password();
        if (!wasCaching)
            discardCleartextPasswordCache();
        return cleartext;
    }
    if (requestingAllScriptingProperties)
        return QString();
    return std::unexpected(scripting::ScriptError(
        scripting::ScriptError::NotHandled,
        tr("Access to the password property is not permitted by the current security policies.")));
}

std::expected<void, scripting::ScriptError> OGPassword::setScriptingPassword(const QString& password)
{
    auto set = setPassword(password);
    if (set)
        return {};
    // A cancel keeps its own status, so that a script can tell it from a failed operation.
    if (isUserCancelledError(set.error()))
        return std::unexpected(scripting::ScriptError(UserCanceledStatus, set.error().localizedDescription()));
    return std::unexpected(
        scripting::ScriptError(scripting::ScriptError::OperationFailed, set.error().localizedDescription()));
}

bool OGPassword::shouldCopyRelationshipWithName(const QString& name, const OGManagedObject& source) const
{
    // Ciphertext can be decrypted only with the key it was made under, so a copy must keep
    // pointing to that key.
    if (name == u"encryptionKey")
        return true;
    return OGItem::shouldCopyRelationshipWithName(name, source);
}
