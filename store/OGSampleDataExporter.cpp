#include "store/OGSampleDataExporter.h"

#include "model/OGBlob.h"
#include "model/OGBlobBasedItem.h"
#include "model/OGItem.h"
#include "store/OGPersistentStoreManager.h"

#include "platform/core/PropertyList.h"
#include "platform/objectstore/AttributeDescription.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"

using namespace objectstore;

OGSampleDataExporter& OGSampleDataExporter::sharedExporter()
{
    static OGSampleDataExporter exporter;
    return exporter;
}

std::expected<QVariantMap, Error>
OGSampleDataExporter::documentFromManagedObjectContext(ManagedObjectContext& context) const
{
    FetchRequest request;
    request.entity = context.coordinator()->model()->entity(u"Item");
    auto items = context.fetchObjects(request);
    if (!items)
        return std::unexpected(items.error());

    QVariantList records;
    for (const ObjectRef& object : *items) {
        auto item = std::dynamic_pointer_cast<OGItem>(object);
        if (!item || item->kind() == OGItem::PasswordKind || item->isEncrypted() || item->isInTrash())
            continue;
        QVariantMap attributes;
        for (const AttributeDescription* attribute : item->entity()->attributes()) {
            if (attribute->isTransient || attribute->name == QLatin1String("guid"))
                continue;
            const QVariant value = item->value(attribute->name);
            if (value.isValid() && !value.isNull())
                attributes.insert(attribute->name, value);
        }
        if (auto blobItem = std::dynamic_pointer_cast<OGBlobBasedItem>(item)) {
            if (auto blob = blobItem->blob(); blob && !blob->isEncrypted()) {
                const QByteArray bytes = blob->bytes();
                if (!bytes.isNull())
                    attributes.insert(QStringLiteral("blob.bytes"), bytes);
            }
        }
        records.append(QVariantMap{{QStringLiteral("entityName"), item->entity()->name()},
                                   {QStringLiteral("attributes"), attributes}});
    }
    return QVariantMap{
        {QStringLiteral("version"), QVariant::fromValue(OGPersistentStoreManager::CurrentDatabaseVersion)},
        {QStringLiteral("items"), records}};
}

std::expected<void, Error> OGSampleDataExporter::writeDocument(ManagedObjectContext& context, const QString& path) const
{
    auto document = documentFromManagedObjectContext(context);
    if (!document)
        return std::unexpected(document.error());
    return PropertyList::writeFile(path, *document, PropertyList::Format::Binary);
}

std::expected<void, Error>
OGSampleDataExporter::exportDefaultDataFromManagedObjectContext(ManagedObjectContext& context,
                                                                const QString& path) const
{
    return writeDocument(context, path);
}

std::expected<void, Error> OGSampleDataExporter::exportSampleDataFromManagedObjectContext(ManagedObjectContext& context,
                                                                                          const QString& path) const
{
    return writeDocument(context, path);
}
