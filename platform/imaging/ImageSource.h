#pragma once

#include "platform/core/Error.h"
#include "platform/imaging/ImageProperties.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <expected>

// Decoding of image data: the first image of a file with its properties.
// Every function is safe to call from any thread.
class ImageSource
{
public:
    struct Decoded
    {
        QImage image; // as stored, orientation not applied
        QString type; // the type recognised from the bytes
        ImageProperties properties;
        // The image turned upright as its orientation says.
        QImage orientedImage() const;
    };

    // Decodes the first image. `typeHint` names the type the caller believes
    // the bytes have; the content decides when it disagrees (a PNG stored as
    // "public.jpeg" still decodes). Errors (domain ImagingError::Domain):
    // NoDataError for empty data, UnknownTypeError, NoReaderError for a type
    // no codec here reads (HEIC, Photoshop, camera raw: keep such bytes as they
    // are), DecodeFailedError for damaged bytes.
    static std::expected<Decoded, Error> decode(const QByteArray& data, const QString& typeHint = {});
    static std::expected<Decoded, Error> decodeFile(const QString& path);

    // Size, orientation and alpha without decoding the pixels (resolution is
    // only known after decoding and is left at its default here).
    static std::expected<ImageProperties, Error> properties(const QByteArray& data, const QString& typeHint = {});

    // The type of the bytes: by content, else `typeHint` when it names a known type.
    static QString typeOfData(const QByteArray& data, const QString& typeHint = {});
};
