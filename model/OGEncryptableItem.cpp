/*
 * Locks and unlocks the content of blob-based items. Encrypting and decrypting do not edit the
 * blob in place: a new blob of the same entity is filled, bound to the default key or to none, and
 * swapped for the old one. The functions for viewing, scripting and exporting leave the item's
 * blob where it is and just have its clear text cached. The script handlers request the key
 * themselves before they call encryptItem or decryptItem, which is how they tell a refused
 * password from a failed operation.
 */
#include "model/OGEncryptableItem.h"

#include "model/OGBlob.h"
#include "model/OGEncryptionKey.h"
#include "model/OGEncryptionKeyServices.h"

#include "foundation/ErrorExtensions.h"
#include "platform/core/EventLoop.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QCoreApplication>

using namespace objectstore;

namespace {

// Prompting is allowed on both paths. Away from the main thread just the object ID is handed over,
// because the key record belongs to the caller's context; the ID variant looks the record up again
// in the class context on the main thread.
std::optional<QByteArray> requestKey(const std::shared_ptr<OGEncryptionKey>& key, unsigned reason)
{
    if (!key)
        return std::nullopt;
    if (EventLoop::isMainThread())
        return OGShouldAllowUserInteraction(key, reason, true, true);
    return OGShouldAllowUserInteractionForKeyID(key->objectID(), reason, true, true);
}

// Puts a new blob of the same entity in place of the item's blob, with the
// given content, and deletes the old one (and with it its text record).
bool replaceBlob(OGBlobBasedItem& item, const std::shared_ptr<OGBlob>& old, const std::shared_ptr<OGEncryptionKey>& key,
                 const QByteArray& content)
{
    ManagedObjectContext* context = item.context();
    auto replacement = OGBlob::insertNewBlobForEntityName(old->entity()->name(), context, key);
    // The replacement is already in the context, so a failed fill has to delete it again, or the
    // next save would store a blob without an item. The item still points to its old blob here and
    // stays as it was.
    if (auto stored = replacement->trySetData(content); !stored) {
        context->deleteObject(replacement);
        return false;
    }
    // The item gets its new blob before the old one is deleted, so it is at no point left with a
    // deleted blob.
    item.setBlob(replacement);
    context->deleteObject(old);
    return true;
}

QString tr(const char* text)
{
    return QCoreApplication::translate("OGEncryptableItem", text);
}

} // namespace

bool OGEncryptableItem::encryptItem(OGBlobBasedItem& item, unsigned requestReason)
{
    // The reason is tested before the state. On an item that is already encrypted, reason 2
    // returns true but reason 3 returns false.
    if (requestReason != OGRequestReasonEncrypting && requestReason != OGRequestReasonEncryptingFromScript)
        return false;
    const auto blob = item.blob();
    if (!blob || !item.context())
        return false;
    if (blob->isEncrypted())
        return true;
    const auto key = OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(*item.context(), true);
    if (!key)
        return false;
    // The key is requested before the blob is touched, so a refusal leaves the item unchanged. The
    // bytes serve as proof of access and go no further: replaceBlob takes the key record.
    std::optional<QByteArray> masterKey = requestKey(key, requestReason);
    if (!masterKey)
        return false;
    masterKey->fill('\0');
    if (!replaceBlob(item, blob, key, blob->data()))
        return false;
    // The clear text stays in the store's write-ahead log until it is folded
    // into the file (whose freed pages are wiped); the save that writes the
    // encrypted blob does that.
    if (const auto& coordinator = item.context()->coordinator())
        coordinator->requestCheckpointAfterNextSave();
    return true;
}

bool OGEncryptableItem::decryptItem(OGBlobBasedItem& item, unsigned requestReason)
{
    // Just the two reasons for removing encryption have a counterpart on the blob. A request made
    // for another purpose, such as reason 2, ends here and cannot strip the encryption.
    int blobReason;
    if (requestReason == OGRequestReasonRemovingEncryption)
        blobReason = OGBlob::RemovingEncryptionReason;
    else if (requestReason == OGRequestReasonRemovingEncryptionFromScript)
        blobReason = OGBlob::RemovingEncryptionFromScriptReason;
    else
        return false;
    const auto blob = item.blob();
    if (!blob || !item.context())
        return false;
    if (!blob->isEncrypted())
        return true;
    // The clear text has to be cached before data() is read for the copy below. The null key
    // passed there is what makes the replacement a plain blob.
    if (!blob->cacheCleartextDataWithReason(blobReason, true))
        return false;
    return replaceBlob(item, blob, nullptr, blob->data());
}

