/*
 * Implements what the item kinds share: dates, trash state, label, tags, folder collections,
 * scripting access, export names and metadata. The setters for name, comments, flag and label
 * stamp dateModified unless the object is being copied into or arrives from sync. Tag and
 * collection changes run through setTags and setFolderCollections, which refresh the denormalised
 * flags, and validation later compares those flags and the kind with the object's real state.
 * Subclasses supply the kind text and export type, from which the file name is built here.
 */
#include "model/OGItem.h"

#include "model/EntityDescriptionExtensions.h"
#include "model/ManagedScriptElementDescriptionExtensions.h"
#include "model/ModelLogging.h"
#include "model/OGLabel.h"
#include "model/OGTag.h"
#include "model/OGTagManager.h"

#include "foundation/OGDebugRuntime.h"
#include "foundation/OGLog.h"
#include "foundation/StringExtensions.h"
#include "platform/core/OGException.h"
#include "platform/objectstore/AttributeDescription.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/Predicate.h"
#include "platform/scripting/ScriptValue.h"

#include <QCoreApplication>
#include <QHash>
#include <QMimeDatabase>
#include <algorithm>

using namespace objectstore;

// Shared by all items; atomic so that fetches on different threads are counted without a lock.
std::atomic<quint64> OGItem::s_awakeFromFetchCount = 0;

namespace {

struct KindEntry
{
    qint32 kind;
    const char* entityName;
};

// Kind numbers travel to sync and sit in every stored item: keep them.
constexpr KindEntry kindTable[] = {
    {OGItem::NoteKind, "Note"},
    {OGItem::PDFArchiveKind, "PDFArchive"},
    {OGItem::WebArchiveKind, "WebArchive"},
    {OGItem::ImageArchiveKind, "ImageArchive"},
    {OGItem::PasswordKind, "Password"},
    {OGItem::SerialNumberKind, "SerialNumber"},
    {OGItem::WebBookmarkKind, "WebBookmark"},
};

// Type identifiers whose file name extension differs from the identifier.
QString preferredExtensionForType(const QString& type)
{
    static const QHash<QString, QString> extensions = {
        {QStringLiteral("com.adobe.pdf"), QStringLiteral("pdf")},
        {QStringLiteral("com.apple.webarchive"), QStringLiteral("webarchive")},
        {QStringLiteral("public.rtf"), QStringLiteral("rtf")},
        {QStringLiteral("com.apple.rtfd"), QStringLiteral("rtfd")},
        {QStringLiteral("public.plain-text"), QStringLiteral("txt")},
        {QStringLiteral("public.utf8-plain-text"), QStringLiteral("txt")},
        {QStringLiteral("public.html"), QStringLiteral("html")},
        {QStringLiteral("public.png"), QStringLiteral("png")},
        {QStringLiteral("public.jpeg"), QStringLiteral("jpeg")},
        {QStringLiteral("public.tiff"), QStringLiteral("tiff")},
        {QStringLiteral("com.compuserve.gif"), QStringLiteral("gif")},
        {QStringLiteral("com.apple.web-internet-location"), QStringLiteral("webloc")},
    };
    // An unlisted type gives an empty string, which exportFilenameExtension takes as the sign to
    // use the type itself.
    return extensions.value(type);
}

} // namespace

QString OGItem::entityNameForKind(qint32 kind)
{
    for (const auto& entry : kindTable)
        if (entry.kind == kind)
            return QString::fromLatin1(entry.entityName);
    return {};
}

qint32 OGItem::kindForEntityName(const QString& entityName)
{
    for (const auto& entry : kindTable)
        if (entityName == QLatin1String(entry.entityName))
            return entry.kind;
    // A new item kind needs its row in kindTable: without one its entity name gives 0 here, and
    // awakeFromInsert would store that as the kind.
    return 0;
}

QList<qint32> OGItem::allKinds()
{
    QList<qint32> kinds;
    for (const auto& entry : kindTable)
        kinds.append(entry.kind);
    return kinds;
}

qint32 OGItem::computeItemKind() const
{
    return kindForEntityName(entityName());
}

QString OGItem::kindString() const
{
    OGException::raiseAbstract("-[OGItem kindString]");
}

