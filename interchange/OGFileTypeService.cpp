/*
 * Answers questions about file types from one fixed table, and asks ImageType and OGClippingFile
 * about images and clippings. The table is built on first use and then only read, so lookups share
 * it without locking. Conformance climbs from a type through its parents, and parentsOf() is where
 * those sources meet. Extensions and HFS codes that no source knows are packed into a dynamic
 * identifier, from which the tag can be unpacked again. typeOfFile() resolves the path, looks at
 * the kind of item, then tries clipping, extension and contents in that order.
 */
#include "interchange/OGFileTypeService.h"

#include "interchange/OGAliasFile.h"
#include "interchange/OGClippingFile.h"
#include "interchange/OGResourceFork.h"

#include "foundation/SystemInformation.h"
#include "platform/imaging/ImageType.h"

#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <sys/stat.h>

namespace {

// The document types this program reads besides images and clippings.
struct DocumentType
{
    QString identifier;
    // Direct parents only; typeConformsToType() reaches the more distant ones by repeating the
    // lookup.
    QStringList conformsTo;
    QStringList extensions; // preferred first, lower case
    QStringList mimeTypes;
    quint32 osType = 0;
};

// Packs four characters with the first in the highest byte: code("TEXT") is 0x54455854. A literal
// of another length does not fit the array parameter and fails to compile.
constexpr quint32 code(const char (&c)[5])
{
    return (quint32(quint8(c[0])) << 24) | (quint32(quint8(c[1])) << 16) | (quint32(quint8(c[2])) << 8)
           | quint32(quint8(c[3]));
}

struct Tables
{
    QList<DocumentType> types;
    // Maps the lower-case identifier to its index in `types`, so a lookup has to lower-case its
    // key too, as describe() does.
    QHash<QString, qsizetype> byIdentifier;
    QHash<QString, QString> byExtension;
    QHash<QString, QString> byMIMEType;
    QHash<quint32, QString> byOSType;

    Tables()
    {
        using S = OGFileTypeService;
        const QStringList text{S::Text};
        const QStringList plain{S::PlainText};
        types = {
            {S::Item, {}, {}, {}},
            {S::Content, {}, {}, {}},
            {S::Data, {S::Item}, {}, {QStringLiteral("application/octet-stream")}},
            {S::Directory, {S::Item}, {}, {}},
            {S::Folder, {S::Directory}, {}, {}, code("fold")},
            {S::Package, {S::Directory}, {}, {}},
            {S::CompositeContent, {S::Content}, {}, {}},
            {S::Text, {S::Data, S::Content}, {}, {}},
            {S::PlainText, text, {"txt", "text"}, {"text/plain"}, code("TEXT")},
            {S::UTF8PlainText, plain, {}, {}},
            {S::UTF16PlainText, plain, {}, {}, code("utxt")},
            {QStringLiteral("public.log"), plain, {"log"}, {"text/x-log"}},
            {QStringLiteral("public.comma-separated-values-text"), plain, {"csv"}, {"text/csv"}},
            {QStringLiteral("public.tab-separated-values-text"), plain, {"tsv"}, {"text/tab-separated-values"}},
            {S::Markdown, plain, {"md", "markdown", "mdown", "mkd", "mkdn"}, {"text/markdown", "text/x-markdown"}},
            {S::RTF, text, {"rtf"}, {"text/rtf", "application/rtf"}, code("RTF ")},
            {S::HTML, text, {"html", "htm", "shtml"}, {"text/html"}, code("HTML")},
            {S::RTFD, {S::Package, S::CompositeContent}, {"rtfd"}, {}, code("RTFD")},
            {S::FlatRTFD, {S::Data, S::CompositeContent}, {}, {}},
            {S::WebArchive, {S::Data, S::CompositeContent}, {"webarchive"}, {"application/x-webarchive"}},
        };
        // The indexes are filled from the list, so a new type needs just its row above. insert()
        // replaces an earlier value: an extension, MIME type or code listed in two rows goes to
        // the later one.
        for (qsizetype i = 0; i < types.size(); ++i) {
            const DocumentType& type = types.at(i);
            byIdentifier.insert(type.identifier.toLower(), i);
            for (const QString& extension : type.extensions)
                byExtension.insert(extension, type.identifier);
            for (const QString& mime : type.mimeTypes)
                byMIMEType.insert(mime, type.identifier);
            if (type.osType)
                byOSType.insert(type.osType, type.identifier);
        }
        // Image codes the Finder gave picture files; the identifiers are ImageType's.
        byOSType.insert(code("PDF "), S::PDF);
        byOSType.insert(code("JPEG"), ImageType::JPEG);
        byOSType.insert(code("PNGf"), ImageType::PNG);
        byOSType.insert(code("TIFF"), ImageType::TIFF);
        byOSType.insert(code("GIFf"), ImageType::GIF);
        byOSType.insert(code("BMP "), ImageType::BMP);
        byOSType.insert(code("PICT"), ImageType::PICT);
    }

