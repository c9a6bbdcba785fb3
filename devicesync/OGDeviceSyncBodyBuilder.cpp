/*
 * Turns library objects into the bytes a device sync sends: an archived dictionary for items,
 * collections and the like, the blob's own bytes for most content, and a zipped RTFD package for
 * notes. changeForObject() picks the form by the object's class and reports a failure as an error
 * for that object. Note packages are costly, so they are kept by object ID and used again while
 * what they were made from is unchanged. A refused key prompt and the uuids of related objects are
 * remembered as well, but only until resetSessionState(), which leaves the kept packages alone.
 */
#include "devicesync/OGDeviceSyncBodyBuilder.h"

#include "model/OGBlob.h"
#include "model/OGBlobBasedItem.h"
#include "model/OGBlobStringRep.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGCollection.h"
#include "model/OGEncryptionKey.h"
#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGLibrary.h"
#include "model/OGNote.h"
#include "model/OGNoteBlob.h"
#include "model/OGPassword.h"
#include "model/OGTagCollection.h"
#include "store/OGStateManager.h"

#include "foundation/CryptographyExtensions.h"
#include "foundation/OGDebugRuntime.h"
#include "foundation/SystemInformation.h"
#include "platform/core/CoreLogging.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/richtext/RtfWriter.h"
#include "platform/richtext/RtfdPackage.h"
#include "platform/zip/ZipWriter.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QScopeGuard>

#include <sys/stat.h>

#include <algorithm>

using namespace objectstore;

namespace {

VARNOTH_LOGGING_CATEGORY(lcDeviceSyncBodies, "varnoth.devicesync")

Error bodyError(qint64 code, const QString& description, const std::optional<Error>& underlying = std::nullopt)
{
    // The underlying error, when there is one, is attached and does not replace the description
    // given here.
    Error error = Error::withDescription(OGDeviceSyncBodyBuilder::ErrorDomain, code, description);
    return underlying ? error.withUnderlyingError(*underlying) : error;
}

QString uuidOf(const ManagedObject& object)
{
    // Not each entity has a uuid attribute, so the model is asked before the value is read;
    // without one the result is empty.
    if (!object.entity() || !object.entity()->attribute(u"uuid"))
        return {};
    return object.value(u"uuid").toString();
}

QString uuidOf(const ObjectRef& object)
{
    return object ? uuidOf(*object) : QString();
}

bool hasValue(const QVariant& value)
{
    return value.isValid() && !value.isNull();
}

// The sort order the state manager keeps for a collection when it decodes to
// sort descriptor objects; else newest modification first.
QVariantList collectionSortDescriptors(const ManagedObject& collection)
{
    const QVariant stored =
        OGStateManager::sharedStateManager().attributeForKey(OGStateCollectionSortDescriptorsAttribute, collection);
    if (stored.metaType().id() == QMetaType::QByteArray) {
        if (auto root = KeyedArchive::unarchive(stored.toByteArray());
            root && root->metaType().id() == QMetaType::QVariantList) {
            const QVariantList descriptors = root->toList();
            // One foreign object spoils the whole list, and an empty list counts as none: in both
            // cases the default order below is used instead of a partial one.
            const bool allDescriptors =
                !descriptors.isEmpty() && std::all_of(descriptors.cbegin(), descriptors.cend(), [](const QVariant& d) {
                    return d.metaType() == QMetaType::fromType<ArchivedObject>()
                           && d.value<ArchivedObject>().className() == OGStateManager::SortDescriptorClass;
                });
            if (allDescriptors)
                return descriptors;
        }
    }
    return OGStateManager::sortDescriptorObjects({SortDescriptor(QStringLiteral("dateModified"), false)});
}

// The permission bits a new file does not get (the umask), read once.
mode_t newFileMask()
{
    // Read from the process status because umask() can only report the mask by setting another
    // one. The value there is octal: "0022" gives 022, which is also the fallback when the line is
    // missing or unreadable.
    static const mode_t mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("Umask:")) {
                    bool ok = false;
                    const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                    if (ok)
                        return mode_t(value & 0777);
                }
        return mode_t(022);
    }();
    return mask;
}

