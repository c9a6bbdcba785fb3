/*
 * Translates between image types and the format names a pasteboard lists, and fetches the bytes. A
 * caller first asks availableImageType which type to take, then passes that type to imageData.
 * Both skip formats that are listed but deliver no data, so a type that was found leads to bytes
 * as long as the pasteboard stays the same.
 */
#include "platform/imaging/ImagePasteboard.h"

#include "platform/imaging/ImageCodecs.h"
#include "platform/imaging/ImageType.h"

#include <QMimeData>

namespace ImagePasteboard {

QStringList formatsForType(const QString& type)
{
    QStringList formats;
    if (const auto* description = ImageType::describe(type))
        formats = description->mimeTypes;
    formats.append(type);
    return formats;
}

QString formatForType(const QString& type)
{
    const QString mimeType = ImageType::preferredMIMEType(type);
    return mimeType.isEmpty() ? type : mimeType;
}

QString typeForFormat(const QString& format)
{
    const QString type = ImageType::typeForMIMEType(format);
    if (!type.isEmpty())
        return type;
    if (const auto* description = ImageType::describe(format))
        return description->identifier;
    return {};
}

QString availableImageType(const QMimeData* mimeData, const QStringList& types)
{
    if (!mimeData)
        return {};
    // The pasteboard's order decides, not ours: a program that puts PNG
    // before JPEG means PNG to be taken.
    for (const QString& format : mimeData->formats()) {
        // Types are compared by identifier, not by conformance. With PNG and JPEG wanted, the
        // formats text/plain, image/x-png, image/jpeg yield PNG.
        const QString type = typeForFormat(format);
        if (type.isEmpty() || !types.contains(type, Qt::CaseInsensitive))
            continue;
        if (!mimeData->data(format).isEmpty())
            return type;
    }
    return {};
}

QString availableImageType(const QMimeData* mimeData)
{
    return availableImageType(mimeData, ImageCodecs::shared().readableTypes());
}

QByteArray imageData(const QMimeData* mimeData, const QString& type)
{
    if (!mimeData || type.isEmpty())
        return {};
    // Here the type's own order of formats decides: for PNG, image/png is tried before
    // image/x-png, and the identifier comes last.
    for (const QString& format : formatsForType(type))
        if (mimeData->hasFormat(format))
            if (QByteArray data = mimeData->data(format); !data.isEmpty())
                return data;
    return {};
}

} // namespace ImagePasteboard
