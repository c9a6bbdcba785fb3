/*
 * Turns a note's stored bytes into rich text and back, and keeps the last decoded result in
 * m_decoded. That result remembers the bytes it came from and counts only while isCurrentContent()
 * accepts them, so changed content is decoded anew. It can be filled by attributedString() on
 * demand, by adoptReading() from a reading made elsewhere, or by trySetAttributedString() when new
 * text is stored. A failed decode is kept in the same way, with its error in place of the text.
 */
#include "model/OGNoteBlob.h"

#include "model/ModelLogging.h"
#include "model/OGBlobBasedItem.h"
#include "model/OGNote.h"

#include "foundation/OGLog.h"
#include "platform/core/OGException.h"
#include "platform/richtext/RtfReader.h"
#include "platform/richtext/RtfdPackage.h"

QByteArray OGNoteBlob::encodeContent(const AttributedString& text)
{
    // The flat RTFD form: "TXT.rtf" plus the attachment files in one zip.
    return RtfdPackage::flatData(text);
}

// The format is told from the bytes themselves, flat RTFD first and then bare RTF. Empty bytes are
// an empty note and no error; bytes that match neither form give error 259.
std::expected<AttributedString, Error> OGNoteBlob::decodeContent(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return AttributedString();
    if (RtfdPackage::isFlatData(bytes)) {
        auto document = RtfdPackage::readFlatData(bytes);
        if (!document)
            return std::unexpected(document.error());
        return document->text;
    }
    if (RtfReader::isRtf(bytes)) {
        auto document = RtfReader::read(bytes);
        if (!document)
            return std::unexpected(document.error());
        return document->text;
    }
    return std::unexpected(
        Error::withDescription(Error::CocoaDomain, 259, QStringLiteral("The note's content is in an unknown format.")));
}

void OGNoteBlob::awakeFromInsert()
{
    OGBlob::awakeFromInsert();
    // An empty array that is not null: attributedString() answers nullopt for null content but an
    // empty text for empty content. Incoming cloud objects do not get this initial value.
    if (!isIncomingCloudObject())
        setBytes(QByteArray(""));
}

void OGNoteBlob::willTurnIntoFault()
{
    m_decoded.reset();
    OGBlob::willTurnIntoFault();
}

// Const, yet it fills the mutable cache. For content that failed before, the cached text is
// nullopt, so the failure is neither decoded nor logged again while the content stays the same.
std::optional<AttributedString> OGNoteBlob::attributedString() const
{
    const QByteArray content = data();
    if (m_decoded && isCurrentContent(m_decoded->from))
        return m_decoded->text;
    m_decoded.reset();
    // Nothing is cached here, so a later call after unlocking decodes normally.
    if (content.isNull() || !isCachingCleartextData())
        return std::nullopt;
    auto decoded = decodeContent(content);
    if (!decoded) {
        const auto item = owner();
        OGLog(lcModel(), QStringLiteral("Exception raised while decoding contents for Note ID %1:\n    %2")
                             .arg(item ? item->uuid() : QString(), decoded.error().debugDescription()));
        m_decoded = Decoded{std::nullopt, content, decoded.error(), std::nullopt};
        return std::nullopt;
    }
    // The repair applies to the text in memory; the stored bytes are not rewritten by reading.
    AttributedString text =
        shouldFixMissingAttributes(*decoded) ? attributedStringByFixingMissingAttributes(*decoded) : *decoded;
    m_decoded = Decoded{text, content, std::nullopt, std::nullopt};
    return text;
}

// Touches no blob and takes the font as an argument instead of reading the preference, which is
// what lets it run away from the blob.
OGNoteBlob::Reading OGNoteBlob::readContent(const QByteArray& content, const TextAttributes& defaultFont)
{
    auto decoded = decodeContent(content);
    if (decoded && shouldFixMissingAttributes(*decoded))
        decoded = attributedStringByFixingMissingAttributes(*decoded, defaultFont);
    return Reading{content, std::move(decoded), std::nullopt};
}

