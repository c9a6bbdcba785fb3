#pragma once

#include "platform/core/Error.h"
#include "platform/core/KeyedArchive.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/Value.h"
#include "platform/richtext/AttributedString.h"

#include "platform/richtext/TextAttributes.h"

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QString>
#include <QVariantMap>
#include <expected>
#include <functional>
#include <optional>

namespace objectstore {
class ManagedObject;
class ManagedObjectContext;
} // namespace objectstore

// One object of the library as a change request carries it to the companion.
struct OGDeviceSyncChange
{
    QString uuid;              // the object's uuid
    QString entityName;        // its entity
    QString displayName;       // its name, its owner's for a blob, else "Untitled"
    QString encryptionKeyUUID; // encrypted blobs only
    QByteArray body;           // sync data (empty only where the object has none: text records)
};

// Turns library objects into what device sync sends: the change of an object
// (its properties and body), the item dictionary of items, collections,
// tags, labels and keys, and the metadata that opens a session.
//
// Main thread only (but for plainNoteBody()): encrypted notes may need the
// master key, and asking for it may show the password panel. Works on the
// manager's sync context.
class OGDeviceSyncBodyBuilder
{
public:
    // Item dictionary keys.
    static inline const QString ItemEntityNameKey = QStringLiteral("OGDeviceSyncItemEntityName");
    static inline const QString BlobUUIDKey = QStringLiteral("OGDeviceSyncBlobUUID");
    static inline const QString BlobEncryptionKeyUUIDKey = QStringLiteral("OGDeviceSyncBlobEncryptionKeyUUID");
    static inline const QString CollectionSortDescriptorsKey = QStringLiteral("OGDeviceSyncCollectionSortDescriptors");
    static inline const QString ItemLabelColorStringKey = QStringLiteral("OGDeviceSyncItemLabelColorString");
    static inline const QString TagsKey = QStringLiteral("OGDeviceSyncTags");
    static inline const QString LabelKey = QStringLiteral("label");
    static inline const QString CollectionUUIDsKey = QStringLiteral("collectionUUIDs");
    static inline const QString NameKey = QStringLiteral("name");

    // Metadata keys, in the order they are archived.
    static inline const QString MachineNameKey = QStringLiteral("OGDeviceSyncMachineNameKey");
    static inline const QString ConsoleUserNameKey = QStringLiteral("OGDeviceSyncConsoleUserNameKey");
    static inline const QString HiddenSmartCollectionsKey = QStringLiteral("OGDeviceSyncHiddenSmartCollections");
    static inline const QString ItemsInThisSessionKey = QStringLiteral("OGDeviceSyncItemsInThisSessionKey");
    static inline const QString DatabaseSizeOnDiskKey = QStringLiteral("OGDeviceSyncDatabaseSizeOnDisk");
    static inline const QString ConversationVersionKey = QStringLiteral("OGDeviceSyncConversationVersion");
    static inline const QString ItemsInLibraryKey = QStringLiteral("OGDeviceSyncItemsInLibrary");
    static constexpr qint64 ConversationVersion = 3;

    static inline const QString UntitledName = QStringLiteral("Untitled");
    static inline const QString EmptyNoteText = QStringLiteral("(this note has no content)");
    // Longest folder name, in UTF-8 bytes, that a note's name becomes.
    static constexpr qsizetype MaximumPackageNameBytes = 200;

    // Errors of bodies that cannot be built; the manager skips such a change
    // for the session rather than overwrite the device's copy with nothing.
    static inline const QString ErrorDomain = QStringLiteral("OGDeviceSyncErrorDomain");
    enum : qint64 {
        NoKeyError = 7501,            // an encrypted note stays locked (no key, a cancelled prompt)
        ConversionFailedError = 7502, // the note's text or its package could not be made
        EncryptionFailedError = 7503, // the package could not be encrypted again
        NoItemDictionaryError = 7504, // an item whose blob is gone
        UnknownObjectError = 7505,    // an object without a uuid
    };

    explicit OGDeviceSyncBodyBuilder(objectstore::ManagedObjectContext& syncContext);

    // The change request of an object of the sync context; an error when a
    // body that should exist cannot be built. Unless `mayAsk`, an encrypted
    // note whose key is not at hand fails with NoKeyError without asking,
    // and a later call may still ask.
    std::expected<OGDeviceSyncChange, Error> changeForObject(objectstore::ManagedObject& object, bool mayAsk = true);