qint64 libraryItemCount(ManagedObjectContext& context)
{
    if (const auto library = OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(&context))
        return qint64(library->itemCount());
    // Without the built-in collections, the library is every item outside the trash.
    const EntityDescription* item =
        context.coordinator() ? context.coordinator()->model()->entity(QStringLiteral("Item")) : nullptr;
    if (!item)
        return 0;
    // A count that fails is reported as 0, like a model without the entity, so the metadata can
    // still be built.
    return context.count(FetchRequest(item, Predicate::fromFormat(QStringLiteral("inTrash == NO")))).value_or(0);
}

} // namespace

OGDeviceSyncBodyBuilder::OGDeviceSyncBodyBuilder(ManagedObjectContext& syncContext) : m_context(syncContext) {}

void OGDeviceSyncBodyBuilder::resetSessionState()
{
    // The next encrypted note may prompt again after this. Call it between sessions: within one,
    // it would bring back the prompt the user has turned down.
    m_promptRefused = false;
    m_relatedUUIDs.clear();
}

QString OGDeviceSyncBodyBuilder::relatedUUID(const ObjectRef& object)
{
    // A blob belongs to one item: nothing to gain from keeping its uuid.
    if (!object || object->objectID().isTemporary() || dynamic_cast<const OGBlob*>(object.get()))
        return uuidOf(object);
    // Many items share the same tags, labels and folders, so a uuid is read once and then served
    // from here. Temporary object IDs are kept out above because they change when the object is
    // saved.
    if (const auto known = m_relatedUUIDs.constFind(object->objectID()); known != m_relatedUUIDs.constEnd())
        return *known;
    const QString uuid = uuidOf(*object);
    // An empty uuid is not remembered, so an object that gets one later is not taken for one
    // without.
    if (!uuid.isEmpty())
        m_relatedUUIDs.insert(object->objectID(), uuid);
    return uuid;
}

QString OGDeviceSyncBodyBuilder::blobUUIDOf(const ObjectRef& blob)
{
    // A blob not yet loaded is not loaded for its uuid: its row holds its
    // content before the columns a row load reads after it, so loading it
    // reads all of the content (megabytes for a large archive). Its uuid
    // alone comes from the front of the row.
    if (!blob || !blob->isFault() || blob->objectID().isTemporary() || !blob->entity())
        return uuidOf(blob);
    // Asks for the one column by object ID, which leaves the blob a fault. If the query fails or
    // does not give exactly one row, the uuid is read from the object itself, at the price of
    // loading it.
    FetchRequest request(blob->entity(),
                         Predicate::fromFormat(QStringLiteral("SELF == %@"), {QVariant::fromValue(blob->objectID())}));
    request.propertiesToFetch = {QStringLiteral("uuid")};
    auto rows = m_context.fetchObjectIDsWithValues(request);
    if (!rows || rows->size() != 1)
        return uuidOf(blob);
    return rows->first().values.value(0).toString();
}

QVariantList OGDeviceSyncBodyBuilder::sortedUUIDs(const ObjectSet& objects)
{
    // Sorted, so that a body depends on the library only, not on the order
    // a set happens to iterate in.
    QStringList uuids;
    for (const ObjectRef& object : objects) {
        const QString uuid = relatedUUID(object);
        if (!uuid.isEmpty())
            uuids.append(uuid);
    }
    uuids.sort();
    QVariantList list;
    for (const QString& uuid : uuids)
        list.append(uuid);
    return list;
}

