/*
 * Decodes image bytes with Qt's reader and reports their properties in the terms of
 * ImageProperties. Both decode and properties first pass decodableType, which settles the type and
 * makes sure that a reader exists, and then open a ReaderOnData on the bytes. decodeFile only adds
 * reading the file and a type hint drawn from its name and content. Pixels stay as stored
 * throughout; orientedImage is the one place where they are turned.
 */
#include "platform/imaging/ImageSource.h"

#include "platform/imaging/ImageCodecs.h"
#include "platform/imaging/ImageType.h"
#include "platform/imaging/ImagingError.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <QTransform>

namespace {

// Gives the EXIF number for Qt's transformation; no transformation, or a combination not listed,
// counts as upright.
int orientationFromTransformation(QImageIOHandler::Transformations transformation)
{
    switch (int(transformation)) {
    case QImageIOHandler::TransformationMirror:
        return 2;
    case QImageIOHandler::TransformationRotate180:
        return 3;
    case QImageIOHandler::TransformationFlip:
        return 4;
    case QImageIOHandler::TransformationFlipAndRotate90:
        return 5;
    case QImageIOHandler::TransformationRotate90:
        return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90:
        return 7;
    case QImageIOHandler::TransformationRotate270:
        return 8;
    default:
        return 1;
    }
}

// The resolution Qt gives an image whose file records none.
int defaultDotsPerMeter()
{
    static const int value = QImage(1, 1, QImage::Format_RGB32).dotsPerMeterX();
    return value;
}

// Qt gives an image without a recorded resolution its default one, which is
// also a common real resolution (96 dpi). In a PNG the pHYs chunk before the
// image data tells the two apart.
bool recordsResolution(const QByteArray& data, const QString& type)
{
    if (type != ImageType::PNG)
        return false;
    // A PNG's pHYs chunk must precede its first IDAT, so the same letters found later are just
    // compressed pixel data. With no IDAT found, pHYs alone is enough.
    const qsizetype physical = data.indexOf("pHYs");
    const qsizetype imageData = data.indexOf("IDAT");
    return physical > 0 && (imageData < 0 || physical < imageData);
}

double dpiFromDotsPerMeter(int dotsPerMeter, bool recorded)
{
    // With a Qt default of 3780 dots per meter, an unrecorded 3780 gives 72, while a recorded one
    // gives 3780 * 0.0254 = 96.012, rounded to 96.0. Likewise 11811 gives 299.9994 and so 300.0.
    // Zero and negative values also fall back to 72.
    if (dotsPerMeter <= 0 || (dotsPerMeter == defaultDotsPerMeter() && !recorded))
        return 72.0;
    // Files store whole dots per meter or per centimetre: round to a tenth.
    return qRound(dotsPerMeter * 0.0254 * 10.0) / 10.0;
}

// The gate before any ReaderOnData: a type returned from here is in the table and has a Qt format.
// The checks run from empty data through unknown type to missing reader, so the error names the
// first thing that fails.
std::expected<QString, Error> decodableType(const QByteArray& data, const QString& typeHint)
{
    if (data.isEmpty())
        return std::unexpected(
            ImagingError::make(ImagingError::NoDataError, QStringLiteral("The image data is empty.")));
    const QString type = ImageSource::typeOfData(data, typeHint);
    if (type.isEmpty())
        return std::unexpected(ImagingError::make(ImagingError::UnknownTypeError,
                                                  QStringLiteral("The data is not an image of a known type.")));
    if (!ImageCodecs::hasReader(type)) {
        return std::unexpected(
            ImagingError::make(ImagingError::NoReaderError,
                               QStringLiteral("Images of type \u201c%1\u201d cannot be decoded here.").arg(type),
                               QStringLiteral("The data is kept as it is."))
                .withUserInfoValue(QStringLiteral("OGImageType"), type));
    }
    return type;
}

// A reader of `type` over the bytes. The orientation is reported, not
// applied: the image view turns the image itself and must know the stored size.
struct ReaderOnData
{
    // Must be declared before the reader: the reader keeps a pointer to the buffer, and members
    // are destroyed in reverse order, so the buffer outlives it.
    QBuffer buffer;
    QImageReader reader;

    // `type` must come from decodableType, because its table entry is used without a null check.
    // The data is set before opening, as an open QBuffer refuses new data.
    ReaderOnData(const QByteArray& data, const QString& type)
    {
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        reader.setFormat(ImageType::describe(type)->qtFormat);
        reader.setAutoTransform(false);
    }

