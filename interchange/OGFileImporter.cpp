/*
 * Turns files on disk into library items. importFiles() drives a run: for each URL it moves the
 * progress panel on and calls importFile(), which follows links, works out the type and picks one
 * reader; the reader inserts an item into the object context and fills it. Readers take the item's
 * name from m_namePath, so importFile() must set that first. A file that cannot be read gives a
 * null item and a reason in `failure`, while trouble after an insertion is thrown and undone by
 * the loop. Items are saved in batches, and web archives made from URL clippings move from a
 * pending-save to a pending-download list as their batch is saved.
 */
#include "interchange/OGFileImporter.h"

#include "interchange/InterchangeLogging.h"
#include "interchange/OGAliasFile.h"
#include "interchange/OGClippingFile.h"
#include "interchange/OGFileTypeService.h"

#include "foundation/FileManagerExtensions.h"
#include "foundation/OGLog.h"
#include "foundation/URLExtensions.h"
#include "model/OGBlob.h"
#include "model/OGImageArchive.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGManagedObjectContextListener.h"
#include "model/OGNote.h"
#include "model/OGPDFArchive.h"
#include "model/OGProgressPanelController.h"
#include "model/OGWebArchive.h"
#include "model/OGWebArchiveBlob.h"
#include "model/OGWebBookmark.h"
#include "platform/core/OGException.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RegularFile.h"
#include "platform/core/UserDefaults.h"
#include "platform/imaging/ImageCodecs.h"
#include "platform/imaging/ImageType.h"
#include "platform/imaging/PICTData.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/pdf/PDFDocument.h"
#include "platform/richtext/RtfReader.h"
#include "platform/richtext/RtfdPackage.h"
#include "platform/richtext/TextDocumentBridge.h"
#include "platform/webarchive/WebArchive.h"
#include "store/OGPersistentStoreManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTextDocument>
#include <atomic>
#include <cstring>
#include <sys/stat.h>

namespace {

// Guards sharedImporter and fileWillImportHook. The limits are atomics and are read without it,
// also while an import runs.
QMutex sharedLock;
std::unique_ptr<OGFileImporter> sharedImporter;
// Tested against the size of a regular file before it is read, and passed as the limit for images
// that an HTML or Markdown document names. A file of exactly this size still passes.
std::atomic<qint64> maximumFileBytes = 1'000'000'000; // SQLite's longest value by default
OGFileImporter::FileWillImportHook fileWillImportHook;
std::atomic<int> filesPerSave = OGFileImporter::FilesPerSave;
std::atomic<qint64> bytesPerSave = OGFileImporter::BytesPerSave;

// Used both for readableTypes() and for the last test in importFile(), so that a text type offered
// as readable also finds its reader. A reader added to importTextFile() needs its type here as
// well.
const QStringList& richTextReaderTypes()
{
    // What platform/richtext (and QTextDocument for HTML and Markdown) reads.
    static const QStringList types{OGFileTypeService::PlainText, OGFileTypeService::RTF,  OGFileTypeService::RTFD,
                                   OGFileTypeService::FlatRTFD,  OGFileTypeService::HTML, OGFileTypeService::Markdown};
    return types;
}

// A byte of a "number format" pattern against one of the text: a blank
// takes one white-space byte, "#" one digit, anything else the same byte
// without regard to case. The text ends at a zero byte; it may go on after
// the pattern.
bool matchNumberFormat(const char* pattern, const char* text)
{
    // Pattern and text advance together, one byte each: "%PDF-#.#" takes "%PDF-1.7" but refuses
    // "%PDF-17", where the pattern's point meets a 7. The zero test comes first, so a text shorter
    // than the pattern ends the match at its terminator and is not read beyond it.
    for (; *pattern; ++pattern, ++text) {
        const unsigned char p = static_cast<unsigned char>(*pattern);
        const unsigned char t = static_cast<unsigned char>(*text);
        if (t == 0)
            return false;
        if (p == ' ') {
            if (!(t == ' ' || t == '\t' || t == '\n' || t == '\v' || t == '\f' || t == '\r'))
                return false;
        } else if (p == '#') {
            if (t < '0' || t > '9')
                return false;
        } else {
            // Folds ASCII letters by hand, so the result does not depend on the locale as
            // toupper() would. Other bytes compare as they are.
            const auto upper = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; };
            if (upper(p) != upper(t))
                return false;
        }
    }
    return true;
}

// The first 1024 bytes must hold a PDF header, or a PostScript header that
// announces PDF, before any zero byte.
bool hasPDFHeader(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // One byte longer than what is read, and zeroed: even after a full read of 1024 bytes a
    // terminator remains for strstr().
    char buffer[1025];
    std::memset(buffer, 0, sizeof buffer);
    const qint64 read = file.read(buffer, 1024);
    if (read <= 0)
        return false;
    // The header need not be at the start, since strstr() finds it after leading bytes. The marker
    // alone is not enough: a digit, a point and a digit must follow it.
    if (const char* header = std::strstr(buffer, "%PDF-"); header && matchNumberFormat("%PDF-#.#", header))
        return true;
    const char* header = std::strstr(buffer, "%!PS-Adobe-");
    return header && matchNumberFormat("%!PS-Adobe-#.# PDF-#.#", header);
}

// Windows-1252, the code page of most 8-bit text that is not UTF-8: Latin-1
// except for the printable characters it puts at 0x80-0x9F.
QString decodeWindows1252(const QByteArray& bytes)
{
    // Indexed by the byte less 0x80, so the 32 entries serve 0x80 to 0x9F. An entry equal to its
    // own byte, such as 0x0081, passes that byte through; no byte is refused, which makes this
    // reading the last resort that cannot fail.
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes) {
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would miss
        // the range test and turn into wrong characters.
        const quint8 value = quint8(byte);
        *out++ = QChar(value >= 0x80 && value < 0xA0 ? high[value - 0x80] : char16_t(value));
    }
    return text;
}

