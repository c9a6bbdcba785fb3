#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// What the program asks of type identifiers for files: the type of a file,
// whether one type conforms to another, the type for a file name extension,
// a MIME type or an HFS type code, and the dynamic identifiers that stand for
// extensions and codes nothing here declares. Image types answer through
// ImageType and clippings through OGClippingFile; this class declares only
// the document types beside them (text, rich text, web archives, folders).
// Identifiers compare without regard to letter case. Safe from any thread.
class OGFileTypeService
{
public:
    static inline const QString Item = QStringLiteral("public.item");
    static inline const QString Content = QStringLiteral("public.content");
    static inline const QString Data = QStringLiteral("public.data");
    static inline const QString Directory = QStringLiteral("public.directory");
    static inline const QString Folder = QStringLiteral("public.folder");
    static inline const QString Package = QStringLiteral("com.apple.package");
    static inline const QString CompositeContent = QStringLiteral("public.composite-content");
    static inline const QString Text = QStringLiteral("public.text");
    static inline const QString PlainText = QStringLiteral("public.plain-text");
    static inline const QString UTF8PlainText = QStringLiteral("public.utf8-plain-text");
    static inline const QString UTF16PlainText = QStringLiteral("public.utf16-plain-text");
    static inline const QString RTF = QStringLiteral("public.rtf");
    static inline const QString RTFD = QStringLiteral("com.apple.rtfd");
    static inline const QString FlatRTFD = QStringLiteral("com.apple.flat-rtfd");
    static inline const QString HTML = QStringLiteral("public.html");
    static inline const QString Markdown = QStringLiteral("net.daringfireball.markdown");
    static inline const QString WebArchive = QStringLiteral("com.apple.webarchive");
    static inline const QString PDF = QStringLiteral("com.adobe.pdf");

    // The type of the item at `path`, symbolic links followed: the sidecar's
    // Finder type of a clipping, else the extension when it is known here,
    // else what QMimeDatabase reads from the contents, else a dynamic type
    // for the extension ("public.data" without one). Folders are
    // "public.folder" unless their extension names a package type. Empty for
    // what cannot be typed: nothing at the path, a broken link, and FIFOs,
    // devices and sockets (which are never opened).
    static QString typeOfFile(const QString& path);

    // True when `type` is `parent` or descends from it. A dynamic type
    // conforms to itself, "public.data" and "public.item".
    static bool typeConformsToType(const QString& type, const QString& parent);
    static bool typeConformsToAnyType(const QString& type, const QStringList& parents);

    // The preferred type for a tag; a dynamic type when none is declared.
    static QString preferredTypeForFilenameExtension(const QString& extension);
    static QString preferredTypeForOSType(quint32 code);
    // Empty when no type is known for the MIME type (nor its ancestors).
    static QString preferredTypeForMIMEType(const QString& mimeType);
    // The type's preferred tags; empty (0) when it has none.
    static QString preferredFilenameExtension(const QString& type);
    static quint32 preferredOSType(const QString& type);

    // The code of an HFS type string: four characters between single quotes
    // ("'TEXT'"); 0 for anything else.
    static quint32 HFSTypeCodeFromFileType(const QString& fileType);

    // Syntax of identifiers, and the "dyn." identifiers made for undeclared tags.
    static bool isValidType(const QString& type);
    static bool isDynamicType(const QString& type);
    // The tag a dynamic type was made for, when it is one of ours.
    static std::optional<QString> filenameExtensionOfDynamicType(const QString& type);
    static std::optional<quint32> OSTypeOfDynamicType(const QString& type);

    // A folder whose type conforms to the package type (an RTFD folder).
    static bool isPackageAtPath(const QString& path);
};
