#pragma once

#include "platform/core/Error.h"

// Errors of image reading and writing.
namespace ImagingError {

inline const QString Domain = QStringLiteral("OGImageIOErrorDomain");
enum Code {
    NoDataError = 1,       // empty data, or no image given
    UnknownTypeError = 2,  // the bytes are of no image type known here
    NoReaderError = 3,     // a known type that no codec here decodes: keep the bytes as they are
    DecodeFailedError = 4, // a codec exists but the bytes are damaged
    NoWriterError = 5,     // no codec here encodes the type
    EncodeFailedError = 6,
    FileReadError = 7
};

Error make(Code code, const QString& description, const QString& reason = {});

} // namespace ImagingError