// Plain text: its byte-order mark, else UTF-8 when the bytes are valid
// UTF-8, else Windows-1252. Text holding a NUL character is no text.
std::optional<QString> decodePlainText(const QByteArray& bytes)
{
    struct Mark
    {
        QByteArrayView bytes;
        QStringConverter::Encoding encoding;
    };
    // UTF-32 before UTF-16: their little-endian marks begin alike.
    static const Mark marks[] = {
        {QByteArrayView("\xEF\xBB\xBF", 3), QStringConverter::Utf8},
        {QByteArrayView("\xFF\xFE\x00\x00", 4), QStringConverter::Utf32LE},
        {QByteArrayView("\x00\x00\xFE\xFF", 4), QStringConverter::Utf32BE},
        {QByteArrayView("\xFF\xFE", 2), QStringConverter::Utf16LE},
        {QByteArrayView("\xFE\xFF", 2), QStringConverter::Utf16BE},
    };
    QString text;
    bool decoded = false;
    for (const Mark& mark : marks) {
        // The mark is cut off before decoding, so that it cannot end up as an invisible first
        // character of the text. Once a mark is found its encoding is final: decoding errors are
        // not looked at here and nothing falls back to Windows-1252.
        if (bytes.startsWith(mark.bytes)) {
            QStringDecoder decoder(mark.encoding, QStringConverter::Flag::Stateless);
            text = QString(decoder.decode(QByteArrayView(bytes).sliced(mark.bytes.size())));
            decoded = true;
            break;
        }
    }
    if (!decoded) {
        // Tested before decoding, because a zero byte is valid in UTF-8 and would get through both
        // readings. Without a mark it points to binary data, or to UTF-16 that does not say so.
        if (bytes.contains('\0'))
            return std::nullopt;
        // Stateless makes a sequence cut off at the end an error too, instead of being held back
        // for more input. The bytes of "caf" followed by 0xE9 show why: 0xE9 opens a three-byte
        // sequence that never comes, so the text is taken as Windows-1252 and reads "café".
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        text = utf8.decode(bytes);
        if (utf8.hasError())
            text = decodeWindows1252(bytes);
    }
    // Marked text is tested only after decoding, since zero bytes are normal in UTF-16 and UTF-32:
    // an "A" is 41 00 in little-endian UTF-16.
    if (text.contains(QChar(0)))
        return std::nullopt;
    return text;
}

// HTML and Markdown documents: images named by a path relative to the file
// are read from disk and become attachments; nothing else is loaded, and
// nothing at all from the network.
class LocalResourceDocument : public QTextDocument
{
public:
    // `folder` is the document's own folder: images come from it and below,
    // nothing else, so that a page cannot carry other files of the disk into
    // the library.
    explicit LocalResourceDocument(const QString& folder) : m_root(QFileInfo(folder).canonicalFilePath()) {}

protected:
    // QTextDocument calls this for resources it does not hold yet. Whatever is refused gets an
    // empty value and the document goes on without it. The base class is not asked, as it can open
    // local files by itself.
    QVariant loadResource(int type, const QUrl& name) override
    {
        if (type != QTextDocument::ImageResource || !name.isRelative() || !name.host().isEmpty() || m_root.isEmpty())
            return {};
        const QString relative = name.path();
        if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')))
            return {};
        // The canonical path has links and ".." resolved, so the prefix test judges where the file
        // really is; it is empty when the file does not exist. The slash added to the root
        // matters: with a root of /a/doc, /a/doc/x.png passes and /a/docs/x.png does not.
        const QString path = QFileInfo(QDir(m_root).filePath(relative)).canonicalFilePath();
        if (path.isEmpty() || !path.startsWith(m_root + QLatin1Char('/')))
            return {};
        auto bytes = RegularFile::read(path, maximumFileBytes.load());
        if (!bytes)
            return {};
        return *bytes;
    }

private:
    QString m_root;
};

// Letters and digits: what any reading of a text keeps, whatever its markup.
qsizetype wordCharacterCount(QStringView text)
{
    // Counts UTF-16 units, so a letter outside the basic plane, stored as two surrogates, counts
    // as nothing. Source and result are counted alike, which keeps the comparison fair.
    qsizetype count = 0;
    for (const QChar c : text) {
        if (c.isLetterOrNumber())
            ++count;
    }
    return count;
}

// Whether Qt's Markdown reader kept the text of `markdown`. It drops what
// follows a block of raw HTML (the centred logo many READMEs open with), and
// nothing tells of it but the result. The source's words, less what a reader
// never shows (tags, comments, entities, link targets and reference
// definitions), are compared with the words of the result.
bool markdownReadingKeptText(const QString& markdown, const QString& read)
{
    // Comments by hand: a pattern would search to the end of the file from
    // each unclosed one.
    QString shown;
    shown.reserve(markdown.size());
    for (qsizetype at = 0; at < markdown.size();) {
        const qsizetype open = markdown.indexOf(QLatin1String("<!--"), at);
        // Keeps what stands before the comment. With no further comment the length is -1, which
        // takes the rest of the text and ends the loop.
        shown += QStringView(markdown).mid(at, open < 0 ? -1 : open - at);
        if (open < 0)
            break;
        // The search starts behind the four characters of the opening mark, so that the dashes of
        // "<!-->" are not taken for its end. An unclosed comment hides all the text after it.
        const qsizetype close = markdown.indexOf(QLatin1String("-->"), open + 4);
        at = close < 0 ? markdown.size() : close + 3;
    }
    // Each of these stops at the first character that cannot continue it,
    // so that no input makes the search quadratic.
    static const QRegularExpression hidden(
        QStringLiteral("<[^<>]*>|&#?\\w+;|\\]\\([^()]*\\)|^ {0,3}\\[[^\\]\\n]+\\]:[^\\n]*$"),
        QRegularExpression::MultilineOption);
    // Must come after the comments are cut out, since a tag inside a comment would otherwise break
    // it up. The blank put in place of each match adds nothing to the count, which takes letters
    // and digits alone.
    shown.replace(hidden, QStringLiteral(" "));
    const qsizetype expected = wordCharacterCount(shown);
    const qsizetype kept = wordCharacterCount(read);
    // Small losses are a reader's right (an image's alternative text, say).
    constexpr qsizetype tolerated = 32;
    // Either half is enough. Of 1000 expected characters 500 must be kept, and 499 fail, having
    // lost 501. The second half lets short texts pass: with 40 expected, 9 are enough, as 31 lost
    // is below 32. A result with more characters than expected passes by the first half.
    return kept * 2 >= expected || expected - kept < tolerated;
}

