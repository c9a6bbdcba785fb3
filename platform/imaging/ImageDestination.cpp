/*
 * Turns a QImage into file bytes through Qt's image writer, after checking that the type has one.
 * The pixels are first prepared for the format: flattened for JPEG, then stamped with the
 * resolution. Orientation never changes the pixels here; it is handed to the writer as metadata,
 * or for JPEG spliced into the finished bytes as an EXIF segment.
 */
#include "platform/imaging/ImageDestination.h"

#include "platform/imaging/ImageCodecs.h"
#include "platform/imaging/ImageType.h"
#include "platform/imaging/ImagingError.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

namespace {

// The inverse of orientationFromTransformation in ImageSource.cpp; the two tables must agree, or
// an image would turn on its way through a conversion.
QImageIOHandler::Transformations transformationFromOrientation(int orientation)
{
    switch (orientation) {
    case 2:
        return QImageIOHandler::TransformationMirror;
    case 3:
        return QImageIOHandler::TransformationRotate180;
    case 4:
        return QImageIOHandler::TransformationFlip;
    case 5:
        return QImageIOHandler::TransformationFlipAndRotate90;
    case 6:
        return QImageIOHandler::TransformationRotate90;
    case 7:
        return QImageIOHandler::TransformationMirrorAndRotate90;
    case 8:
        return QImageIOHandler::TransformationRotate270;
    default:
        return QImageIOHandler::TransformationNone;
    }
}

// Qt's JPEG writer accepts an orientation and drops it; the EXIF block that
// records one is small enough to write here. It goes after the JFIF segment,
// where readers look for it.
QByteArray withJPEGOrientation(const QByteArray& jpeg, int orientation)
{
    // Bytes without the JPEG start marker are returned unchanged.
    if (!jpeg.startsWith("\xFF\xD8"))
        return jpeg;
    QByteArray exif("Exif\0\0", 6);
    exif += QByteArray("MM\0\x2A\0\0\0\x08", 8);       // big-endian TIFF header, first IFD at 8
    exif += QByteArray("\0\x01", 2);                   // one entry:
    exif += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8); // Orientation, SHORT, one value
    // A SHORT fills the first two bytes of the four-byte value field, high byte first in this byte
    // order, and the next two are padding.
    exif += char(0);
    exif += char(orientation);
    exif += QByteArray(2, '\0');
    exif += QByteArray(4, '\0'); // no further IFD
    // The segment length counts its own two bytes but not the marker: 6 + 8 + 2 + 8 + 4 + 4 = 32
    // bytes of EXIF give 34, written as 00 22.
    const int length = int(exif.size()) + 2;
    QByteArray segment("\xFF\xE1");
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    segment += exif;

    // Without a JFIF segment the block goes right after the two-byte start marker. With one of the
    // usual length 16 it goes at 2 + 2 + 16 = 20; a length pointing past the end of the data is
    // ignored.
    qsizetype insertAt = 2;
    if (jpeg.size() >= 6 && jpeg.mid(2, 2) == "\xFF\xE0") {
        const int app0Length = (uchar(jpeg.at(4)) << 8) | uchar(jpeg.at(5));
        if (2 + 2 + app0Length <= jpeg.size())
            insertAt = 2 + 2 + app0Length;
    }
    return jpeg.left(insertAt) + segment + jpeg.mid(insertAt);
}

} // namespace

std::expected<QByteArray, Error> ImageDestination::encode(const QImage& image, const QString& type,
                                                          const ImageProperties& properties)
{
    if (image.isNull())
        return std::unexpected(
            ImagingError::make(ImagingError::NoDataError, QStringLiteral("There is no image to write.")));
    if (!ImageCodecs::hasWriter(type)) {
        return std::unexpected(
            ImagingError::make(ImagingError::NoWriterError,
                               QStringLiteral("Images of type \u201c%1\u201d cannot be written here.").arg(type)));
    }

    QImage output = image;
    // JPEG has no alpha: transparent parts would turn black; on paper they are white.
    if (ImageType::conformsTo(type, ImageType::JPEG) && output.hasAlphaChannel()) {
        QImage flattened(output.size(), QImage::Format_RGB32);
        flattened.fill(Qt::white);
        QPainter painter(&flattened);
        painter.drawImage(0, 0, output);
        painter.end();
        output = flattened;
    }
    // Comes after the flattening, which makes a new image without the old resolution. Qt counts in
    // dots per meter, so 72 dpi becomes 72 / 0.0254, rounded to 2835.
    if (properties.dpiWidth > 0 && properties.dpiHeight > 0) {
        output.setDotsPerMeterX(qRound(properties.dpiWidth / 0.0254));
        output.setDotsPerMeterY(qRound(properties.dpiHeight / 0.0254));
    }

    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    // The lookup cannot be null here, since hasWriter has already found the type and its Qt
    // format.
    QImageWriter writer(&buffer, ImageType::describe(type)->qtFormat);
    // Maps 0 to 1 onto Qt's 0 to 100, so 0.85 gives 85, and clamps values outside that range.
    if (properties.compressionQuality)
        writer.setQuality(qBound(0, qRound(*properties.compressionQuality * 100.0), 100));
    const bool isJPEG = ImageType::conformsTo(type, ImageType::JPEG);
    const bool turned = properties.orientation >= 2 && properties.orientation <= 8;
    if (turned && !isJPEG && writer.supportsOption(QImageIOHandler::ImageTransformation))
        writer.setTransformation(transformationFromOrientation(properties.orientation));
    if (!writer.write(output)) {
        return std::unexpected(ImagingError::make(
            ImagingError::EncodeFailedError, QStringLiteral("The image could not be written."), writer.errorString()));
    }
    buffer.close();
    if (turned && isJPEG)
        return withJPEGOrientation(data, properties.orientation);
    return data;
}