void OGItem::awakeFromInsert()
{
    OGManagedObject::awakeFromInsert();
    // An object arriving from sync gets no defaults, so this machine's clock does not put its own
    // dates on it.
    if (isIncomingCloudObject())
        return;
    // One reading of the clock serves both dates, so a new item starts with them exactly equal.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    setValue(u"dateCreated", now);
    setValue(u"dateModified", now);
    setKind(computeItemKind());
}

void OGItem::awakeFromFetch()
{
    OGManagedObject::awakeFromFetch();
    ++s_awakeFromFetchCount;
}

quint64 OGItem::awakeFromFetchCount()
{
    return s_awakeFromFetchCount.load();
}

void OGItem::willTurnIntoFault()
{
    // The cached names are derived from relationship data that the object gives up on becoming a
    // fault, so they must go with it.
    m_tagNames.reset();
    OGManagedObject::willTurnIntoFault();
}

bool OGItem::shouldStampDateModified() const
{
    // Setters called on behalf of a copy or of sync are not edits of the item, and must not make
    // it look freshly modified.
    return !isCopyingPropertiesFromSourceObject() && !isIncomingCloudObject();
}

void OGItem::touchDateModified()
{
    setValue(u"dateModified", QDateTime::currentDateTimeUtc());
}

void OGItem::setName(const QString& name)
{
    if (shouldStampDateModified())
        touchDateModified();
    setValue(u"name", name);
}

void OGItem::setComments(const QString& comments)
{
    if (shouldStampDateModified())
        touchDateModified();
    setValue(u"comments", comments);
}

void OGItem::setFlagged(bool flagged)
{
    if (shouldStampDateModified())
        touchDateModified();
    setValue(u"flagged", flagged);
}

QString OGItem::URIString() const
{
    return QStringLiteral("x-varnoth-item://%1").arg(uuid());
}

QUrl OGItem::URIRepresentation() const
{
    return QUrl(URIString());
}

void OGItem::setUuid(const QString& uuid)
{
    // The new UUID must be stored first, because the GUID is then set from it.
    OGManagedObject::setUuid(uuid);
    setGuidFromUUID();
}

void OGItem::setInTrash(bool inTrash)
{
    // For an incoming object only the flag is stored; its collections and dateTrashed are left
    // alone.
    if (isIncomingCloudObject()) {
        setValue(u"inTrash", inTrash);
        return;
    }
    // Trashing an item twice keeps the date of the first time.
    if (inTrash == isInTrash())
        return;
    setValue(u"inTrash", inTrash);
    if (inTrash) {
        // Going through the setter also brings hasFolderCollections to false. Taking the item out
        // of the trash later does not put it back into its old collections.
        setFolderCollections({});
        setValue(u"dateTrashed", QDateTime::currentDateTimeUtc());
    } else {
        setValue(u"dateTrashed", QVariant());
    }
}

std::shared_ptr<OGLabel> OGItem::label() const
{
    return std::dynamic_pointer_cast<OGLabel>(value(u"label").value<ObjectRef>());
}

void OGItem::setLabel(const std::shared_ptr<OGLabel>& label)
{
    if (shouldStampDateModified())
        touchDateModified();
    // Stored as an ObjectRef, the type that label() reads back; an empty QVariant clears the
    // relationship.
    setValue(u"label", label ? QVariant::fromValue<ObjectRef>(label) : QVariant());
}

std::optional<ManagedObjectID> OGItem::labelObjectID() const
{
    if (const auto current = label())
        return current->objectID();
    return std::nullopt;
}

void OGItem::setLabelObjectID(const QVariant& idOrURI)
{
    // Stays empty for an unsupported type or a URL that maps to no object. That, a missing object
    // and an object that is not a label all end the same way: the item's label is cleared.
    std::optional<ManagedObjectID> id;
    // The exact type is asked for as well, which keeps out values that could merely be converted
    // to an object ID.
    if (idOrURI.canConvert<ManagedObjectID>() && idOrURI.metaType() == QMetaType::fromType<ManagedObjectID>()) {
        id = idOrURI.value<ManagedObjectID>();
    } else if (idOrURI.metaType() == QMetaType::fromType<QUrl>() && context() && context()->coordinator()) {
        id = context()->coordinator()->objectIDForURI(idOrURI.toUrl());
    }
    std::shared_ptr<OGLabel> found;
    if (id && context()) {
        if (auto existing = context()->existingObjectWithID(*id))
            found = std::dynamic_pointer_cast<OGLabel>(*existing);
    }
    setLabel(found);
}