// Runs without a font (what HTML, Markdown and RTF leave unset) take the
// notes' default font.
void applyDefaultFont(AttributedString& text, const TextAttributes& font)
{
    if (text.isEmpty())
        return;
    // Family and size are filled in separately, so a run that names one of them keeps it and takes
    // only the other from the default.
    text.modifyAttributes(TextRange{0, text.length()}, [&font](TextAttributes& attributes) {
        if (attributes.fontFamily.isEmpty())
            attributes.fontFamily = font.fontFamily;
        if (attributes.fontSize <= 0)
            attributes.fontSize = font.fontSize;
    });
}

// The form in which a failed file is reported by importFiles(). The reason is left out when empty,
// so that whoever shows the error does not find a blank one.
Error fileError(const QString& path, const QString& reason)
{
    QVariantMap info{
        {Error::LocalizedDescriptionKey,
         QStringLiteral("The file \"%1\" could not be imported.").arg(QFileInfo(path).fileName())},
        {Error::FilePathKey, path},
    };
    if (!reason.isEmpty())
        info.insert(Error::LocalizedFailureReasonKey, reason);
    return Error(OGFileImporter::ErrorDomain, OGFileImporter::FileCouldNotBeImportedError, info);
}

} // namespace

OGFileImporter::OGFileImporter()
{
    QVariantMap defaults{
        {ReadFinderCommentsKey, false},
        {LogImportErrorsKey, true},
        {UsePDFTitleForItemNameKey, false},
        {PreserveFileSystemDateAttributesKey, true},
    };
    // A list that is missing or is not an array is not registered. With no rules in the defaults,
    // shouldFilterPathExtensionForImportedFile() answers false and names keep their extension.
    const auto rules = PropertyList::readFile(
        OGPersistentStoreManager::resourcePath(ExtensionFilterRulesKey, QStringLiteral("plist")));
    if (rules && rules->typeId() == QMetaType::QVariantList)
        defaults.insert(ExtensionFilterRulesKey, *rules);
    UserDefaults::standardUserDefaults().registerDefaults(defaults);
}

OGFileImporter::~OGFileImporter() = default;

// Made at first use under the lock, so two threads asking at once get the same importer. The
// unique_ptr keeps ownership; callers must not delete what they are given.
OGFileImporter& OGFileImporter::sharedFileImporter()
{
    QMutexLocker locker(&sharedLock);
    if (!sharedImporter)
        sharedImporter.reset(new OGFileImporter);
    return *sharedImporter;
}

// Destroys the importer, so references handed out earlier must no longer be used. The next
// sharedFileImporter() makes a new one, which registers its defaults and gathers its readable
// types afresh.
void OGFileImporter::resetSharedFileImporter()
{
    QMutexLocker locker(&sharedLock);
    sharedImporter.reset();
}

qint64 OGFileImporter::maximumFileSize()
{
    return maximumFileBytes.load();
}

void OGFileImporter::setMaximumFileSize(qint64 bytes)
{
    maximumFileBytes.store(bytes);
}

// Zero or a negative number restores the built-in limit. importFiles() reads the limits after each
// imported file, so a change also acts on a run in progress.
void OGFileImporter::setSaveBatchLimits(int files, qint64 bytes)
{
    filesPerSave.store(files > 0 ? files : FilesPerSave);
    bytesPerSave.store(bytes > 0 ? bytes : BytesPerSave);
}

// importFiles() copies the hook under the same lock before its first file, so a new hook counts
// from the next import on. An empty hook turns the call off; a hook that throws makes the file at
// hand fail.
void OGFileImporter::setFileWillImportHook(FileWillImportHook hook)
{
    QMutexLocker locker(&sharedLock);
    fileWillImportHook = std::move(hook);
}

// Gathered at the first call and kept as long as the importer lives, so types that become readable
// later are not seen until the importer is reset.
QStringList OGFileImporter::readableTypes()
{
    if (!m_readableTypes) {
        QStringList types = richTextReaderTypes();
        types.append(OGFileTypeService::PDF);
        types.append(ImageCodecs::shared().readableTypes());
        types.append(OGFileTypeService::WebArchive);
        types.append(OGClippingFile::textClippingTypes());
        types.append(OGClippingFile::URLClippingTypes());
        types.removeDuplicates();
        m_readableTypes = types;
    }
    return *m_readableTypes;
}

bool OGFileImporter::canImportFile(const QString& path)
{
    const QString type = OGFileTypeService::typeOfFile(path);
    return !type.isEmpty() && canImportType(type);
}

// Each distinct type is tested once, however many files share it. One file of unknown type refuses
// the whole selection, while an empty selection is accepted.
bool OGFileImporter::canImportFiles(const QStringList& paths)
{
    QStringList types;
    for (const QString& path : paths) {
        const QString type = OGFileTypeService::typeOfFile(path);
        if (type.isEmpty())
            return false;
        if (!types.contains(type))
            types.append(type);
    }
    return canImportTypes(types);
}

bool OGFileImporter::canImportType(const QString& type)
{
    return canImportTypes({type});
}

bool OGFileImporter::canImportTypes(const QStringList& types)
{
    const QStringList readable = readableTypes();
    for (const QString& entry : types) {
        // Besides type identifiers the list may hold type codes in text form or bare filename
        // extensions. A code is tried first; zero means that the entry holds none, and it is then
        // taken as an extension.
        QString type = entry;
        if (!OGFileTypeService::isValidType(entry)) {
            const quint32 code = OGFileTypeService::HFSTypeCodeFromFileType(entry);
            type = code ? OGFileTypeService::preferredTypeForOSType(code)
                        : OGFileTypeService::preferredTypeForFilenameExtension(entry);
        }
        if (!typeConformsToAnyType(type, readable))
            return false;
    }
    return true;
}

