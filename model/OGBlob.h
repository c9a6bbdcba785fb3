#pragma once

#include "model/OGSyncableManagedObject.h"

#include "platform/core/Error.h"

#include <QByteArray>
#include <QString>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class OGBlobBasedItem;
class OGBlobStringRep;

// The content bytes of a note or archive, in a record of their own so that
// items can be listed without loading their content. One entity per kind:
// NoteBlob, PDFArchiveBlob, WebArchiveBlob, ImageArchiveBlob.
//
// A blob is plain or encrypted. Plain: `bytes` is the content and, for kinds
// with a string representation, the text record (OGBlobStringRep) holds its
// plain text for the content index. Encrypted (`encryptionKey` set): `bytes`
// is the AES-256-CBC ciphertext under the master key, there is no text
// record, and the cleartext lives only in memory once opened.
//
// What the encryption code calls:
//   - insertNewBlobForEntityName(entity, context, keyRecord): a new blob bound
//     to the key record (no text record: it is deleted at once);
//   - data() / setData(): the cleartext view; setData() encrypts when the
//     blob is encrypted, taking the master key through keyAccess();
//   - bytes() / setBytes(): the stored bytes (ciphertext when encrypted);
//   - isEncrypted(), encryptionKey(), setEncryptionKey(): setting a key
//     detaches and deletes the text record, so no plain text of encrypted
//     content stays in the store or reaches the index;
//   - cacheCleartextDataWithReason() / discardCleartextDataCache(): open and
//     close an encrypted blob.
// The master key itself is reached through the hooks of KeyAccess, which the
// encryption layer installs (see setKeyAccess()).
//
// Cleartext never enters the context's values, its undo stack or the store:
// it is held in this object only, tied to the ciphertext it came from, and
// is dropped when the blob turns into a fault or that ciphertext changes
// (undo, merge, refresh).
class OGBlob : public OGSyncableManagedObject
{
public:
    // Why cleartext is wanted; decides which request reason asks for the key.
    enum CleartextReason : int {
        ViewingReason = 0,
        ScriptingReason = 1,
        RemovingEncryptionReason = 2,
        RemovingEncryptionFromScriptReason = 3,
        ExportingReason = 4,
        DeviceSyncReason = 5,
    };

    // Request reasons of the key cache that blobs use.
    enum KeyRequestReason : int {
        EncryptingRequest = 2,
        RemovingEncryptionRequest = 3,
        RemovingEncryptionFromScriptRequest = 5,
        ViewingRequest = 6,
        ScriptingRequest = 10,
        ExportingRequest = 11,
        DeviceSyncRequest = 12,
    };

    // How blobs reach the cleartext master key of a key record. The
    // encryption layer installs both; without them no key is ever available
    // and encrypted blobs stay locked.
    struct KeyAccess
    {
        // The key cache's entry for the record, read without the time-out
        // test; empty when there is none.
        std::function<QByteArray(const objectstore::ObjectRef& keyRecord)> cachedKey;
        // The master key for a request reason (cache, keychain or prompt, as
        // the policies allow); empty when none could be had.
        std::function<QByteArray(const objectstore::ObjectRef& keyRecord, int requestReason, bool allowUserInteraction,
                                 bool extendTimeout)>
            requestKey;
    };
    static void setKeyAccess(KeyAccess access);
    static KeyAccess keyAccess();

    static inline const QString EncryptionFailedException = QStringLiteral("NSGenericException");
    static inline const QString PreferredCipher = QStringLiteral("AES-256-CBC");

    QString entityName() const override { return QStringLiteral("Blob"); }
    // Whether blobs of this class keep a text record. Every kind but images does.
    virtual bool hasStringRepresentation() const { return true; }

    // Inserts a blob of the named entity; with a key record it is encrypted
    // under it from the start and has no text record.
    static std::shared_ptr<OGBlob> insertNewBlobForEntityName(const QString& entityName,
                                                              objectstore::ManagedObjectContext* context,
                                                              const objectstore::ObjectRef& keyRecord = {});

    // Stored attributes. A null QByteArray is nil.
    QByteArray bytes() const { return value(u"bytes").toByteArray(); }
    void setBytes(const QByteArray& bytes);
    QString cipher() const { return value(u"cipher").toString(); }
    void setCipher(const QString& cipher) { setValue(u"cipher", cipher); }
    QByteArray alternateBytes() const { return value(u"alternateBytes").toByteArray(); }