    Error failure() const
    {
        return ImagingError::make(ImagingError::DecodeFailedError, QStringLiteral("The image could not be decoded."),
                                  reader.errorString());
    }
};

} // namespace

QString ImageSource::typeOfData(const QByteArray& data, const QString& typeHint)
{
    // A hint that names a camera raw type tells what TIFF-shaped bytes are.
    const QString content = ImageType::typeOfData(data, ImageType::preferredFilenameExtension(typeHint));
    if (!content.isEmpty())
        return content;
    // Reached when neither the content nor the hint's file extension gave a type. It still serves
    // known types that have no extension, such as the general camera raw type, and returns the
    // identifier in the table's spelling.
    return ImageType::describe(typeHint) ? ImageType::describe(typeHint)->identifier : QString();
}

// Mirrors first and turns clockwise second; the two steps cannot be swapped for 5 and 7. For
// orientation 5 and a stored height H, the pixel at (x, y) is flipped to (x, H-1-y) and then
// turned to (y, x). Width and height trade places for 5 to 8. The properties keep the stored
// orientation, so writing the upright image with them would record the turn a second time.
QImage ImageSource::Decoded::orientedImage() const
{
    QImage upright = image;
    const int o = properties.orientation;
    if (o == 2 || o == 7)
        upright = upright.mirrored(true, false);
    else if (o == 4 || o == 5)
        upright = upright.mirrored(false, true);
    int degrees = 0;
    if (o == 3)
        degrees = 180;
    else if (o == 5 || o == 6 || o == 7)
        degrees = 90;
    else if (o == 8)
        degrees = 270;
    if (degrees)
        upright = upright.transformed(QTransform().rotate(degrees));
    return upright;
}

std::expected<ImageSource::Decoded, Error> ImageSource::decode(const QByteArray& data, const QString& typeHint)
{
    auto type = decodableType(data, typeHint);
    if (!type)
        return std::unexpected(type.error());
    ReaderOnData source(data, *type);
    Decoded decoded;
    decoded.image = source.reader.read();
    if (decoded.image.isNull())
        return std::unexpected(source.failure());
    decoded.type = *type;
    decoded.properties.pixelWidth = decoded.image.width();
    decoded.properties.pixelHeight = decoded.image.height();
    const bool recorded = recordsResolution(data, *type);
    decoded.properties.dpiWidth = dpiFromDotsPerMeter(decoded.image.dotsPerMeterX(), recorded);
    decoded.properties.dpiHeight = dpiFromDotsPerMeter(decoded.image.dotsPerMeterY(), recorded);
    // The reader does not apply the turn, so the image, its pixel size and this number all
    // describe the stored form.
    decoded.properties.orientation = orientationFromTransformation(source.reader.transformation());
    decoded.properties.hasAlpha = decoded.image.hasAlphaChannel();
    return decoded;
}

std::expected<ImageSource::Decoded, Error> ImageSource::decodeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::unexpected(
            ImagingError::make(
                ImagingError::FileReadError,
                QStringLiteral("The file \u201c%1\u201d could not be read.").arg(QFileInfo(path).fileName()),
                file.errorString())
                .withUserInfoValue(Error::FilePathKey, path));
    }
    const QByteArray data = file.readAll();
    // The name's type matters for camera raw: a .nef file with TIFF content gets the Nikon type as
    // its hint, and decode comes to the same type again through that hint's extension. Without it
    // the file would be taken for an ordinary TIFF.
    return decode(data, ImageType::typeOfData(data, QFileInfo(path).fileName()));
}

std::expected<ImageProperties, Error> ImageSource::properties(const QByteArray& data, const QString& typeHint)
{
    auto type = decodableType(data, typeHint);
    if (!type)
        return std::unexpected(type.error());
    ReaderOnData source(data, *type);
    // Qt gives an invalid size when it cannot learn one without decoding; that is reported as a
    // decoding failure.
    const QSize size = source.reader.size();
    if (!size.isValid())
        return std::unexpected(source.failure());
    ImageProperties properties;
    properties.pixelWidth = size.width();
    properties.pixelHeight = size.height();
    properties.orientation = orientationFromTransformation(source.reader.transformation());
    const QImage::Format format = source.reader.imageFormat();
    // Asks a one-pixel image of the same format, since the real pixels are not loaded; an unknown
    // format counts as having no alpha.
    properties.hasAlpha = format != QImage::Format_Invalid && QImage(1, 1, format).hasAlphaChannel();
    return properties;
}