bool OGFileImporter::panelShouldShowFilename(const QString& path)
{
    // A plain folder shows whatever it holds, so that the user can open it. A package, such as an
    // RTFD document, is also a folder on disk but is judged by its type like a file.
    const QFileInfo info(path);
    if (info.isDir() && !OGFileTypeService::isPackageAtPath(path))
        return true;
    return canImportFile(path);
}

namespace {

// The base type of a dynamic type: the declared type for its code or
// extension, when one is declared now; else the type itself.
QString baseTypeForType(const QString& type)
{
    // The first source that yields something decides: the code inside the dynamic type, the
    // extension inside it, then the preferred code and the preferred extension of the type. A
    // result of zero or an empty string means that there is none, and the next is tried.
    if (const auto code = OGFileTypeService::OSTypeOfDynamicType(type))
        return OGFileTypeService::preferredTypeForOSType(*code);
    if (const auto extension = OGFileTypeService::filenameExtensionOfDynamicType(type))
        return OGFileTypeService::preferredTypeForFilenameExtension(*extension);
    if (const quint32 code = OGFileTypeService::preferredOSType(type))
        return OGFileTypeService::preferredTypeForOSType(code);
    const QString extension = OGFileTypeService::preferredFilenameExtension(type);
    return extension.isEmpty() ? type : OGFileTypeService::preferredTypeForFilenameExtension(extension);
}

} // namespace

bool OGFileImporter::typeConformsToType(const QString& type, const QString& wanted) const
{
    if (OGFileTypeService::typeConformsToType(type, wanted))
        return true;
    // Two dynamic types can differ as strings and yet stand for the same declared type, so their
    // base types are compared. When just one of them is dynamic, the direct test above is the last
    // word.
    if (OGFileTypeService::isDynamicType(type) && OGFileTypeService::isDynamicType(wanted))
        return OGFileTypeService::typeConformsToType(baseTypeForType(type), baseTypeForType(wanted));
    return false;
}

bool OGFileImporter::typeConformsToAnyType(const QString& type, const QStringList& wanted) const
{
    for (const QString& candidate : wanted)
        if (typeConformsToType(type, candidate))
            return true;
    return false;
}

bool OGFileImporter::shouldFilterPathExtensionForImportedFile(const QString& path) const
{
    const QString type = OGFileTypeService::typeOfFile(path);
    const QVariant rules = UserDefaults::standardUserDefaults().objectForKey(ExtensionFilterRulesKey);
    if (!type.isEmpty() && rules.typeId() == QMetaType::QVariantList) {
        // The first matching rule with a known action decides, so a rule for a particular type
        // must stand before one for a type it conforms to. A rule with an unknown action is passed
        // over and the search goes on.
        for (const QVariant& entry : rules.toList()) {
            const QVariantMap rule = entry.toMap();
            const QString ruleType = rule.value(QStringLiteral("Type")).toString();
            if (ruleType.isEmpty() || !OGFileTypeService::typeConformsToType(type, ruleType))
                continue;
            const QString action = rule.value(QStringLiteral("PathExtensionRule")).toString();
            if (action == QLatin1String("Delete"))
                return true;
            if (action == QLatin1String("Keep"))
                return false;
            if (action == QLatin1String("UseExtensionHiddenFlag"))
                break;
        }
    }
    // File systems here keep no extension-hidden flag: every extension shows.
    return false;
}

QString OGFileImporter::itemNameForFileSystemPath(const QString& path) const
{
    const QFileInfo info(path);
    QString name = info.fileName();
    if (shouldFilterPathExtensionForImportedFile(path) || OGClippingFile::isClippingFileAtPath(path)) {
        // Cuts at the last dot, and not when that is the first character: "a.tar.gz" becomes
        // "a.tar", while ".profile" stays whole. Clippings lose their extension whatever the rules
        // say.
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot > 0)
            name.truncate(dot);
    }
    return name;
}

bool OGFileImporter::usesWebArchivesForURLClippings() const
{
    const bool preferred =
        UserDefaults::standardUserDefaults().integerForKey(PreferredURLBehaviorKey) == PreferredURLBehaviorWebArchive;
    // The inequality works as an exclusive or: m_URLHandlingReversed flips the user's preference
    // for as long as it is set. With web archives preferred and the flag set, URL clippings become
    // bookmarks.
    return preferred != m_URLHandlingReversed;
}

namespace {

// Sets `failure` only when it returns nullopt. An empty file is no failure: it gives an empty
// array, and the caller decides whether that is acceptable. The size limit is not tested here,
// since importFile() has done so.
std::optional<QByteArray> readWholeFile(const QString& path, QString* failure)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *failure = QStringLiteral("The file could not be read: %1").arg(file.errorString());
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // readAll() has no error result of its own, so the file's error state is what tells a read
    // that broke off from one that reached the end.
    if (file.error() != QFileDevice::NoError) {
        *failure = QStringLiteral("The file could not be read: %1").arg(file.errorString());
        return std::nullopt;
    }
    return bytes;
}

template <class Kind>
std::shared_ptr<Kind> insertItem(objectstore::ManagedObjectContext* context, const QString& entityName)
{
    auto item = std::dynamic_pointer_cast<Kind>(context->insertNewObject(entityName));
    // By now the new object is already in the context. The exception takes it out again, through
    // the clean-up in importFiles(), which a null result would not do.
    if (!item)
        throw OGException(OGException::InternalInconsistencyException,
                          QStringLiteral("The entity %1 has no item class").arg(entityName));
    return item;
}

} // namespace

