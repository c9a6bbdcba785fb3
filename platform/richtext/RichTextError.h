#pragma once

#include "platform/core/Error.h"

// Failures of reading and writing rich text, as the platform's file errors.
namespace RichTextError {

// The Cocoa codes the platform's callers already test for.
inline constexpr qint64 FileReadCorruptFile = 259;
inline constexpr qint64 FileReadNoSuchFile = 260;
inline constexpr qint64 FileReadUnknown = 256;
inline constexpr qint64 FileReadTooLarge = 263;
inline constexpr qint64 FileWriteUnknown = 512;
inline constexpr qint64 FileWriteFileExists = 516;

inline Error corrupt(const QString& reason, const QString& path = {})
{
    Error error = Error::withDescription(
        Error::CocoaDomain, FileReadCorruptFile,
        QStringLiteral("The document could not be opened because it is damaged or in an unknown format."), reason);
    return path.isEmpty() ? error : error.withUserInfoValue(Error::FilePathKey, path);
}

} // namespace RichTextError
