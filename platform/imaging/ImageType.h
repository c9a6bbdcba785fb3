#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Image types named by uniform type identifiers ("public.jpeg"), as the item
// model stores them in imageType, with their file name extensions, MIME types,
// the type each conforms to, and recognition of the bytes themselves.
// Identifiers compare without regard to letter case. All functions are
// safe to call from any thread.
namespace ImageType {

// The identifiers this program names in its own code.
inline const QString Image = QStringLiteral("public.image");
inline const QString Data = QStringLiteral("public.data");
inline const QString JPEG = QStringLiteral("public.jpeg");
inline const QString PNG = QStringLiteral("public.png");
inline const QString TIFF = QStringLiteral("public.tiff");
inline const QString GIF = QStringLiteral("com.compuserve.gif");
inline const QString BMP = QStringLiteral("com.microsoft.bmp");
inline const QString ICO = QStringLiteral("com.microsoft.ico");
inline const QString ICNS = QStringLiteral("com.apple.icns");
inline const QString WebP = QStringLiteral("org.webmproject.webp");
inline const QString HEIF = QStringLiteral("public.heif");
inline const QString HEIC = QStringLiteral("public.heic");
inline const QString Photoshop = QStringLiteral("com.adobe.photoshop-image");
inline const QString CameraRaw = QStringLiteral("public.camera-raw-image");
inline const QString PICT = QStringLiteral("com.apple.pict");
inline const QString SVG = QStringLiteral("public.svg-image");
inline const QString PDF = QStringLiteral("com.adobe.pdf");
inline const QString Illustrator = QStringLiteral("com.adobe.illustrator.ai-image");

// What is known about one type.
struct Description
{
    QString identifier;
    QStringList conformsTo; // direct parents
    QStringList extensions; // preferred first, lower case
    QStringList mimeTypes;  // preferred first
    QByteArray qtFormat;    // the Qt image plugin's format name; empty when Qt has none
};

// Every type known here, in a fixed order (the order of the readable list).
const QList<Description>& all();
// The description of `identifier`, or nullptr for a type not known here.
const Description* describe(const QString& identifier);

// True when `type` is `parent` or descends from it. A type not known here
// conforms only to itself.
bool conformsTo(const QString& type, const QString& parent);

// The type for a file name extension (with or without the leading dot) or a
// MIME type; empty when none is known.
QString typeForFilenameExtension(const QString& extension);
QString typeForMIMEType(const QString& mimeType);
QString typeForQtFormat(const QByteArray& format);
QString preferredFilenameExtension(const QString& type);
QString preferredMIMEType(const QString& type);

// The type of image bytes, recognised by their content. `fileName` (or just
// its extension) refines what the bytes cannot tell: camera raw formats
// that are TIFF files inside. When the content is not recognised, the
// extension decides; empty when neither tells.
QString typeOfData(const QByteArray& data, const QString& fileName = {});
// The same for a file (its first bytes and its name); empty when unreadable.
QString typeOfFile(const QString& path);

} // namespace ImageType
