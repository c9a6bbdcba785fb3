#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <expected>
#include <functional>

// What the item model needs of the clipping-file code, which sits in a
// higher layer: the location-file extension for a URL scheme, and writing a
// clipping from its flavours (four-character codes as numbers, with their
// bytes). The layer that owns clipping files installs the real answers
// (OGInterchangeServices, through the application's services object); until
// then none is installed and
// bookmarks export as plain text.
struct OGClippingFileServices
{
    std::function<QString(const QString& scheme)> preferredClippingFileExtensionForURLScheme;
    std::function<std::expected<void, Error>(const QMap<quint32, QByteArray>& flavours, const QString& path)> writeData;
    // The bytes writeData() writes: the file's and its sidecar's (optional).
    std::function<std::expected<std::pair<QByteArray, QByteArray>, Error>(const QMap<quint32, QByteArray>& flavours,
                                                                          const QString& path)>
        fileData;

    bool isInstalled() const { return preferredClippingFileExtensionForURLScheme && writeData; }

    static OGClippingFileServices current();
    static void install(OGClippingFileServices services);
};

// A four-character code as the number clipping flavours are keyed by.
constexpr quint32 OGFourCharCode(const char (&code)[5])
{
    return (quint32(quint8(code[0])) << 24) | (quint32(quint8(code[1])) << 16) | (quint32(quint8(code[2])) << 8)
           | quint32(quint8(code[3]));
}
