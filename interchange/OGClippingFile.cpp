/*
 * Recognises, reads and writes Mac clipping and location files on a system without resource forks.
 * Recognition asks the AppleDouble sidecar for a Finder type first, then the file name's
 * extension, and maps either to a type identifier and a kind. Reading starts from an object made
 * by clippingFileWithPath(), which holds nothing but the path: text, URL, title and picture are
 * fetched by flavour code through readResourceFork() and the 'drag' index, and URL and title fall
 * back to the property list in the data fork. Writing runs the other way: fileData() builds both
 * byte strings in memory, then writeData() replaces the file and its sidecar.
 */
#include "interchange/OGClippingFile.h"

#include "interchange/OGAppleDoubleFile.h"
#include "interchange/OGResourceFork.h"

#include "foundation/URLExtensions.h"
#include "model/LabelledTextExport.h"
#include "platform/core/PropertyList.h"
#include "platform/richtext/RtfReader.h"
#include "platform/richtext/RtfdPackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QSysInfo>
#include <QtEndian>
#include <cstring>

namespace {

// Mac clippings carry 8-bit text in the Mac's own default encoding.
constexpr char16_t MacRomanHighHalf[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Bytes below 0x80 are ASCII and map to themselves; the others index the table by b - 0x80. Byte
// 0x8E gives index 14, which is U+00E9. No byte is rejected, so this can serve as the last resort
// when stricter decoding fails.
QString fromDefault8BitEncoding(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        // Plain char may be signed; without the cast a byte such as 0x8E could be negative, pass
        // the test below 0x80 and miss the table.
        const auto b = quint8(byte);
        text += QChar(b < 0x80 ? char16_t(b) : MacRomanHighHalf[b - 0x80]);
    }
    return text;
}

// Strict: nothing when the bytes are not UTF-8.
std::optional<QString> fromStrictUTF8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder returns a lazy result, and the conversion runs when it is assigned to a QString.
    // With auto here, hasError() would be asked before anything was decoded.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// An odd last byte is dropped: 5 bytes give 2 units. Units are copied as they are, so surrogate
// pairs pass through unchanged and no byte order mark is looked for; the caller strips it. The
// bytes 00 41 are U+0041 in big-endian order and U+4100 in little-endian order.
QString fromUTF16Units(const QByteArray& bytes, bool bigEndian)
{
    const qsizetype units = bytes.size() / 2;
    QString text(units, Qt::Uninitialized);
    for (qsizetype i = 0; i < units; ++i) {
        const char* unit = bytes.constData() + 2 * i;
        text[i] = QChar(bigEndian ? qFromBigEndian<quint16>(unit) : qFromLittleEndian<quint16>(unit));
    }
    return text;
}

// The declared type identifiers of clipping files, with the HFS codes and
// extensions that name them.
struct ClippingType
{
    const char* identifier;
    const char* extension;
    // Four characters without quotes; the quotes belong only to the file type notation and are cut
    // off before comparing.
    const char* code;
};
// Only typeForFileType() searches this table. The file type lists, getType(), the scheme map and
// isURLClippingFilenameExtension() hold lists of their own, so a new kind must be added to each
// one where it should count.
constexpr ClippingType declaredTypes[] = {
    {"com.apple.finder.pictclipping", "pictclipping", "clpp"},
    {"com.apple.finder.textclipping", "textclipping", "clpt"},
    {"com.apple.afp-internet-location", "afploc", "ilaf"},
    {"com.apple.at-internet-location", "atloc", "ilat"},
    {"com.apple.file-internet-location", "fileloc", "ilfi"},
    {"com.apple.ftp-internet-location", "ftploc", "ilft"},
    {"com.apple.internet-location", "inetloc", "ilge"},
    {"com.apple.web-internet-location", "webloc", "ilht"},
    {"com.apple.mail-internet-location", "mailloc", "ilma"},
    {"com.apple.nsl-internet-location", "nslloc", "ilns"},
    {"com.apple.news-internet-location", "newsloc", "ilnw"},
    {"com.apple.vnc-internet-location", "vncloc", "ilvn"},
};

// The quotes are what lets typeForFileType() tell an HFS code from an extension.
QString quotedCode(const char* code)
{
    return QLatin1Char('\'') + QLatin1String(code) + QLatin1Char('\'');
}

// Order is kept and duplicates are not removed. The code and the extension of one kind lead to the
// same identifier, so "'clpt'" and "textclipping" yield it twice; use the result for membership
// tests, not for counting.
QStringList identifiersOf(const QStringList& fileTypes)
{
    QStringList identifiers;
    for (const QString& fileType : fileTypes) {
        const QString identifier = OGClippingFile::typeForFileType(fileType);
        if (!identifier.isEmpty())
            identifiers.append(identifier);
    }
    return identifiers;
}

// The 'drag' 128 index: valid when its version is 1, its flags 0 or 4 and
// its entries all lie within it.
struct DragIndex
{
    // Kept apart from `valid` because readers treat the cases differently: without an index they
    // look at the fork's resources directly, while an index that is there but damaged makes them
    // answer nothing.
    bool present = false;
    bool valid = false;
    // Flavour code and resource ID, in the order of the index.
    QList<std::pair<quint32, qint16>> entries;
};

// The layout is a 16-byte header with the version at 0, the flags at 4 and a 16-bit count at 14,
// followed by entries of 16 bytes with the code at 0 and the resource ID at 6. Entries are filled
// in only after all checks have passed.
DragIndex readDragIndex(const OGResourceFork& fork)
{
    DragIndex index;
    const OGResourceFork::Resource* resource =
        fork.resource(OGClippingFile::DragIndexType, OGClippingFile::DragIndexID);
    if (!resource)
        return index;
    index.present = true;
    const QByteArray& bytes = resource->data;
    // The header reads below reach up to byte 15, so anything shorter must stop here.
    if (bytes.size() < 16)
        return index;
    const char* data = bytes.constData();
    // We write big-endian, as the format was born; an index written in the
    // other order is recognised by its version.
    bool bigEndian = qFromBigEndian<quint32>(data) == 1;
    // A 1 stored in one order reads as 0x01000000 in the other, so the two tests cannot both
    // succeed. Any other version leaves the index present but not valid.
    if (!bigEndian && qFromLittleEndian<quint32>(data) != 1)
        return index;
    auto u32 = [&](qsizetype at) {
        return bigEndian ? qFromBigEndian<quint32>(data + at) : qFromLittleEndian<quint32>(data + at);
    };
    auto u16 = [&](qsizetype at) {
        return bigEndian ? qFromBigEndian<quint16>(data + at) : qFromLittleEndian<quint16>(data + at);
    };
    const quint32 flags = u32(4);
    if (flags != 0 && flags != 4)
        return index;
    const qsizetype count = u16(14);
    // The count comes from 16 bits, so the product cannot overflow. Two entries need 48 bytes;
    // extra bytes after the last entry are accepted and ignored.
    if (bytes.size() < 16 + 16 * count)
        return index;
    // Entry 1 has its code at 32 and its ID at 38. Resource IDs are signed, hence the cast of the
    // unsigned read.
    for (qsizetype i = 0; i < count; ++i)
        index.entries.append({u32(16 + 16 * i), qint16(u16(22 + 16 * i))});
    index.valid = true;
    return index;
}

// The counterpart of readDragIndex(). The buffer starts zeroed, so the flags and the unused entry
// bytes stay 0. For two codes it is 48 bytes long, with codes at 16 and 32 and IDs at 22 and 38.
// The ID is the same for each entry and must match the one fileData() gives the resources.
QByteArray dragIndexData(const QList<quint32>& codes)
{
    QByteArray index(16 + 16 * codes.size(), '\0');
    qToBigEndian(quint32(1), index.data());
    qToBigEndian(quint16(codes.size()), index.data() + 14);
    for (qsizetype i = 0; i < codes.size(); ++i) {
        qToBigEndian(codes[i], index.data() + 16 + 16 * i);
        qToBigEndian(quint16(OGClippingFile::FlavorResourceID), index.data() + 22 + 16 * i);
    }
    return index;
}

// The failures of writeData() and fileData() are all reported through here, so the error carries
// the clipping's own path even when it was the sidecar that failed. The message shows just the
// file name; the full path is in the user info.
Error writeError(const QString& path, const QString& reason, qint64 code = 512)
{
    return Error::withDescription(
               Error::CocoaDomain, code,
               QStringLiteral("The clipping file \u201c%1\u201d could not be written.").arg(QFileInfo(path).fileName()),
               reason)
        .withUserInfoValue(Error::FilePathKey, path);
}

// An item that is not there counts as removed, so callers need not check first; false means that
// something is still in the way.
bool removeItem(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so the link itself has to be asked
    // about as well.
    if (!info.exists() && !info.isSymLink())
        return true;
    // A link to a folder must not come this way, or the contents of its target would be deleted;
    // QFile::remove() below takes away only the link.
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

} // namespace

QStringList OGClippingFile::PICTClippingFileTypes()
{
    static const QStringList types{quotedCode("clpp"), QStringLiteral("pictclipping")};
    return types;
}

QStringList OGClippingFile::textClippingFileTypes()
{
    static const QStringList types{quotedCode("clpt"), QStringLiteral("textclipping")};
    return types;
}

QStringList OGClippingFile::URLClippingFileTypes()
{
    static const QStringList types = [] {
        QStringList list;
        for (const char* extension :
             {"afploc", "atloc", "fileloc", "ftploc", "inetloc", "mailloc", "newsloc", "nslloc", "vncloc", "webloc"})
            list.append(QLatin1String(extension));
        for (const char* code : {"ilaf", "ilat", "ilfi", "ilft", "ilge", "ilht", "ilma", "ilns", "ilnw", "ilvn"})
            list.append(quotedCode(code));
        return list;
    }();
    return types;
}

QStringList OGClippingFile::clippingFileTypes()
{
    // These lists are function statics built on first use, so one can be made from another without
    // depending on the order in which globals are initialised.
    static const QStringList types = PICTClippingFileTypes() + textClippingFileTypes() + URLClippingFileTypes();
    return types;
}

QStringList OGClippingFile::PICTClippingTypes()
{
    static const QStringList types = identifiersOf(PICTClippingFileTypes());
    return types;
}

QStringList OGClippingFile::textClippingTypes()
{
    static const QStringList types = identifiersOf(textClippingFileTypes());
    return types;
}

QStringList OGClippingFile::URLClippingTypes()
{
    static const QStringList types = identifiersOf(URLClippingFileTypes());
    return types;
}

QStringList OGClippingFile::clippingTypes()
{
    static const QStringList types = identifiersOf(clippingFileTypes());
    return types;
}

// Six characters with a quote at both ends are taken as a code and compared exactly; everything
// else is compared as an extension, ignoring case. "'clpt'" and "TextClipping" both find the text
// clipping, while "clpt" without quotes is tried as an extension and finds nothing.
QString OGClippingFile::typeForFileType(const QString& fileType)
{
    const bool isCode =
        fileType.size() == 6 && fileType.startsWith(QLatin1Char('\'')) && fileType.endsWith(QLatin1Char('\''));
    for (const ClippingType& type : declaredTypes) {
        if (isCode ? fileType.mid(1, 4) == QLatin1String(type.code)
                   : fileType.compare(QLatin1String(type.extension), Qt::CaseInsensitive) == 0)
            return QLatin1String(type.identifier);
    }
    return {};
}

QString OGClippingFile::typeOfFileAtPath(const QString& path)
{
    // The result has two layers: a failed read, and a successful read that found no sidecar. Both
    // fall through to the extension, as do a type of zero and a code that is not in the table.
    if (auto sidecar = OGAppleDoubleFile::readForPath(path); sidecar && *sidecar) {
        if (const quint32 code = (*sidecar)->fileType()) {
            const QString identifier =
                typeForFileType(QLatin1Char('\'') + OGResourceFork::stringFromCode(code) + QLatin1Char('\''));
            if (!identifier.isEmpty())
                return identifier;
        }
    }
    // suffix() is the part after the last dot, so "a.b.webloc" is judged by "webloc".
    return typeForFileType(QFileInfo(path).suffix());
}

// The file check keeps out folders that merely have a clipping's extension.
bool OGClippingFile::isClippingFileAtPath(const QString& path)
{
    return QFileInfo(path).isFile() && isClippingType(typeOfFileAtPath(path));
}

bool OGClippingFile::isClippingType(const QString& type)
{
    return !type.isEmpty() && clippingTypes().contains(type);
}

// Goes by the type alone and does not ask whether the file exists; isClippingFileAtPath() does.
OGClippingFile::Kind OGClippingFile::clippingFileKindAtPath(const QString& path)
{
    return clippingFileKindForType(typeOfFileAtPath(path));
}

OGClippingFile::Kind OGClippingFile::clippingFileKindForType(const QString& type)
{
    if (type.isEmpty())
        return NotAClipping;
    if (PICTClippingTypes().contains(type))
        return PictureClipping;
    if (textClippingTypes().contains(type))
        return TextClipping;
    if (URLClippingTypes().contains(type))
        return URLClipping;
    return NotAClipping;
}

std::optional<OGClippingFile> OGClippingFile::clippingFileWithPath(const QString& path)
{
    if (!isClippingFileAtPath(path))
        return std::nullopt;
    // Made absolute because reads happen later, and a change of the working directory in between
    // would otherwise point them at another file.
    return OGClippingFile(QFileInfo(path).absoluteFilePath());
}

// There are three outcomes to keep apart: an error when the sidecar or the fork cannot be read, an
// empty optional when there is no sidecar or it has no resource fork entry, and the fork itself.
// Most readers fold the first two together; resourceForkError() is where the difference shows.
std::expected<std::optional<OGResourceFork>, Error> OGClippingFile::readResourceFork() const
{
    auto sidecar = OGAppleDoubleFile::readForPath(m_path);
    if (!sidecar)
        return std::unexpected(sidecar.error());
    if (!*sidecar || !(*sidecar)->hasEntry(OGAppleDoubleFile::ResourceForkEntry))
        return std::optional<OGResourceFork>();
    auto fork = OGResourceFork::fromData((*sidecar)->entry(OGAppleDoubleFile::ResourceForkEntry));
    // The fork parser is given bytes only, so the path is added here.
    if (!fork)
        return std::unexpected(fork.error().withUserInfoValue(Error::FilePathKey, m_path));
    return std::optional<OGResourceFork>(std::move(*fork));
}

// Covers reading the sidecar and parsing the fork. A damaged 'drag' index is not reported here,
// though the flavour readers then answer nothing.
std::optional<Error> OGClippingFile::resourceForkError() const
{
    auto fork = readResourceFork();
    if (!fork)
        return fork.error();
    return std::nullopt;
}

// With an index the listed codes are returned without checking that their resources exist, so a
// caller must still be ready for null data. Without one, the fork's own resource types stand in.
std::optional<QStringList> OGClippingFile::availableTypesFromResourceData() const
{
    auto fork = readResourceFork();
    if (!fork || !*fork)
        return std::nullopt;
    const DragIndex index = readDragIndex(**fork);
    QStringList types;
    if (index.present) {
        // A damaged index is not bypassed by listing the fork's types; resourceDataForOSType()
        // follows the same rule, and the two must agree.
        if (!index.valid)
            return std::nullopt;
        for (const auto& [code, resourceID] : index.entries)
            types.append(OGResourceFork::stringFromCode(code));
    } else {
        for (const quint32 code : (*fork)->types())
            types.append(OGResourceFork::stringFromCode(code));
    }
    return types;
}

QByteArray OGClippingFile::resourceDataForType(const QString& type) const
{
    const auto code = OGResourceFork::codeFromString(type);
    return code ? resourceDataForOSType(*code) : QByteArray();
}

// With an index, the first entry for the code decides which resource ID is read; without one, the
// first resource of that type is used. The sidecar is read again on each call, so the answer may
// differ from an earlier list of types.
QByteArray OGClippingFile::resourceDataForOSType(quint32 type) const
{
    auto fork = readResourceFork();
    if (!fork || !*fork)
        return {};
    const DragIndex index = readDragIndex(**fork);
    if (index.present) {
        if (!index.valid)
            return {};
        for (const auto& [code, resourceID] : index.entries) {
            if (code != type)
                continue;
            const OGResourceFork::Resource* resource = (*fork)->resource(code, resourceID);
            // The search ends at the first matching entry even when its resource is missing; a
            // later entry with the same code is not tried.
            return resource ? resource->data : QByteArray();
        }
        return {};
    }
    const OGResourceFork::Resource* resource = (*fork)->firstResource(type);
    return resource ? resource->data : QByteArray();
}

std::optional<QVariantMap> OGClippingFile::dataForkDictionary() const
{
    QFile file(m_path);
    // The dictionary is a few lines; a large data fork holds something else.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // An empty data fork is ordinary: fileData() leaves it so unless it writes a URL dictionary.
    if (bytes.isEmpty())
        return std::nullopt;
    auto plist = PropertyList::fromData(bytes);
    // The root must be a dictionary; a property list holding an array or a bare string is turned
    // away.
    if (!plist || plist->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return plist->toMap();
}

std::optional<QStringList> OGClippingFile::availableTypesFromPListData() const
{
    const auto dictionary = dataForkDictionary();
    if (!dictionary)
        return std::nullopt;
    return dictionary->keys();
}

// The type must match exactly and nothing is converted. If "URL" holds a number and a string is
// wanted, the result is an invalid QVariant, whose toString() is null, and the URL and title
// readers rely on that null.
QVariant OGClippingFile::plistValueForKey(const QString& key, std::optional<QMetaType> desiredType) const
{
    const auto dictionary = dataForkDictionary();
    if (!dictionary)
        return {};
    const QVariant value = dictionary->value(key);
    if (!value.isValid() || (desiredType && value.metaType() != *desiredType))
        return {};
    return value;
}

QString OGClippingFile::string() const
{
    const auto types = availableTypesFromResourceData();
    if (!types)
        return {};
    // The order is one of preference: Unicode flavours come first, and the 8-bit 'TEXT', which can
    // hold far fewer characters, is the last choice.
    for (const quint32 flavor : {UTF8TextFlavor, UTF16TextFlavor, UnicodeTextFlavor, TextFlavor}) {
        if (!types->contains(OGResourceFork::stringFromCode(flavor)))
            continue;
        const QByteArray bytes = resourceDataForOSType(flavor);
        // Null means the flavour is listed but has no resource, so the next one is tried. Data
        // that is empty but not null is accepted as empty text.
        if (bytes.isNull())
            continue;
        switch (flavor) {
        case UTF8TextFlavor:
            // Lenient, unlike fromStrictUTF8(): invalid sequences become replacement characters
            // instead of moving on to another flavour.
            return QString::fromUtf8(bytes);
        // A byte order mark decides the order and is cut off; without one the units are read as
        // big-endian. FF FE 41 00 loses two bytes and gives "A", as does 00 41 with no mark.
        case UTF16TextFlavor:
            if (bytes.startsWith("\xFF\xFE"))
                return fromUTF16Units(bytes.mid(2), false);
            if (bytes.startsWith("\xFE\xFF"))
                return fromUTF16Units(bytes.mid(2), true);
            return fromUTF16Units(bytes, true);
        // This flavour is read in the byte order of the machine running the code, without looking
        // for a mark: on a little-endian machine 41 00 is "A".
        case UnicodeTextFlavor:
            return fromUTF16Units(bytes, QSysInfo::ByteOrder == QSysInfo::BigEndian);
        default:
            return fromDefault8BitEncoding(bytes);
        }
    }
    return {};
}

std::optional<AttributedString> OGClippingFile::attributedString() const
{
    return attributedStringWithDefaultAttributes(TextAttributes());
}

// Tries RTFD, then RTF, then the plain text of string(). The given attributes are applied only to
// plain text; rich text keeps those of its document.
std::optional<AttributedString>
OGClippingFile::attributedStringWithDefaultAttributes(const TextAttributes& attributes) const
{
    const auto types = availableTypesFromResourceData();
    if (!types)
        return std::nullopt;
    // A rich flavour that does not read falls back to the next one, so that
    // the text still comes through.
    if (types->contains(OGResourceFork::stringFromCode(RTFDFlavor))) {
        if (auto document = RtfdPackage::readFlatData(resourceDataForOSType(RTFDFlavor)))
            return document->text;
    }
    if (types->contains(OGResourceFork::stringFromCode(RTFFlavor))) {
        const QByteArray rtf = resourceDataForOSType(RTFFlavor);
        if (RtfReader::isRtf(rtf)) {
            if (auto document = RtfReader::read(rtf))
                return document->text;
        }
    }
    const QString text = string();
    // Tested for null, not for emptiness: a clipping with empty text still gives an attributed
    // string, an empty one.
    if (text.isNull())
        return std::nullopt;
    return AttributedString(text, attributes);
}

// `decoded` tells whether there were bytes at all, which lets callers distinguish an empty text
// from a missing one. UTF-8 has to be tried first because the 8-bit decoding accepts any bytes. C3
// A9 is valid UTF-8 for U+00E9; a lone 8E is not, and becomes the same character through the
// table.
QString OGClippingFile::decodedURLText(const QByteArray& bytes, bool* decoded) const
{
    *decoded = !bytes.isNull();
    if (bytes.isNull())
        return {};
    if (auto text = fromStrictUTF8(bytes))
        return *text;
    return fromDefault8BitEncoding(bytes);
}

QString OGClippingFile::URLString() const
{
    QString text;
    bool found = false;
    if (const auto types = availableTypesFromResourceData()) {
        // 'TEXT' is considered only when 'url ' is not listed. If 'url ' is listed but has no
        // data, `found` stays false and the property list is asked next.
        if (types->contains(OGResourceFork::stringFromCode(URLFlavor)))
            text = decodedURLText(resourceDataForOSType(URLFlavor), &found);
        else if (types->contains(OGResourceFork::stringFromCode(TextFlavor)))
            text = decodedURLText(resourceDataForOSType(TextFlavor), &found);
    }
    if (!found) {
        text = plistValueForKey(QStringLiteral("URL"), QMetaType::fromType<QString>()).toString();
        if (text.isNull())
            return {};
    }
    // Text that parses is returned in fully encoded form, and other text comes back as it was
    // stored. A non-null result is therefore no proof of a usable URL.
    if (const auto url = URLWithString(text, true))
        return url->toString(QUrl::FullyEncoded);
    return text;
}

// Can be empty although URLString() has text, namely when that text does not parse.
std::optional<QUrl> OGClippingFile::URL() const
{
    const QString text = URLString();
    if (text.isNull())
        return std::nullopt;
    return URLWithString(text, true);
}

QString OGClippingFile::URLTitle() const
{
    bool found = false;
    // No look at the list of types is needed: a missing flavour gives null bytes, which leaves
    // `found` false. A title that is there but empty counts as found and keeps the property list
    // from being asked.
    const QString title = decodedURLText(resourceDataForOSType(URLNameFlavor), &found);
    if (found)
        return title;
    for (const QString& key : {QStringLiteral("public.url-name"), QStringLiteral("urln")}) {
        const QString value = plistValueForKey(key, QMetaType::fromType<QString>()).toString();
        if (!value.isNull())
            return value;
    }
    return {};
}

QByteArray OGClippingFile::PICTData() const
{
    return resourceDataForOSType(PICTFlavor);
}

// The extension is compared with its case and without a dot. On false both outputs are left
// untouched, so callers must look at the result before using them.
bool OGClippingFile::getType(quint32& type, quint32& creator, const QString& extension)
{
    static const QHash<QString, quint32> types{
        {QStringLiteral("pictclipping"), 0x636C7070}, // 'clpp'
        {QStringLiteral("textclipping"), 0x636C7074}, // 'clpt'
        {QStringLiteral("afploc"), 0x696C6166},       // 'ilaf'
        {QStringLiteral("atloc"), 0x696C6174},        // 'ilat'
        {QStringLiteral("fileloc"), 0x696C6669},      // 'ilfi'
        {QStringLiteral("ftploc"), 0x696C6674},       // 'ilft'
        {QStringLiteral("inetloc"), 0x696C6765},      // 'ilge'
        {QStringLiteral("mailloc"), 0x696C6D61},      // 'ilma'
        {QStringLiteral("nslloc"), 0x696C6E73},       // 'ilns'
        {QStringLiteral("newsloc"), 0x696C6E77},      // 'ilnw'
    };
    const auto found = types.constFind(extension);
    if (found == types.cend())
        return false;
    type = *found;
    creator = FinderCreator;
    return true;
}

// The scheme is compared in lower case, so "HTTPS" gives "webloc"; one that is not in the map,
// such as "ssh", gets the general "inetloc".
QString OGClippingFile::preferredClippingFileExtensionForURLScheme(const QString& scheme)
{
    static const QHash<QString, QString> extensions{
        {QStringLiteral("afp"), QStringLiteral("afploc")},   {QStringLiteral("at"), QStringLiteral("atloc")},
        {QStringLiteral("file"), QStringLiteral("fileloc")}, {QStringLiteral("mailto"), QStringLiteral("mailloc")},
        {QStringLiteral("news"), QStringLiteral("newsloc")}, {QStringLiteral("nntp"), QStringLiteral("newsloc")},
        {QStringLiteral("nsl"), QStringLiteral("nslloc")},   {QStringLiteral("vnc"), QStringLiteral("vncloc")},
        {QStringLiteral("http"), QStringLiteral("webloc")},  {QStringLiteral("https"), QStringLiteral("webloc")},
    };
    return extensions.value(scheme.toLower(), QStringLiteral("inetloc"));
}

// Decides in fileData() whether a data fork dictionary is written. The comparison is
// case-sensitive.
bool OGClippingFile::isURLClippingFilenameExtension(const QString& extension)
{
    static const QStringList extensions{
        QStringLiteral("afploc"),  QStringLiteral("atloc"),   QStringLiteral("fileloc"),
        QStringLiteral("ftploc"),  QStringLiteral("inetloc"), QStringLiteral("mailloc"),
        QStringLiteral("newsloc"), QStringLiteral("nslloc"),  QStringLiteral("webloc"),
    };
    return extensions.contains(extension);
}

std::expected<void, Error> OGClippingFile::writeData(const QMap<quint32, QByteArray>& flavours, const QString& path)
{
    const QFileInfo info(path);
    if (!QFileInfo(info.path()).isDir())
        return std::unexpected(writeError(path, QStringLiteral("The folder does not exist."), 4));
    // Built before anything is removed, so a name that is too long or flavours that cannot be
    // encoded leave the existing file and sidecar in place.
    const auto data = fileData(flavours, path);
    if (!data)
        return std::unexpected(data.error());
    // The sidecar goes too, since a leftover one would describe the old content and its Finder
    // type would outrank the new file's extension.
    if (!removeItem(path) || !removeItem(OGAppleDoubleFile::sidecarPathForPath(path)))
        return std::unexpected(writeError(path, QStringLiteral("The file already there could not be removed.")));

    // Replaced whole, but not forced to the disk: clipping files are copies
    // made for the user, and a flush for the file and one for its sidecar
    // made an export of many bookmarks wait on the disk for each.
    if (auto written = writeDataAtomically(path, data->first); !written)
        return std::unexpected(
            writeError(path, written.error().userInfo().value(Error::LocalizedFailureReasonKey).toString()));
    if (auto written = writeDataAtomically(OGAppleDoubleFile::sidecarPathForPath(path), data->second); !written) {
        // Without its sidecar the new file would lack its flavours, so it is taken away again.
        QFile::remove(path);
        return std::unexpected(
            writeError(path, written.error().userInfo().value(Error::LocalizedFailureReasonKey).toString()));
    }
    return {};
}

// Touches nothing on disk: `path` supplies only the file name, the extension and the text of
// errors.
std::expected<std::pair<QByteArray, QByteArray>, Error>
OGClippingFile::fileData(const QMap<quint32, QByteArray>& flavours, const QString& path)
{
    // The length is counted in UTF-8 bytes, not characters: a name of 253 bytes just fits, as its
    // sidecar needs 255.
    const QFileInfo info(path);
    // The sidecar's name is two bytes longer than the file's, and both must fit.
    if (info.fileName().isEmpty() || info.fileName().toUtf8().size() + 2 > 255)
        return std::unexpected(writeError(path, QStringLiteral("The file name is too long."), 514));

    OGResourceFork fork;
    QList<quint32> codes;
    // QMap iterates by ascending key, so resources and index share one order. The flavours can all
    // use the same resource ID because a resource is identified by type and ID together, and a map
    // holds each code once.
    for (auto it = flavours.cbegin(); it != flavours.cend(); ++it) {
        fork.addResource(it.key(), FlavorResourceID, it.value());
        codes.append(it.key());
    }
    // Added after the loop because it needs the complete list of codes.
    fork.addResource(DragIndexType, DragIndexID, dragIndexData(codes));
    auto forkData = fork.data();
    if (!forkData)
        return std::unexpected(writeError(path, forkData.error().localizedDescription()));

    OGAppleDoubleFile sidecar;
    quint32 type = 0;
    quint32 creator = 0;
    const QString extension = info.suffix();
    // For an extension that getType() declines, such as "webloc", the sidecar carries the resource
    // fork alone.
    if (getType(type, creator, extension))
        sidecar.setEntry(OGAppleDoubleFile::FinderInfoEntry, OGAppleDoubleFile::finderInfo(type, creator));
    sidecar.setEntry(OGAppleDoubleFile::ResourceForkEntry, *forkData);

    // The data fork: empty, or for location files the URL dictionary, which
    // is all that survives when the sidecar is lost on the way.
    QByteArray dataFork;
    // Both conditions are needed: a text clipping, or a location file without a 'url ' flavour,
    // gets a data fork of zero bytes.
    if (isURLClippingFilenameExtension(extension) && flavours.contains(URLFlavor)) {
        QVariantMap dictionary{{QStringLiteral("URL"), QString::fromUtf8(flavours.value(URLFlavor))}};
        if (flavours.contains(URLNameFlavor)) {
            const QString title = QString::fromUtf8(flavours.value(URLNameFlavor));
            // The title is stored under both keys that URLTitle() looks for, in the order it tries
            // them.
            dictionary.insert(QStringLiteral("public.url-name"), title);
            dictionary.insert(QStringLiteral("urln"), title);
        }
        auto plist = PropertyList::toData(dictionary, PropertyList::Format::XML);
        if (!plist)
            return std::unexpected(writeError(path, plist.error().localizedDescription()));
        dataFork = *plist;
    }

    // The data fork comes first and the sidecar second; writeData() relies on this order.
    return std::pair<QByteArray, QByteArray>(dataFork, sidecar.data());
}
