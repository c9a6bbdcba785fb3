#pragma once

#include "model/OGEncryptableItem.h"
#include "model/OGNoteBlob.h"

#include "platform/core/Error.h"
#include "platform/richtext/AttributedString.h"
#include "platform/richtext/DocumentAttributes.h"
#include "platform/scripting/ScriptError.h"

#include <QSet>
#include <QStringList>
#include <expected>
#include <optional>

class QMimeData;

// The default font of notes, as text attributes that carry a font only: the
// "OGNoteFont" preference (text of the form "Family,points", as the
// appearance preferences write it), else Helvetica 12.
TextAttributes OGNoteGetDefaultFont();

// A note: rich text in a NoteBlob, encryptable like every blob. Besides the
// text it offers export to RTF, RTFD and plain text, creation from a
// pasteboard, and the scripting operations on its contents (which answer
// the script error numbers the scripting layer passes on).
class OGNote : public OGEncryptableItem
{
public:
    static inline const QString NoteFontKey = QStringLiteral("OGNoteFont");
    static inline const QString IncludeByteOrderMarkKey =
        QStringLiteral("OGNoteIncludeUTF8ByteOrderMarkWhenExportingPlainTextNotes");

    // Type identifiers of the export formats.
    static inline const QString RTFDType = QStringLiteral("com.apple.rtfd");
    static inline const QString RTFType = QStringLiteral("public.rtf");
    static inline const QString PlainTextType = QStringLiteral("public.plain-text");

    // Pasteboard types, in the order they are preferred.
    static inline const QString RTFDPasteboardType = QStringLiteral("com.apple.flat-rtfd");
    static inline const QString RTFPasteboardType = QStringLiteral("text/rtf");
    static inline const QString StringPasteboardType = QStringLiteral("text/plain");

    enum class ExportDocumentType { PlainText, RTF, RTFD };

    static inline const QString ContentsAccessDeniedMessage =
        QStringLiteral("Access to the contents property is not permitted by the current security policies.");

    QString entityName() const override { return QStringLiteral("Note"); }
    QString blobEntityName() const override { return QStringLiteral("NoteBlob"); }
    QString kindString() const override;
    QString metadataStubType() const override { return QStringLiteral("com.orlenwick.varnoth4.varnothnote"); }

    static TextAttributes defaultFont() { return OGNoteGetDefaultFont(); }

    std::shared_ptr<OGNoteBlob> noteBlob() const;
    // The note's text; nullopt while the note is encrypted and locked.
    std::optional<AttributedString> attributedStringValue() const;
    // Its plain text.
    QString stringValue() const;
    // Stores the text (encrypting an encrypted note); fails when no key is available.
    std::expected<void, Error> setAttributedStringValue(const AttributedString& text);

    // Content editors showing this note; forgotten when the note turns into a fault.
    void didBeginEditingContent(const void* editor);
    void didEndEditingContent(const void* editor);
    bool isEditingContent() const { return !m_editors.isEmpty(); }

    // Pasteboards.
    static QStringList pasteboardTypes();
    static bool canInitWithPasteboard(const QMimeData& pasteboard);
    // A new note holding the pasteboard's text, named after it; nullptr when
    // the pasteboard holds no readable text.
    static std::shared_ptr<OGNote> insertNewNoteWithPasteboard(const QMimeData& pasteboard,
                                                               objectstore::ManagedObjectContext* context);

    // Export.
    ExportDocumentType exportTextDocumentType() const;
    // What an unlocked note's text exports as.
    static ExportDocumentType exportTextDocumentTypeOfText(const std::optional<AttributedString>& text);
    // The reading of a note's content (its blob's data()) that an export of
    // it needs, made ahead on any thread: the text and, for a note that
    // exports as RTF, the file's bytes. The note's blob takes it with
    // OGNoteBlob::adoptReading(); exportFileData() then answers the same
    // bytes it would have made itself.
    static OGNoteBlob::Reading prepareExport(const QByteArray& content, const TextAttributes& defaultFont);
    // The page of an RTF export.
    static DocumentAttributes rtfExportDocumentAttributes();
    QString exportFileType() const override;
    // Writes the note to `path`: "rtfd" (any case) as an RTFD folder, "rtf"
    // as RTF, anything else as plain text. Opens an encrypted note for the
    // export (NSCocoaErrorDomain 3072 when no key is given) and closes it
    // again afterwards when it was closed before.
    std::expected<void, Error> exportToFile(const QString& path) override;
    // The bytes of an RTF or plain-text export; nullopt for "rtfd".
    std::expected<std::optional<QByteArray>, Error> exportFileData(const QString& path) override;
    Error exportWriteError(const QString& path, const Error& failure) const override;
    // The bytes of a plain-text export: ASCII when the text is, else UTF-8,
    // then with the UTF-8 byte-order mark when `byteOrderMark` is set.
    static QByteArray plainTextExportData(const AttributedString& text, bool byteOrderMark);

    // Scripting. A failure sets `status` (when given): -1703 for a value
    // that is no text, -1708 when the policies keep the contents closed,
    // -128 when the key for saving is not given.
    // A string (in the default font) or an attributed string; anything else -1703.
    static std::optional<AttributedString> attributedStringFromScriptingValue(const QVariant& value,
                                                                              scripting::ScriptError* status);
    std::optional<AttributedString> contents(scripting::ScriptError* status);
    bool setContents(const QVariant& value, scripting::ScriptError* status);
    bool appendContents(const QVariant& value, scripting::ScriptError* status);
    bool prependContents(const QVariant& value, scripting::ScriptError* status);
    bool preflightEncryptedScriptAccess(bool* wasLocked, scripting::ScriptError* status);

protected:
    void willTurnIntoFault() override;

private:
    template <typename Use>
    auto withTextForExporting(Use&& use) -> decltype(use(std::declval<const AttributedString&>()));
    std::expected<void, Error> exportToPackage(const QString& path);
    bool insertContents(const QVariant& value, bool atEnd, scripting::ScriptError* status);

    QSet<const void*> m_editors;
};