QString OGDeviceSyncBodyBuilder::syncName(ManagedObject& object)
{
    if (auto* blob = dynamic_cast<OGBlob*>(&object)) {
        // A blob goes by the name of the item it belongs to, so a note's package is named after
        // the note; a blob without an owner is untitled.
        const auto owner = blob->owner();
        return owner ? syncName(*owner) : UntitledName;
    }
    if (object.entity() && object.entity()->attribute(u"name")) {
        const QString name = object.value(u"name").toString();
        return name.isEmpty() ? UntitledName : name;
    }
    return UntitledName;
}

// Builds the dictionary in a fixed order: the stored attributes first, then the keys derived from
// relations. Gives nothing when the object has no entity or its blob has no uuid, which
// changeForObject() turns into NoItemDictionaryError.
std::optional<ArchivedDictionary> OGDeviceSyncBodyBuilder::orderedBundledItem(ManagedObject& object)
{
    const EntityDescription* entity = object.entity();
    if (!entity)
        return std::nullopt;
    ArchivedDictionary dictionary;
    // The attributes and the few keys added below, without the list growing on the way.
    const auto attributes = entity->attributes();
    dictionary.entries.reserve(attributes.size() + 8);
    for (const AttributeDescription* attribute : attributes) {
        if (attribute->isTransient)
            continue;
        // Attributes without a value are left out rather than sent as null, so a key's absence is
        // what tells the receiver that there is none.
        const QVariant value = object.value(attribute->name);
        if (hasValue(value))
            dictionary.insert(attribute->name, value);
    }
    dictionary.insert(ItemEntityNameKey, entity->name());

    if (auto* item = dynamic_cast<OGBlobBasedItem*>(&object)) {
        const QString blobUUID = blobUUIDOf(item->blob());
        // An item is of no use to the device without the blob it points to, so the whole
        // dictionary is given up, not just this key.
        if (blobUUID.isEmpty()) {
            OGDebugLog(lcDeviceSyncBodies(),
                       QStringLiteral("Got back a nil blob UUID during device sync prep; the %1 item might have "
                                      "been deleted."),
                       syncName(object));
            return std::nullopt;
        }
        dictionary.insert(BlobUUIDKey, blobUUID);
    }
    if (auto* password = dynamic_cast<OGPassword*>(&object)) {
        if (const QString keyUUID = relatedUUID(password->encryptionKey()); !keyUUID.isEmpty())
            dictionary.insert(BlobEncryptionKeyUUIDKey, keyUUID);
    }
    if (dynamic_cast<OGCollection*>(&object))
        dictionary.insert(CollectionSortDescriptorsKey, collectionSortDescriptors(object));
    if (auto* label = dynamic_cast<OGLabel*>(&object)) {
        if (const auto color = label->color())
            dictionary.insert(ItemLabelColorStringKey, OGLabel::rgbaString(*color));
        // The stored colour attributes were copied by the loop above. They are taken out again
        // even when the label has no colour, so that the string is the one form in which a colour
        // is sent.
        dictionary.remove(QStringLiteral("color"));
        dictionary.remove(QStringLiteral("colorData"));
    }
    if (auto* tagCollection = dynamic_cast<OGTagCollection*>(&object))
        dictionary.insert(TagsKey, sortedUUIDs(tagCollection->tags()));
    // The name is the exception to leaving out missing values: it is present in each dictionary,
    // empty if need be.
    if (!dictionary.contains(NameKey))
        dictionary.insert(NameKey, QStringLiteral(""));
    if (auto* item = dynamic_cast<OGItem*>(&object)) {
        // Tags are sent even as an empty list, while the label and folder keys appear only when
        // there is something to name.
        dictionary.insert(TagsKey, sortedUUIDs(item->tags()));
        if (const QString labelUUID = relatedUUID(item->label()); !labelUUID.isEmpty())
            dictionary.insert(LabelKey, labelUUID);
        if (const ObjectSet folders = item->folderCollections(); !folders.isEmpty())
            dictionary.insert(CollectionUUIDsKey, sortedUUIDs(folders));
    }
    return dictionary;
}

