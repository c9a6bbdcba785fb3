/*
 * Gives a note its text by way of its blob, and builds on that creation from a pasteboard, export
 * to files and script access. Text reads and writes go through noteBlob(), so the blob's cleartext
 * cache is the state these operations share. Exports run inside withTextForExporting(), which
 * opens a locked note, hands over its text and closes it again. Script edits first obtain the key
 * for saving, then store through the blob. Code that opens a note must note beforehand whether it
 * was closed, because afterwards the blob no longer tells.
 */
#include "model/OGNote.h"

#include "model/LabelledTextExport.h"

#include "model/OGInterfaceServices.h"
#include "model/OGNoteBlob.h"

#include "foundation/StringExtensions.h"
#include "platform/core/UserDefaults.h"
#include "platform/richtext/RtfReader.h"
#include "platform/richtext/RtfWriter.h"
#include "platform/richtext/RtfdPackage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMimeData>

using namespace objectstore;

namespace {

// The message names just the file, while the full path travels under FilePathKey.
Error writeError(const QString& path, const QString& reason)
{
    QVariantMap info;
    info.insert(Error::LocalizedDescriptionKey,
                QCoreApplication::translate("OGNote", "The note could not be saved as \"%1\".")
                    .arg(QFileInfo(path).fileName()));
    info.insert(Error::LocalizedFailureReasonKey, reason);
    info.insert(Error::FilePathKey, path);
    return Error(Error::CocoaDomain, 512, info);
}

// An encrypted note takes script changes only when the master key can be had
// for writing; a refused or cancelled request is the script's -128.
bool checkKeyForSaving(const OGNoteBlob& content, scripting::ScriptError* status)
{
    // The order matters: a plain note passes before hasKeyForSaving() is called, so no key is
    // requested for it.
    if (!content.isEncrypted() || content.hasKeyForSaving())
        return true;
    if (status)
        status->setNumber(scripting::ScriptError::UserCancelled);
    return false;
}

} // namespace

// Family and size are taken from the preference together or not at all. "Times,14,x" gives Times
// 14, as parts after the second are ignored; "Times,0" or "Times" alone gives Helvetica 12.
TextAttributes OGNoteGetDefaultFont()
{
    TextAttributes font;
    font.fontFamily = QStringLiteral("Helvetica");
    font.fontSize = 12;
    const QVariant stored = UserDefaults::standardUserDefaults().objectForKey(OGNote::NoteFontKey);
    // The preference may be held as UTF-8 bytes or as a string. When it is unset the description
    // is empty, splits into a single part and so leaves the fallback in place.
    const QString description = stored.metaType() == QMetaType::fromType<QByteArray>()
                                    ? QString::fromUtf8(stored.toByteArray())
                                    : stored.toString();
    const QStringList parts = description.split(QLatin1Char(','));
    if (parts.size() >= 2 && !parts.at(0).trimmed().isEmpty()) {
        bool ok = false;
        const qreal size = parts.at(1).toDouble(&ok);
        // Besides zero and negative sizes, this range test turns away "nan" and "inf", which a
        // number parser can accept.
        if (ok && size > 0 && size < 1000) {
            font.fontFamily = parts.at(0).trimmed();
            font.fontSize = size;
        }
    }
    return font;
}

QString OGNote::kindString() const
{
    return QCoreApplication::translate("OGItem", "Note");
}

// Null when there is no blob or it is of another class, so callers check the result before use.
std::shared_ptr<OGNoteBlob> OGNote::noteBlob() const
{
    return std::dynamic_pointer_cast<OGNoteBlob>(blob());
}

std::optional<AttributedString> OGNote::attributedStringValue() const
{
    const auto content = noteBlob();
    return content ? content->attributedString() : std::nullopt;
}

// Answers an empty string both for an empty note and for one whose text cannot be had; use
// attributedStringValue() where the difference matters.
QString OGNote::stringValue() const
{
    const auto text = attributedStringValue();
    return text ? text->string() : QString();
}

