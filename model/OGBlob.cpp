/*
 * Stores a blob's content and keeps three things in step with it: the text record, the in-memory
 * cleartext and the owning item's flags and dates. Writes go through trySetData(), which encrypts
 * if a key record is set and then calls setBytes(); reads of encrypted content need
 * cacheCleartextDataWithReason() first. Cleartext and text are both matched to the stored bytes by
 * buffer identity, so a change made behind the setters is noticed when they are next used.
 * Whatever such changes did to the text record is put right in willSave().
 */
#include "model/OGBlob.h"

#include "model/ModelLogging.h"
#include "model/OGBlobBasedItem.h"
#include "model/OGBlobStringRep.h"

#include "foundation/CryptographyExtensions.h"
#include "foundation/OGLog.h"
#include "platform/core/OGException.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/UndoManager.h"

#include <QMutex>

using namespace objectstore;

namespace {

struct InstalledKeyAccess
{
    QMutex mutex;
    OGBlob::KeyAccess access;
};

InstalledKeyAccess& installedKeyAccess()
{
    static InstalledKeyAccess installed;
    return installed;
}

// The same buffer, not merely equal bytes: a cleartext belongs to the very
// ciphertext it was decrypted from, and comparing identity costs nothing
// for large archives.
bool sameBuffer(const QByteArray& a, const QByteArray& b)
{
    // Copies of a QByteArray share one buffer until one is modified. The holder's own copy keeps
    // that buffer alive, so its address cannot be reused for other content while it is being
    // compared.
    return a.constData() == b.constData() && a.size() == b.size();
}

// Overwrites a cleartext buffer before it is released, when this holder is
// its only one; a shared buffer is merely let go (best effort: Qt's copies
// of the bytes elsewhere are out of our reach).
void wipe(QByteArray& bytes)
{
    // data() on a shared buffer would detach, and the loop below would then zero a fresh copy
    // instead of the original; a shared buffer is therefore released without being overwritten.
    if (!bytes.isDetached() || bytes.isEmpty()) {
        bytes = QByteArray();
        return;
    }
    // Volatile, so that the compiler cannot drop writes to memory that is about to be freed.
    volatile char* p = bytes.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        p[i] = 0;
    bytes = QByteArray();
}

} // namespace

void OGBlob::setKeyAccess(KeyAccess access)
{
    auto& installed = installedKeyAccess();
    QMutexLocker locker(&installed.mutex);
    installed.access = std::move(access);
}

OGBlob::KeyAccess OGBlob::keyAccess()
{
    auto& installed = installedKeyAccess();
    QMutexLocker locker(&installed.mutex);
    // Returned as a copy, so callers run the hooks without holding the mutex, even if a hook waits
    // for the user.
    return installed.access;
}

std::shared_ptr<OGBlob> OGBlob::insertNewBlobForEntityName(const QString& entityName, ManagedObjectContext* context,
                                                           const ObjectRef& keyRecord)
{
    if (!context)
        throw OGException(OGException::InvalidArgumentException, QStringLiteral("context must be non-nil."));
    auto blob = std::dynamic_pointer_cast<OGBlob>(context->insertNewObject(entityName));
    if (!blob)
        throw OGException(OGException::InvalidArgumentException,
                          QStringLiteral("%1 is not a blob entity.").arg(entityName));
    // The text record made in awakeFromInsert() goes away again inside setEncryptionKey().
    if (keyRecord) {
        blob->setCipher(PreferredCipher);
        blob->setEncryptionKey(keyRecord);
    }
    return blob;
}

void OGBlob::awakeFromInsert()
{
    OGManagedObject::awakeFromInsert();
    if (hasStringRepresentation()) {
        auto rep =
            std::dynamic_pointer_cast<OGBlobStringRep>(context()->insertNewObject(QStringLiteral("BlobStringRep")));
        setStringRepStorage(rep);
    }
}

void OGBlob::setUuid(const QString& uuid)
{
    OGManagedObject::setUuid(uuid);
    setGuidFromUUID();
}

std::shared_ptr<OGBlobBasedItem> OGBlob::owner() const
{
    return std::dynamic_pointer_cast<OGBlobBasedItem>(value(u"owner").value<ObjectRef>());
}

std::shared_ptr<OGBlobStringRep> OGBlob::stringRepStorage() const
{
    return std::dynamic_pointer_cast<OGBlobStringRep>(value(u"stringRepStorage").value<ObjectRef>());
}

void OGBlob::setStringRepStorage(const std::shared_ptr<OGBlobStringRep>& rep)
{
    setValue(u"stringRepStorage", rep ? QVariant::fromValue<ObjectRef>(rep) : QVariant());
}

