#pragma once

#include "platform/core/Error.h"
#include "platform/imaging/ImageProperties.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <expected>

// Encoding of one image into the bytes of a file of a given type.
// Safe to call from any thread.
class ImageDestination
{
public:
    // Writes the image as `type` with the resolution, orientation (where the
    // format can record it) and quality of `properties`. Errors: NoDataError
    // for a null image, NoWriterError for a type without a writer here,
    // EncodeFailedError when the writer fails.
    static std::expected<QByteArray, Error> encode(const QImage& image, const QString& type,
                                                   const ImageProperties& properties = {});
};
