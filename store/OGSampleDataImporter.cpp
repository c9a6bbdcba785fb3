/*
 * Turns a property list document into new library items, treating its content as untrusted input.
 * The public entry points funnel into importFile(), which settles the user's consent, the
 * document's shape, its version and the store in that order before it creates a context. Each
 * record then passes through filters for entity, uuid and duplicates, and its values through a
 * type check, before they reach a new object. A bad record is skipped and the rest go on, while an
 * unreadable document, a tagging failure or a failed save ends the import with an error. The
 * installed confirmation is the one piece of changeable state shared between calls, and a mutex
 * guards it.
 */
#include "store/OGSampleDataImporter.h"

#include "model/OGBlob.h"
#include "model/OGBlobBasedItem.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGModelStoreServices.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGSampleDataExporter.h"
#include "store/StoreLogging.h"

#include "foundation/OGDebugRuntime.h"
#include "foundation/OGLog.h"
#include "foundation/OGUUID.h"
#include "platform/core/PropertyList.h"
#include "platform/imaging/ImageType.h"
#include "platform/objectstore/AttributeDescription.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/Predicate.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

using namespace objectstore;

namespace {

// Guards installedConfirmation, which may be replaced on one thread while an import on another is
// about to ask. Hold it only to swap or copy the function, not while calling it.
QMutex confirmationLock;
OGSampleDataImporter::Confirmation installedConfirmation;

// The item kinds a document may create. Passwords are never exported, and a
// password record could not be valid anyway: its secret needs a key record
// that no document carries.
const QSet<QString>& importableEntities()
{
    // Built on the first call and shared afterwards; C++ makes this initialisation safe when
    // several threads arrive at once.
    static const QSet<QString> names = {
        QStringLiteral("Note"),         QStringLiteral("PDFArchive"),   QStringLiteral("WebArchive"),
        QStringLiteral("ImageArchive"), QStringLiteral("SerialNumber"), QStringLiteral("WebBookmark"),
    };
    return names;
}

// Attributes the program derives itself: the sync identifier from the uuid,
// the kind from the entity, the encrypted flag from the (new, plain) blob,
// the tag and folder flags from the relationships, the trash state (trashed
// items are never exported) and the modification date (the import's date).
const QSet<QString>& derivedAttributes()
{
    static const QSet<QString> names = {
        QStringLiteral("uuid"),      QStringLiteral("guid"),        QStringLiteral("kind"),
        QStringLiteral("encrypted"), QStringLiteral("hasTags"),     QStringLiteral("hasFolderCollections"),
        QStringLiteral("inTrash"),   QStringLiteral("dateTrashed"), QStringLiteral("dateModified"),
    };
    return names;
}

// Not an attribute name of the entity but a key of the document format. The attribute loop skips
// it, and the bytes go to the item's blob in a separate step.
const QString blobBytesKey = QStringLiteral("blob.bytes");

// The value converted to the attribute's type, or an invalid QVariant when
// it is not a value of that type.
QVariant valueForAttribute(const AttributeDescription* attribute, const QVariant& value)
{
    // The check goes by the stored type and not by what QVariant could convert, so the string "12"
    // is refused for an integer attribute instead of becoming 12.
    const int type = value.typeId();
    const bool isInteger = type == QMetaType::LongLong || type == QMetaType::ULongLong || type == QMetaType::Int
                           || type == QMetaType::UInt;
    switch (attribute->type) {
    case AttributeType::String:
        return type == QMetaType::QString ? value : QVariant();
    case AttributeType::Binary:
        return type == QMetaType::QByteArray ? value : QVariant();
    case AttributeType::Date:
        return type == QMetaType::QDateTime && value.toDateTime().isValid() ? value : QVariant();
    case AttributeType::Boolean:
        if (type == QMetaType::Bool)
            return value;
        // Integers count as booleans too: 0 gives false, and any other value, such as 2 or -1,
        // gives true.
        return isInteger ? QVariant(value.toLongLong() != 0) : QVariant();
    case AttributeType::Int16:
    case AttributeType::Int32:
    case AttributeType::Int64: {
        if (!isInteger)
            return {};
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        // An unsigned value above INT64_MAX would wrap to a negative number in toLongLong(), so
        // the original unsigned value is compared as well. For example, 9223372036854775808 is
        // refused and does not arrive as -9223372036854775808.
        if (!ok || (type == QMetaType::ULongLong && value.toULongLong() > quint64(INT64_MAX)))
            return {};
        // Out-of-range numbers are refused, not cut down: 40000 for an Int16 gives no value, where
        // a plain narrowing would store -25536.
        if (attribute->type == AttributeType::Int16 && (number < INT16_MIN || number > INT16_MAX))
            return {};
        if (attribute->type == AttributeType::Int32 && (number < INT32_MIN || number > INT32_MAX))
            return {};
        return number;
    }
    case AttributeType::Double:
    case AttributeType::Float:
    case AttributeType::Decimal:
        // Decimals also pass through double, so an integer beyond 2^53 may lose its last digits
        // here.
        return isInteger || type == QMetaType::Double ? QVariant(value.toDouble()) : QVariant();
    // Attribute types not listed above yield an invalid value, which the caller takes as "leave
    // the attribute alone".
    default:
        return {};
    }
}

Error readError(const QString& path, const std::optional<Error>& underlying = std::nullopt)
{
    // The full path goes into the info for callers, while the message shows just the file name. An
    // underlying error is attached when reading itself failed; a file that parsed to the wrong
    // shape has none to attach.
    QVariantMap info;
    info.insert(Error::FilePathKey, path);
    info.insert(Error::LocalizedDescriptionKey,
                QCoreApplication::translate("OGSampleDataImporter", "The file \"%1\" couldn't be opened.")
                    .arg(QFileInfo(path).fileName()));
    Error error(Error::CocoaDomain, 256, info);
    return underlying ? error.withUnderlyingError(*underlying) : error;
}

std::optional<QString> wellFormedUUID(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    auto uuid = OGUUID::UUIDWithString(value.toString());
    if (!uuid)
        return std::nullopt;
    // Hands back the text OGUUID produces, not the document's spelling. The duplicate check, the
    // library lookup and the stored uuid all use this one form.
    return uuid->string();
}

} // namespace