// --- scripting ---------------------------------------------------------------------------------

namespace {
OGItem::EditorWindowReferenceProvider& editorWindowReferenceProvider()
{
    // A local static is built on first use, so a provider can be installed during start-up
    // whatever the order of static initialisation.
    static OGItem::EditorWindowReferenceProvider provider;
    return provider;
}
} // namespace

std::shared_ptr<OGManagedScriptContainerDescription> OGItem::scriptContainerDescription() const
{
    return ManagedScriptElementDescriptionExtensions::itemScriptContainerDescription();
}

void OGItem::setEditorWindowReferenceProvider(EditorWindowReferenceProvider provider)
{
    editorWindowReferenceProvider() = std::move(provider);
}

QString OGItem::objectSpecifier() const
{
    // When the provider has a reference for this item, the specifier goes through it: a reference
    // W gives "W/item". With no provider or an empty answer, the item is addressed by its UUID.
    if (const auto& provider = editorWindowReferenceProvider()) {
        const QString window = provider(*this);
        if (!window.isEmpty())
            return window + QStringLiteral("/item");
    }
    return scripting::ScriptObjectReference::itemPath(uuid());
}

std::expected<void, scripting::ScriptError> OGItem::setScriptingLabel(const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        setLabel(nullptr);
        return {};
    }
    std::shared_ptr<OGLabel> given;
    if (value.metaType() == QMetaType::fromType<ObjectRef>())
        given = std::dynamic_pointer_cast<OGLabel>(value.value<ObjectRef>());
    // A value of the wrong class is an error and leaves the present label in place, unlike
    // setLabelObjectID, which clears it.
    if (!given)
        return std::unexpected(scripting::ScriptError(
            scripting::ScriptError::WrongClass, QStringLiteral("The value is not a label."),
            scripting::ScriptValue::fromVariant(value).value_or(scripting::ScriptValue(value.typeName())),
            QStringLiteral("label")));
    if (given->context() == context()) {
        setLabel(given);
        return {};
    }
    // A label of another context stands for its own row here; one not saved
    // yet has no row any other context could know.
    std::shared_ptr<OGLabel> here;
    if (context() && !given->objectID().isTemporary()) {
        if (auto existing = context()->existingObjectWithID(given->objectID()))
            here = std::dynamic_pointer_cast<OGLabel>(*existing);
    }
    // With no row in this context `here` is still null, so the item ends up without a label and
    // the call succeeds.
    setLabel(here);
    return {};
}

QString OGItem::scriptingLabelName() const
{
    const std::shared_ptr<OGLabel> current = label();
    return current ? current->name() : QString();
}

std::expected<void, scripting::ScriptError> OGItem::setScriptingLabelName(const QString& name)
{
    if (name.isEmpty()) {
        setLabel(nullptr);
        return {};
    }
    // An unknown or ambiguous name returns before setLabel, so the item keeps the label it had.
    auto found = scriptingLabelNamed(name, context());
    if (!found)
        return std::unexpected(found.error());
    setLabel(*found);
    return {};
}

std::expected<std::shared_ptr<OGLabel>, scripting::ScriptError>
OGItem::scriptingLabelNamed(const QString& name, objectstore::ManagedObjectContext* context)
{
    // The name is both set into the message and passed as the offending value, so the script's
    // author sees which name failed.
    auto failure = [&name](const QString& text) {
        return std::unexpected(
            scripting::ScriptError(scripting::ScriptError::NotHandled, text.arg(name), scripting::ScriptValue(name)));
    };
    const EntityDescription* labelEntity = entityInManagedObjectContext(OGLabel::EntityName, context);
    if (!labelEntity || !context)
        return failure(QStringLiteral("There is no label named \"%1\"."));
    // The comparison ignores case: "work" finds "Work", and labels named "Work" and "WORK" make
    // either spelling ambiguous.
    FetchRequest request(labelEntity, Predicate::fromFormat(QStringLiteral("name ==[c] %@"), {name}));
    // Two are enough to tell one from several.
    request.fetchLimit = 2;
    auto found = context->fetchObjects(request);
    if (!found)
        return failure(QStringLiteral("The labels could not be read to find \"%1\"."));
    if (found->isEmpty())
        return failure(QStringLiteral("There is no label named \"%1\"."));
    if (found->size() > 1)
        return failure(QStringLiteral("More than one label is named \"%1\"."));
    auto label = std::dynamic_pointer_cast<OGLabel>(found->first());
    if (!label)
        return failure(QStringLiteral("There is no label named \"%1\"."));
    return label;
}

