#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Re-encoding of stored image bytes into another type, as the pasteboard
// writer and the website exporter need it. A format that cannot be decoded
// here is never lost: the result then carries the bytes unchanged, their own
// type, and the reason.
class ImageConversion
{
public:
    struct Result
    {
        QByteArray data;
        QString type;               // targetType when converted, else the bytes' own type
        std::optional<Error> error; // why the bytes were kept as they are
        bool converted() const { return !error; }
    };

    // `sourceType` may be empty (recognised from the bytes). Bytes already of
    // the target type are returned as they are, not re-encoded. Properties
    // (resolution, orientation) are carried over.
    static Result convert(const QByteArray& data, const QString& sourceType, const QString& targetType);
};