void OGSampleDataImporter::setConfirmation(Confirmation confirmation)
{
    QMutexLocker locker(&confirmationLock);
    // An empty function removes the question again.
    installedConfirmation = std::move(confirmation);
}

OGSampleDataImporter& OGSampleDataImporter::sharedImporter()
{
    static OGSampleDataImporter importer;
    return importer;
}

QString OGSampleDataImporter::sampleDataTagName()
{
    // Translated at each call, so the tag follows the language in use at the time of the import.
    return QCoreApplication::translate("OGSampleDataImporter", "Sample Data");
}

bool OGSampleDataImporter::canImportFile(const QString& path) const
{
    // Looks at the text after the last dot, ignoring case, and does not open the file; its content
    // is judged in importFile().
    return QFileInfo(path).suffix().compare(OGSampleDataFilenameExtension, Qt::CaseInsensitive) == 0;
}

std::expected<void, Error> OGSampleDataImporter::importSampleDataFile(const QString& path) const
{
    auto imported = importFile(path, AskUserFirst | TagImportedItems);
    if (!imported)
        return std::unexpected(imported.error());
    return {};
}

std::expected<void, Error> OGSampleDataImporter::importDefaultDataFile(const QString& path) const
{
    auto imported = importFile(path, 0);
    if (!imported)
        return std::unexpected(imported.error());
    return {};
}