// Every change of the relationship sets the denormalised flag in the same
// change, so the Untagged Items predicate never sees a stale value.
void OGItem::updateHasTags()
{
    // Reads the relationship back, so the new set must already be stored when this is called.
    const bool has = !tags().isEmpty();
    // Writing only on a difference avoids marking an unchanged item as changed. The null test is
    // needed for an item without tags: a null flag reads as false, which equals the new value, and
    // would otherwise stay null.
    if (value(u"hasTags").toBool() != has || value(u"hasTags").isNull())
        setValue(u"hasTags", has);
}

void OGItem::updateHasFolderCollections()
{
    const bool has = !folderCollections().isEmpty();
    // Works as in updateHasTags: a flag never set is written even when the answer is false.
    if (value(u"hasFolderCollections").toBool() != has || value(u"hasFolderCollections").isNull())
        setValue(u"hasFolderCollections", has);
}

void OGItem::setTags(const ObjectSet& tags)
{
    setValue(u"tags", QVariant::fromValue(tags));
    updateHasTags();
}

void OGItem::addTagsObject(const ObjectRef& tag)
{
    ObjectSet set = tags();
    // A tag already present returns early, so nothing is written and no change is announced.
    if (!tag || set.contains(tag))
        return;
    set.insert(tag);
    setTags(set);
}

void OGItem::removeTagsObject(const ObjectRef& tag)
{
    ObjectSet set = tags();
    // remove tells whether the tag was in the set; if not, there is nothing to store.
    if (!set.remove(tag))
        return;
    setTags(set);
}

void OGItem::addTags(const ObjectSet& more)
{
    setTags(tags().unite(more));
}

void OGItem::removeTags(const ObjectSet& fewer)
{
    setTags(tags().subtract(fewer));
}

void OGItem::intersectTags(const ObjectSet& others)
{
    setTags(tags().intersect(others));
}

void OGItem::setFolderCollections(const ObjectSet& collections)
{
    setValue(u"folderCollections", QVariant::fromValue(collections));
    updateHasFolderCollections();
}

void OGItem::addFolderCollectionsObject(const ObjectRef& collection)
{
    // Unlike addTagsObject, this writes the set back without a membership test; OGFolderCollection
    // makes that test before it calls.
    ObjectSet set = folderCollections();
    set.insert(collection);
    setFolderCollections(set);
}

void OGItem::removeFolderCollectionsObject(const ObjectRef& collection)
{
    ObjectSet set = folderCollections();
    set.remove(collection);
    setFolderCollections(set);
}

QStringList OGItem::tagNames() const
{
    // The names are worked out on the first request and then served from the cache until
    // invalidateTagNames empties it.
    if (!m_tagNames) {
        m_tagNames = OGTag::sortedNames(tags());
        // Renames and membership changes drop the cache through this observer.
        auto* self = const_cast<OGItem*>(this);
        // Registered together with filling the cache, so an item whose tag names are never asked
        // for gets no observer.
        self->addSelfObserverForKeyPath(QStringLiteral("tags.name"), {"invalidateTagNames", [](OGManagedObject& o) {
                                                                          static_cast<OGItem&>(o).invalidateTagNames();
                                                                      }});
    }
    return *m_tagNames;
}

void OGItem::invalidateTagNames()
{
    // The reset stands between the two notices so that whoever observes tagNames, which is derived
    // and not stored by a setter, learns of the change. The next read fills the cache again.
    willChangeValue(u"tagNames");
    m_tagNames.reset();
    didChangeValue(u"tagNames");
}