    const DocumentType* describe(const QString& identifier) const
    {
        const auto found = byIdentifier.constFind(identifier.toLower());
        return found == byIdentifier.constEnd() ? nullptr : &types.at(*found);
    }
};

const Tables& tables()
{
    static const Tables instance;
    return instance;
}

// Dynamic identifiers: "dyn.a" then the tag class and tag in a base-32
// alphabet of letters and digits, so that the result is a valid identifier
// and the tag can be read back.
const char dynamicAlphabet[] = "abcdefghkmnpqrstuvwxyz0123456789";
const QString dynamicPrefix = QStringLiteral("dyn.a");

// Regroups the bytes of tag class and tag into 5-bit digits. For 'e' and "x" the bits 01100101
// 01111000 split into 01100, 10101, 11100 and a last 0 padded to 00000, which are the digits 12,
// 21, 28 and 0 and give "dyn.aqz6a".
QString dynamicType(char tagClass, const QByteArray& tag)
{
    QByteArray payload = QByteArray(1, tagClass) + tag;
    QString encoded = dynamicPrefix;
    quint32 buffer = 0;
    int bits = 0;
    for (const char byte : payload) {
        buffer = (buffer << 8) | quint8(byte);
        bits += 8;
        while (bits >= 5) {
            encoded.append(QLatin1Char(dynamicAlphabet[(buffer >> (bits - 5)) & 31]));
            bits -= 5;
        }
    }
    if (bits > 0)
        encoded.append(QLatin1Char(dynamicAlphabet[(buffer << (5 - bits)) & 31]));
    return encoded;
}

// Reverses dynamicType() by collecting 5-bit digits and taking out a byte whenever 8 bits are
// there. "dyn.aqz6a" holds 20 bits: the bytes 'e' and 'x', and 4 bits of padding that are dropped.
// Gives nothing for another prefix or a character outside the alphabet.
std::optional<std::pair<char, QByteArray>> decodeDynamicType(const QString& type)
{
    if (!type.startsWith(dynamicPrefix, Qt::CaseInsensitive) || type.size() <= dynamicPrefix.size())
        return std::nullopt;
    QByteArray payload;
    quint32 buffer = 0;
    int bits = 0;
    for (const QChar character : QStringView(type).mid(dynamicPrefix.size())) {
        const char* position = std::strchr(dynamicAlphabet, character.toLower().toLatin1());
        // strchr() also finds the terminator, and toLatin1() returns 0 for a character outside
        // Latin-1, so a match on the terminator must be refused as well.
        if (!position || !*position)
            return std::nullopt;
        buffer = (buffer << 5) | quint32(position - dynamicAlphabet);
        bits += 5;
        if (bits >= 8) {
            payload.append(char((buffer >> (bits - 8)) & 0xFF));
            bits -= 8;
        }
    }
    if (payload.isEmpty())
        return std::nullopt;
    return std::pair{payload.at(0), payload.mid(1)};
}

// Goes one step up the hierarchy. An identifier that no source knows has no parents, so it
// conforms to itself and nothing else.
QStringList parentsOf(const QString& type)
{
    if (const DocumentType* document = tables().describe(type))
        return document->conformsTo;
    if (const ImageType::Description* image = ImageType::describe(type)) {
        // ImageType's root is public.data, which this table takes on from there.
        return image->conformsTo;
    }
    if (OGClippingFile::isClippingType(type) || OGFileTypeService::isDynamicType(type))
        return {OGFileTypeService::Data};
    return {};
}

// Asks ImageType first, then the table, then the clippings, so an image type wins if two sources
// claim an extension. Empty when none declares it.
QString typeForExtensionIfDeclared(const QString& extension)
{
    const QString lower = extension.toLower();
    if (lower.isEmpty())
        return {};
    const QString image = ImageType::typeForFilenameExtension(lower);
    if (!image.isEmpty())
        return image;
    if (const auto found = tables().byExtension.constFind(lower); found != tables().byExtension.constEnd())
        return *found;
    return OGClippingFile::typeForFileType(lower);
}

} // namespace

