#pragma once

#include "model/OGEncryptableItem.h"

#include "platform/imaging/ImageSource.h"

#include <expected>
#include <memory>

class QMimeData;

// The image archive item kind: image file bytes kept unchanged in the blob,
// with their type identifier in `imageType`. Images have no text record.
// Bytes of a type no codec here reads (HEIC, Photoshop, camera raw) are kept
// as they are and still export whole.
class OGImageArchive : public OGEncryptableItem
{
public:
    QString entityName() const override { return QStringLiteral("ImageArchive"); }
    QString blobEntityName() const override { return QStringLiteral("ImageArchiveBlob"); }
    QString kindString() const override;
    QString metadataStubType() const override { return QStringLiteral("com.orlenwick.varnoth4.varnothimage"); }
    // The image type's file name extension, or the type itself when it has
    // none known here.
    QString exportFileType() const override;

    QString imageType() const { return value(u"imageType").toString(); }
    void setImageType(const QString& type) { setValue(u"imageType", type.isNull() ? QVariant() : QVariant(type)); }

    // The readable image types (the pasteboard types of this kind).
    static QStringList pasteboardTypes();
    // The readable image type the pasteboard offers first, in its own order
    // of formats; empty when there is none.
    static QString availableImageTypeFromPasteboard(const QMimeData* mimeData);
    static bool canInitWithPasteboard(const QMimeData* mimeData);
    static std::shared_ptr<OGImageArchive>
    insertNewImageArchiveWithPasteboard(const QMimeData* mimeData, objectstore::ManagedObjectContext* context);
    // An image archive holding `data`, its type recognised from the bytes
    // first and from `fileName`'s extension only when the bytes do not tell
    // (a PNG named ".jpg" is stored as PNG). Bytes of no known image type
    // give ImagingError::UnknownTypeError and insert nothing.
    static std::expected<std::shared_ptr<OGImageArchive>, Error>
    insertNewImageArchiveWithData(const QByteArray& data, const QString& fileName,
                                  objectstore::ManagedObjectContext* context);

    // The decoded image (see ImageSource::decode for the errors; a type
    // without a reader here is NoReaderError and the bytes stay as they are).
    // NSCocoaErrorDomain 3072 while an encrypted item stays locked.
    std::expected<ImageSource::Decoded, Error> decodedImage() const;

    bool validateValue(QStringView key, objectstore::Value& value, Error* error) override;

    // Writes the image file's bytes atomically; no content is NSCocoaErrorDomain 512.
    std::expected<void, Error> exportToFile(const QString& path) override;
    std::expected<std::optional<QByteArray>, Error> exportFileData(const QString& path) override;
};