std::expected<void, Error> OGNote::setAttributedStringValue(const AttributedString& text)
{
    const auto content = noteBlob();
    if (!content)
        return std::unexpected(
            Error::withDescription(Error::CocoaDomain, 1550, QStringLiteral("Internal Storage is not valid.")));
    return content->trySetAttributedString(text);
}

// Editors are kept as bare addresses for identity and are not dereferenced. As this is a set, an
// editor that begins twice is still removed by one didEndEditingContent().
void OGNote::didBeginEditingContent(const void* editor)
{
    m_editors.insert(editor);
}

void OGNote::didEndEditingContent(const void* editor)
{
    m_editors.remove(editor);
}

void OGNote::willTurnIntoFault()
{
    m_editors.clear();
    OGEncryptableItem::willTurnIntoFault();
}

// Pasteboards ---------------------------------------------------------------

QStringList OGNote::pasteboardTypes()
{
    return {RTFDPasteboardType, RTFPasteboardType, StringPasteboardType};
}

// Looks at the offered formats without parsing them, so insertNewNoteWithPasteboard() can still
// answer nullptr after this said true.
bool OGNote::canInitWithPasteboard(const QMimeData& pasteboard)
{
    for (const QString& type : pasteboardTypes())
        if (pasteboard.hasFormat(type))
            return true;
    return false;
}

// Tries the richest format first and moves on when a read fails: a pasteboard with unreadable RTFD
// but good RTF gives a note from the RTF.
std::shared_ptr<OGNote> OGNote::insertNewNoteWithPasteboard(const QMimeData& pasteboard, ManagedObjectContext* context)
{
    if (!context)
        return nullptr;
    std::optional<AttributedString> text;
    if (pasteboard.hasFormat(RTFDPasteboardType)) {
        if (auto read = RtfdPackage::readFlatData(pasteboard.data(RTFDPasteboardType)))
            text = read->text;
    }
    if (!text && pasteboard.hasFormat(RTFPasteboardType)) {
        if (auto read = RtfReader::read(pasteboard.data(RTFPasteboardType)))
            text = read->text;
    }
    if (!text && pasteboard.hasFormat(StringPasteboardType))
        text = AttributedString(pasteboard.text(), OGNoteGetDefaultFont());
    // Leaving before the insertion keeps an unreadable pasteboard from adding an empty note to the
    // context.
    if (!text)
        return nullptr;
    // Repaired before storing, because the blob keeps the text it is given as its decoded text and
    // does not repair it on that path.
    if (OGNoteBlob::shouldFixMissingAttributes(*text))
        text = OGNoteBlob::attributedStringByFixingMissingAttributes(*text);
    auto note = std::dynamic_pointer_cast<OGNote>(context->insertNewObject(QStringLiteral("Note")));
    if (!note)
        return nullptr;
    // Without a usable title, the name is left as the insertion made it.
    const QString title = titleSummaryString(text->string());
    if (!title.isEmpty())
        note->setName(title);
    // A new note is plain: storing cannot fail.
    (void)note->setAttributedStringValue(*text);
    return note;
}

// Export ----------------------------------------------------------------------

OGNote::ExportDocumentType OGNote::exportTextDocumentType() const
{
    const auto content = noteBlob();
    // A locked note is reported as RTFD without being opened, so asking for the type requests no
    // key.
    if (!content || !content->isCachingCleartextData())
        return ExportDocumentType::RTFD;
    return exportTextDocumentTypeOfText(content->attributedString());
}

// Attachments are tested before runs, since a text made of one attachment is also a single run.
// "ab" in one font is one run of length 2 and exports as plain text; with a bold "b" it has two
// runs and becomes RTF.
OGNote::ExportDocumentType OGNote::exportTextDocumentTypeOfText(const std::optional<AttributedString>& text)
{
    if (!text || text->isEmpty())
        return ExportDocumentType::PlainText;
    if (text->hasAttachments())
        return ExportDocumentType::RTFD;
    if (text->runs().size() == 1 && text->runs().first().length == text->length())
        return ExportDocumentType::PlainText;
    return ExportDocumentType::RTF;
}

