#pragma once

#include "platform/core/Error.h"
#include "platform/richtext/AttributedString.h"
#include "platform/richtext/TextAttributes.h"

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <expected>
#include <optional>

class OGResourceFork;

// The desktop's files of dragged-out content: text and picture clippings and
// location files that hold a URL. A clipping holds flavours, each a
// four-character code with bytes, as resources of its resource fork with a
// 'drag' 128 index that lists them; a location file also keeps a property
// list with "URL" (and its title) in its data fork.
//
// Linux has no resource forks: the fork lives in the AppleDouble sidecar
// "._<name>" beside the file (entry 2), with the Finder type and creator in
// its Finder information (entry 9), as Mac files copied onto other volumes
// keep them. Readers answer nothing for what is missing or damaged and
// never raise; resourceForkError() tells why a fork could not be read.
class OGClippingFile
{
public:
    enum Kind { NotAClipping = 0, PictureClipping = 1, TextClipping = 2, URLClipping = 3 };

    // Four-character flavour codes.
    static constexpr quint32 UTF8TextFlavor = 0x75746638;    // 'utf8'
    static constexpr quint32 UTF16TextFlavor = 0x75743136;   // 'ut16'
    static constexpr quint32 UnicodeTextFlavor = 0x75747874; // 'utxt'
    static constexpr quint32 TextFlavor = 0x54455854;        // 'TEXT'
    static constexpr quint32 RTFDFlavor = 0x72746664;        // 'rtfd'
    static constexpr quint32 RTFFlavor = 0x52544620;         // 'RTF '
    static constexpr quint32 PICTFlavor = 0x50494354;        // 'PICT'
    static constexpr quint32 URLFlavor = 0x75726C20;         // 'url '
    static constexpr quint32 URLNameFlavor = 0x75726C6E;     // 'urln'
    static constexpr quint32 DragIndexType = 0x64726167;     // 'drag'
    static constexpr qint16 DragIndexID = 128;
    static constexpr qint16 FlavorResourceID = 256;
    static constexpr quint32 FinderCreator = 0x4D414353; // 'MACS'

    // File types: HFS codes written with their quotes ("'clpt'"), extensions bare.
    static QStringList PICTClippingFileTypes();
    static QStringList textClippingFileTypes();
    static QStringList URLClippingFileTypes();
    static QStringList clippingFileTypes();
    // The same lists as type identifiers.
    static QStringList PICTClippingTypes();
    static QStringList textClippingTypes();
    static QStringList URLClippingTypes();
    static QStringList clippingTypes();

    // The type identifier of a file: from the Finder type of its sidecar when
    // it has one, else from its extension; empty when neither is known here.
    static QString typeOfFileAtPath(const QString& path);
    // The identifier of a file type entry ("'clpt'" or "textclipping"), or empty.
    static QString typeForFileType(const QString& fileType);

    static bool isClippingFileAtPath(const QString& path);
    static bool isClippingType(const QString& type);
    static Kind clippingFileKindAtPath(const QString& path);
    static Kind clippingFileKindForType(const QString& type);

    // Nothing when the file does not exist or is no clipping file.
    static std::optional<OGClippingFile> clippingFileWithPath(const QString& path);

    const QString& path() const { return m_path; }

    // Null when there is no text.
    QString string() const;
    std::optional<AttributedString> attributedString() const;
    std::optional<AttributedString> attributedStringWithDefaultAttributes(const TextAttributes& attributes) const;
    QString URLString() const;
    std::optional<QUrl> URL() const;
    QString URLTitle() const;
    QByteArray PICTData() const;

    // Nothing when the fork (or the data-fork dictionary) is missing or unusable.
    std::optional<QStringList> availableTypesFromResourceData() const;
    std::optional<QStringList> availableTypesFromPListData() const;
    // Null when missing; a string that is no four-character code gives null.
    QByteArray resourceDataForType(const QString& type) const;
    QByteArray resourceDataForOSType(quint32 type) const;
    // The data-fork dictionary's value when its type is `desiredType` (any type when none).
    QVariant plistValueForKey(const QString& key, std::optional<QMetaType> desiredType = std::nullopt) const;

    // Why the resource fork could not be read: nothing when it was read or
    // when the file simply has none.
    std::optional<Error> resourceForkError() const;

    // Type and creator of a new file with that extension (creator 'MACS');
    // false for any other extension, "webloc" and "vncloc" included.
    static bool getType(quint32& type, quint32& creator, const QString& extension);
    static QString preferredClippingFileExtensionForURLScheme(const QString& scheme);
    static bool isURLClippingFilenameExtension(const QString& extension);

    // Writes a clipping at `path`: the flavours (in code order) with their
    // 'drag' 128 index into the sidecar's resource fork, the Finder type and
    // creator when the extension has them, and for location files the URL
    // dictionary as an XML property list in the data fork. Whatever was at
    // the path (and its sidecar) is replaced. On failure nothing new is left
    // behind.
    static std::expected<void, Error> writeData(const QMap<quint32, QByteArray>& flavours, const QString& path);
    // The bytes writeData() writes at `path` and into its sidecar, for a
    // caller that writes them itself; fails as writeData() does before it
    // writes.
    static std::expected<std::pair<QByteArray, QByteArray>, Error> fileData(const QMap<quint32, QByteArray>& flavours,
                                                                            const QString& path);

private:
    explicit OGClippingFile(QString path) : m_path(std::move(path)) {}

    // Every read opens the fork afresh, as the file may change between reads.
    std::expected<std::optional<OGResourceFork>, Error> readResourceFork() const;
    std::optional<QVariantMap> dataForkDictionary() const;
    QString decodedURLText(const QByteArray& bytes, bool* decoded) const;

    QString m_path;
};