std::expected<void, Error> OGItem::setTagNames(const QStringList& names)
{
    auto& manager = OGTagManager::sharedManager();
    // Creation comes before the lookup below, so that names without a tag yet can be found. If it
    // fails, the item's tags stay as they were.
    if (auto created = manager.createTagsForNames(names); !created) {
        OGLog(lcModel(), QStringLiteral("Failed to create tags: %1").arg(created.error().debugDescription()));
        return std::unexpected(created.error());
    }
    ObjectSet found;
    // A name given twice puts one tag in the set, and a name for which the manager finds no tag in
    // this context is left out.
    for (const auto& name : names)
        if (auto tag = manager.tagForName(name, context()))
            found.insert(tag);
    // Replaces the whole set: tags not named are taken off, and an empty list leaves the item
    // untagged.
    setTags(found);
    return {};
}

QString OGItem::exportFileType() const
{
    OGException::raiseAbstract("-[OGItem exportFileType]");
}

std::expected<void, Error> OGItem::exportToFile(const QString&)
{
    OGException::raiseAbstract("-[OGItem exportToFile:error:]");
}

std::expected<std::optional<QByteArray>, Error> OGItem::exportFileData(const QString&)
{
    // Means that there is no data to give, which callers must keep apart from an error.
    return std::nullopt;
}

std::expected<std::optional<OGItem::ExportData>, Error> OGItem::exportFilesData(const QString& path)
{
    auto data = exportFileData(path);
    if (!data)
        return std::unexpected(data.error());
    // Three outcomes are passed on: an error, no data, or data. The outer test above sees the
    // error, this inner one the absence of data.
    if (!*data)
        return std::nullopt;
    return ExportData{std::move(**data), std::nullopt};
}

Error OGItem::exportWriteError(const QString&, const Error& failure) const
{
    return failure;
}

QString OGItem::exportFilenameExtension() const
{
    const QString type = exportFileType();
    const QString preferred = preferredExtensionForType(type);
    // "com.adobe.pdf" becomes "pdf". A subclass may also answer with an extension at once, as
    // OGImageArchive does; that is not in the table and comes back unchanged.
    return preferred.isEmpty() ? type : preferred;
}

QString OGItem::exportFilename() const
{
    QString filename = name();
    if (filename.isEmpty())
        filename = QCoreApplication::translate("OGItem", "untitled");
    const QString extension = exportFilenameExtension();
    // Case is ignored, so with the extension "pdf" the name "Scan.PDF" stays as it is, while
    // "Scan" becomes "Scan.pdf".
    if (!extension.isEmpty() && !hasCaseInsensitiveSuffix(filename, QLatin1Char('.') + extension))
        filename += QLatin1Char('.') + extension;
    // Done last so that the extension is covered too, which may be a raw type identifier.
    return legalizedFilename(filename);
}

bool OGItem::canOpenInExternalViewer() const
{
    // Passwords, serial numbers and bookmarks export as text or clippings
    // only to be kept as files: the library itself is where they are viewed.
    switch (kind()) {
    case NoteKind:
    case PDFArchiveKind:
    case ImageArchiveKind:
    case WebArchiveKind:
        return true;
    default:
        return false;
    }
}

QString OGItem::externalViewerContentType() const
{
    if (!canOpenInExternalViewer())
        return {};
    const QString extension = exportFilenameExtension();
    if (extension.isEmpty())
        return {};
    // By the name alone: the file does not exist yet, and its name is what
    // the desktop types an exported file by.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("export.") + extension, QMimeDatabase::MatchExtension);
    // For an extension it does not know, QMimeDatabase answers with its default type, which says
    // nothing about the content and so counts as no answer.
    return type.isValid() && !type.isDefault() ? type.name() : QString();
}

QVariantMap OGItem::metadataDictionary() const
{
    QVariantMap dictionary;
    writeMetadataAttributesToDictionary(dictionary);
    return dictionary;
}

