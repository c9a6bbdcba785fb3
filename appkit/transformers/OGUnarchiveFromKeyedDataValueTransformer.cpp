/*
 * Unpacks a keyed archive into its root value and packs a value into an archive again, turning a
 * failure of either into an invalid QVariant.
 */
#include "appkit/transformers/OGUnarchiveFromKeyedDataValueTransformer.h"

#include "platform/core/KeyedArchive.h"

#include <memory>

QString OGUnarchiveFromKeyedDataValueTransformer::transformerName()
{
    return QStringLiteral("OGUnarchiveFromKeyedDataValueTransformer");
}

void OGUnarchiveFromKeyedDataValueTransformer::registerTransformerName()
{
    static const bool registered = [] {
        ui::ValueTransformer::setValueTransformer(transformerName(),
                                                  std::make_shared<OGUnarchiveFromKeyedDataValueTransformer>());
        return true;
    }();
    Q_UNUSED(registered);
}

QVariant OGUnarchiveFromKeyedDataValueTransformer::transformedValue(const QVariant& value) const
{
    // Only a byte array is tried as an archive; a string is not converted.
    if (value.typeId() != QMetaType::QByteArray)
        return {};
    auto root = KeyedArchive::unarchive(value.toByteArray());
    return root ? *root : QVariant();
}

QVariant OGUnarchiveFromKeyedDataValueTransformer::reverseTransformedValue(const QVariant& value) const
{
    // No value stays no value and is not archived as an empty one.
    if (!value.isValid())
        return {};
    auto data = KeyedArchive::archive(value);
    return data ? QVariant(*data) : QVariant();
}
