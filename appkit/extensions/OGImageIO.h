#pragma once

#include "platform/imaging/ImageProperties.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <optional>

class QMimeData;

// The program's one front end to image decoding and encoding: which types can
// be read and written, decoding data or a file with its properties,
// re-encoding, the image a pasteboard offers, and the two layouts of PICT
// data. A thin face on platform/imaging, whose codecs, type table and
// pasteboard lookup it uses; it keeps no state of its own (the exclusions are
// those of ImageCodecs::shared()).
class OGImageIO
{
public:
    static OGImageIO& sharedImageIO();

    QStringList excludedReadableImageTypes() const;
    void setExcludedReadableImageTypes(const QStringList& types);
    // What can be read, in the codecs' order, without the excluded types and
    // without PDF and Illustrator documents.
    QStringList readableImageTypes() const;
    QStringList writableImageTypes() const;
    bool isReadableImageType(const QString& type) const;
    bool isWritableImageType(const QString& type) const;

    // The first image of the data, orientation not applied (the properties
    // say it); a null image when there is no data or it does not decode.
    // `type` is a hint; the bytes decide. `properties` is set only on success.
    QImage imageWithData(const QByteArray& data, ImageProperties* properties = nullptr) const;
    QImage imageWithData(const QByteArray& data, const QString& type, ImageProperties* properties = nullptr) const;
    QImage imageWithURL(const QString& path, ImageProperties* properties = nullptr) const;

    // The image encoded as `type` with its properties; nothing when the type
    // or the image is missing or the encoding fails (never an empty block
    // that passes for an encoded image).
    std::optional<QByteArray> dataRepresentationOfType(const QString& type, const QImage& image,
                                                       const ImageProperties& properties = {}) const;
    // The data decoded and encoded again as `type`, keeping its properties.
    std::optional<QByteArray> dataRepresentationOfType(const QString& type, const QByteArray& imageData,
                                                       const QString& imageDataType = {}) const;

    bool canReadImageFromPasteboard(const QMimeData* mimeData) const;
    // The first readable type in the pasteboard's own order of formats.
    QString availableImageTypeFromPasteboard(const QMimeData* mimeData) const;
    QByteArray imageDataOfType(const QString& type, const QMimeData* mimeData) const;

    // PICT data without the 512-byte zero header of a file, and with it.
    static QByteArray pasteboardRepresentationFromPICTData(const QByteArray& data);
    static QByteArray PICTDataFromPasteboardRepresentation(const QByteArray& data);

private:
    OGImageIO() = default;
};