bool OGFileTypeService::typeConformsToType(const QString& type, const QString& parent)
{
    if (type.isEmpty() || parent.isEmpty())
        return false;
    // Breadth-first search upwards, since a type can have several parents. From "com.apple.rtfd"
    // to "public.item" the queue passes package and composite-content, then directory and content,
    // and matches at item.
    QStringList pending{type};
    QStringList seen;
    while (!pending.isEmpty()) {
        const QString current = pending.takeFirst();
        if (current.compare(parent, Qt::CaseInsensitive) == 0)
            return true;
        // A parent can be reached by several routes. Skipping those already seen also ends the
        // loop if declarations ever form a cycle.
        if (seen.contains(current, Qt::CaseInsensitive))
            continue;
        seen.append(current);
        pending.append(parentsOf(current));
    }
    return false;
}

bool OGFileTypeService::typeConformsToAnyType(const QString& type, const QStringList& parents)
{
    for (const QString& parent : parents)
        if (typeConformsToType(type, parent))
            return true;
    return false;
}

// An empty extension gets a dynamic type as well, so a caller that wants "public.data" for it must
// test first, as typeOfFile() does.
QString OGFileTypeService::preferredTypeForFilenameExtension(const QString& extension)
{
    const QString declared = typeForExtensionIfDeclared(extension);
    return declared.isEmpty() ? dynamicType('e', extension.toLower().toUtf8()) : declared;
}

QString OGFileTypeService::preferredTypeForOSType(quint32 osType)
{
    if (const auto found = tables().byOSType.constFind(osType); found != tables().byOSType.constEnd())
        return *found;
    const QString clipping =
        OGClippingFile::typeForFileType(QLatin1Char('\'') + OGResourceFork::stringFromCode(osType) + QLatin1Char('\''));
    if (!clipping.isEmpty())
        return clipping;
    // Highest byte first, the order in which OSTypeOfDynamicType() puts the code together again.
    QByteArray tag(4, '\0');
    for (int i = 0; i < 4; ++i)
        tag[i] = char((osType >> (24 - 8 * i)) & 0xFF);
    return dynamicType('o', tag);
}

QString OGFileTypeService::preferredTypeForMIMEType(const QString& mimeType)
{
    static const QMimeDatabase database;
    QStringList candidates{mimeType};
    const QMimeType mime = database.mimeTypeForName(mimeType);
    if (mime.isValid()) {
        // The spelling given is tried first, then the canonical name, its aliases and its
        // ancestors. Qt treats application/octet-stream as the ultimate parent of file types, so a
        // MIME type it knows can still end as "public.data".
        candidates = QStringList{mime.name()} + mime.aliases() + mime.allAncestors();
        candidates.prepend(mimeType);
    }
    for (const QString& candidate : candidates) {
        const QString image = ImageType::typeForMIMEType(candidate);
        if (!image.isEmpty())
            return image;
        if (const auto found = tables().byMIMEType.constFind(candidate); found != tables().byMIMEType.constEnd())
            return *found;
    }
    return {};
}

QString OGFileTypeService::preferredFilenameExtension(const QString& type)
{
    // A type in the table ends the search here even when it has no extension: value(0) on an empty
    // list returns an empty string.
    if (const DocumentType* document = tables().describe(type))
        return document->extensions.value(0);
    if (const auto dynamic = filenameExtensionOfDynamicType(type))
        return *dynamic;
    return ImageType::preferredFilenameExtension(type);
}