void OGBlob::deleteStringRep()
{
    const auto rep = stringRepStorage();
    if (!rep)
        return;
    // Clear the text first: should the record outlive this change (an undo
    // of the delete), it carries no plain text.
    rep->setString(QString());
    // The link is cut before the delete, so the blob does not go on pointing at a deleted record.
    setStringRepStorage(nullptr);
    if (context() && !rep->isDeleted())
        context()->deleteObject(rep);
}

void OGBlob::setBytes(const QByteArray& newBytes)
{
    const QByteArray current = bytes();
    // Null and empty compare equal in Qt but differ here (nil against zero bytes), so going from
    // one to the other counts as a change.
    if (current.isNull() == newBytes.isNull() && current == newBytes)
        return;
    setValue(u"bytes", newBytes.isNull() ? QVariant() : QVariant(newBytes));
    if (hasStringRepresentation()) {
        if (isCopyingPropertiesFromSourceObject() || newBytes.isNull()) {
            if (const auto rep = stringRepStorage()) {
                // Remembering the bytes marks the blank text as current, so willSave() does not
                // derive it again from the same content. For a copy,
                // didCopyPropertiesFromSourceObject() fills in the real text once all properties
                // have arrived.
                m_textFrom = bytes();
                rep->setString(QString());
            }
        } else if (isEncrypted()) {
            deleteStringRep();
        } else {
            updateStringRepresentation();
        }
    }
    // Copies and objects arriving from the cloud are not edits by the user, so the item's
    // modification date stays as it is.
    if (!isCopyingPropertiesFromSourceObject() && !isIncomingCloudObject()) {
        if (const auto item = owner(); item && item->shouldStampDateModified())
            item->touchDateModified();
    }
}

// Changes the link, the text record and the owner's flag, but leaves the stored bytes as they are:
// nothing is encrypted or decrypted here, so the content has to be written again in its new form.
void OGBlob::setEncryptionKey(const ObjectRef& keyRecord)
{
    setValue(u"encryptionKey", keyRecord ? QVariant::fromValue(keyRecord) : QVariant());
    if (keyRecord)
        deleteStringRep();
    if (const auto item = owner())
        item->setEncrypted(static_cast<bool>(keyRecord));
}

bool OGBlob::isCurrentContent(const QByteArray& decodedFrom) const
{
    if (!isEncrypted())
        return sameBuffer(decodedFrom, bytes());
    // Two links must hold: the cleartext still belongs to the stored ciphertext, and the decoded
    // form was made from that very cleartext. Closing and reopening the blob yields a new buffer,
    // so an older decoded form no longer counts as current.
    return m_cleartext && sameBuffer(m_cleartext->fromCiphertext, bytes())
           && sameBuffer(decodedFrom, m_cleartext->clear);
}

std::optional<QByteArray> OGBlob::cleartextBytes() const
{
    // Staleness is found on reading: when an undo or merge replaces the ciphertext, the old
    // cleartext stops matching and the blob counts as locked, although the buffer stays in memory
    // until dropCleartext().
    if (!m_cleartext || !sameBuffer(m_cleartext->fromCiphertext, bytes()))
        return std::nullopt;
    return m_cleartext->clear;
}

bool OGBlob::isCachingCleartextData() const
{
    return !isEncrypted() || cleartextBytes().has_value();
}

QByteArray OGBlob::data() const
{
    if (!isEncrypted())
        return bytes();
    // Null means locked; an open blob without content gives an empty, non-null array instead.
    return cleartextBytes().value_or(QByteArray());
}

void OGBlob::dropCleartext()
{
    if (!m_cleartext)
        return;
    wipe(m_cleartext->clear);
    m_cleartext.reset();
}

void OGBlob::setCleartextBytes(const std::optional<QByteArray>& cleartext, bool allowUndo)
{
    if (!cleartext && !m_cleartext)
        return;
    if (cleartext && m_cleartext && sameBuffer(*cleartext, m_cleartext->clear)
        && sameBuffer(m_cleartext->fromCiphertext, bytes()))
        return;
    if (allowUndo && context() && context()->undoManager() && context()->undoManager()->isRegistrationEnabled()) {
        // Undoing closes the blob instead of bringing back earlier cleartext:
        // the stored bytes go back by the context's own undo, and whoever
        // needs the content opens the blob again.
        std::weak_ptr<ManagedObject> weak = shared_from_this();
        // The weak pointer keeps the undo stack from holding the blob alive. The call is virtual,
        // so kinds that extend it drop their decoded form too.
        context()->undoManager()->registerUndo([weak] {
            if (auto blob = std::dynamic_pointer_cast<OGBlob>(weak.lock()))
                blob->discardCleartextDataCache();
        });
    }
    willChangeValue(u"cachingCleartextData");
    willChangeValue(u"data");
    dropCleartext();
    // Ties the cleartext to the bytes stored at this moment, so new ciphertext must be set before
    // this method is called; in the other order the cleartext would be stale at once.
    if (cleartext)
        m_cleartext = Cleartext{*cleartext, bytes()};
    didChangeValue(u"data");
    didChangeValue(u"cachingCleartextData");
}