// Used by both prepareExport() and exportFileData(), so that bytes made ahead match those made on
// demand.
DocumentAttributes OGNote::rtfExportDocumentAttributes()
{
    DocumentAttributes document;
    document.margins = QMarginsF(72.0, 72.0, 72.0, 72.0);
    return document;
}

// Works from its arguments alone and touches no note. A failed reading is returned with its error
// and without RTF bytes.
OGNoteBlob::Reading OGNote::prepareExport(const QByteArray& content, const TextAttributes& defaultFont)
{
    OGNoteBlob::Reading reading = OGNoteBlob::readContent(content, defaultFont);
    // RTF is made ahead just for text whose natural type is RTF. If another note is exported to an
    // "rtf" path, exportFileData() makes the bytes then.
    if (reading.text && exportTextDocumentTypeOfText(*reading.text) == ExportDocumentType::RTF)
        reading.rtfExport = RtfWriter::rtf(*reading.text, rtfExportDocumentAttributes());
    return reading;
}

QString OGNote::exportFileType() const
{
    switch (exportTextDocumentType()) {
    case ExportDocumentType::RTFD:
        return RTFDType;
    case ExportDocumentType::PlainText:
        return PlainTextType;
    case ExportDocumentType::RTF:
        break;
    }
    return RTFType;
}

// ASCII text gets no byte-order mark even when one is asked for: "Cafe" gives 4 bytes either way.
// "Café" gives 5 bytes of UTF-8, or 8 with the mark.
QByteArray OGNote::plainTextExportData(const AttributedString& text, bool byteOrderMark)
{
    // Attachment characters are removed before the scan below, so that they have no say in the
    // choice of encoding.
    QString plain = text.string();
    // Attachments have no place in plain text.
    plain.remove(QChar(AttributedString::AttachmentCharacter));
    bool ascii = true;
    for (const QChar c : std::as_const(plain)) {
        if (c.unicode() > 0x7f) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return plain.toLatin1();
    QByteArray data = plain.toUtf8();
    if (byteOrderMark)
        data.prepend("\xEF\xBB\xBF");
    return data;
}

std::expected<void, Error> OGNote::exportToFile(const QString& path)
{
    // This branch has to come first: exportFileData() answers nullopt for "rtfd", and the
    // dereference of its result below relies on a value being there. Both places ignore case in
    // the extension, so they agree on what a package is.
    if (QFileInfo(path).suffix().compare(u"rtfd", Qt::CaseInsensitive) == 0)
        return exportToPackage(path);
    auto data = exportFileData(path);
    if (!data)
        return std::unexpected(data.error());
    // Just the write failure is reworded for this path; errors from opening or reading the note
    // were passed on unchanged above.
    if (auto written = writeDataAtomically(path, **data); !written)
        return std::unexpected(exportWriteError(path, written.error()));
    return {};
}

// Keeps the reason of the underlying failure and replaces its description. A failure without a
// reason gives an empty one.
Error OGNote::exportWriteError(const QString& path, const Error& failure) const
{
    return writeError(path, failure.userInfo().value(Error::LocalizedFailureReasonKey).toString());
}

// The note's text for an export, with the note opened for it when encrypted
// and closed again afterwards when it was closed before: `use` runs while
// the text is at hand.
template <typename Use>
auto OGNote::withTextForExporting(Use&& use) -> decltype(use(std::declval<const AttributedString&>()))
{
    const auto content = noteBlob();
    // Must be read before decryptForExporting(), which may open the note and so change the answer.
    const bool wasLocked = content && !content->isCachingCleartextData();
    // A refused opening returns before the guard below exists, so nothing is closed in that case.
    if (auto opened = decryptForExporting(); !opened)
        return std::unexpected(opened.error());
    const AttributedString text =
        content ? content->attributedString().value_or(AttributedString()) : AttributedString();
    // Cleartext stays in memory no longer than the export needs it.
    struct Relock
    {
        // Shared ownership keeps the blob alive until the destructor has closed it.
        std::shared_ptr<OGNoteBlob> blob;
        bool active;
        ~Relock()
        {
            // Runs on each return below, the damaged one included. A note that was already open
            // stays open.
            if (active && blob)
                blob->discardCleartextDataCache();
        }
    } relock{content, wasLocked};
    // A damaged note exports as nothing rather than as an empty document.
    if (const auto damage = content ? content->decodingError() : std::nullopt)
        return std::unexpected(*damage);
    // The result is built before the guard is destroyed, so the callback can still use the open
    // blob, as exportFileData() does for the prepared RTF.
    return use(text);
}

std::expected<void, Error> OGNote::exportToPackage(const QString& path)
{
    // The folder is written inside the callback, so an encrypted note stays open until writing
    // ends.
    return withTextForExporting([&](const AttributedString& text) -> std::expected<void, Error> {
        return RtfdPackage::writeFolder(text, path);
    });
}

std::expected<std::optional<QByteArray>, Error> OGNote::exportFileData(const QString& path)
{
    // The suffix is what follows the last dot, so "List.v2" has the extension "v2" and is written
    // as plain text.
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == u"rtfd")
        return std::nullopt; // a folder: only exportToFile() writes it
    return withTextForExporting([&](const AttributedString& text) -> std::expected<std::optional<QByteArray>, Error> {
        if (extension == u"rtf") {
            // Made ahead from this very text, when the exporter did.
            if (const auto content = noteBlob())
                if (auto prepared = content->preparedRTFExport())
                    return std::move(*prepared);
            return RtfWriter::rtf(text, rtfExportDocumentAttributes());
        }
        const UserDefaults& defaults = UserDefaults::standardUserDefaults();
        // An unset preference means a mark is written. The contains() test is what tells unset
        // from an explicit false.
        const bool byteOrderMark =
            defaults.contains(IncludeByteOrderMarkKey) ? defaults.boolForKey(IncludeByteOrderMarkKey) : true;
        return plainTextExportData(text, byteOrderMark);
    });
}