std::expected<int, Error>
OGSampleDataImporter::importFile(const QString& path, unsigned options,
                                 std::shared_ptr<PersistentStoreCoordinator> coordinator) const
{
    QStringList tagNames;
    if (options & TagImportedItems)
        tagNames.append(sampleDataTagName());

    if (options & AskUserFirst) {
        Confirmation confirmation;
        {
            QMutexLocker locker(&confirmationLock);
            // Copied out so that the question runs without the lock. It may wait long for an
            // answer, and a callback that called setConfirmation() would otherwise deadlock on
            // this non-recursive mutex.
            confirmation = installedConfirmation;
        }
        const QString message = QCoreApplication::translate("OGSampleDataImporter", "Import sample data?");
        const QString informative = QCoreApplication::translate(
            "OGSampleDataImporter",
            "This data will not replace your existing data. When you are finished with it, you can locate the "
            "imported items by searching for the tag \"Sample Data\".");
        // Asked before the file is touched, so a refusal costs no reading and returns an error,
        // which keeps it apart from an import that added 0 items.
        if (confirmation && !confirmation(message, informative))
            return std::unexpected(Error(Error::CocoaDomain, 3072));
    }

    auto read = PropertyList::readFile(path);
    if (!read)
        return std::unexpected(readError(path, read.error()));
    if (read->typeId() != QMetaType::QVariantMap)
        return std::unexpected(readError(path));
    const QVariantMap document = read->toMap();

    const QVariant version = document.value(QStringLiteral("version"));
    const bool versionIsNumber = version.typeId() == QMetaType::LongLong || version.typeId() == QMetaType::ULongLong;
    // Anything unusable becomes 0, which the range check below refuses: a missing version, the
    // string "3" and -1 all end up there.
    const quint64 versionNumber = versionIsNumber && version.toLongLong() >= 0 ? version.toULongLong() : 0;
    if (versionNumber < 1 || versionNumber > OGPersistentStoreManager::CurrentDatabaseVersion) {
        return std::unexpected(Error::withDescription(
            OGErrorDomain, 6000,
            QCoreApplication::translate(
                "OGSampleDataImporter",
                "This sample data document is too new to be used with this version of Varnoth.")));
    }

    if (!coordinator)
        coordinator = OGModelStoreServices::sharedCoordinator();
    if (!coordinator)
        return std::unexpected(readError(path));
    // The import works in a context of its own, so returning early drops the unsaved items with it
    // and leaves other contexts' pending changes out of the save.
    OGManagedObjectContext context(coordinator);
    context.setMergePolicy(OGModelStoreServices::current().defaultMergePolicy);
    // Taken once, so that all items of one import carry the same modification date.
    const QDateTime importDate = QDateTime::currentDateTimeUtc();
    const ManagedObjectModel* model = coordinator->model().get();

    QSet<QString> seenUUIDs;
    int added = 0;
    // A missing or non-list "items" gives an empty list, so the import succeeds with 0 items.
    const QVariantList records = document.value(QStringLiteral("items")).toList();
    for (const QVariant& recordValue : records) {
        if (recordValue.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap record = recordValue.toMap();
        const QString entityName = record.value(QStringLiteral("entityName")).toString();
        const QVariantMap attributes = record.value(QStringLiteral("attributes")).toMap();
        if (!importableEntities().contains(entityName)) {
            OGDebugLog(lcStore(), QStringLiteral("Sample data: skipped a record of entity \"%1\"").arg(entityName));
            continue;
        }
        const EntityDescription* entity = model->entity(entityName);
        const auto uuid = wellFormedUUID(attributes.value(QStringLiteral("uuid")));
        if (!entity || !uuid) {
            OGDebugLog(lcStore(),
                       QStringLiteral("Sample data: skipped a %1 record without a valid uuid").arg(entityName));
            continue;
        }
        // A uuid names one item whatever its kind: look among all items.
        if (seenUUIDs.contains(*uuid))
            continue;
        // Noted before the library lookup, so a later record with the same uuid is skipped even
        // when this one is not added in the end.
        seenUUIDs.insert(*uuid);
        FetchRequest count;
        count.entity = model->entity(u"Item");
        count.predicate = Predicate::fromFormat(QStringLiteral("uuid ==[c] %@"), {*uuid});
        auto existing = context.count(count);
        // A lookup that fails is treated like a match: leaving a record out is preferred to
        // risking a second item with the same uuid.
        if (!existing || *existing != 0)
            continue;

        auto item = std::dynamic_pointer_cast<OGItem>(context.insertNewObject(entityName));
        if (!item)
            continue;
        // The loop below cannot overwrite this, as "uuid" is among the derived attributes.
        item->setUuid(*uuid);
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
            if (it.key() == blobBytesKey || derivedAttributes().contains(it.key()))
                continue;
            const AttributeDescription* attribute = entity->attribute(it.key());
            // Keys the entity does not know are dropped here, so a document cannot reach
            // setValue() with a name of its own making.
            if (!attribute || attribute->isTransient)
                continue;
            const QVariant value = valueForAttribute(attribute, it.value());
            // A value of the wrong type leaves the attribute as the new object has it and does not
            // cost the whole record.
            if (value.isValid())
                item->setValue(attribute->name, value);
        }
        if (auto blobItem = std::dynamic_pointer_cast<OGBlobBasedItem>(item)) {
            const QVariant bytes = attributes.value(blobBytesKey);
            if (auto blob = blobItem->blob(); blob && bytes.typeId() == QMetaType::QByteArray)
                blob->setBytes(bytes.toByteArray());
        }
        // An image type the document names wrongly (or not at all) is
        // recognised from the bytes, so validation cannot refuse the save.
        if (entityName == QLatin1String("ImageArchive")) {
            // Has to follow both steps above: the attribute loop may have set the type, and
            // recognition reads the bytes just stored. A type such as "public.png" is kept as the
            // document gives it.
            const QString type = item->value(u"imageType").toString();
            if (type.isEmpty() || type.startsWith(QLatin1String("dyn."))) {
                QString recognised;
                if (auto blob = std::dynamic_pointer_cast<OGBlobBasedItem>(item)->blob())
                    recognised = ImageType::typeOfData(blob->bytes());
                // When the bytes are not recognised either, the attribute is cleared, so a "dyn."
                // type does not stay behind.
                item->setValue(u"imageType", recognised.isEmpty() ? QVariant() : QVariant(recognised));
            }
        }
        item->setValue(u"dateModified", importDate);
        // Tags that cannot be saved (a full disk) fail the import before
        // anything of it is saved.
        if (!tagNames.isEmpty())
            if (auto tagged = item->setTagNames(tagNames); !tagged)
                return std::unexpected(tagged.error());
        // Counts just the records that came through every step; skipped ones do not show in the
        // result.
        ++added;
    }

    // The new items are written together by this one save, and the count is returned only after it
    // has succeeded.
    if (auto saved = context.save(); !saved)
        return std::unexpected(saved.error());
    return added;
}
