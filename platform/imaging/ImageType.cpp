/*
 * Holds the table of known types and answers questions about it: which type an extension, a MIME
 * type, a Qt format name or a run of bytes stands for, and which types conform to which. The table
 * and its indexes are built together on first use and do not change afterwards. Recognition of
 * bytes tries fixed signatures first, then Qt's plugins, and falls back on the file name. Lookups
 * that find nothing return an empty string or a null pointer.
 */
#include "platform/imaging/ImageType.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>

namespace ImageType {

namespace {

// Each row gives the identifier, its direct parents, the extensions, the MIME types and Qt's
// format name. The first extension and the first MIME type are the preferred ones. Extensions,
// MIME types and format names must be lower case, because lookups lower the key and not the table.
// An empty Qt format means that the type is known but not read or written through Qt. Parents must
// not form a cycle, or conformsTo would recurse without end. The row order is also the order of
// the readable and writable lists.
QList<Description> buildTable()
{
    const QStringList image{Image};
    const QStringList raw{CameraRaw};
    return {
        {Data, {}, {}, {QStringLiteral("application/octet-stream")}, {}},
        {Image, {Data}, {}, {}, {}},
        {JPEG, image, {"jpeg", "jpg", "jpe"}, {"image/jpeg", "image/jpg", "image/pjpeg"}, "jpeg"},
        {PNG, image, {"png"}, {"image/png", "image/x-png"}, "png"},
        {TIFF, image, {"tiff", "tif"}, {"image/tiff", "image/x-tiff"}, "tiff"},
        {GIF, image, {"gif"}, {"image/gif"}, "gif"},
        {BMP, image, {"bmp", "dib"}, {"image/bmp", "image/x-bmp", "image/x-ms-bmp"}, "bmp"},
        {ICO, image, {"ico"}, {"image/vnd.microsoft.icon", "image/x-icon"}, "ico"},
        {QStringLiteral("com.microsoft.cur"), image, {"cur"}, {"image/x-win-bitmap"}, "cur"},
        {ICNS, image, {"icns"}, {"image/x-icns", "image/icns"}, "icns"},
        {WebP, image, {"webp"}, {"image/webp"}, "webp"},
        {QStringLiteral("com.truevision.tga-image"),
         image,
         {"tga"},
         {"image/x-tga", "image/tga", "image/x-targa"},
         "tga"},
        {QStringLiteral("public.pbm"),
         image,
         {"pbm", "pgm", "ppm", "pnm"},
         {"image/x-portable-bitmap", "image/x-portable-graymap", "image/x-portable-pixmap", "image/x-portable-anymap"},
         "ppm"},
        {QStringLiteral("public.xbitmap-image"), image, {"xbm"}, {"image/x-xbitmap"}, "xbm"},
        {QStringLiteral("public.jpeg-2000"), image, {"jp2", "jpf", "jpx", "j2k"}, {"image/jp2", "image/jpx"}, "jp2"},
        {HEIF, image, {"heif", "hif"}, {"image/heif", "image/heif-sequence"}, "heif"},
        {HEIC, {HEIF}, {"heic"}, {"image/heic", "image/heic-sequence"}, "heic"},
        {QStringLiteral("public.avif"), image, {"avif"}, {"image/avif"}, "avif"},
        {Photoshop,
         image,
         {"psd"},
         {"image/vnd.adobe.photoshop", "image/x-photoshop", "application/x-photoshop"},
         "psd"},
        {QStringLiteral("com.ilm.openexr-image"), image, {"exr"}, {"image/x-exr"}, "exr"},
        {PICT, image, {"pict", "pct", "pic"}, {"image/x-pict", "image/pict"}, {}},
        {SVG, image, {"svg", "svgz"}, {"image/svg+xml"}, "svg"},
        {CameraRaw, image, {}, {}, {}},
        {QStringLiteral("com.adobe.raw-image"), raw, {"dng"}, {"image/x-adobe-dng"}, {}},
        {QStringLiteral("com.canon.cr2-raw-image"), raw, {"cr2"}, {"image/x-canon-cr2"}, {}},
        {QStringLiteral("com.canon.cr3-raw-image"), raw, {"cr3"}, {"image/x-canon-cr3"}, {}},
        {QStringLiteral("com.canon.crw-raw-image"), raw, {"crw"}, {"image/x-canon-crw"}, {}},
        {QStringLiteral("com.nikon.raw-image"), raw, {"nef"}, {"image/x-nikon-nef"}, {}},
        {QStringLiteral("com.nikon.nrw-raw-image"), raw, {"nrw"}, {"image/x-nikon-nrw"}, {}},
        {QStringLiteral("com.sony.arw-raw-image"), raw, {"arw"}, {"image/x-sony-arw"}, {}},
        {QStringLiteral("com.olympus.raw-image"), raw, {"orf"}, {"image/x-olympus-orf"}, {}},
        {QStringLiteral("com.fuji.raw-image"), raw, {"raf"}, {"image/x-fuji-raf"}, {}},
        {QStringLiteral("com.panasonic.rw2-raw-image"), raw, {"rw2"}, {"image/x-panasonic-rw2"}, {}},
        {QStringLiteral("com.pentax.raw-image"), raw, {"pef"}, {"image/x-pentax-pef"}, {}},
        // Not images, but listed by image libraries as sources; the readable
        // list leaves them out by conformance.
        {PDF, {Data}, {"pdf"}, {"application/pdf"}, "pdf"},
        {Illustrator, {PDF}, {"ai"}, {"application/illustrator", "application/postscript"}, {}},
    };
}

struct Tables
{
    // Declared first so that the row list is complete before the constructor indexes it.
    QList<Description> types = buildTable();
    // Maps to a position in `types`, which is not altered after construction, so the pointers
    // describe() hands out stay valid.
    QHash<QString, qsizetype> byIdentifier;
    QHash<QString, QString> byExtension;
    QHash<QString, QString> byMIMEType;
    QHash<QByteArray, QString> byQtFormat;