// Scripting -------------------------------------------------------------------

std::optional<AttributedString> OGNote::attributedStringFromScriptingValue(const QVariant& value,
                                                                           scripting::ScriptError* status)
{
    // Types are compared exactly rather than converted, so a number is refused although QVariant
    // could turn it into a string.
    if (value.metaType() == QMetaType::fromType<AttributedString>())
        return value.value<AttributedString>();
    if (value.metaType() == QMetaType::fromType<QString>())
        return AttributedString(value.toString(), OGNoteGetDefaultFont());
    if (status) {
        // The text is emptied as well, so that no earlier message stays beside the new number.
        status->setNumber(scripting::ScriptError::WrongClass);
        status->setText(QString());
    }
    return std::nullopt;
}

// Answers nullopt just when access is denied; a note without a blob answers an empty text.
std::optional<AttributedString> OGNote::contents(scripting::ScriptError* status)
{
    // Pending edits are committed first, so that the script reads what the editor shows.
    if (isEditingContent() && context())
        OGInterfaceServices::commitEditing(*context());
    const auto content = noteBlob();
    if (!content)
        return AttributedString();
    if (!content->isEncrypted())
        return content->attributedString().value_or(AttributedString());
    // Remembered before autodecryptForScripting() can open the note, so that a note the user had
    // open is not closed by a script reading it.
    const bool wasOpen = content->isCachingCleartextData();
    if (wasOpen || autodecryptForScripting()) {
        // The text is copied out before the cache is dropped.
        const AttributedString text = content->attributedString().value_or(AttributedString());
        if (!wasOpen)
            content->discardCleartextDataCache();
        return text;
    }
    if (status) {
        status->setNumber(scripting::ScriptError::NotHandled);
        status->setText(ContentsAccessDeniedMessage);
    }
    return std::nullopt;
}