bool OGEncryptableItem::decryptItemForViewing(OGBlobBasedItem& item)
{
    const auto blob = item.blob();
    return blob && blob->cacheCleartextDataForViewing(true);
}

bool OGEncryptableItem::autodecryptItemForViewing(OGBlobBasedItem& item)
{
    // Both policies must be on: one lets the keychain stand in for the password, the other lets
    // items open unasked.
    if (!OGEncryptionKeyServices::policy(QStringLiteral("OGSecPolicyAllowKeychainForViewingEncryptedItems"))
        || !OGEncryptionKeyServices::policy(QStringLiteral("OGSecPolicyAutoDecryptForViewing")))
        return false;
    const auto blob = item.blob();
    return blob && blob->cacheCleartextDataForViewing(false);
}

bool OGEncryptableItem::autodecryptItemForScripting(OGBlobBasedItem& item)
{
    if (!OGEncryptionKeyServices::policy(QStringLiteral("OGSecPolicyAllowScriptingAccessToEncryptedItems")))
        return false;
    const auto blob = item.blob();
    return blob && blob->cacheCleartextDataForScripting(false);
}

std::expected<void, Error> OGEncryptableItem::decryptItemForExporting(OGBlobBasedItem& item)
{
    const auto blob = item.blob();
    // An item without a blob gets the same cancellation error as one that could not be opened.
    if (!blob || !blob->cacheCleartextDataWithReason(OGBlob::ExportingReason, true))
        return std::unexpected(Error(Error::CocoaDomain, UserCancelledError));
    return {};
}

std::expected<void, scripting::ScriptError> OGEncryptableItem::handleEncryptScriptCommandForItem(OGBlobBasedItem& item)
{
    const auto blob = item.blob();
    if (!blob || blob->isEncrypted() || !item.context())
        return {};
    const auto key = OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(*item.context());
    if (!key)
        return {};
    std::optional<QByteArray> masterKey = requestKey(key, OGRequestReasonEncryptingFromScript);
    if (!masterKey)
        return std::unexpected(scripting::ScriptError(UserCanceledStatus, tr("The password was not given.")));
    masterKey->fill('\0');
    // A successful call swaps the item's blob, so the local variable still names the old one
    // afterwards. The code below must fetch the blob from the item again.
    if (!encryptItem(item, OGRequestReasonEncryptingFromScript))
        return std::unexpected(
            scripting::ScriptError(scripting::ScriptError::OperationFailed, tr("The item could not be encrypted.")));
    // A script's encryption leaves the item locked unless items open by themselves.
    if (!OGEncryptionKeyServices::policy(QStringLiteral("OGSecPolicyAutoDecryptForViewing")))
        item.blob()->discardCleartextDataCache();
    return {};
}

std::expected<void, scripting::ScriptError> OGEncryptableItem::handleDecryptScriptCommandForItem(OGBlobBasedItem& item)
{
    const auto blob = item.blob();
    if (!blob || !blob->isEncrypted() || !item.context())
        return {};
    const auto key = OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(*item.context());
    if (!key)
        return {};
    std::optional<QByteArray> masterKey = requestKey(key, OGRequestReasonRemovingEncryptionFromScript);
    if (!masterKey)
        return std::unexpected(scripting::ScriptError(UserCanceledStatus, tr("The password was not given.")));
    masterKey->fill('\0');
    if (!decryptItem(item, OGRequestReasonRemovingEncryptionFromScript))
        return std::unexpected(
            scripting::ScriptError(scripting::ScriptError::OperationFailed, tr("The item could not be decrypted.")));
    return {};
}

void OGEncryptableItem::copyBlobFromItem(OGBlobBasedItem& target, const OGBlobBasedItem& source)
{
    const auto sourceBlob = source.blob();
    const auto blob = target.blob();
    if (!sourceBlob || !blob)
        return;
    // The key is set before the content is copied, and the item's flag comes last, read from the
    // target blob, so that it follows what the blob has become.
    blob->setEncryptionKey(sourceBlob->encryptionKey());
    blob->copyPropertiesFromObject(*sourceBlob);
    target.setEncrypted(blob->isEncrypted());
}

void OGEncryptableItem::didCopyPropertiesFromSourceObject(const OGManagedObject& source)
{
    OGBlobBasedItem::didCopyPropertiesFromSourceObject(source);
    // The cast accepts a blob-based source of a kind that does not derive from OGEncryptableItem.
    // For other sources the base class copy is the whole work.
    if (const auto* item = dynamic_cast<const OGBlobBasedItem*>(&source))
        copyBlobFromItem(*this, *item);
}