    Tables()
    {
        for (qsizetype i = 0; i < types.size(); ++i) {
            const Description& type = types.at(i);
            byIdentifier.insert(type.identifier.toLower(), i);
            // If two rows share an extension the later row wins, whereas for a MIME type the
            // earlier one does.
            for (const QString& extension : type.extensions)
                byExtension.insert(extension, type.identifier);
            for (const QString& mime : type.mimeTypes)
                if (!byMIMEType.contains(mime))
                    byMIMEType.insert(mime, type.identifier);
            if (!type.qtFormat.isEmpty())
                byQtFormat.insert(type.qtFormat, type.identifier);
        }
        // Qt's other names for formats above.
        byQtFormat.insert("jpg", JPEG);
        byQtFormat.insert("tif", TIFF);
        byQtFormat.insert("pbm", QStringLiteral("public.pbm"));
        byQtFormat.insert("pgm", QStringLiteral("public.pbm"));
        byQtFormat.insert("svgz", SVG);
    }
};

const Tables& tables()
{
    // Built on the first call; C++ makes this initialisation happen once even when several threads
    // arrive together.
    static const Tables instance;
    return instance;
}

// The length is passed explicitly because some signatures contain zero bytes, at which a plain C
// string would end. Data too short for the signature does not match.
bool at(const QByteArray& data, qsizetype offset, const char* magic, qsizetype length)
{
    return data.size() >= offset + length && data.mid(offset, length) == QByteArray::fromRawData(magic, length);
}

// Recognised by signature. Returns empty when the bytes carry none of the
// signatures below; weaker formats are left to Qt's own plugins.
QString typeBySignature(const QByteArray& data)
{
    if (at(data, 0, "\xFF\xD8\xFF", 3))
        return JPEG;
    if (at(data, 0, "\x89PNG\r\n\x1A\n", 8))
        return PNG;
    if (at(data, 0, "GIF87a", 6) || at(data, 0, "GIF89a", 6))
        return GIF;
    if (at(data, 0, "IIRO", 4) || at(data, 0, "IIRS", 4) || at(data, 0, "MMOR", 4))
        return QStringLiteral("com.olympus.raw-image");
    if (at(data, 0, "IIU\0", 4))
        return QStringLiteral("com.panasonic.rw2-raw-image");
    if (at(data, 0, "II*\0", 4) || at(data, 0, "MM\0*", 4)) {
        // A CR2 file is a TIFF whose eight-byte header is followed by "CR", so it must be told
        // apart before the general answer.
        if (at(data, 8, "CR", 2))
            return QStringLiteral("com.canon.cr2-raw-image");
        return TIFF;
    }
    // Bytes 4 to 7 hold the file's size and vary, so they are skipped; "RIFF" alone would also
    // match WAV and AVI files.
    if (at(data, 0, "RIFF", 4) && at(data, 8, "WEBP", 4))
        return WebP;
    if (at(data, 0, "8BPS", 4))
        return Photoshop;
    if (at(data, 0, "icns", 4))
        return ICNS;
    if (at(data, 0, "%PDF-", 5))
        return PDF;
    if (at(data, 0, "\x00\x00\x00\x0CjP  \r\n\x87\n", 12) || at(data, 0, "\xFF\x4F\xFF\x51", 4))
        return QStringLiteral("public.jpeg-2000");
    if (at(data, 0, "\x76\x2F\x31\x01", 4))
        return QStringLiteral("com.ilm.openexr-image");
    if (at(data, 0, "FUJIFILMCCD-RAW", 15))
        return QStringLiteral("com.fuji.raw-image");
    if (at(data, 6, "HEAPCCDR", 8))
        return QStringLiteral("com.canon.crw-raw-image");
    // ISO media files begin with a four-byte box size, then "ftyp", then the major brand at offset
    // 8. Only that brand is looked at, so an HEVC image whose major brand is mif1 is reported as
    // HEIF. Other brands, such as those of videos, fall through to the tests below.
    if (at(data, 4, "ftyp", 4) && data.size() >= 12) {
        const QByteArray brand = data.mid(8, 4);
        if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx" || brand == "heim"
            || brand == "heis")
            return HEIC;
        if (brand == "mif1" || brand == "msf1" || brand == "heif")
            return HEIF;
        if (brand == "avif" || brand == "avis")
            return QStringLiteral("public.avif");
        if (brand == "crx ")
            return QStringLiteral("com.canon.cr3-raw-image");
    }
    // A Windows bitmap: "BM" and the four reserved bytes, which are zero.
    if (at(data, 0, "BM", 2) && at(data, 6, "\0\0\0\0", 4))
        return BMP;
    // A PICT file: 512 bytes of header for applications, a size and a frame,
    // then the version opcode of version 1 or 2.
    if (data.size() >= 526 && (at(data, 522, "\x11\x01", 2) || at(data, 522, "\x00\x11\x02\xFF", 4)))
        return PICT;
    // SVG has no fixed signature. The tag may follow an XML declaration or comments, hence the
    // search through the first 1024 bytes; the text must also begin with '<', so that prose
    // mentioning the tag does not match.
    const QByteArray head = data.left(1024);
    if (head.contains("<svg") && (head.trimmed().startsWith('<')))
        return SVG;
    return QString();
}

} // namespace