// The key is checked before the value, so an encrypted note without a key reports the key failure
// even when the value is also of the wrong class.
bool OGNote::setContents(const QVariant& value, scripting::ScriptError* status)
{
    const auto content = noteBlob();
    if (!content || !checkKeyForSaving(*content, status))
        return false;
    const auto text = attributedStringFromScriptingValue(value, status);
    if (!text)
        return false;
    if (!content->trySetAttributedString(*text)) {
        if (status)
            status->setNumber(scripting::ScriptError::UserCancelled);
        return false;
    }
    // Unlike insertContents(), this drops the cleartext of an encrypted note whether or not it was
    // open before.
    if (content->isEncrypted())
        content->discardCleartextDataCache();
    return true;
}

// Checks that an encrypted note can be both saved and read. On success a note that was locked is
// left open with wasLocked set to true, and the caller must close it again.
bool OGNote::preflightEncryptedScriptAccess(bool* wasLocked, scripting::ScriptError* status)
{
    // Set at once, so that the early return below leaves a defined value.
    if (wasLocked)
        *wasLocked = false;
    const auto content = noteBlob();
    if (!content || !checkKeyForSaving(*content, status))
        return false;
    // Has to be taken before autodecryptForScripting() in the next test opens the note.
    if (wasLocked)
        *wasLocked = content->isEncrypted() && !content->isCachingCleartextData();
    if (!content->isEncrypted() || content->isCachingCleartextData() || autodecryptForScripting())
        return true;
    if (status) {
        status->setNumber(scripting::ScriptError::NotHandled);
        status->setText(ContentsAccessDeniedMessage);
    }
    return false;
}

// The value is converted before the note is opened, so a value of the wrong class causes no
// decryption. With "a" stored, appending "b" gives "a\nb" and prepending it gives "b\na". On an
// empty note, appending gives "b" and prepending gives "b\n".
bool OGNote::insertContents(const QVariant& value, bool atEnd, scripting::ScriptError* status)
{
    auto addition = attributedStringFromScriptingValue(value, status);
    if (!addition)
        return false;
    bool wasLocked = false;
    if (!preflightEncryptedScriptAccess(&wasLocked, status))
        return false;
    // Not null here: the preflight fails when there is no blob.
    const auto content = noteBlob();
    if (const auto damage = content->decodingError()) {
        // Adding to what could not be read would store the addition alone over the damaged content.
        if (wasLocked)
            content->discardCleartextDataCache();
        if (status) {
            status->setNumber(scripting::ScriptError::NotHandled);
            status->setText(damage->localizedDescription());
        }
        return false;
    }
    AttributedString text = content->attributedString().value_or(AttributedString());
    // The line break takes the attributes of the neighbouring character of the addition, so it is
    // formatted like the added text and not like the note.
    if (atEnd) {
        // A separate line, unless the note is empty.
        if (!text.isEmpty())
            addition->insert(0,
                             AttributedString(QStringLiteral("\n"), addition->isEmpty() ? OGNoteGetDefaultFont()
                                                                                        : addition->attributesAt(0)));
        text.append(*addition);
    } else {
        // An empty addition adds no line break; it has no last character to take attributes from,
        // and the index would be -1.
        if (!addition->isEmpty())
            addition->append(AttributedString(QStringLiteral("\n"), addition->attributesAt(addition->length() - 1)));
        text.insert(0, *addition);
    }
    // The outcome is kept while the note is closed, so a note opened for this edit is closed
    // whether storing worked or failed.
    const auto stored = content->trySetAttributedString(text);
    if (wasLocked)
        content->discardCleartextDataCache();
    if (!stored) {
        if (status)
            status->setNumber(scripting::ScriptError::UserCancelled);
        return false;
    }
    return true;
}

bool OGNote::appendContents(const QVariant& value, scripting::ScriptError* status)
{
    return insertContents(value, true, status);
}

bool OGNote::prependContents(const QVariant& value, scripting::ScriptError* status)
{
    return insertContents(value, false, status);
}
