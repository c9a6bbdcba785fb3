/*
 * Turns image bytes from a pasteboard or a file into ImageArchive objects, and gives them back
 * decoded or as export data. Both insert paths settle the type and the bytes before they create
 * anything, so refused input leaves no object behind in the context. They then store the type in
 * imageType and the bytes in the blob, the pair that decoding starts from. The pasteboard path
 * answers nullptr on refusal, the data path an Error that says why.
 */
#include "model/OGImageArchive.h"

#include "model/ArchiveExport.h"
#include "model/OGBlob.h"
#include "model/PasteboardURL.h"

#include "platform/imaging/ImageCodecs.h"
#include "platform/imaging/ImagePasteboard.h"
#include "platform/imaging/ImageType.h"
#include "platform/imaging/ImagingError.h"
#include "platform/imaging/PICTData.h"

#include <QCoreApplication>
#include <QMimeData>

QString OGImageArchive::kindString() const
{
    return QCoreApplication::translate("OGItem", "Image");
}

QString OGImageArchive::exportFileType() const
{
    const QString type = imageType();
    const QString extension = ImageType::preferredFilenameExtension(type);
    return extension.isEmpty() ? type : extension;
}

QStringList OGImageArchive::pasteboardTypes()
{
    return ImageCodecs::shared().readableTypes();
}

QString OGImageArchive::availableImageTypeFromPasteboard(const QMimeData* mimeData)
{
    return ImagePasteboard::availableImageType(mimeData, pasteboardTypes());
}

bool OGImageArchive::canInitWithPasteboard(const QMimeData* mimeData)
{
    // Only the offered types are looked at, so insertion can still give nullptr after a yes, when
    // the data itself turns out to be empty.
    return !availableImageTypeFromPasteboard(mimeData).isEmpty();
}

std::shared_ptr<OGImageArchive>
OGImageArchive::insertNewImageArchiveWithPasteboard(const QMimeData* mimeData,
                                                    objectstore::ManagedObjectContext* context)
{
    const QString type = availableImageTypeFromPasteboard(mimeData);
    if (type.isEmpty() || !context)
        return nullptr;
    QByteArray data = ImagePasteboard::imageData(mimeData, type);
    if (data.isEmpty())
        return nullptr;
    // A picture on a pasteboard lacks the header of a picture file.
    if (ImageType::conformsTo(type, ImageType::PICT))
        data = PICTData::fileRepresentation(data);

    auto archive = std::dynamic_pointer_cast<OGImageArchive>(context->insertNewObject(QStringLiteral("ImageArchive")));
    if (!archive)
        return nullptr;
    archive->setImageType(type);
    if (auto blob = archive->blob())
        blob->setData(data);

    // A web address that comes with the picture fills the name and comments. A local file URL is
    // passed over, and the archive then keeps the values it was inserted with.
    QString title;
    if (const auto url = PasteboardURL::URLFromPasteboard(mimeData, PasteboardURL::AllowStringURLs, &title);
        url && !url->isLocalFile()) {
        const QString absolute = url->toString(QUrl::FullyEncoded);
        // The title is preferred as the name; the full address goes into the comments either way,
        // so it is not lost when a title hides it.
        archive->setName(title.isEmpty() ? absolute : title);
        archive->setComments(absolute);
    }
    return archive;
}

std::expected<std::shared_ptr<OGImageArchive>, Error>
OGImageArchive::insertNewImageArchiveWithData(const QByteArray& data, const QString& fileName,
                                              objectstore::ManagedObjectContext* context)
{
    if (data.isEmpty())
        return std::unexpected(ImagingError::make(ImagingError::NoDataError,
                                                  QCoreApplication::translate("OGItem", "The image file is empty.")));
    const QString type = ImageType::typeOfData(data, fileName);
    // Being recognised is not enough: bytes known to be of some other sort, such as plain text,
    // are refused along with unknown ones.
    if (type.isEmpty() || !ImageType::conformsTo(type, ImageType::Image)) {
        return std::unexpected(ImagingError::make(
            ImagingError::UnknownTypeError,
            QCoreApplication::translate("OGItem", "\"%1\" is not an image file of a known type.").arg(fileName)));
    }
    auto archive = std::dynamic_pointer_cast<OGImageArchive>(context->insertNewObject(QStringLiteral("ImageArchive")));
    archive->setImageType(type);
    if (auto blob = archive->blob())
        blob->setData(data);
    return archive;
}

std::expected<ImageSource::Decoded, Error> OGImageArchive::decodedImage() const
{
    const auto imageBlob = blob();
    // Tested before decoding so that a locked item reports its lock and not a decoding failure. An
    // archive without a blob passes the test and hands the decoder empty bytes.
    if (imageBlob && imageBlob->isEncrypted() && !imageBlob->isCachingCleartextData())
        return std::unexpected(Error(Error::CocoaDomain, 3072));
    return ImageSource::decode(imageBlob ? imageBlob->data() : QByteArray(), imageType());
}

bool OGImageArchive::validateValue(QStringView key, objectstore::Value& value, Error* error)
{
    if (key == u"imageType") {
        // Something must follow the four characters of the prefix: "dyn.abc" is refused here,
        // while a bare "dyn." goes on to the base class like any other value.
        const QString type = value.toString();
        // A dynamic identifier is made up for one machine's unknown type and
        // means nothing to the next machine this library syncs to.
        if (type.size() > 4 && type.startsWith(QLatin1String("dyn."))) {
            // The details are built only when the caller gave a place for them; the value is
            // refused in either case.
            if (error) {
                QVariantMap info;
                info.insert(Error::LocalizedDescriptionKey,
                            QCoreApplication::translate("OGImageArchive", "imageType must not be a dynamic typename."));
                info.insert(QStringLiteral("NSValidationKeyErrorKey"), QStringLiteral("imageType"));
                info.insert(QStringLiteral("NSValidationValueErrorKey"), type);
                *error = Error(Error::CocoaDomain, 1550, info);
            }
            return false;
        }
    }
    return OGEncryptableItem::validateValue(key, value, error);
}

std::expected<void, Error> OGImageArchive::exportToFile(const QString& path)
{
    return exportBlobContentToFile(*this, path);
}

std::expected<std::optional<QByteArray>, Error> OGImageArchive::exportFileData(const QString& path)
{
    auto data = blobExportFileData(*this, path);
    if (!data)
        return std::unexpected(data.error());
    // A filled optional tells the caller that this kind has file data, where OGItem's own version
    // answers nullopt.
    return std::optional<QByteArray>(std::move(*data));
}