const QList<Description>& all()
{
    return tables().types;
}

// Ignores case. The pointer belongs to the static table and must not be deleted.
const Description* describe(const QString& identifier)
{
    const auto& t = tables();
    const auto found = t.byIdentifier.constFind(identifier.toLower());
    return found == t.byIdentifier.cend() ? nullptr : &t.types.at(*found);
}

// Walks up the parents: HEIC reaches the general data type through HEIF and image. A type conforms
// to itself even when it is not in the table, but an empty type conforms to nothing, not even to
// another empty one.
bool conformsTo(const QString& type, const QString& parent)
{
    if (type.compare(parent, Qt::CaseInsensitive) == 0)
        return !type.isEmpty();
    const Description* description = describe(type);
    if (!description)
        return false;
    for (const QString& direct : description->conformsTo)
        if (conformsTo(direct, parent))
            return true;
    return false;
}

QString typeForFilenameExtension(const QString& extension)
{
    // Accepts "JPG" and ".jpg" alike.
    QString key = extension.toLower();
    if (key.startsWith(QLatin1Char('.')))
        key.remove(0, 1);
    return tables().byExtension.value(key);
}

QString typeForMIMEType(const QString& mimeType)
{
    // Parameters ("; charset=...") do not change the type.
    const QString key = mimeType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return tables().byMIMEType.value(key);
}

QString typeForQtFormat(const QByteArray& format)
{
    return tables().byQtFormat.value(format.toLower());
}

QString preferredFilenameExtension(const QString& type)
{
    const Description* description = describe(type);
    return description && !description->extensions.isEmpty() ? description->extensions.first() : QString();
}

QString preferredMIMEType(const QString& type)
{
    const Description* description = describe(type);
    return description && !description->mimeTypes.isEmpty() ? description->mimeTypes.first() : QString();
}

// `fileName` may be a full name or a bare extension: without a dot the whole string is looked up
// as an extension, which is how ImageSource passes its hint. Content beats the name, so a PNG
// called photo.jpg is PNG. Empty data leaves only the name to go by.
QString typeOfData(const QByteArray& data, const QString& fileName)
{
    const QString byName =
        fileName.isEmpty()
            ? QString()
            : typeForFilenameExtension(fileName.contains(QLatin1Char('.')) ? QFileInfo(fileName).suffix() : fileName);
    QString byContent = typeBySignature(data);
    if (byContent.isEmpty() && !data.isEmpty()) {
        // Formats without a strong signature (Targa, bitmaps of text): Qt's
        // plugins know their headers.
        QBuffer buffer;
        buffer.setData(data);
        if (buffer.open(QIODevice::ReadOnly))
            byContent = typeForQtFormat(QImageReader::imageFormat(&buffer));
    }
    // The one case where the name refines the content: scan.nef with a plain TIFF signature is
    // Nikon raw, while scan.png with the same bytes stays TIFF.
    if (byContent == TIFF && conformsTo(byName, CameraRaw))
        return byName; // most raw formats are TIFF files inside
    if (!byContent.isEmpty())
        return byContent;
    return byName;
}

QString typeOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Reads at most the first 65536 bytes, however large the file; the signature tests look no
    // further than the first 1024. A file that cannot be opened gives an empty type, even if its
    // name has a known extension.
    return typeOfData(file.read(64 * 1024), QFileInfo(path).fileName());
}

} // namespace ImageType
