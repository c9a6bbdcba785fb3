/*
 * Detects what the bytes are, passes them through when they already conform to the target, and
 * otherwise decodes them and encodes the result with the same properties.
 */
#include "platform/imaging/ImageConversion.h"

#include "platform/imaging/ImageDestination.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/ImageType.h"

ImageConversion::Result ImageConversion::convert(const QByteArray& data, const QString& sourceType,
                                                 const QString& targetType)
{
    const QString detected = ImageSource::typeOfData(data, sourceType);
    const QString ownType = detected.isEmpty() ? sourceType : detected;
    // A subtype counts as the target and is labelled with it: HEIC bytes wanted as HEIF come back
    // untouched, with HEIF as their type.
    if (!detected.isEmpty() && ImageType::conformsTo(detected, targetType))
        return {data, targetType, std::nullopt};

    auto decoded = ImageSource::decode(data, sourceType);
    if (!decoded)
        return {data, ownType, decoded.error()};
    auto encoded = ImageDestination::encode(decoded->image, targetType, decoded->properties);
    if (!encoded)
        return {data, ownType, encoded.error()};
    return {*encoded, targetType, std::nullopt};
}