// Tries the cached key first, which spares the user a prompt, and then requests one with
// interaction allowed and without extending the time-out. An empty result means that no key was
// available.
QByteArray OGBlob::masterKeyForWriting() const
{
    const KeyAccess access = keyAccess();
    const ObjectRef keyRecord = encryptionKey();
    QByteArray key;
    if (access.cachedKey)
        key = access.cachedKey(keyRecord);
    if (key.isEmpty() && access.requestKey)
        key = access.requestKey(keyRecord, EncryptingRequest, true, false);
    return key;
}

// May prompt the user, since it obtains the key just as a real write does; the key is then given
// up and only its presence reported.
bool OGBlob::hasKeyForSaving() const
{
    if (!isEncrypted())
        return true;
    QByteArray key = masterKeyForWriting();
    const bool available = !key.isEmpty();
    wipe(key);
    return available;
}

std::expected<void, Error> OGBlob::trySetData(const QByteArray& newData)
{
    if (!isEncrypted()) {
        willChangeValue(u"data");
        setBytes(newData);
        didChangeValue(u"data");
        return {};
    }
    // Null content is stored as nil without needing a key, as there is nothing to encrypt.
    if (!newData.isNull()) {
        QByteArray key = masterKeyForWriting();
        if (key.isEmpty())
            return std::unexpected(Error::withDescription(OGCryptography::ErrorDomain, OGCryptography::MissingKeyError,
                                                          QStringLiteral("The master key is not available.")));
        // Encryption finishes before anything is stored, so a failure leaves the earlier bytes and
        // cleartext in place.
        auto encrypted = dataEncryptedUsingCipher(newData, cipher(), key);
        wipe(key);
        if (!encrypted)
            return std::unexpected(encrypted.error());
        setBytes(*encrypted);
    } else {
        setBytes(QByteArray());
    }
    // Runs after setBytes() so that the cleartext is tied to the new ciphertext. Null becomes an
    // empty array, which leaves the blob open rather than locked.
    setCleartextBytes(newData.isNull() ? QByteArray("") : newData, true);
    return {};
}

void OGBlob::setData(const QByteArray& newData)
{
    if (auto done = trySetData(newData); !done)
        throw OGException(OGException::GenericException,
                          QStringLiteral("Encryption failed: %1").arg(done.error().debugDescription()));
}

bool OGBlob::cacheCleartextDataWithReason(int reason, bool allowUserInteraction)
{
    // An open blob asks for no key, so this path neither prompts nor extends the time-out.
    if (!isEncrypted() || cleartextBytes())
        return true;
    const KeyAccess access = keyAccess();
    const ObjectRef keyRecord = encryptionKey();
    QByteArray key;
    auto request = [&](int requestReason, bool extend) {
        return access.requestKey ? access.requestKey(keyRecord, requestReason, allowUserInteraction, extend)
                                 : QByteArray();
    };
    // Maps the reason to a key request: ViewingReason (0) asks with ViewingRequest (6),
    // ExportingReason (4) with ExportingRequest (11). These requests extend the key's time-out.
    // Device sync differs: it takes a cached key first and does not extend the time-out when it
    // has to ask.
    switch (reason) {
    case ViewingReason:
        key = request(ViewingRequest, true);
        break;
    case ScriptingReason:
        key = request(ScriptingRequest, true);
        break;
    case RemovingEncryptionReason:
        key = request(RemovingEncryptionRequest, true);
        break;
    case RemovingEncryptionFromScriptReason:
        key = request(RemovingEncryptionFromScriptRequest, true);
        break;
    case ExportingReason:
        key = request(ExportingRequest, true);
        break;
    case DeviceSyncReason:
        if (access.cachedKey)
            key = access.cachedKey(keyRecord);
        if (key.isEmpty())
            key = request(DeviceSyncRequest, false);
        break;
    default:
        return false;
    }
    if (key.isEmpty())
        return false;
    const QByteArray ciphertext = bytes();
    // Without stored bytes there is nothing to decrypt, so the blob opens as empty; a key was
    // still required to get this far.
    if (ciphertext.isNull()) {
        wipe(key);
        setCleartextBytes(QByteArray(""), false);
        return true;
    }
    auto clear = dataDecryptedUsingCipher(ciphertext, cipher(), key);
    // Wiped before the result is checked, so that the failure path does not keep the key either.
    wipe(key);
    if (!clear) {
        OGLog(lcModel(), QStringLiteral("Error while decrypting: %1").arg(clear.error().debugDescription()));
        return false;
    }
    setCleartextBytes(*clear, false);
    // The cache shares this buffer by now, so wipe() merely drops the local reference and leaves
    // the cached cleartext intact.
    wipe(*clear);
    return true;
}