std::optional<QVariantMap> OGDeviceSyncBodyBuilder::bundledItem(ManagedObject& object)
{
    auto dictionary = orderedBundledItem(object);
    if (!dictionary)
        return std::nullopt;
    // A QVariantMap sorts by key, so the order is lost here; bodies that are sent use
    // orderedBundledItem() directly.
    return dictionary->toMap();
}

std::expected<OGDeviceSyncChange, Error> OGDeviceSyncBodyBuilder::changeForObject(ManagedObject& object, bool mayAsk)
{
    OGDeviceSyncChange change;
    change.entityName = object.entity() ? object.entity()->name() : QString();
    // The uuid is checked only after the text records have returned, so one of those without a
    // uuid is no error. It comes back with an empty body.
    change.uuid = uuidOf(object);
    // Text records travel inside their notes: they have no data of their own.
    if (dynamic_cast<OGBlobStringRep*>(&object))
        return change;
    if (change.uuid.isEmpty())
        return std::unexpected(bodyError(UnknownObjectError,
                                         QStringLiteral("A %1 without a uuid cannot be sent.").arg(change.entityName)));
    change.displayName = syncName(object);

    if (auto* blob = dynamic_cast<OGBlob*>(&object)) {
        // Names the key the device needs for this content. It is set for encrypted blobs of each
        // kind, before the note branch, because a note's package is encrypted under that same key.
        if (blob->isEncrypted())
            change.encryptionKeyUUID = relatedUUID(blob->encryptionKey());
        if (dynamic_cast<OGNoteBlob*>(blob)) {
            auto body = noteBody(*blob, mayAsk);
            if (!body)
                return std::unexpected(body.error());
            change.body = std::move(*body);
        } else {
            // Content other than notes goes out exactly as bytes() gives it, with no conversion
            // and no prompt.
            change.body = blob->bytes();
        }
        return change;
    }

    auto dictionary = orderedBundledItem(object);
    if (!dictionary)
        return std::unexpected(
            bodyError(NoItemDictionaryError, QStringLiteral("The %1 \"%2\" has no content to send: its blob is gone.")
                                                 .arg(change.entityName, change.displayName)));
    auto archived = KeyedArchive::archive(QVariant::fromValue(*dictionary));
    if (!archived)
        return std::unexpected(archived.error());
    change.body = std::move(*archived);
    return change;
}

std::optional<QByteArray> OGDeviceSyncBodyBuilder::keptNoteBody(const ManagedObjectID& blob) const
{
    // Gives the body as last kept, without checking whether the note has changed since; noteBody()
    // makes that check before it uses one.
    if (const NoteBody* kept = m_keptNoteBodies.object(blob))
        return kept->body;
    return std::nullopt;
}