std::shared_ptr<OGItem> OGFileImporter::importPDFFile(const QString& path, const QString& /*type*/,
                                                      objectstore::ManagedObjectContext* context, QString* failure)
{
    // Tested ahead of reading, so a large file with the wrong name costs 1024 bytes at most. As
    // with the other readers, what can be refused is refused before insertItem(): a null result
    // must leave nothing in the context.
    if (!hasPDFHeader(path)) {
        OGLog(lcInterchange(),
              QStringLiteral("The file at %1 has a missing or malformed PDF header, and will not be imported."), path);
        *failure = QStringLiteral("The file has a missing or malformed PDF header.");
        return nullptr;
    }
    const auto bytes = readWholeFile(path, failure);
    if (!bytes)
        return nullptr;
    auto archive = insertItem<OGPDFArchive>(context, QStringLiteral("PDFArchive"));
    archive->setName(itemNameForFileSystemPath(m_namePath));
    archive->blob()->setData(*bytes);
    if (UserDefaults::standardUserDefaults().boolForKey(UsePDFTitleForItemNameKey)) {
        // The name from the file is already set, so a document that cannot be parsed, or has
        // neither title nor subject, keeps it and is still imported. The title goes before the
        // subject.
        if (const auto document = PDFDocument::fromData(*bytes); document && *document) {
            QString title = (*document)->title();
            if (title.isEmpty())
                title = (*document)->subject();
            if (!title.isEmpty())
                archive->setName(title);
        }
    }
    return archive;
}

std::shared_ptr<OGItem> OGFileImporter::importImageFile(const QString& path, const QString& type,
                                                        objectstore::ManagedObjectContext* context, QString* failure)
{
    const auto bytes = readWholeFile(path, failure);
    if (!bytes)
        return nullptr;
    // The bytes must be an image; only types that no codec here recognises
    // (camera raw, PICT) are taken on the name's word.
    QString imageType = ImageType::typeOfData(*bytes);
    if (!imageType.isEmpty())
        imageType = ImageType::typeOfData(*bytes, QFileInfo(path).fileName());
    if (imageType.isEmpty() || !ImageType::conformsTo(imageType, ImageType::Image)) {
        // The way in for formats the bytes do not reveal. A type with a Qt format should have been
        // recognised, so text in a file named .png is refused here; one without a Qt format is
        // accepted if the file is not empty, and keeps the type given by the caller.
        const ImageType::Description* description = ImageType::describe(type);
        if (bytes->isEmpty() || !description || !description->qtFormat.isEmpty()) {
            *failure = QStringLiteral("The file holds no image of a known type.");
            return nullptr;
        }
        imageType = type;
    }
    auto archive = insertItem<OGImageArchive>(context, QStringLiteral("ImageArchive"));
    archive->setName(itemNameForFileSystemPath(m_namePath));
    archive->setImageType(imageType);
    archive->blob()->setData(*bytes);
    return archive;
}

std::shared_ptr<OGItem>
OGFileImporter::importWebArchiveFile(const QString& path, objectstore::ManagedObjectContext* context, QString* failure)
{
    const auto bytes = readWholeFile(path, failure);
    if (!bytes)
        return nullptr;
    // Parsed before anything is inserted, so a broken archive can be refused with a plain null
    // result.
    const auto archive = WebArchive::fromData(*bytes);
    if (!archive) {
        OGLog(lcInterchange(), QStringLiteral("The item at %1 is not a valid web archive, and will not be imported."),
              path);
        *failure = QStringLiteral("The file is not a valid web archive.");
        return nullptr;
    }
    auto item = insertItem<OGWebArchive>(context, QStringLiteral("WebArchive"));
    item->setName(itemNameForFileSystemPath(m_namePath));
    if (const auto blob = item->webArchiveBlob()) {
        // The item is in the context by now, so a failure is thrown: the handler in importFiles()
        // then deletes the item along with whatever else this file inserted.
        if (auto stored = blob->setWebArchive(*archive); !stored)
            throw OGException(OGException::GenericException, stored.error().localizedDescription());
    }
    return item;
}

std::shared_ptr<OGItem> OGFileImporter::importClippingFile(const QString& path, const QString& type,
                                                           objectstore::ManagedObjectContext* context, QString* failure)
{
    const auto clipping = OGClippingFile::clippingFileWithPath(path);
    if (!clipping) {
        *failure = QStringLiteral("The clipping file could not be read.");
        return nullptr;
    }
    // A case that finds its content returns the item. A break means that the clipping was empty or
    // of no use, and leads to the common failure text after the switch.
    switch (OGClippingFile::clippingFileKindForType(type)) {
    case OGClippingFile::PictureClipping: {
        const QByteArray picture = clipping->PICTData();
        if (picture.isEmpty())
            break;
        auto archive = insertItem<OGImageArchive>(context, QStringLiteral("ImageArchive"));
        archive->setName(itemNameForFileSystemPath(m_namePath));
        archive->setImageType(ImageType::PICT);
        // The clipping gives the bare picture data; it is put into the form of a picture file
        // before it is stored.
        archive->blob()->setData(PICTData::fileRepresentation(picture));
        return archive;
    }
    case OGClippingFile::TextClipping: {
        const auto text = clipping->attributedStringWithDefaultAttributes(OGNote::defaultFont());
        if (!text)
            break;
        auto note = insertItem<OGNote>(context, QStringLiteral("Note"));
        note->setName(itemNameForFileSystemPath(m_namePath));
        if (auto stored = note->setAttributedStringValue(*text); !stored)
            throw OGException(OGException::GenericException, stored.error().localizedDescription());
        return note;
    }
    case OGClippingFile::URLClipping: {
        const QString URLString = clipping->URLString();
        if (URLString.isEmpty())
            break;
        const QString title = clipping->URLTitle();
        if (usesWebArchivesForURLClippings()) {
            auto archive = insertItem<OGWebArchive>(context, QStringLiteral("WebArchive"));
            // Holds nothing but its address for now; the page is fetched at the end of
            // importFiles(). Unlike a bookmark, it is not named after the clipping file when there
            // is no title.
            archive->setSourceURLString(URLString);
            if (!title.isEmpty())
                archive->setName(title);
            // The download is given the item's object ID, which is permanent only after a save.
            // The archive therefore waits here until saveBatch() moves it on.
            m_webArchivesPendingSave.append(archive);
            return archive;
        }
        auto bookmark = insertItem<OGWebBookmark>(context, QStringLiteral("WebBookmark"));
        bookmark->setURLString(URLString);
        bookmark->setName(title.isEmpty() ? itemNameForFileSystemPath(m_namePath) : title);
        return bookmark;
    }
    case OGClippingFile::NotAClipping:
        break;
    }
    *failure = QStringLiteral("The clipping file holds nothing that can be imported.");
    return nullptr;
}