    // The item dictionary, keys in the order they are sent; nothing for an
    // item whose blob has no uuid. bundledItem() is the same as a map.
    std::optional<ArchivedDictionary> orderedBundledItem(objectstore::ManagedObject& object);
    std::optional<QVariantMap> bundledItem(objectstore::ManagedObject& object);

    // The name the companion shows for the object.
    static QString syncName(objectstore::ManagedObject& object);

    // The keyed archive of the metadata dictionary that opens a session.
    std::expected<QByteArray, Error> metadataBody(quint64 itemsInThisSession, quint64 databaseSizeOnDisk);

    // The note's zipped RTFD: one top folder "<name>.rtfd/" holding
    // "TXT.rtf" (and the attachments), under a name made safe from
    // `baseName`, made in memory. An empty text is sent as EmptyNoteText.
    static std::expected<QByteArray, Error> rtfdZipData(const AttributedString& text, const QString& baseName);
    // `name` as one safe path component: "/" and control characters become
    // "-", leading dots go, at most MaximumPackageNameBytes of UTF-8 (never
    // cutting a character); "Untitled" when nothing is left.
    static QString safePackageName(const QString& name);

    // A cancelled password prompt is not shown again until this is called
    // (at the start of the next session).
    void resetSessionState();
    bool passwordPromptRefused() const { return m_promptRefused; }

    // Note bodies built from the stored text (not taken from the kept ones),
    // and the kept body of a note: what tests look at.
    quint64 noteBodiesBuilt() const { return m_noteBodiesBuilt; }
    std::optional<QByteArray> keptNoteBody(const objectstore::ManagedObjectID& blob) const;
    // At most this many bytes of note bodies are kept between sends.
    static constexpr qsizetype MaximumKeptNoteBodyBytes = 32 * 1024 * 1024;

    // A note's body with all it was built from: the digest of the stored
    // bytes (ciphertext for an encrypted note, whose body is the encrypted
    // package), its uuid, the package name, the key and the font that fills
    // in missing attributes. A body stands for the note as long as these do.
    struct NoteBody
    {
        QByteArray storedDigest;
        QString uuid;
        QString packageName;
        QString keyUUID;
        TextAttributes defaultFont;
        QByteArray body;

        bool hasSourcesOf(const NoteBody& other) const
        {
            return storedDigest == other.storedDigest && uuid == other.uuid && packageName == other.packageName
                   && keyUUID == other.keyUUID && defaultFont == other.defaultFont;
        }
    };
    // The body of a plain note as a send builds it, from the note in a
    // context of any thread and the default font given; nothing for an
    // encrypted note or text that cannot be read (the send reports those).
    static std::optional<NoteBody> plainNoteBody(objectstore::ManagedObject& blob, const TextAttributes& defaultFont);
    // Where bodies built ahead of their send are taken from: a note whose
    // body is not kept asks it first, and uses what it answers when it has
    // the sources of the note as it stands.
    using NoteBodySource = std::function<std::optional<NoteBody>(const objectstore::ManagedObjectID& blob)>;
    void setNoteBodySource(NoteBodySource source) { m_noteBodySource = std::move(source); }

private:
    std::expected<QByteArray, Error> noteBody(objectstore::ManagedObject& blob, bool mayAsk);
    std::expected<QByteArray, Error> buildNoteBody(objectstore::ManagedObject& blob, const QString& packageName,
                                                   bool mayAsk);
    // The package of `text` in a folder named `packageName` (already safe).
    static std::expected<QByteArray, Error> packageData(const AttributedString& text, const QString& packageName);
    // The uuid of an object an item refers to (a tag, a label, a folder, a
    // key), kept for the session: the manager turns objects back into faults
    // after each send, and the same few are named by item after item.
    QString relatedUUID(const objectstore::ObjectRef& object);
    QString blobUUIDOf(const objectstore::ObjectRef& blob);
    QVariantList sortedUUIDs(const objectstore::ObjectSet& objects);

    objectstore::ManagedObjectContext& m_context;
    bool m_promptRefused = false;
    QHash<objectstore::ManagedObjectID, QString> m_relatedUUIDs;

    // Each note's body as last built, kept across sessions of the same
    // library, so a note is built again only once it changed.
    QCache<objectstore::ManagedObjectID, NoteBody> m_keptNoteBodies{MaximumKeptNoteBodyBytes};
    quint64 m_noteBodiesBuilt = 0;
    NoteBodySource m_noteBodySource;
};