std::expected<QByteArray, Error> OGDeviceSyncBodyBuilder::noteBody(ManagedObject& object, bool mayAsk)
{
    // The cast is unchecked: callers must have made sure that the object is a note blob, as
    // changeForObject() does.
    auto& blob = static_cast<OGNoteBlob&>(object);
    // Unzipping, reading and writing the text again is most of what a send
    // costs; an unchanged note gets the body its last send built.
    NoteBody key{QCryptographicHash::hash(blob.bytes(), QCryptographicHash::Sha256),
                 uuidOf(blob),
                 safePackageName(syncName(blob)),
                 blob.isEncrypted() ? uuidOf(blob.encryptionKey()) : QString(),
                 OGNoteGetDefaultFont(),
                 {}};
    // A temporary ID does not last beyond a save, so a body kept under it could not be found
    // again; such notes are built each time.
    const ManagedObjectID id = blob.objectID();
    const bool keepable = !id.isTemporary();
    // A match returns before anything is opened, so an unchanged encrypted note needs neither its
    // key nor a prompt. What is kept for it is the encrypted package.
    if (const NoteBody* kept = keepable ? m_keptNoteBodies.object(id) : nullptr; kept && kept->hasSourcesOf(key))
        return kept->body;

    std::optional<QByteArray> body;
    // A body prepared elsewhere is used only if it was made from the same sources; one made before
    // an edit fails the comparison and is built again here.
    if (std::optional<NoteBody> ready = keepable && m_noteBodySource ? m_noteBodySource(id) : std::nullopt;
        ready && ready->hasSourcesOf(key)) {
        body = ready->body;
    } else {
        auto built = buildNoteBody(blob, key.packageName, mayAsk);
        // Counts attempts, failed ones included, but not bodies that were kept or supplied ready
        // made.
        ++m_noteBodiesBuilt;
        if (!built) {
            // The kept body has just proved outdated, so it is dropped instead of holding memory.
            if (keepable)
                m_keptNoteBodies.remove(id);
            return built;
        }
        body = std::move(*built);
    }
    if (keepable) {
        key.body = *body;
        // Worked out before the key is moved into the cache, since its sizes can no longer be
        // relied on afterwards. The cost is in bytes and at least 1.
        const qsizetype cost = std::max<qsizetype>(1, key.body.size() + key.storedDigest.size());
        m_keptNoteBodies.insert(id, new NoteBody(std::move(key)), cost);
    }
    // Returned from the local copy, so the result does not depend on the cache still holding the
    // entry.
    return *body;
}

std::optional<OGDeviceSyncBodyBuilder::NoteBody>
OGDeviceSyncBodyBuilder::plainNoteBody(ManagedObject& object, const TextAttributes& defaultFont)
{
    // Uses none of the builder's members and takes the font as a parameter, so the result rests on
    // its arguments alone. Encrypted notes are turned away: their package would need a key and
    // must not be handed out as plain text.
    auto* blob = dynamic_cast<OGNoteBlob*>(&object);
    if (!blob || blob->isEncrypted())
        return std::nullopt;
    // The stored bytes are the content of a plain note; they are read as
    // its text is read for a send, with the font given.
    const QByteArray stored = blob->bytes();
    OGNoteBlob::Reading reading = OGNoteBlob::readContent(stored, defaultFont);
    // Text that cannot be read gives nothing here, with no error. The ordinary build then runs
    // into the same note and reports the reason.
    if (!reading.text)
        return std::nullopt;
    // Filled with the same sources as the key in noteBody(), or the comparison there would never
    // accept this body. The empty field is the encryption key's uuid, which a plain note does not
    // have.
    NoteBody body{QCryptographicHash::hash(stored, QCryptographicHash::Sha256),
                  uuidOf(*blob),
                  safePackageName(syncName(*blob)),
                  {},
                  defaultFont,
                  {}};
    auto zip = packageData(*reading.text, body.packageName);
    if (!zip)
        return std::nullopt;
    body.body = std::move(*zip);
    return body;
}