std::shared_ptr<OGItem> OGFileImporter::importTextFile(const QString& path, const QString& type,
                                                       objectstore::ManagedObjectContext* context, QString* failure)
{
    const TextAttributes font = OGNote::defaultFont();
    std::optional<AttributedString> text;
    Error readError;
    // Fills either `text` or `readError`, so that the checks at the end treat the three rich text
    // formats alike.
    const auto takeDocument = [&](std::expected<RtfReader::Document, Error> document) {
        if (document)
            text = std::move(document->text);
        else
            readError = document.error();
    };
    // Must come first: an RTFD document is a folder, which readWholeFile() cannot open.
    if (OGFileTypeService::typeConformsToType(type, OGFileTypeService::RTFD)) {
        takeDocument(RtfdPackage::readFolder(path));
    } else {
        const auto bytes = readWholeFile(path, failure);
        if (!bytes)
            return nullptr;
        if (OGFileTypeService::typeConformsToType(type, OGFileTypeService::FlatRTFD)) {
            takeDocument(RtfdPackage::readFlatData(*bytes));
        } else if (OGFileTypeService::typeConformsToType(type, OGFileTypeService::RTF)) {
            takeDocument(RtfReader::read(*bytes));
        } else if (OGFileTypeService::typeConformsToType(type, OGFileTypeService::HTML)) {
            QStringDecoder decoder = QStringDecoder::decoderForHtml(*bytes);
            std::optional<QString> html;
            // Uses the character set the page declares. A page with an unknown set, with bytes
            // that do not fit it, or with zero bytes goes to decodePlainText() instead. UTF-16
            // takes that way, since its ASCII letters contain zero bytes, and its byte-order mark
            // then settles the encoding.
            if (decoder.isValid() && !bytes->contains('\0')) {
                html = QString(decoder.decode(*bytes));
                if (decoder.hasError())
                    html = decodePlainText(*bytes);
            } else {
                html = decodePlainText(*bytes);
            }
            if (html && !html->contains(QChar(0))) {
                // `path` is the target of a link by now, so images are looked for beside the real
                // file and not beside the link.
                LocalResourceDocument document(QFileInfo(path).absolutePath());
                document.setHtml(*html);
                text = TextDocumentBridge::fromDocument(document);
            }
        } else if (OGFileTypeService::typeConformsToType(type, OGFileTypeService::Markdown)) {
            if (const auto markdown = decodePlainText(*bytes)) {
                LocalResourceDocument document(QFileInfo(path).absolutePath());
                document.setMarkdown(*markdown);
                if (markdownReadingKeptText(*markdown, document.toPlainText())) {
                    text = TextDocumentBridge::fromDocument(document);
                } else {
                    // Its source, whole, rather than a formatted fragment of it.
                    qCWarning(lcInterchange).noquote()
                        << QStringLiteral("The Markdown reader lost most of the text of %1; it is imported as plain "
                                          "text.")
                               .arg(path);
                    text = AttributedString(*markdown, font);
                }
            }
        } else if (const auto plain = decodePlainText(*bytes)) {
            text = AttributedString(*plain, font);
        }
        // Covers HTML, Markdown and plain text that could not be decoded. An error already set by
        // one of the rich text readers says more and is kept.
        if (!text && readError.isNull())
            readError = Error::withDescription(Error::CocoaDomain, 259, QStringLiteral("The file is not text."));
    }
    if (!readError.isNull())
        OGLog(lcInterchange(), QStringLiteral("Error importing text file: %1"), readError.debugDescription());
    if (!text) {
        *failure = readError.localizedDescription();
        return nullptr;
    }
    applyDefaultFont(*text, font);
    auto note = insertItem<OGNote>(context, QStringLiteral("Note"));
    note->setName(itemNameForFileSystemPath(m_namePath));
    if (auto stored = note->setAttributedStringValue(*text); !stored)
        throw OGException(OGException::GenericException, stored.error().localizedDescription());
    return note;
}

std::shared_ptr<OGItem> OGFileImporter::importFile(const QString& path, objectstore::ManagedObjectContext* context,
                                                   QString* failure)
{
    // Links are read as their targets; what is no regular file (or RTFD
    // folder) is refused before anything opens it.
    QString target = path;
    // A link that cannot be read and one whose target cannot be found end alike, with the same
    // failure text.
    if (OGAliasFile::isAliasFileAtPath(path)) {
        const auto alias = OGAliasFile::aliasFileWithPath(path);
        const auto resolved = alias ? alias->resolvedPath() : std::unexpected(Error());
        if (!resolved) {
            *failure = QStringLiteral("The link points to nothing.");
            return nullptr;
        }
        target = *resolved;
    }
    struct stat status;
    if (::stat(QFile::encodeName(target).constData(), &status) != 0) {
        *failure = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    // Opening a pipe or a device could block the import or never come to an end. Folders pass,
    // because an RTFD document is one; whether a given folder can be imported is settled by its
    // type.
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        *failure = QStringLiteral("The item is not a regular file.");
        return nullptr;
    }
    // Only a regular file is measured, as the size stat() reports for a folder says nothing about
    // its contents.
    if (S_ISREG(status.st_mode) && status.st_size > maximumFileBytes.load()) {
        *failure = QStringLiteral("The file is too large to be kept in the library.");
        return nullptr;
    }
    const QString type = OGFileTypeService::typeOfFile(target);
    if (type.isEmpty()) {
        *failure = QStringLiteral("The type of the file is not known.");
        return nullptr;
    }

    std::shared_ptr<OGItem> item;
    // Names follow the path given (a link's own name), content the target.
    m_namePath = path;
    // The first test that holds decides, and a type may conform to several of the kinds, so
    // changing the order can change which item a file becomes. Text stands last because its list
    // includes the broad plain text type.
    if (OGFileTypeService::typeConformsToType(type, OGFileTypeService::PDF))
        item = importPDFFile(target, type, context, failure);
    else if (typeConformsToAnyType(type, ImageCodecs::shared().readableTypes()))
        item = importImageFile(target, type, context, failure);
    else if (OGFileTypeService::typeConformsToType(type, OGFileTypeService::WebArchive))
        item = importWebArchiveFile(target, context, failure);
    else if (typeConformsToAnyType(type, OGClippingFile::PICTClippingTypes())
             || typeConformsToAnyType(type, OGClippingFile::textClippingTypes())
             || typeConformsToAnyType(type, OGClippingFile::URLClippingTypes()))
        item = importClippingFile(target, type, context, failure);
    else if (typeConformsToAnyType(type, richTextReaderTypes()))
        item = importTextFile(target, type, context, failure);
    else
        *failure = QStringLiteral("Files of this type cannot be imported.");
    if (!item)
        return nullptr;

    // Fills comments in only where the reader left them empty, so comments that came with the
    // content are not overwritten. They are read from the target, not from the link.
    if (UserDefaults::standardUserDefaults().boolForKey(ReadFinderCommentsKey) && item->comments().isEmpty()) {
        const auto comment = commentForFile(target);
        if (comment && !comment->isEmpty())
            item->setComments(*comment);
    }
    return item;
}