bool OGNoteBlob::adoptReading(Reading reading)
{
    // A decoded result for the current content wins over the reading, even if that result is a
    // failure.
    if (m_decoded && isCurrentContent(m_decoded->from))
        return false;
    if (reading.from.isNull() || !isCurrentContent(reading.from))
        return false;
    // A failed reading is adopted too and answers true, so the blob does not repeat the failing
    // decode.
    if (!reading.text) {
        const auto item = owner();
        OGLog(lcModel(), QStringLiteral("Exception raised while decoding contents for Note ID %1:\n    %2")
                             .arg(item ? item->uuid() : QString(), reading.text.error().debugDescription()));
        m_decoded = Decoded{std::nullopt, reading.from, reading.text.error(), std::nullopt};
        return true;
    }
    m_decoded = Decoded{std::move(*reading.text), reading.from, std::nullopt, std::move(reading.rtfExport)};
    return true;
}

// Does not decode anything itself. Text decoded by attributedString() or just stored has no RTF
// bytes, so the answer is then nullopt.
std::optional<QByteArray> OGNoteBlob::preparedRTFExport() const
{
    if (!m_decoded || !isCurrentContent(m_decoded->from))
        return std::nullopt;
    return m_decoded->rtfExport;
}

// The call is made for its effect of filling the cache with a text or an error.
std::optional<Error> OGNoteBlob::decodingError() const
{
    (void)attributedString();
    return m_decoded ? m_decoded->error : std::nullopt;
}

std::expected<void, Error> OGNoteBlob::trySetAttributedString(const std::optional<AttributedString>& text)
{
    // A moved-from optional still holds a value, so both branches below must overwrite m_decoded.
    auto previous = std::move(m_decoded);
    // nullopt becomes a null array, which reads back as no content, whereas an empty text is
    // encoded like any other.
    const QByteArray encoded = text ? encodeContent(*text) : QByteArray();
    willChangeValue(u"attributedString");
    // Kept before the bytes change, so that the text record is made from
    // this text rather than from decoding what was just encoded.
    if (text)
        m_decoded = Decoded{*text, encoded, std::nullopt, std::nullopt};
    else
        m_decoded.reset();
    auto stored = trySetData(encoded);
    // When storing fails, the earlier decoded text is put back, so the text that was not saved is
    // not shown as the note's.
    if (!stored)
        m_decoded = std::move(previous);
    // Sent after a failure as well, to pair with willChangeValue().
    didChangeValue(u"attributedString");
    return stored;
}

void OGNoteBlob::setAttributedString(const std::optional<AttributedString>& text)
{
    if (auto done = trySetAttributedString(text); !done)
        throw OGException(OGException::GenericException,
                          QStringLiteral("Encryption failed: %1").arg(done.error().debugDescription()));
}

QString OGNoteBlob::stringRepresentation() const
{
    const auto text = attributedString();
    if (!text)
        return {};
    QString plain = text->string();
    plain.remove(QChar(AttributedString::AttachmentCharacter));
    return plain;
}

void OGNoteBlob::discardCleartextDataCache()
{
    // The decoded text is cleartext too, so it must go along with the base class's cache. For a
    // plain blob it is kept.
    if (m_decoded && isEncrypted())
        discardDecodedValue(QStringLiteral("attributedString"), [this] { m_decoded.reset(); });
    OGBlob::discardCleartextDataCache();
}

// A lone attachment may lack a font but still needs a paragraph style. An attachment in the same
// run as a letter has length 2, so a missing font there calls for repair.
bool OGNoteBlob::shouldFixMissingAttributes(const AttributedString& text)
{
    for (const auto& run : text.runs()) {
        const TextAttributes& attributes = run.attributes();
        if (!attributes.hasFont()) {
            const bool loneAttachment =
                run.length == 1 && text.string().at(run.location) == QChar(AttributedString::AttachmentCharacter);
            if (!loneAttachment)
                return true;
        }
        if (!attributes.paragraphStyle)
            return true;
    }
    return false;
}

AttributedString OGNoteBlob::attributedStringByFixingMissingAttributes(const AttributedString& text)
{
    return attributedStringByFixingMissingAttributes(text, OGNoteGetDefaultFont());
}

// Fills just what is absent: a run with a font but no paragraph style keeps its font. Once a
// repair runs, lone attachments without a font receive one as well.
AttributedString OGNoteBlob::attributedStringByFixingMissingAttributes(const AttributedString& text,
                                                                       const TextAttributes& font)
{
    AttributedString fixed = text;
    fixed.modifyAttributes({0, fixed.length()}, [&font](TextAttributes& attributes) {
        if (!attributes.hasFont()) {
            attributes.fontFamily = font.fontFamily;
            attributes.fontSize = font.fontSize;
        }
        if (!attributes.paragraphStyle)
            attributes.paragraphStyle = ParagraphStyle();
    });
    return fixed;
}