    objectstore::ObjectRef encryptionKey() const { return value(u"encryptionKey").value<objectstore::ObjectRef>(); }
    void setEncryptionKey(const objectstore::ObjectRef& keyRecord);
    std::shared_ptr<OGBlobBasedItem> owner() const;
    std::shared_ptr<OGBlobStringRep> stringRepStorage() const;
    void setStringRepStorage(const std::shared_ptr<OGBlobStringRep>& rep);

    bool isEncrypted() const { return static_cast<bool>(encryptionKey()); }
    // Not encrypted, or encrypted and open.
    bool isCachingCleartextData() const;

    // The content: the cleartext when encrypted (null while locked), else `bytes`.
    QByteArray data() const;
    // Stores content; encrypts when the blob is encrypted. Raises
    // NSGenericException "Encryption failed: %@" when no key could be had or
    // the cipher failed, and then nothing is stored.
    void setData(const QByteArray& data);
    // The same, with the failure as a value.
    std::expected<void, Error> trySetData(const QByteArray& data);

    // Whether content can be written now: always for a plain blob; for an
    // encrypted one when the master key is cached or given on request
    // (reason 2, interaction allowed).
    bool hasKeyForSaving() const;

    // Opens an encrypted blob for a reason (CleartextReason). True when the
    // cleartext is available afterwards.
    bool cacheCleartextDataWithReason(int reason, bool allowUserInteraction = true);
    bool cacheCleartextDataForViewing(bool allowUserInteraction)
    {
        return cacheCleartextDataWithReason(ViewingReason, allowUserInteraction);
    }
    bool cacheCleartextDataForScripting(bool allowUserInteraction)
    {
        return cacheCleartextDataWithReason(ScriptingReason, allowUserInteraction);
    }
    bool cacheCleartextDataForDeviceSync(bool allowUserInteraction)
    {
        return cacheCleartextDataWithReason(DeviceSyncReason, allowUserInteraction);
    }
    // Closes an encrypted blob. Kinds extend it to drop what they decoded.
    virtual void discardCleartextDataCache();

    // The decrypted copy of `bytes`; nullopt while locked or when plain.
    std::optional<QByteArray> cleartextBytes() const;
    // `allowUndo` registers an undo action; it closes the blob again rather
    // than holding the previous cleartext, so the undo stack never sees any.
    void setCleartextBytes(const std::optional<QByteArray>& cleartext, bool allowUndo = true);

    // The plain text for the text record. Kinds with a string representation
    // override it; the base raises OGSubclassReponsibilityException. A null
    // QString is nil.
    virtual QString stringRepresentation() const;
    // Sets the text record's string from stringRepresentation(), when there is a record.
    void updateStringRepresentation();

    bool validateValue(QStringView key, objectstore::Value& value, Error* error) override;
    bool shouldCopyRelationshipWithName(const QString& name, const OGManagedObject& source) const override;
    void setUuid(const QString& uuid) override;

protected:
    void awakeFromInsert() override;
    void willTurnIntoFault() override;
    void prepareForDeletion() override;
    // Keeps the text record in step with bytes written without the typed
    // setters (sync, copies): an encrypted blob loses its record, a plain
    // one whose content changed gets its text again.
    void willSave() override;
    void willCopyPropertiesFromSourceObject(const OGManagedObject& source) override;
    void didCopyPropertiesFromSourceObject(const OGManagedObject& source) override;

    // For kinds that keep a decoded form of the content (an attributed
    // string, a document): called when that form must go because the
    // cleartext went. Observers of `key` hear of it; nothing is registered
    // for undo.
    void discardDecodedValue(const QString& key, const std::function<void()>& drop);

    // Whether `decodedFrom` (the content a kind decoded) is still the blob's
    // current content, compared by identity, not by bytes.
    bool isCurrentContent(const QByteArray& decodedFrom) const;

private:
    // Deletes the text record (if any) so that nothing of the content's
    // plain text stays behind in the store.
    void deleteStringRep();
    void dropCleartext();
    QByteArray masterKeyForWriting() const;

    struct Cleartext
    {
        QByteArray clear;
        QByteArray fromCiphertext;
    };
    std::optional<Cleartext> m_cleartext;
    // The content the text record was last made from.
    QByteArray m_textFrom;
};