bool OGFileImporter::importFiles(const QList<QUrl>& fileURLs, QList<objectstore::ManagedObjectID>* importedObjectIDs,
                                 Error* error)
{
    // A null context makes the other overload create one of its own and destroy it when done.
    return importFiles(fileURLs, nullptr, importedObjectIDs, error);
}

bool OGFileImporter::importFiles(const QList<QUrl>& fileURLs, objectstore::ManagedObjectContext* givenContext,
                                 QList<objectstore::ManagedObjectID>* importedObjectIDs, Error* error)
{
    // The two lists grow together, so entry i of one belongs to entry i of the other. The URLs
    // serve the log, the errors the result.
    QList<QUrl> failedURLs;
    QList<Error> failedErrors;
    QElapsedTimer started;
    started.start();
    if (importedObjectIDs)
        importedObjectIDs->clear();

    std::unique_ptr<OGManagedObjectContext> ownContext;
    std::unique_ptr<OGManagedObjectContextListener> ownListener;
    objectstore::ManagedObjectContext* context = givenContext;
    if (!context) {
        ownContext = std::make_unique<OGManagedObjectContext>(
            OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
        ownContext->setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
        // Declared after the context it listens to, so that it is also destroyed first when the
        // function is left early.
        ownListener = std::make_unique<OGManagedObjectContextListener>(ownContext.get(), nullptr);
        context = ownContext.get();
    }

    // Saves process the context's changes, which would close the undo group
    // at each batch: the import is held to one step, however many saves it takes.
    QPointer<objectstore::UndoManager> undoManager = context->undoManager();
    if (undoManager)
        undoManager->holdGroup();
    // Runs on each way out, also by exception, so that the undo group cannot stay held. An own
    // context is gone by then and may have taken its undo manager along, which is why the pointer
    // is a QPointer and is tested again.
    const auto releaseUndoGroup = qScopeGuard([&undoManager] {
        if (undoManager)
            undoManager->releaseGroup();
    });

    const int total = int(fileURLs.size());
    auto panel = OGProgressPanelController::progressPanelController();
    panel->setProgressIsIndeterminate(false);
    panel->setCancelButtonEnabled(true);
    panel->setProgressMinValue(0);
    panel->setProgressMaxValue(total);
    panel->setProgressValue(0);
    const bool preserveDates = UserDefaults::standardUserDefaults().boolForKey(PreserveFileSystemDateAttributesKey);
    FileWillImportHook hook;
    {
        QMutexLocker locker(&sharedLock);
        hook = fileWillImportHook;
    }

    // Items of the batch not yet saved, with the bytes they hold.
    QList<std::shared_ptr<OGItem>> batch;
    qint64 batchBytes = 0;
    int importedCount = 0;
    Error saveError;
    m_webArchivesPendingSave.clear();

    // Saves the batch; the saved items turn back into faults so that a large
    // import holds only their IDs. A failed save takes the batch's items out
    // again: nothing unsaved is reported as imported, or downloaded.
    const auto saveBatch = [&]() -> bool {
        auto saved = context->save();
        if (!saved) {
            saveError = saved.error();
            // The blob is an object of its own, so it is deleted together with its item; the item
            // is asked for it while it still exists.
            for (const auto& item : std::as_const(batch)) {
                if (const auto blobItem = std::dynamic_pointer_cast<OGBlobBasedItem>(item))
                    if (const auto blob = blobItem->blob())
                        context->deleteObject(blob);
                context->deleteObject(item);
            }
            context->processPendingChanges();
            batch.clear();
            m_webArchivesPendingSave.clear();
            return false;
        }
        // Archives become due for download only here, once their batch is stored. After a failed
        // save the list is emptied instead, and nothing is fetched for items that were taken out.
        m_webArchivesPendingDownload.append(m_webArchivesPendingSave);
        m_webArchivesPendingSave.clear();
        for (const auto& item : std::as_const(batch)) {
            if (importedObjectIDs)
                importedObjectIDs->append(item->objectID());
            // Fetched before the item becomes a fault, because asking the item afterwards would
            // load it again and undo the saving of memory.
            std::shared_ptr<OGBlob> blob;
            if (const auto blobItem = std::dynamic_pointer_cast<OGBlobBasedItem>(item))
                blob = blobItem->blob();
            context->refresh(item, false);
            if (blob)
                context->refresh(blob, false);
        }
        batch.clear();
        batchBytes = 0;
        // Faults are small, but ten thousand of them are not: the context lets
        // go of those nothing else holds (it keeps them while it has undo).
        context->forgetUnusedFaults();
        return true;
    };

    bool cancelled = false;
    for (int index = 0; index < total; ++index) {
        const QUrl& url = fileURLs.at(index);
        // A URL that is not local leaves the path empty. The hook still runs, with the empty path,
        // and the file then fails with its own message.
        const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
        panel->setMessageText(QStringLiteral("Importing Files (%1 of %2)").arg(index + 1).arg(total));
        panel->setInformativeText(QFileInfo(path.isEmpty() ? url.path() : path).fileName());
        panel->incrementProgressValueBy(1);
        // A stop ends the loop but keeps what was done: the items read so far are still saved
        // after it.
        if (!panel->run(error)) {
            cancelled = true;
            break;
        }

        // Whatever one file throws fails that file alone; what it left in
        // the context goes with it.
        const objectstore::ObjectSet insertedBefore = context->insertedObjects();
        std::shared_ptr<OGItem> item;
        QString failure;
        try {
            if (hook)
                hook(path);
            if (path.isEmpty())
                failure = QStringLiteral("Only local files can be imported.");
            else
                item = importFile(path, context, &failure);
            if (item) {
                item->setDateImported(QDateTime::currentDateTimeUtc());
                if (preserveDates) {
                    const QFileInfo info(path);
                    const QDateTime modified = info.lastModified().toUTC();
                    if (modified.isValid()) {
                        // Not every file system records a time of birth; the modification date
                        // then serves for both. If even that is not valid, the item keeps the
                        // dates it was created with.
                        const QDateTime born = info.birthTime().toUTC();
                        item->setValue(u"dateCreated", born.isValid() ? born : modified);
                        item->setValue(u"dateModified", modified);
                    }
                }
            }
        } catch (const std::exception& exception) {
            OGLog(lcInterchange(), QStringLiteral("Exception during file import: %1"),
                  QString::fromUtf8(exception.what()));
            failure = QString::fromUtf8(exception.what());
            item.reset();
            const objectstore::ObjectSet insertedAfter = context->insertedObjects();
            for (const auto& object : insertedAfter)
                if (!insertedBefore.contains(object))
                    context->deleteObject(object);
            // Goes backwards, so that removing an entry does not shift those still to be visited.
            // Archives of earlier files in the batch are in insertedBefore and stay.
            for (qsizetype i = m_webArchivesPendingSave.size() - 1; i >= 0; --i)
                if (!insertedBefore.contains(m_webArchivesPendingSave.at(i)))
                    m_webArchivesPendingSave.removeAt(i);
        }
        if (!item) {
            failedURLs.append(url);
            failedErrors.append(fileError(path.isEmpty() ? url.toString() : path, failure));
            continue;
        }
        ++importedCount;
        batch.append(item);
        batchBytes += QFileInfo(path).size();
        // The last file never triggers a save here, so the final batch is left to the save below,
        // which can show its message. With a limit of 50 and 100 files, the first 50 are saved
        // here and the other 50 after the loop. Either limit, files or bytes, is enough.
        if ((batch.size() >= filesPerSave.load() || batchBytes >= bytesPerSave.load()) && index + 1 < total) {
            if (!saveBatch())
                break;
        }
    }

    if (saveError.isNull()) {
        // A small, quick import ends without a panel. From 100 imported files, or after a second,
        // it is shown for the last save, which may take a while and can no longer be cancelled.
        if (!panel->isVisible() && (importedCount > 99 || started.elapsed() >= 1000))
            panel->showWindow();
        if (panel->isVisible()) {
            panel->setInformativeText(QStringLiteral("Saving..."));
            panel->setProgressIsIndeterminate(true);
            panel->setCancelButtonEnabled(false);
            panel->displayIfNeeded();
        }
        // The result is not needed, as a failure leaves its mark in saveError. The call is skipped
        // when an earlier batch has failed, so that the first error is not replaced.
        saveBatch();
    }

    // The pages of saved web archives are fetched now that their IDs are permanent.
    const auto starter = OGWebArchive::downloadStarter();
    // Runs also after a cancel or a failed save, for the archives of the batches stored before it.
    // An address that gives no valid URL is passed over, and its archive stays in the library
    // without a page.
    for (const auto& archive : std::as_const(m_webArchivesPendingDownload)) {
        const auto url = URLWithString(archive->sourceURLString(), true);
        if (url && starter)
            starter(*url, archive->objectID());
    }
    m_webArchivesPendingDownload.clear();
    // Every change is registered now, so that a caller's undo group holds
    // the whole import, however many saves it took.
    context->processPendingChanges();
    // The listener goes before the context it watches. Both go only after the downloads are
    // started, since the archives in the list belong to this context.
    ownListener.reset();
    ownContext.reset();
    panel->close();

    if (!failedURLs.isEmpty() && UserDefaults::standardUserDefaults().boolForKey(LogImportErrorsKey)) {
        QStringList listed;
        for (const QUrl& url : std::as_const(failedURLs))
            listed.append(url.toString());
        OGLog(lcInterchange(), QStringLiteral("The following files could not be imported: %1"),
              QStringLiteral("(%1)").arg(listed.join(QStringLiteral(", "))));
    }

    // A failed save outranks a cancel and failed files. Errors of single files are not lost: they
    // travel along in the save error under ErrorsKey.
    if (!saveError.isNull()) {
        if (error)
            *error = failedErrors.isEmpty()
                         ? saveError
                         : saveError.withUserInfoValue(ErrorsKey, QVariant::fromValue([&] {
                                                           QVariantList list;
                                                           for (const Error& e : std::as_const(failedErrors))
                                                               list.append(QVariant::fromValue(e));
                                                           return list;
                                                       }()));
        return false;
    }
    // False does not mean that nothing was imported: the files that could be read are saved, and
    // their IDs are in importedObjectIDs. A single failed file gives its own error, two or more
    // are wrapped in one that lists them, and a cancel without failures gives an empty error.
    if (cancelled || !failedURLs.isEmpty()) {
        if (error) {
            if (failedErrors.size() >= 2) {
                QVariantList list;
                for (const Error& e : std::as_const(failedErrors))
                    list.append(QVariant::fromValue(e));
                *error =
                    Error(ErrorDomain, MultipleFilesCouldNotBeImportedError,
                          {{Error::LocalizedDescriptionKey, QStringLiteral("Multiple files could not be imported.")},
                           {ErrorsKey, list}});
            } else if (failedErrors.size() == 1) {
                *error = failedErrors.first();
            } else {
                *error = Error();
            }
        }
        return false;
    }
    return true;
}
