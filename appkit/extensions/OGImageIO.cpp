/*
 * Passes image requests on to the imaging classes and turns their failures into null images or
 * empty optionals. Decoding goes through ImageSource and encoding through ImageDestination;
 * converting data from one type to another chains the two and carries the properties across.
 * Pasteboard lookup starts from the readable types, so the exclusions set here also limit what it
 * finds.
 */
#include "appkit/extensions/OGImageIO.h"

#include "platform/imaging/ImageCodecs.h"
#include "platform/imaging/ImageDestination.h"
#include "platform/imaging/ImagePasteboard.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/PICTData.h"

OGImageIO& OGImageIO::sharedImageIO()
{
    // Built on the first call and kept until the program ends.
    static OGImageIO instance;
    return instance;
}

QStringList OGImageIO::excludedReadableImageTypes() const
{
    return ImageCodecs::shared().excludedReadableTypes();
}

void OGImageIO::setExcludedReadableImageTypes(const QStringList& types)
{
    // The list belongs to the shared codecs, so the change reaches everything that uses them, not
    // just callers of this class.
    ImageCodecs::shared().setExcludedReadableTypes(types);
}

QStringList OGImageIO::readableImageTypes() const
{
    return ImageCodecs::shared().readableTypes();
}

QStringList OGImageIO::writableImageTypes() const
{
    return ImageCodecs::shared().writableTypes();
}

bool OGImageIO::isReadableImageType(const QString& type) const
{
    return ImageCodecs::shared().isReadableType(type);
}

bool OGImageIO::isWritableImageType(const QString& type) const
{
    return ImageCodecs::shared().isWritableType(type);
}

QImage OGImageIO::imageWithData(const QByteArray& data, ImageProperties* properties) const
{
    // The empty type means no hint is given.
    return imageWithData(data, QString(), properties);
}

QImage OGImageIO::imageWithData(const QByteArray& data, const QString& type, ImageProperties* properties) const
{
    if (data.isEmpty())
        return {};
    auto decoded = ImageSource::decode(data, type);
    if (!decoded)
        return {};
    // Reached only after a successful decode, so on failure the caller's properties keep their
    // earlier values.
    if (properties)
        *properties = decoded->properties;
    return decoded->image;
}

QImage OGImageIO::imageWithURL(const QString& path, ImageProperties* properties) const
{
    // The argument is a file path, as decodeFile takes it. Each failure ends in the same null
    // image, so a caller cannot tell a missing file from a damaged one.
    auto decoded = ImageSource::decodeFile(path);
    if (!decoded)
        return {};
    if (properties)
        *properties = decoded->properties;
    return decoded->image;
}

std::optional<QByteArray> OGImageIO::dataRepresentationOfType(const QString& type, const QImage& image,
                                                              const ImageProperties& properties) const
{
    if (type.isEmpty() || image.isNull())
        return std::nullopt;
    auto encoded = ImageDestination::encode(image, type, properties);
    // An empty block counts as a failure, so callers need not test the size of what they get.
    if (!encoded || encoded->isEmpty())
        return std::nullopt;
    return *encoded;
}

std::optional<QByteArray> OGImageIO::dataRepresentationOfType(const QString& type, const QByteArray& imageData,
                                                              const QString& imageDataType) const
{
    if (type.isEmpty() || imageData.isEmpty())
        return std::nullopt;
    ImageProperties properties;
    // A failed decode needs no test here: it leaves a null image, which the overload for images
    // answers with nothing.
    const QImage image = imageWithData(imageData, imageDataType, &properties);
    return dataRepresentationOfType(type, image, properties);
}

bool OGImageIO::canReadImageFromPasteboard(const QMimeData* mimeData) const
{
    // Tells only that a readable type is offered; its data may still fail to decode.
    return !availableImageTypeFromPasteboard(mimeData).isEmpty();
}

QString OGImageIO::availableImageTypeFromPasteboard(const QMimeData* mimeData) const
{
    // The readable types are fetched on each call, so a change to the exclusions applies at once.
    return ImagePasteboard::availableImageType(mimeData, readableImageTypes());
}

QByteArray OGImageIO::imageDataOfType(const QString& type, const QMimeData* mimeData) const
{
    // The readable types are not consulted here, so take the type from
    // availableImageTypeFromPasteboard when exclusions must count.
    return ImagePasteboard::imageData(mimeData, type);
}

QByteArray OGImageIO::pasteboardRepresentationFromPICTData(const QByteArray& data)
{
    return PICTData::pasteboardRepresentation(data);
}

QByteArray OGImageIO::PICTDataFromPasteboardRepresentation(const QByteArray& data)
{
    return PICTData::fileRepresentation(data);
}