std::expected<QByteArray, Error> OGDeviceSyncBodyBuilder::buildNoteBody(ManagedObject& object,
                                                                        const QString& packageName, bool mayAsk)
{
    auto& blob = static_cast<OGNoteBlob&>(object);
    const bool encrypted = blob.isEncrypted();
    // Remembers whether someone else had already opened the note, because cleartext that was there
    // before must still be there afterwards.
    const bool wasOpen = !encrypted || blob.cleartextBytes().has_value();
    if (!wasOpen) {
        // A prompt the user cancelled is not shown again for every further
        // encrypted note of the same session.
        const bool allowPrompt = mayAsk && !m_promptRefused;
        if (!blob.cacheCleartextDataForDeviceSync(allowPrompt)) {
            if (allowPrompt)
                m_promptRefused = true;
            return std::unexpected(bodyError(
                NoKeyError, QStringLiteral("The encrypted note \"%1\" could not be opened.").arg(syncName(blob))));
        }
    }
    // What this builder opened, it closes: cleartext stays in memory no longer than the send.
    auto close = qScopeGuard([&] {
        // Runs on each way out below, errors included, so it is set up as soon as the note is
        // open.
        if (!wasOpen)
            blob.discardCleartextDataCache();
    });

    // Missing text has two meanings: with a decoding error the note is unreadable and the send
    // fails, without one the note is simply empty and is sent as such.
    std::optional<AttributedString> text = blob.attributedString();
    if (!text) {
        if (const auto failure = blob.decodingError())
            return std::unexpected(
                bodyError(ConversionFailedError,
                          QStringLiteral("The text of the note \"%1\" cannot be read.").arg(syncName(blob)), *failure));
        text = AttributedString();
    }
    auto zip = packageData(*text, packageName);
    // A plain note is finished here, and a failed package leaves with its own error whether the
    // note is encrypted or not.
    if (!zip || !encrypted)
        return zip;

    // The package travels encrypted under the note's own key, as the note is stored.
    const ObjectRef keyRecord = blob.encryptionKey();
    const OGBlob::KeyAccess access = OGBlob::keyAccess();
    // Either function may be unset, so each is tested before the call. The cached key is tried
    // first because it costs no prompt; just an empty result leads to a request.
    QByteArray key = access.cachedKey ? access.cachedKey(keyRecord) : QByteArray();
    if (key.isEmpty() && access.requestKey) {
        // Follows the same rule as the prompt above: a refusal at either place silences both for
        // the rest of the session.
        const bool allowPrompt = mayAsk && !m_promptRefused;
        key = access.requestKey(keyRecord, OGBlob::DeviceSyncRequest, allowPrompt, false);
        if (key.isEmpty() && allowPrompt)
            m_promptRefused = true;
    }
    if (key.isEmpty())
        return std::unexpected(
            bodyError(NoKeyError, QStringLiteral("The key of the note \"%1\" is not available.").arg(syncName(blob))));
    auto sealed = dataEncryptedUsingCipher(*zip, OGEncryptionKey::preferredCipher(), key);
    // Done before the result is looked at, so that success and failure both pass through it.
    secureErase(key);
    if (!sealed)
        return std::unexpected(bodyError(
            EncryptionFailedError, QStringLiteral("Encryption failed: %1").arg(sealed.error().localizedDescription()),
            sealed.error()));
    return sealed;
}

QString OGDeviceSyncBodyBuilder::safePackageName(const QString& name)
{
    QString safe;
    safe.reserve(name.size());
    // A slash would add a folder level inside the zip, so it becomes a dash, as control characters
    // do: "a/b" gives "a-b". Both replacements are one for one, so the length stays the same.
    for (const QChar c : name) {
        if (c == u'/' || c.category() == QChar::Other_Control)
            safe.append(u'-');
        else
            safe.append(c);
    }
    // Leading dots would make a hidden folder, or ".." a path to the parent: "..plan" becomes
    // "plan", and ".." becomes empty and ends up as the untitled name.
    qsizetype firstKept = 0;
    while (firstKept < safe.size() && safe.at(firstKept) == u'.')
        ++firstKept;
    safe.remove(0, firstKept);

    // Cut whole characters (a surrogate pair is one) until the UTF-8 fits.
    qsizetype bytes = safe.toUtf8().size();
    // The size is brought down by what each cut removes, without encoding the whole name again. An
    // emoji outside the basic plane takes two UTF-16 units and four bytes, so one round drops both
    // units and subtracts 4. The limit covers the name alone, as packageData() adds ".rtfd" later.
    while (bytes > MaximumPackageNameBytes && !safe.isEmpty()) {
        qsizetype cut = 1;
        if (safe.size() >= 2 && safe.back().isLowSurrogate() && safe.at(safe.size() - 2).isHighSurrogate())
            cut = 2;
        bytes -= safe.right(cut).toUtf8().size();
        safe.chop(cut);
    }
    return safe.isEmpty() ? UntitledName : safe;
}