void OGItem::writeMetadataAttributesToDictionary(QVariantMap& dictionary) const
{
    // Walking the entity's description brings in the attributes of each kind without code for that
    // kind; a new attribute appears in the metadata unless it is transient or excluded.
    for (const AttributeDescription* attribute : entity()->attributes()) {
        if (attribute->isTransient || EntityDescriptionExtensions::isExcludedFromMetadataRepresentation(attribute))
            continue;
        const Value v = value(attribute->name);
        switch (attribute->type) {
        case AttributeType::Int16:
        case AttributeType::Int32:
        case AttributeType::Int64:
        case AttributeType::Decimal:
        case AttributeType::Double:
        case AttributeType::Float:
        case AttributeType::String:
        case AttributeType::Date:
            // A null value is left out altogether, so readers must treat a missing key as no
            // value.
            if (!v.isNull())
                dictionary.insert(attribute->name, v);
            break;
        case AttributeType::Boolean:
            // Converted so that the dictionary holds a real bool, whatever type the stored value
            // has.
            if (!v.isNull())
                dictionary.insert(attribute->name, v.toBool());
            break;
        // Attributes of types not listed above stay out of the metadata.
        default:
            break;
        }
    }
    // Written after the loop, so these entries replace any attribute of the same name.
    dictionary.insert(QStringLiteral("itemKind"), metadataStubType());
    dictionary.insert(QStringLiteral("tags"), tagNames());
    if (const auto current = label())
        dictionary.insert(QStringLiteral("label"), current->name());
}

// A kind or flag that disagrees with what the object holds is repaired and
// logged; the debug switch makes it a validation failure instead, so that a
// developer sees where the inconsistency came from.
bool OGItem::repairInconsistentValue(const char* message, qint64 expected, Value& proposed, bool isBoolean,
                                     Error* error)
{
    // Brings flags and kinds to one number for comparison. Null counts as 0, so a null flag agrees
    // with an expected 0 and is left null, while a null kind with 3 expected is a mismatch.
    const qint64 actual = isBoolean ? (proposed.toBool() ? 1 : 0) : (proposed.isNull() ? 0 : proposed.toLongLong());
    if (actual == expected)
        return true;
    if (OGDebugRuntime::sharedRuntime().failOnRecoverableValidationErrors()) {
        // The first arg call fills %1 and the second %2, so each message must name the expected
        // value as %1 and the actual one as %2.
        if (error)
            *error = Error::withDescription(Error::CocoaDomain, 1550,
                                            QString::fromLatin1(message).arg(expected).arg(actual));
        return false;
    }
    OGLog(lcModel(), QString::fromLatin1(message).arg(expected).arg(actual));
    // `proposed` is the caller's own value, so the corrected one reaches the caller through the
    // reference, as a bool for flags and a 32-bit number for kinds.
    if (isBoolean)
        proposed = expected != 0;
    else
        proposed = static_cast<qint32>(expected);
    return true;
}

bool OGItem::validateValue(QStringView key, Value& proposed, Error* error)
{
    // The base class's rules come first, and a refusal there ends the validation before anything
    // is repaired.
    if (!OGManagedObject::validateValue(key, proposed, error))
        return false;
    // Objects arriving from sync skip the consistency checks, so their kind and flags are taken as
    // received.
    if (isIncomingCloudObject())
        return true;
    if (key == u"kind")
        return repairInconsistentValue("OGItem kind is inconsistent. Expected value %1, actual value is %2.",
                                       computeItemKind(), proposed, false, error);
    if (key == u"hasTags")
        return repairInconsistentValue("hasTags is inconsistent. Expected value %1, actual value is %2.",
                                       tags().isEmpty() ? 0 : 1, proposed, true, error);
    if (key == u"hasFolderCollections")
        return repairInconsistentValue("hasFolderCollections is inconsistent. Expected value %1, actual value is %2.",
                                       folderCollections().isEmpty() ? 0 : 1, proposed, true, error);
    return true;
}

bool OGItem::shouldCopyAttributeWithName(const QString& name, const OGManagedObject& source) const
{
    // These values describe the source's own history and place. A copy gets fresh dates from
    // awakeFromInsert, and its hasFolderCollections follows from its own relationship through
    // setFolderCollections.
    static const QStringList neverCopied = {
        QStringLiteral("inTrash"),           QStringLiteral("dateCreated"), QStringLiteral("dateModified"),
        QStringLiteral("dateImported"),      QStringLiteral("dateTrashed"), QStringLiteral("hasFolderCollections"),
        QStringLiteral("hasTagCollections"),
    };
    if (neverCopied.contains(name))
        return false;
    return OGManagedObject::shouldCopyAttributeWithName(name, source);
}

bool OGItem::shouldCopyRelationshipWithName(const QString& name, const OGManagedObject& source) const
{
    // The copy carries the same label and tags as its source; for other relationships the base
    // class decides.
    if (name == u"label" || name == u"tags")
        return true;
    return OGManagedObject::shouldCopyRelationshipWithName(name, source);
}