void OGBlob::discardCleartextDataCache()
{
    setCleartextBytes(std::nullopt, false);
}

void OGBlob::discardDecodedValue(const QString& key, const std::function<void()>& drop)
{
    // Change notices only: the decoded value is not a stored value, so the
    // context records nothing and no undo group can hold it.
    willChangeValue(key);
    drop();
    didChangeValue(key);
}

QString OGBlob::stringRepresentation() const
{
    OGException::raiseAbstract("-[OGBlob stringRepresentation]");
}

void OGBlob::updateStringRepresentation()
{
    // Fills an existing record but does not create one. The bytes are remembered so that
    // willSave() can tell whether the text still matches.
    if (const auto rep = stringRepStorage()) {
        m_textFrom = bytes();
        rep->setString(stringRepresentation());
    }
}

void OGBlob::willSave()
{
    OGManagedObject::willSave();
    if (isDeleted() || !hasStringRepresentation())
        return;
    if (isEncrypted()) {
        deleteStringRep();
        return;
    }
    // Asking for the changed keys first leaves unchanged content unloaded.
    if (!isInserted() && !changedValues().contains(QStringLiteral("bytes")))
        return;
    // Skips the work when the text was already made from this very buffer, as after setBytes().
    // Equal bytes in another buffer cost one needless update but leave the text correct.
    if (stringRepStorage() && !sameBuffer(m_textFrom, bytes()))
        updateStringRepresentation();
}

void OGBlob::willTurnIntoFault()
{
    // Dropped first, while the blob still has its values; a faulted blob has to be opened again.
    dropCleartext();
    OGManagedObject::willTurnIntoFault();
}

void OGBlob::prepareForDeletion()
{
    // The values are cleared directly rather than through setBytes(), which would update the text
    // record and could stamp the owner's modification date.
    setValue(u"owner", QVariant());
    setValue(u"bytes", QVariant());
    setValue(u"alternateBytes", QVariant());
    dropCleartext();
    OGManagedObject::prepareForDeletion();
}

bool OGBlob::shouldCopyRelationshipWithName(const QString& name, const OGManagedObject& source) const
{
    // The key record has to come along, since copied ciphertext could not be opened without it.
    if (name == u"encryptionKey")
        return true;
    return OGManagedObject::shouldCopyRelationshipWithName(name, source);
}

void OGBlob::willCopyPropertiesFromSourceObject(const OGManagedObject& source)
{
    OGManagedObject::willCopyPropertiesFromSourceObject(source);
    // Done before the properties arrive, so the text of this blob's former content does not stay
    // beside encrypted bytes.
    if (const auto* blob = dynamic_cast<const OGBlob*>(&source); blob && blob->isEncrypted())
        deleteStringRep();
}

void OGBlob::didCopyPropertiesFromSourceObject(const OGManagedObject& source)
{
    OGManagedObject::didCopyPropertiesFromSourceObject(source);
    // The key and bytes are both in place now, so the blob's final state decides: encrypted loses
    // its text, plain gets the text that setBytes() left blank during the copy.
    if (isEncrypted())
        deleteStringRep();
    else if (hasStringRepresentation() && stringRepStorage())
        updateStringRepresentation();
}

bool OGBlob::validateValue(QStringView key, Value& proposed, Error* error)
{
    if (!OGManagedObject::validateValue(key, proposed, error))
        return false;
    if (key != u"stringRepStorage" || isIncomingCloudObject())
        return true;
    // The record must exist exactly when the kind has text and the blob is plain. An encrypted
    // note blob with a record has true against an expected false and is refused; so is a plain one
    // without a record. Objects arriving from the cloud were let through above.
    const bool has = static_cast<bool>(proposed.value<ObjectRef>());
    const bool expected = hasStringRepresentation() && !isEncrypted();
    if (has == expected)
        return true;
    if (error) {
        QVariantMap info;
        info.insert(Error::LocalizedDescriptionKey,
                    has ? QStringLiteral("Blob has non-nil stringRepStorage; nil was expected.")
                        : QStringLiteral("Blob has nil stringRepStorage; non-nil value was expected."));
        info.insert(QStringLiteral("NSValidationObjectErrorKey"),
                    QVariant::fromValue<ObjectRef>(std::const_pointer_cast<ManagedObject>(shared_from_this())));
        info.insert(QStringLiteral("NSValidationKeyErrorKey"), QStringLiteral("stringRepStorage"));
        *error = Error(Error::CocoaDomain, 1550, info);
    }
    return false;
}