std::expected<QByteArray, Error> OGDeviceSyncBodyBuilder::rtfdZipData(const AttributedString& text,
                                                                      const QString& baseName)
{
    // The name is cleaned here because packageData() puts it into the entry paths as it stands.
    return packageData(text, safePackageName(baseName));
}

std::expected<QByteArray, Error> OGDeviceSyncBodyBuilder::packageData(const AttributedString& text,
                                                                      const QString& packageName)
{
    // Made in memory, with the entries the package folder zipped from disk
    // would give: the folder (private, 0700), then its files in name order,
    // as new files get them, all dated now. Nothing of the note touches the disk.
    const AttributedString content = text.isEmpty() ? AttributedString(EmptyNoteText) : text;
    const RtfWriter::Output output = RtfWriter(RtfWriter::AttachmentMode::FileReferences).write(content);
    QList<std::pair<QString, QByteArray>> files{{RtfdPackage::TextFileName, output.rtf}};
    for (const auto& [name, attachment] : output.files)
        files.append({name, attachment.contents()});
    // The writer's attachments come in no order to rely on; sorting by name puts the text file
    // among them where its own name falls.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    const QString top = packageName + QStringLiteral(".rtfd");
    const QDateTime now = QDateTime::currentDateTime();
    QByteArray zip;
    ZipWriter writer;
    auto zipped = writer.open(&zip);
    // Each step runs only if the one before succeeded, so the first failure skips the rest and its
    // error is the one reported below.
    if (zipped)
        zipped = writer.addFolder(top, {now, quint32(S_IFDIR | 0700)});
    // Files get the usual mode less the umask: 0666 with a mask of 022 gives 0644.
    for (qsizetype i = 0; zipped && i < files.size(); ++i)
        zipped = writer.addData(top + u'/' + files.at(i).first, files.at(i).second,
                                {now, quint32(S_IFREG | (0666 & ~newFileMask()))});
    // The archive is complete only after the close, so its result counts like that of the other
    // steps.
    if (zipped)
        zipped = writer.close();
    if (!zipped)
        return std::unexpected(
            bodyError(ConversionFailedError, QStringLiteral("The note package could not be zipped."), zipped.error()));
    return zip;
}

std::expected<QByteArray, Error> OGDeviceSyncBodyBuilder::metadataBody(quint64 itemsInThisSession,
                                                                       quint64 databaseSizeOnDisk)
{
    QVariantList hidden;
    const QVariant stored = UserDefaults::standardUserDefaults().objectForKey(
        OGBuiltInSmartCollectionManager::HiddenSmartCollectionsDefaultsKey);
    // The setting may be stored as either kind of list. Entries that are not text are dropped one
    // by one, so "a", 3, "b" gives "a", "b"; any other type, or no setting, gives an empty list
    // that is still sent.
    if (stored.metaType().id() == QMetaType::QVariantList || stored.metaType().id() == QMetaType::QStringList) {
        for (const QVariant& uuid : stored.toList())
            if (uuid.metaType().id() == QMetaType::QString)
                hidden.append(uuid);
    }

    ArchivedDictionary metadata;
    metadata.insert(MachineNameKey, OGComputerName());
    metadata.insert(ConsoleUserNameKey, OGUserFullName());
    metadata.insert(HiddenSmartCollectionsKey, hidden);
    metadata.insert(ItemsInThisSessionKey, itemsInThisSession);
    metadata.insert(DatabaseSizeOnDiskKey, databaseSizeOnDisk);
    metadata.insert(ConversationVersionKey, ConversationVersion);
    // Counted when the body is built, in the sync context, whereas the session's item count and
    // the database size are the caller's figures.
    metadata.insert(ItemsInLibraryKey, libraryItemCount(m_context));
    return KeyedArchive::archive(QVariant::fromValue(metadata));
}