quint32 OGFileTypeService::preferredOSType(const QString& type)
{
    if (const auto dynamic = OSTypeOfDynamicType(type))
        return *dynamic;
    // The hash is keyed by code, so this direction is a scan in no fixed order. Giving one type a
    // second code would make the result depend on that order.
    for (auto it = tables().byOSType.constBegin(); it != tables().byOSType.constEnd(); ++it)
        if (it.value().compare(type, Qt::CaseInsensitive) == 0)
            return it.key();
    return 0;
}

quint32 OGFileTypeService::HFSTypeCodeFromFileType(const QString& fileType)
{
    if (fileType.size() != 6 || !fileType.startsWith(QLatin1Char('\'')) || !fileType.endsWith(QLatin1Char('\'')))
        return 0;
    quint32 value = 0;
    for (int i = 1; i <= 4; ++i) {
        // Each character has to fit one byte of the code, so one above 0xFF makes the whole string
        // invalid.
        const char16_t unit = fileType.at(i).unicode();
        if (unit > 0xFF)
            return 0;
        value = (value << 8) | unit;
    }
    return value;
}

bool OGFileTypeService::isValidType(const QString& type)
{
    return OGUTTypeIdentifierIsValid(type);
}

bool OGFileTypeService::isDynamicType(const QString& type)
{
    return OGUTTypeIdentifierIsDynamic(type);
}

std::optional<QString> OGFileTypeService::filenameExtensionOfDynamicType(const QString& type)
{
    const auto decoded = decodeDynamicType(type);
    if (!decoded || decoded->first != 'e')
        return std::nullopt;
    return QString::fromUtf8(decoded->second);
}

std::optional<quint32> OGFileTypeService::OSTypeOfDynamicType(const QString& type)
{
    const auto decoded = decodeDynamicType(type);
    // The class letter keeps codes apart from extensions with the same bytes: a type made for the
    // extension "abcd" is refused here.
    if (!decoded || decoded->first != 'o' || decoded->second.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const char byte : decoded->second)
        value = (value << 8) | quint8(byte);
    return value;
}

QString OGFileTypeService::typeOfFile(const QString& path)
{
    if (path.isEmpty())
        return {};
    QString target = path;
    // stat() below follows symbolic links but knows nothing of alias files, so these are resolved
    // first. An alias that cannot be resolved has no type.
    if (OGAliasFile::isAliasFileAtPath(path)) {
        const auto alias = OGAliasFile::aliasFileWithPath(path);
        const auto resolved = alias ? alias->resolvedPath() : std::unexpected(Error());
        if (!resolved)
            return {};
        target = *resolved;
    }
    // Only the kind of the item is asked here: FIFOs and devices must never be opened.
    struct stat status;
    if (::stat(QFile::encodeName(target).constData(), &status) != 0)
        return {};
    // For a symbolic link the suffix comes from the link's own name, while the kind from stat() is
    // that of its target.
    const QFileInfo info(target);
    if (S_ISDIR(status.st_mode)) {
        // An extension counts for a folder only if it names a package: "notes.rtfd" becomes
        // "com.apple.rtfd", but a folder called "notes.txt" stays "public.folder".
        const QString type = typeForExtensionIfDeclared(info.suffix());
        return !type.isEmpty() && typeConformsToType(type, Package) ? type : Folder;
    }
    if (!S_ISREG(status.st_mode))
        return {};
    const QString clipping = OGClippingFile::typeOfFileAtPath(target);
    if (!clipping.isEmpty())
        return clipping;
    const QString extension = info.suffix();
    const QString declared = typeForExtensionIfDeclared(extension);
    if (!declared.isEmpty())
        return declared;
    static const QMimeDatabase database;
    const QMimeType mime = database.mimeTypeForFile(target, QMimeDatabase::MatchContent);
    // The default MIME type, application/octet-stream, says nothing about the contents. Passing
    // over it keeps an unknown extension in a dynamic type instead of losing it to "public.data".
    if (mime.isValid() && !mime.isDefault()) {
        const QString type = preferredTypeForMIMEType(mime.name());
        if (!type.isEmpty())
            return type;
    }
    return extension.isEmpty() ? Data : preferredTypeForFilenameExtension(extension);
}

bool OGFileTypeService::isPackageAtPath(const QString& path)
{
    // Testing for a folder first spares regular files the work of being typed.
    const QFileInfo info(path);
    return info.isDir() && typeConformsToType(typeOfFile(path), Package);
}
