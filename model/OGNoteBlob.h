#pragma once

#include "model/OGBlob.h"

#include "platform/richtext/AttributedString.h"

#include <optional>

// The blob of a note: its rich text.
//
// Stored format of `bytes` (cleartext of `data` when encrypted): the flat
// single-file form of an RTFD package (RtfdPackage::flatData: a zip archive
// holding "TXT.rtf" first and one file per attachment). An empty value is
// an empty note. decodeContent() is the one reader of this format and
// encodeContent() the one writer; everything that reads or writes a note's
// bytes goes through them.
class OGNoteBlob : public OGBlob
{
public:
    QString entityName() const override { return QStringLiteral("NoteBlob"); }

    static QByteArray encodeContent(const AttributedString& text);
    // Also accepts bare RTF, as older copies and other programs hand over.
    static std::expected<AttributedString, Error> decodeContent(const QByteArray& bytes);

    // The note's text, decoded on first use and kept while the content stays
    // the same; nullopt when there is no content, the blob is locked or the
    // content cannot be read (logged).
    std::optional<AttributedString> attributedString() const;
    // A reading of content made away from the blob, on any thread, as
    // attributedString() makes it; `rtfExport` is room for what the note
    // makes of the text ahead of time (OGNote::prepareExport).
    struct Reading
    {
        QByteArray from;
        std::expected<AttributedString, Error> text;
        std::optional<QByteArray> rtfExport;
    };
    // Any thread: `defaultFont` is OGNoteGetDefaultFont(), read beforehand.
    static Reading readContent(const QByteArray& content, const TextAttributes& defaultFont);
    // Takes a reading of the blob's current content (the very bytes data()
    // answers, not a copy of them) as its decoded text, unless it has one;
    // a reading of anything else is ignored. True when taken.
    bool adoptReading(Reading reading);
    // The RTF export kept with the decoded text, when it is of the current content.
    std::optional<QByteArray> preparedRTFExport() const;

    // Why the current content cannot be read (a damaged archive, an unknown
    // format), for the message an editor shows; nullopt when it reads, is
    // empty or is locked. Damaged content stays as it is stored: nothing
    // made from a damaged read may be written back over it.
    std::optional<Error> decodingError() const;
    // Encodes the text into `data` (encrypting when the blob is encrypted);
    // raises as setData() does when no key is available. nullopt clears it.
    void setAttributedString(const std::optional<AttributedString>& text);
    std::expected<void, Error> trySetAttributedString(const std::optional<AttributedString>& text);

    // The plain text of the note, attachment characters left out.
    QString stringRepresentation() const override;
    void discardCleartextDataCache() override;

    // Runs that lack a font (other than a lone attachment character) or a
    // paragraph style need repair: notes made elsewhere may lack them.
    static bool shouldFixMissingAttributes(const AttributedString& text);
    static AttributedString attributedStringByFixingMissingAttributes(const AttributedString& text);
    static AttributedString attributedStringByFixingMissingAttributes(const AttributedString& text,
                                                                      const TextAttributes& defaultFont);

protected:
    void awakeFromInsert() override;
    void willTurnIntoFault() override;

private:
    struct Decoded
    {
        // nullopt: the content could not be read (logged once), for `error`.
        std::optional<AttributedString> text;
        QByteArray from;
        std::optional<Error> error;
        std::optional<QByteArray> rtfExport;
    };
    mutable std::optional<Decoded> m_decoded;
};
