/*
 * Turns RTF bytes into an attributed string plus paper size and margins, in one forward pass.
 * Parser::parse() splits the input into braces, control words and text, and keeps a stack of group
 * states in which a child starts as a copy of its parent. Body text moves through four stages: raw
 * bytes in m_bytes, decoded text in m_text, attributed runs in m_paragraph, finished paragraphs in
 * m_result. Each stage takes its code page, character look or paragraph style from the state in
 * force when it is flushed, so pending text has to be flushed before that state changes. Text of
 * other destinations, such as font tables, field instructions and pictures, is collected apart and
 * used as it arrives or when its group closes.
 */
#include "platform/richtext/RtfReader.h"

#include "platform/richtext/RichTextError.h"
#include "platform/richtext/RtfNames.h"

#include <QImage>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QtEndian>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// Numbers in RTF are 16-bit in the standard and 32-bit in practice; anything
// larger is damage, and clamping keeps every later multiplication in range.
constexpr qint64 numberLimit = 1'000'000'000;

// Where the text of a group goes. It is part of the group state, so nested groups inherit it, and
// closeGroup() finishes a destination at the point where a group's destination differs from its
// parent's.
enum class Destination {
    Text,
    Skip,
    FontTable,
    ColorTable,
    ListTable,
    ListOverrideTable,
    LevelText,
    FieldInstruction,
    Picture,
    NeXTGraphic,
    LegacyList, // \pn: the numbering of Word 6 paragraphs
};

// The scripts whose characters take the associated properties (\ab, \ai)
// rather than \b and \i, as word processors that style them apart do.
enum class Script { Latin, Asian, Complex };

// The character properties that \plain resets. The link is kept in GroupState instead, so \plain
// inside a field result does not end the link.
struct CharacterState
{
    // -1 means that no \f was read: codePage() then goes by the default font, while
    // currentAttributes() leaves the family unset.
    int font = -1;
    // \fs counts half points, so \fs25 becomes 12.5 points; 0 means no size was named.
    int halfPoints = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeThrough = false;
    bool hidden = false;
    int foreground = -1; // -1: none named, the default colour
    int background = -1; // -1: none
    // \ab and \ai, for the script that the last \rtlch or \dbch chose
    // (both when neither did); unset, that script follows \b and \i.
    Script associatedScript = Script::Latin;
    // Unset and false differ here: an explicit \ab0 keeps Asian or complex text light inside \b,
    // while an unset value follows \b.
    std::optional<bool> asianBold, asianItalic, complexBold, complexItalic;
};

// The paragraph properties that \pard resets. Lengths stay in twips, as read, until
// currentParagraphStyle() divides them by 20 to get points; the tab stops are in points already.
struct ParagraphState
{
    ParagraphStyle::Alignment alignment = ParagraphStyle::Alignment::Natural;
    int leftIndent = 0;
    int rightIndent = 0;
    int firstIndent = 0;
    int spaceBefore = 0;
    int spaceAfter = 0;
    int lineSpacing = 0; // \sl
    bool lineMultiple = false;
    int leading = 0;
    int minimumHeight = 0;
    int maximumHeight = 0;
    // Tells an explicit \slminimum0 from none at all, since an explicit value replaces the height
    // derived from \sl.
    bool hasMinimum = false;
    bool hasMaximum = false;
    int defaultTab = 0;
    QList<TextTab> tabs;
    // \tqr, \tqc and \tqdec come before the \tx they describe, so the alignment waits here for the
    // next stop and then falls back to Left.
    TextTab::Alignment pendingTabAlignment = TextTab::Alignment::Left;
    int listOverride = 0;
    int listLevel = 0;
    std::optional<TextList::MarkerStyle> legacyList;
};

// Everything a closing brace restores. openGroup() pushes a copy and closeGroup() pops it, so a
// change made inside a group ends with it unless closeGroup() hands it to the parent.
struct GroupState
{
    Destination destination = Destination::Text;
    CharacterState characters;
    ParagraphState paragraph;
    QString link;
    int unicodeSkip = 1;
    bool skipAttachmentMark = false; // the \'ac after an RTFD attachment reference
    bool alternativeOfUpr = false;   // inside \upr: only the \ud alternative is read
    bool uprChild = false;           // a group of \upr, skipped unless it is the \ud one
    Destination resumeDestination = Destination::Text;
    std::optional<TextList::MarkerStyle> legacyListStyle;
    // Inherited by the groups inside a footnote, so that a nested \footnote is recognised at any
    // depth and skipped.
    bool inFootnote = false;
};

// One entry of the font table. Its code page decides how body bytes set in that font are decoded.
struct FontEntry
{
    QString name;
    int codePage = 0; // 0: the document's
};

// One level of a list; the defaults hold for what the file leaves out.
struct ListLevel
{
    // Not one of the formats 0 to 4 that markerForNumberFormat() maps directly, so a level without
    // \levelnfc gets a bullet chosen by its text.
    int numberFormat = 23;
    int startAt = 1;
    QString text;
};

// A list of the list table. Paragraphs reach it indirectly: \ls names an override, the override
// names this id.
struct ListDefinition
{
    int id = 0;
    // Outermost level first, at most nine.
    QList<ListLevel> levels;
};

// An open field. The instruction comes in a group before the result, so it is kept here until
// \fldrslt turns it into a link.
struct Field
{
    // The stack size when \field was read. The field is dropped once the stack is shallower: read
    // at size 3, it goes when the close of its group leaves 2.
    int depth = 0;
    QString instruction;
};

// A \pict while it is being read. Data arrives as hex digits or through \bin, and binary data wins
// when there is any. Goal sizes are in twips, scales in percent.
struct Picture
{
    QByteArray format;
    QByteArray hex;
    QByteArray binary;
    int goalWidth = 0;
    int goalHeight = 0;
    int scaleX = 100;
    int scaleY = 100;
};

// Maps a \fcharset number to a Windows code page, for example 204 to 1251 and 128 to 932. An
// unlisted charset gives 0, which codePage() reads as the document's code page.
int codePageForCharset(int charset)
{
    switch (charset) {
    case 77:
        return 10000;
    case 128:
        return 932;
    case 129:
        return 949;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    default:
        return 0;
    }
}

// Formats 0 to 4 name a numbering by themselves. Any other format is taken as a bullet whose shape
// is looked for in the level text: format 23 with U+25AA gives Square, and with nothing recognised
// Disc.
TextList::MarkerStyle markerForNumberFormat(int format, const QString& levelText)
{
    switch (format) {
    case 0:
        return TextList::MarkerStyle::Decimal;
    case 1:
        return TextList::MarkerStyle::UpperRoman;
    case 2:
        return TextList::MarkerStyle::LowerRoman;
    case 3:
        return TextList::MarkerStyle::UpperAlpha;
    case 4:
        return TextList::MarkerStyle::LowerAlpha;
    default:
        break;
    }
    // The level text may hold more than the bullet, so it is searched rather than compared. The
    // tests run in order and the first match wins.
    if (levelText.contains(u'\u25E6') || levelText.contains(u'o'))
        return TextList::MarkerStyle::Circle;
    if (levelText.contains(u'\u25AA') || levelText.contains(u'\u25A0') || levelText.contains(u'\uF0A7'))
        return TextList::MarkerStyle::Square;
    if (levelText.contains(u'\u2013') || levelText.contains(u'-'))
        return TextList::MarkerStyle::Hyphen;
    return TextList::MarkerStyle::Disc;
}

// Reads the target out of a field instruction and returns an empty string for a field that is not
// a HYPERLINK. HYPERLINK "a.html" \l "top" gives a.html#top, and a bare \l "top" gives #top, a
// link within the document.
QString linkFromInstruction(const QString& instruction)
{
    // Group 1 is a quoted target, group 2 an unquoted one that ends at a space, quote or
    // backslash, and group 3 the argument of \l. Target and \l are both optional.
    static const QRegularExpression hyperlink(
        QString::fromLatin1(R"re(^\s*HYPERLINK\s+(?:"([^"]*)"|([^\s"\\]+))?(?:.*?\\l\s+"([^"]*)")?)re"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = hyperlink.match(instruction);
    if (!match.hasMatch())
        return {};
    // In a quoted argument a doubled backslash stands for one.
    QString url = match.captured(1).isEmpty() ? match.captured(2)
                                              : match.captured(1).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    if (!match.captured(3).isEmpty())
        url += u'#' + match.captured(3);
    return RtfNames::linkTarget(url);
}

// Footnote marks as superscript digits: the text has no superscript attribute.
QString footnoteMark(qsizetype number)
{
    // Indexed by digit, so 12 becomes U+00B9 U+00B2. The number must not be negative, because a
    // minus sign would index outside the table; the callers count from 1.
    static constexpr char16_t superscripts[] = u"\u2070\u00B9\u00B2\u00B3\u2074\u2075\u2076\u2077\u2078\u2079";
    QString mark = QString::number(number);
    for (QChar& c : mark)
        c = QChar(superscripts[c.unicode() - u'0']);
    return mark;
}

// Line breaks count as control characters too, which is why endParagraph() puts its newline into
// m_text itself instead of going through emitText().
bool isDroppedFromText(QChar c)
{
    return (RtfNames::isControl(c) && c != u'\t') || c == QChar(AttributedString::AttachmentCharacter);
}

// Judges one UTF-16 code unit. A supplementary character is judged by its high half: D840 to D8BF
// are Asian, while other high halves, such as D83D of many emoji, fall through to Latin.
Script scriptOf(char16_t c)
{
    if (c < 0x0590)
        return Script::Latin;
    if ((c >= 0x0590 && c <= 0x08FF)     // Hebrew, Arabic, Syriac, Thaana, N'Ko, Samaritan
        || (c >= 0x0900 && c <= 0x0DFF)  // the scripts of India and Sri Lanka
        || (c >= 0x0E00 && c <= 0x0FFF)  // Thai, Lao, Tibetan
        || (c >= 0x1000 && c <= 0x109F)  // Myanmar
        || (c >= 0x1780 && c <= 0x17FF)  // Khmer
        || (c >= 0xFB1D && c <= 0xFDFF)  // Hebrew and Arabic presentation forms
        || (c >= 0xFE70 && c <= 0xFEFF)) // Arabic presentation forms B
        return Script::Complex;
    if ((c >= 0x1100 && c <= 0x11FF)     // Hangul Jamo
        || (c >= 0x2E80 && c <= 0x9FFF)  // CJK radicals, punctuation, kana, ideographs
        || (c >= 0xA960 && c <= 0xA97F)  // Hangul Jamo extended
        || (c >= 0xAC00 && c <= 0xD7FF)  // Hangul syllables
        || (c >= 0xD840 && c <= 0xD8BF)  // high halves of the supplementary ideographs
        || (c >= 0xF900 && c <= 0xFAFF)  // compatibility ideographs
        || (c >= 0xFE30 && c <= 0xFE4F)  // CJK compatibility forms
        || (c >= 0xFF00 && c <= 0xFFEF)) // full- and half-width forms
        return Script::Asian;
    return Script::Latin;
}

// The state of one reading, meant for a single parse() call. It keeps references to the input and
// the loader, so both must outlive it.
class Parser
{
public:
    Parser(const QByteArray& rtf, const RtfReader::FileLoader& files) : m_in(rtf), m_files(files) {}

    std::expected<RtfReader::Document, Error> parse();

private:
    // The innermost open group. The stack must not be empty, and the reference must not be kept
    // across openGroup(), whose push can move the states.
    GroupState& state() { return m_stack.back(); }
    void openGroup();
    void closeGroup();
    void controlWord(QByteArrayView word, bool hasParameter, int parameter);
    void controlSymbol(char symbol);
    void textBytes(QByteArrayView bytes);
    void flushBytes();
    void emitText(const QString& text);
    void flushText();
    void appendRun(QStringView text, const TextAttributes& attributes);
    void endParagraph();
    void beginFootnote();
    void endFootnote();
    void appendFootnotes();
    void commitParagraph();
    void emitAttachment(const TextAttachment& attachment);
    void finishPicture();
    void finishGraphic(const QString& name);
    void skipBinary(qint64 count);
    bool consumeFallback();
    int codePage();
    QStringDecoder* decoder(int codePage);
    TextAttributes currentAttributes();
    std::optional<ParagraphStyle> currentParagraphStyle();
    void skipOverflowGroup();

    const QByteArray& m_in;
    const RtfReader::FileLoader& m_files;
    // Set by finishGraphic() when the loader fails. parse() still closes the open groups, then
    // returns this instead of a document.
    std::optional<Error> m_fileError; // ends the reading
    qsizetype m_pos = 0;
    std::vector<GroupState> m_stack;
    // Set by \* and used up by the next control word: if that word is unknown, its group is
    // skipped.
    bool m_ignorable = false;
    int m_fallbackToSkip = 0;

    int m_documentCodePage = 1252;
    bool m_cocoa = false; // written by the macOS text system
    int m_defaultFont = 0;
    // Font number to entry. A number is entered as soon as its \f is read, before its name is
    // known.
    std::map<int, FontEntry> m_fonts;
    // The font the table is describing; -1 until the first \f, so that names and charsets without
    // a number are ignored.
    int m_fontTableEntry = -1;
    QList<QColor> m_colors;
    // Components of the colour being read. The ";" that ends the entry stores and clears them.
    int m_red = 0, m_green = 0, m_blue = 0;
    // Separates black, written as three zeros, from an entry without components, which means the
    // default colour.
    bool m_colorHasComponent = false;
    QList<ListDefinition> m_listDefinitions;
    QHash<int, qsizetype> m_listIndex; // list id -> its first definition
    // Set when a list is added or given its id, so that the index is rebuilt at the next lookup
    // and not for each entry of the table.
    bool m_listIndexStale = false;
    std::map<int, int> m_listOverrides; // \ls number -> list id
    // In an override entry \listid comes before \ls, so the id waits here for the number it
    // belongs to.
    int m_pendingOverrideId = 0;
    // A stack, because the result of a field may contain another field.
    std::vector<Field> m_fields;
    Picture m_picture;
    int m_pictureCount = 0;
    QSizeF m_graphicSize;
    // Scratch text shared by the font table, level text, field instructions and graphic names.
    // Each of them clears it on entry, so that nothing is left over from the one before.
    QString m_destinationText;
    // One decoder per code page, made on first use, since a document can switch fonts often.
    std::map<int, std::unique_ptr<QStringDecoder>> m_decoders;

    QByteArray m_bytes; // undecoded text in the current code page
    QString m_text;     // decoded text waiting for its attributes
    std::vector<std::pair<QString, TextAttributes>> m_paragraph;
    AttributedString m_result;
    // The body's text while a footnote is read into m_result, and the group
    // of the footnote.
    struct FootnoteFrame
    {
        AttributedString result;
        std::vector<std::pair<QString, TextAttributes>> paragraph;
        // The stack size with the footnote's group on top; closeGroup() compares it before popping
        // to find the end of the note.
        size_t depth = 0;
    };
    std::optional<FootnoteFrame> m_footnoteFrame;
    QList<AttributedString> m_footnotes;
    int m_paperWidth = 0, m_paperHeight = 0;
    // Left, top, right and bottom, in twips.
    int m_margins[4] = {0, 0, 0, 0};
    bool m_hasMargins = false;
};

// The code page for pending bytes: the current font's, or the default font's when none is named,
// and the document's when that font is unknown or has none of its own.
int Parser::codePage()
{
    const int font = state().characters.font >= 0 ? state().characters.font : m_defaultFont;
    const auto it = m_fonts.find(font);
    if (it != m_fonts.end() && it->second.codePage != 0)
        return it->second.codePage;
    return m_documentCodePage;
}

// Returns the shared decoder of a code page. The result can be null in one case, when not even
// windows-1252 is available, and flushBytes() then reads the bytes as Latin-1.
QStringDecoder* Parser::decoder(int codePage)
{
    auto it = m_decoders.find(codePage);
    if (it == m_decoders.end()) {
        std::unique_ptr<QStringDecoder> decoder;
        // Names are tried in order, the specific ones first. The names for other code pages stay
        // empty and are passed over; 1251, for example, is tried as windows-1251, cp1251 and
        // ibm-1251.
        const QByteArray candidates[] = {
            codePage == 65001 ? QByteArray("UTF-8") : QByteArray(),
            codePage == 10000 ? QByteArray("macintosh") : QByteArray(),
            codePage == 932 ? QByteArray("Shift_JIS") : QByteArray(),
            codePage == 936 ? QByteArray("GBK") : QByteArray(),
            codePage == 949 ? QByteArray("EUC-KR") : QByteArray(),
            codePage == 950 ? QByteArray("Big5") : QByteArray(),
            "windows-" + QByteArray::number(codePage),
            "cp" + QByteArray::number(codePage),
            "ibm-" + QByteArray::number(codePage),
        };
        for (const QByteArray& name : candidates) {
            if (name.isEmpty())
                continue;
            decoder = std::make_unique<QStringDecoder>(name.constData());
            if (decoder->isValid())
                break;
            // Leaves the pointer null after a failed name, so that the test after the loop can
            // tell that none worked.
            decoder.reset();
        }
        // An unknown code page reads as windows-1252, the commonest, rather than losing the text.
        if (!decoder && codePage != 1252)
            return this->decoder(1252);
        // A null decoder is stored for 1252 alone, since other code pages have gone to the
        // fallback by now; that same test keeps the fallback from calling itself again.
        it = m_decoders.emplace(codePage, std::move(decoder)).first;
    }
    return it->second.get();
}

// Decodes the collected bytes in one piece. A double-byte character may come as two \'xx escapes
// or as an escape and a plain letter, so its bytes must meet in m_bytes before decoding. Must run
// before the font changes, since the code page comes from the current state.
void Parser::flushBytes()
{
    if (m_bytes.isEmpty())
        return;
    bool ascii = true;
    for (char c : std::as_const(m_bytes)) {
        if (uchar(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    QString text;
    if (ascii) {
        text = QString::fromLatin1(m_bytes);
    } else if (QStringDecoder* d = decoder(codePage())) {
        // The decoder is shared by all runs of its code page, so half a character at the end of an
        // earlier run must not join the first byte of this one.
        d->resetState();
        text = d->decode(m_bytes);
    } else {
        text = QString::fromLatin1(m_bytes);
    }
    m_bytes.clear();
    emitText(text);
}

// Sends decoded text to where the current destination wants it. Callers that add a character of
// their own flush m_bytes first, or it would overtake the text before it.
void Parser::emitText(const QString& incoming)
{
    QString text = incoming;
    GroupState& s = state();
    // The flag belongs to the group around the graphic, and openGroup() clears it in children, so
    // one character directly after the attachment is dropped.
    if (s.skipAttachmentMark && !text.isEmpty()) {
        text.remove(0, 1);
        s.skipAttachmentMark = false;
    }
    switch (s.destination) {
    case Destination::Text:
        // Hidden text is dropped here, before it reaches m_text, so no later stage has to know
        // about it.
        if (s.characters.hidden)
            break;
        // A tab is text; other control characters are not, and an attachment
        // character without its attachment is nothing the writer could write back.
        if (std::any_of(text.cbegin(), text.cend(), isDroppedFromText))
            text.removeIf(isDroppedFromText);
        m_text += text;
        break;
    case Destination::FontTable:
    case Destination::LevelText:
    case Destination::FieldInstruction:
    case Destination::NeXTGraphic:
        m_destinationText += text;
        if (s.destination == Destination::FontTable) {
            const qsizetype semicolon = m_destinationText.indexOf(u';');
            // The ";" ends the name, and whatever follows it in this piece is dropped with the
            // rest.
            if (semicolon >= 0) {
                if (m_fontTableEntry >= 0 && m_fontTableEntry < 100000)
                    m_fonts[m_fontTableEntry].name = RtfNames::fontName(m_destinationText.left(semicolon));
                m_destinationText.clear();
            }
        } else if (s.destination == Destination::FieldInstruction && !m_fields.empty()) {
            // Moved over piece by piece, because an instruction is often spread over several runs
            // and nested groups; the pieces join in reading order.
            m_fields.back().instruction += m_destinationText;
            m_destinationText.clear();
        } else if (s.destination == Destination::LevelText && !m_listDefinitions.isEmpty()
                   && !m_listDefinitions.last().levels.isEmpty()) {
            m_listDefinitions.last().levels.last().text += m_destinationText;
            m_destinationText.clear();
        }
        break;
    case Destination::ColorTable:
        for (QChar c : std::as_const(text)) {
            if (c == u';') {
                // An entry without components is stored as an invalid colour, not left out, so
                // that later indexes still fit: ";\red255\green0\blue0;" makes entry 0 the default
                // and entry 1 red.
                m_colors.append(m_colorHasComponent ? QColor(m_red, m_green, m_blue) : QColor());
                m_red = m_green = m_blue = 0;
                m_colorHasComponent = false;
            }
        }
        break;
    case Destination::Picture:
        for (QChar c : std::as_const(text)) {
            // isxdigit() is defined for unsigned char values, so characters beyond ASCII are
            // passed as 0, which is no digit.
            if (isxdigit(c.unicode() < 0x80 ? c.unicode() : 0))
                m_picture.hex += char(c.unicode());
        }
        break;
    default:
        break;
    }
}

// A snapshot of the character look for the text being flushed. The paragraph style is absent,
// because it is not settled until the paragraph ends.
TextAttributes Parser::currentAttributes()
{
    const GroupState& s = state();
    TextAttributes a;
    if (s.characters.font >= 0) {
        const auto it = m_fonts.find(s.characters.font);
        if (it != m_fonts.end())
            a.fontFamily = it->second.name;
    }
    a.fontSize = s.characters.halfPoints / 2.0;
    a.bold = s.characters.bold;
    a.italic = s.characters.italic;
    a.underline = s.characters.underline;
    a.strikeThrough = s.characters.strikeThrough;
    // No colour until one is named; empty entries (commonly the first) are
    // "auto": the default colour.
    if (s.characters.foreground >= 0 && s.characters.foreground < m_colors.size())
        a.foregroundColor = m_colors[s.characters.foreground];
    if (s.characters.background >= 0 && s.characters.background < m_colors.size())
        a.backgroundColor = m_colors[s.characters.background];
    a.link = s.link;
    return a;
}

// Joins text to the last run when the attributes are equal, so that words which change nothing,
// such as a repeated \b, do not split runs.
void Parser::appendRun(QStringView text, const TextAttributes& a)
{
    if (!m_paragraph.empty() && m_paragraph.back().second == a)
        m_paragraph.back().first += text;
    else
        m_paragraph.emplace_back(text.toString(), a);
}

// Gives the pending text the attributes in force now and moves it into m_paragraph. Must be called
// before any character property changes, or earlier text would take the new look.
void Parser::flushText()
{
    flushBytes();
    if (m_text.isEmpty())
        return;
    const TextAttributes a = currentAttributes();
    const CharacterState& c = state().characters;
    // The usual case: without \ab or \ai the script makes no difference, and the text need not be
    // examined.
    if (!c.asianBold && !c.asianItalic && !c.complexBold && !c.complexItalic) {
        appendRun(m_text, a);
        m_text.clear();
        return;
    }
    // Each script's look differs from the base in bold and italic alone, and follows \b and \i
    // where nothing was set.
    TextAttributes asian = a;
    asian.bold = c.asianBold.value_or(c.bold);
    asian.italic = c.asianItalic.value_or(c.italic);
    TextAttributes complex = a;
    complex.bold = c.complexBold.value_or(c.bold);
    complex.italic = c.complexItalic.value_or(c.italic);
    if (asian == a && complex == a) {
        appendRun(m_text, a);
        m_text.clear();
        return;
    }
    // Spaces, digits and punctuation go with the script before them, so a
    // bold Chinese sentence stays one bold run.
    const auto scriptAt = [this](qsizetype i, Script previous) {
        // A low surrogate belongs to the high one before it and keeps its script, so a pair is not
        // split. High surrogates are let through by name, because half a pair is not a letter by
        // itself.
        const QChar ch = m_text[i];
        if (ch.isLowSurrogate() || !(ch.isLetter() || ch.isMark() || ch.isHighSurrogate()))
            return previous;
        return scriptOf(ch.unicode());
    };
    // Indexed by the value of Script, so the order must match Latin, Asian, Complex.
    const TextAttributes* forScript[] = {&a, &asian, &complex};
    qsizetype start = 0;
    // Nothing comes before the first character, so leading digits or punctuation count as Latin.
    Script current = scriptAt(0, Script::Latin);
    // Runs one step past the end to emit the last run. With \ab, a Latin letter, an ideograph and
    // a digit give two runs: the letter in the base look, then ideograph and digit together in
    // bold.
    for (qsizetype i = 1; i <= m_text.size(); ++i) {
        const Script next = i < m_text.size() ? scriptAt(i, current) : current;
        if (i < m_text.size() && next == current)
            continue;
        appendRun(QStringView(m_text).mid(start, i - start), *forScript[int(current)]);
        start = i;
        current = next;
    }
    m_text.clear();
}

// Builds the style of the current paragraph from the group state, or returns nothing when it
// equals the default, so that plain paragraphs carry no style.
std::optional<ParagraphStyle> Parser::currentParagraphStyle()
{
    const ParagraphState& p = state().paragraph;
    ParagraphStyle style;
    style.alignment = p.alignment;
    style.headIndent = p.leftIndent / 20.0;
    // \fi is relative to \li: \li720\fi-360 gives a head indent of 36 points and a first line at
    // 18, the usual hanging indent.
    style.firstLineHeadIndent = (p.leftIndent + p.firstIndent) / 20.0;
    style.tailIndent = p.rightIndent / 20.0;
    style.paragraphSpacingBefore = p.spaceBefore / 20.0;
    style.paragraphSpacing = p.spaceAfter / 20.0;
    if (p.lineMultiple && p.lineSpacing > 0) {
        // With \slmult the value counts 240ths of a line, so \sl360\slmult1 is a multiple of 1.5.
        style.lineHeightMultiple = p.lineSpacing / 240.0;
    } else if (p.lineSpacing > 0) {
        // Without \slmult a positive \sl is a least height and a negative one an exact height:
        // \sl-240 sets both minimum and maximum to 12 points.
        style.minimumLineHeight = p.lineSpacing / 20.0;
    } else if (p.lineSpacing < 0) {
        style.minimumLineHeight = style.maximumLineHeight = -p.lineSpacing / 20.0;
    }
    // Explicit limits come after \sl, so that they win over the heights derived from it.
    if (p.hasMinimum)
        style.minimumLineHeight = p.minimumHeight / 20.0;
    if (p.hasMaximum)
        style.maximumLineHeight = p.maximumHeight / 20.0;
    style.lineSpacing = p.leading / 20.0;
    style.defaultTabInterval = p.defaultTab / 20.0;
    style.tabStops = p.tabs;
    // The file may name its stops in any order, and the style is given them by position.
    std::sort(style.tabStops.begin(), style.tabStops.end(),
              [](const TextTab& a, const TextTab& b) { return a.location < b.location; });
    if (p.listOverride > 0) {
        const auto override = m_listOverrides.find(p.listOverride);
        const int id = override != m_listOverrides.end() ? override->second : 0;
        if (m_listIndexStale) {
            m_listIndex.clear();
            // Goes backwards so that the first definition of an id is inserted last and replaces
            // later duplicates.
            for (qsizetype i = m_listDefinitions.size() - 1; i >= 0; --i)
                m_listIndex.insert(m_listDefinitions[i].id, i);
            m_listIndexStale = false;
        }
        if (const auto found = m_listIndex.constFind(id); found != m_listIndex.constEnd()) {
            const ListDefinition& definition = m_listDefinitions[*found];
            // A nested paragraph names every list around it, outermost first: \ilvl2 gives three
            // entries, or fewer when the definition has fewer levels.
            for (int level = 0; level <= std::min(p.listLevel, 8) && level < definition.levels.size(); ++level) {
                const ListLevel& l = definition.levels[level];
                style.textLists.append(TextList(markerForNumberFormat(l.numberFormat, l.text), l.startAt));
            }
        }
    } else if (p.legacyList) {
        style.textLists.append(TextList(*p.legacyList));
    }
    if (style == ParagraphStyle())
        return std::nullopt;
    return style;
}

// The text is flushed first, so the newline goes in after it, with the character attributes in
// force at the break.
void Parser::endParagraph()
{
    flushText();
    m_text = QStringLiteral("\n");
    flushText();
    commitParagraph();
}

// Moves the finished runs into m_result under one paragraph style. The style is read at the end,
// so a \qc anywhere in the paragraph, still in force at its \par, applies to the whole of it.
void Parser::commitParagraph()
{
    flushText();
    // One style shared by every run of the paragraph.
    const SharedOptional<ParagraphStyle> style = currentParagraphStyle();
    for (auto& [text, attributes] : m_paragraph) {
        attributes.paragraphStyle = style;
        m_result.append(text, attributes);
    }
    m_paragraph.clear();
}

// Moves the body's text aside, so that the note can be read by the same code as the body, into an
// empty m_result. One frame is enough, because a footnote within a footnote is skipped.
void Parser::beginFootnote()
{
    // Text before the note must join the body's paragraph before that paragraph is moved away.
    flushText();
    state().inFootnote = true;
    m_footnoteFrame = FootnoteFrame{std::move(m_result), std::move(m_paragraph), m_stack.size()};
    m_result = AttributedString();
    m_paragraph.clear();
}

// Must run before the footnote's group is popped, because commitParagraph() takes the note's last
// style from that group's state.
void Parser::endFootnote()
{
    commitParagraph();
    AttributedString note = std::move(m_result);
    m_result = std::move(m_footnoteFrame->result);
    m_paragraph = std::move(m_footnoteFrame->paragraph);
    m_footnoteFrame.reset();
    // The note becomes one entry of the list after the text: without the
    // space after its own mark and without a break at its end.
    int leading = 0;
    // A tab is kept, as it can be the note's own layout.
    while (leading < note.length() && note.string()[leading].isSpace() && note.string()[leading] != u'\t')
        ++leading;
    note.remove({0, leading});
    while (note.string().endsWith(u'\n'))
        note.remove({note.length() - 1, 1});
    // An empty note is kept as well: the marks count these entries, and dropping one would shift
    // the numbers of the notes after it.
    m_footnotes.append(note);
}

// Runs once all groups are closed, when the body's last paragraph is in m_result. Note i is given
// mark i + 1, the number \chftn wrote for it in the text.
void Parser::appendFootnotes()
{
    // Footnotes follow the text as numbered paragraphs, each with the mark it has in the text.
    const auto breakAfter = [](const AttributedString& text) {
        // The added break looks like the character before it and stays in that paragraph's style,
        // but does not extend its link. The text must not be empty.
        TextAttributes a = text.attributesAt(text.length() - 1).characterAttributes();
        a.link.clear();
        a.paragraphStyle = text.attributesAt(text.length() - 1).paragraphStyle;
        return AttributedString(QStringLiteral("\n"), a);
    };
    for (qsizetype i = 0; i < m_footnotes.size(); ++i) {
        if (!m_result.isEmpty() && !m_result.string().endsWith(u'\n'))
            m_result.append(breakAfter(m_result));
        const AttributedString& note = m_footnotes[i];
        // The mark copies the look and paragraph style of the note's first character, so both form
        // one paragraph; an empty note leaves the defaults.
        TextAttributes markAttributes;
        if (!note.isEmpty()) {
            markAttributes = note.attributesAt(0).characterAttributes();
            markAttributes.link.clear();
            markAttributes.paragraphStyle = note.attributesAt(0).paragraphStyle;
        }
        m_result.append(AttributedString(footnoteMark(i + 1) + u' ', markAttributes));
        m_result.append(note);
    }
}

// Adds the attachment as a run of its own, not through appendRun(), which would merge two equal
// attachments in a row into one run. Pending text is flushed first to keep the order.
void Parser::emitAttachment(const TextAttachment& attachment)
{
    flushText();
    // After a close this is the parent's destination, so a picture inside a destination that is
    // not body text is dropped.
    if (state().destination != Destination::Text)
        return;
    TextAttributes a = currentAttributes();
    a.attachment = attachment;
    m_paragraph.emplace_back(QString(QChar(AttributedString::AttachmentCharacter)), a);
}

// Turns the collected \pict into an attachment, or into nothing when its data is unusable.
// closeGroup() calls it after popping the group, so the attachment takes the attributes of the
// surrounding text.
void Parser::finishPicture()
{
    QByteArray data = m_picture.binary.isEmpty() ? QByteArray::fromHex(m_picture.hex) : m_picture.binary;
    QByteArray extension = m_picture.format;
    // The fields read below end at byte 36, so 40 bytes keep every read inside the data.
    if (extension == "dib" && data.size() >= 40) {
        // A device-independent bitmap is a BMP file without its 14-byte file header.
        const quint32 headerSize = qFromLittleEndian<quint32>(data.constData());
        const quint16 bitCount = qFromLittleEndian<quint16>(data.constData() + 14);
        const quint32 colorsUsed = qFromLittleEndian<quint32>(data.constData() + 32);
        // The palette lies between header and pixels, so its size is needed for the pixel offset.
        // With 8 bits and no colour count it has 256 entries, and a 40-byte header puts the pixels
        // at 14 + 40 + 1024 = 1078.
        const quint32 paletteEntries =
            std::min<quint32>(colorsUsed ? colorsUsed : (bitCount <= 8 ? (1u << bitCount) : 0), 256);
        QByteArray header(14, '\0');
        header[0] = 'B';
        header[1] = 'M';
        qToLittleEndian<quint32>(quint32(data.size() + 14), header.data() + 2);
        // The header size comes from the file; the cap keeps the sum within 32 bits.
        qToLittleEndian<quint32>(quint32(14 + std::min<quint64>(headerSize, 1u << 20) + paletteEntries * 4),
                                 header.data() + 10);
        data.prepend(header);
        extension = "bmp";
    }
    if (extension == "dib")
        return; // too short to be a bitmap
    // No format word was read, so PNG and JPEG are recognised by their first bytes.
    if (extension.isEmpty()) {
        if (data.startsWith("\x89PNG"))
            extension = "png";
        else if (data.startsWith("\xFF\xD8"))
            extension = "jpg";
    }
    // A picture whose bytes are not what it claims to be is damage, not an attachment.
    if (data.isEmpty() || extension.isEmpty() || (extension == "png" && !data.startsWith("\x89PNG"))
        || (extension == "jpg" && !data.startsWith("\xFF\xD8")))
        return;
    // Nor is a picture that no codec here decodes (metafiles, damaged
    // images): nothing could show it, and the writer could not write it back.
    if (QImage image; !image.loadFromData(data))
        return;
    // Twips to points, then percent: a goal width of 2880 at 50 percent gives 72 points.
    const QSizeF size(m_picture.goalWidth / 20.0 * m_picture.scaleX / 100.0,
                      m_picture.goalHeight / 20.0 * m_picture.scaleY / 100.0);
    // Counted after the checks above, so a dropped picture leaves no gap in the names.
    ++m_pictureCount;
    const QString name = QStringLiteral("Picture %1.%2").arg(m_pictureCount).arg(QString::fromLatin1(extension));
    // With a width or height of zero the attachment is given a default QSizeF, not half a size.
    emitAttachment(TextAttachment(name, data, size.isEmpty() ? QSizeF() : size));
}

// Loads the file an RTFD graphic refers to. The loader has three outcomes: a file becomes an
// attachment, no file leaves nothing in the text, and an error ends the reading.
void Parser::finishGraphic(const QString& rawName)
{
    // The \'ac that stands for the attachment in plain RTF goes either way.
    state().skipAttachmentMark = true;
    if (m_fileError || !m_files)
        return;
    auto file = m_files(rawName.trimmed());
    if (!file) {
        m_fileError = file.error();
        // Moves to the end of the input, so that the main loop stops. The groups closed after that
        // load no further files, because m_fileError is set.
        m_pos = m_in.size();
        return;
    }
    if (*file)
        emitAttachment(
            TextAttachment((*file)->name, (*file)->contents, m_graphicSize.isEmpty() ? QSizeF() : m_graphicSize));
}

// Starts a group as a copy of its parent. Pending text is flushed first, so that it is finished
// with the parent's attributes.
void Parser::openGroup()
{
    flushText();
    m_fallbackToSkip = 0;
    // The copy is what makes fonts, styles, links and destinations carry into nested groups; the
    // lines below clear what must not.
    GroupState next = state();
    next.skipAttachmentMark = false;
    next.uprChild = false;
    if (state().alternativeOfUpr) {
        // Of the two forms under \upr only the Unicode one (\ud) is read.
        next.resumeDestination = state().destination;
        next.destination = Destination::Skip;
        next.uprChild = true;
    }
    next.alternativeOfUpr = false;
    m_stack.push_back(std::move(next));
}

// Flushes the group's text, pops its state and completes its destination if the group began one.
// Work that needs the closing group's own state, such as the end of a footnote, comes before the
// pop.
void Parser::closeGroup()
{
    flushText();
    m_fallbackToSkip = 0;
    if (m_footnoteFrame && m_stack.size() == m_footnoteFrame->depth)
        endFootnote();
    // The outermost group ends the document: its last paragraph is stored even without a \par, and
    // the empty stack stops parse(), which ignores whatever follows.
    if (m_stack.size() <= 1) {
        commitParagraph();
        m_stack.pop_back();
        return;
    }
    const GroupState closing = std::move(m_stack.back());
    m_stack.pop_back();
    const Destination parent = state().destination;
    // A group nested inside a picture or a font table shares its parent's destination and
    // completes nothing; the outer close does.
    if (closing.destination != parent) {
        switch (closing.destination) {
        case Destination::Picture:
            finishPicture();
            break;
        case Destination::NeXTGraphic: {
            // Copied and cleared first, so the scratch text is free again before finishGraphic()
            // runs.
            const QString name = m_destinationText;
            m_destinationText.clear();
            finishGraphic(name);
            break;
        }
        case Destination::FontTable:
            // An entry may end without its ";" at the close of its group.
            if (!RtfNames::fontName(m_destinationText).isEmpty() && m_fontTableEntry >= 0)
                m_fonts[m_fontTableEntry].name = RtfNames::fontName(m_destinationText);
            m_destinationText.clear();
            break;
        case Destination::LegacyList:
            // \pn describes the paragraph around it, so its result is handed to the parent, where
            // the pop would otherwise lose it.
            if (closing.legacyListStyle && state().destination == Destination::Text)
                state().paragraph.legacyList = closing.legacyListStyle;
            break;
        default:
            m_destinationText.clear();
            break;
        }
    }
    // Runs after the pop, so that a field lasts until the group that held \field has closed.
    while (!m_fields.empty() && int(m_stack.size()) < m_fields.back().depth)
        m_fields.pop_back();
}

bool Parser::consumeFallback()
{
    if (m_fallbackToSkip <= 0)
        return false;
    --m_fallbackToSkip;
    return true;
}

// Steps over the raw bytes of \bin, which may contain braces and backslashes and so must not be
// parsed. Counts below zero or past the end are cut to what the input holds.
void Parser::skipBinary(qint64 count)
{
    count = std::clamp<qint64>(count, 0, m_in.size() - m_pos);
    if (state().destination == Destination::Picture)
        m_picture.binary += m_in.mid(m_pos, count);
    m_pos += count;
}

// Handles a backslash followed by neither a letter nor a quote. An unknown symbol gives no text,
// but still counts as a fallback item.
void Parser::controlSymbol(char symbol)
{
    switch (symbol) {
    case '\\':
    case '{':
    case '}':
        // Goes through m_bytes like ordinary text, so that it stays in order with the bytes around
        // it.
        if (!consumeFallback())
            textBytes(QByteArrayView(&symbol, 1));
        return;
    case '*':
        m_ignorable = true;
        return;
    case '~':
        flushBytes();
        if (!consumeFallback())
            emitText(QStringLiteral("\u00A0"));
        return;
    case '_':
        flushBytes();
        if (!consumeFallback())
            emitText(QStringLiteral("\u2011"));
        return;
    case '\n':
    case '\r':
        // A backslash at the end of a line means the same as \par.
        if (state().destination == Destination::Text)
            endParagraph();
        return;
    default:
        consumeFallback();
        return;
    }
}

// Collects bytes undecoded, since the rest of a double-byte character may still follow. Skipped
// groups collect nothing.
void Parser::textBytes(QByteArrayView bytes)
{
    if (state().destination == Destination::Skip)
        return;
    m_bytes.append(bytes.data(), bytes.size());
}

void Parser::controlWord(QByteArrayView word, bool hasParameter, int parameter)
{
    // \* concerns the word directly after it, so the flag is cleared before any return.
    const bool ignorable = std::exchange(m_ignorable, false);
    GroupState& s = state();
    // Toggles count as on without a number: \b and \b1 switch on, \b0 switches off.
    const int value = hasParameter ? parameter : 1;

    // Handled even in skipped groups, because the binary bytes have to be stepped over wherever
    // they are.
    if (word == "bin") {
        flushBytes();
        consumeFallback();
        skipBinary(parameter);
        return;
    }
    if (word == "u") {
        flushBytes();
        if (!consumeFallback()) {
            emitText(QString(QChar(char16_t(parameter < 0 ? parameter + 65536 : parameter))));
            m_fallbackToSkip = s.unicodeSkip;
        }
        return;
    }
    if (consumeFallback())
        return;
    flushBytes();

    if (s.destination == Destination::Skip) {
        if (word == "ud" && s.uprChild)
            s.destination = s.resumeDestination;
        return;
    }

    // Destinations: groups whose text is not body text.
    static const QSet<QByteArray> skippedDestinations = {"info",
                                                         "stylesheet",
                                                         "header",
                                                         "headerl",
                                                         "headerr",
                                                         "headerf",
                                                         "footer",
                                                         "footerl",
                                                         "footerr",
                                                         "footerf",
                                                         "pntext",
                                                         "listtext",
                                                         "xe",
                                                         "tc",
                                                         "author",
                                                         "operator",
                                                         "title",
                                                         "subject",
                                                         "comment",
                                                         "keywords",
                                                         "doccomm",
                                                         "nonshppict",
                                                         "objdata",
                                                         "themedata",
                                                         "colorschememapping",
                                                         "latentstyles",
                                                         "datastore",
                                                         "xmlnstbl",
                                                         "rsidtbl",
                                                         "generator",
                                                         "fldtype",
                                                         "shp",
                                                         "shpinst",
                                                         "annotation",
                                                         "atnid",
                                                         "atnauthor",
                                                         "private",
                                                         "listpicture",
                                                         "revtbl",
                                                         "pgdsctbl",
                                                         "template",
                                                         "bkmkstart",
                                                         "bkmkend",
                                                         "mmathPr",
                                                         "wgrffmtfilter",
                                                         "ftnsep",
                                                         "ftnsepc",
                                                         "aftnsep",
                                                         "aftnsepc",
                                                         "txe",
                                                         "rxe",
                                                         "docvar",
                                                         "userprops",
                                                         "buptim",
                                                         "creatim",
                                                         "printim",
                                                         "revtim",
                                                         "hlinkbase",
                                                         "expandedcolortbl",
                                                         "listname",
                                                         "levelnumbers",
                                                         "levelmarker",
                                                         "panose",
                                                         "falt",
                                                         "fname",
                                                         "shpgrp",
                                                         "do",
                                                         "background",
                                                         "formfield",
                                                         "ffdeftext",
                                                         "datafield"};

    // A view of the input's own bytes: no copy for every control word, and the
    // comparisons below test lengths known at compile time before any bytes.
    const std::string_view w(word.data(), size_t(word.size()));
    // Checked before the switch, so that groups such as \falt in a font table or \levelnumbers in
    // a list table are skipped as well.
    if (skippedDestinations.contains(QByteArray::fromRawData(word.data(), word.size()))) {
        s.destination = Destination::Skip;
        return;
    }
    switch (s.destination) {
    case Destination::FontTable:
        if (w == "f") {
            // The range also keeps damaged numbers from spreading the map; all larger ones share
            // the entry 100000.
            m_fontTableEntry = std::clamp(parameter, 0, 100000);
            // Creates the entry, so that a charset or code page has a place even when no name
            // follows.
            m_fonts[m_fontTableEntry];
            m_destinationText.clear();
        } else if (w == "fcharset" && m_fontTableEntry >= 0) {
            // Charset 0 is ANSI, windows-1252, whatever the document's code page
            // (WordPad relies on that); the macOS text system writes it for
            // every font and means the document's.
            m_fonts[m_fontTableEntry].codePage = parameter == 0 && !m_cocoa ? 1252 : codePageForCharset(parameter);
        } else if (w == "cpg" && m_fontTableEntry >= 0 && parameter > 0) {
            m_fonts[m_fontTableEntry].codePage = parameter;
        } else if (ignorable) {
            s.destination = Destination::Skip;
        }
        return;
    case Destination::ColorTable:
        if (w == "red" || w == "green" || w == "blue") {
            (w == "red" ? m_red : w == "green" ? m_green : m_blue) = std::clamp(parameter, 0, 255);
            m_colorHasComponent = true;
        } else if (ignorable) {
            s.destination = Destination::Skip;
        }
        return;
    case Destination::ListTable:
        if (w == "list") {
            m_listDefinitions.append(ListDefinition());
            m_listIndexStale = true;
        } else if (w == "listlevel" && !m_listDefinitions.isEmpty()) {
            // More than nine levels are not stored, and their words then act on the ninth.
            if (m_listDefinitions.last().levels.size() < 9)
                m_listDefinitions.last().levels.append(ListLevel());
        } else if ((w == "levelnfc" || w == "levelnfcn") && !m_listDefinitions.isEmpty()
                   && !m_listDefinitions.last().levels.isEmpty()) {
            m_listDefinitions.last().levels.last().numberFormat = parameter;
        } else if (w == "levelstartat" && !m_listDefinitions.isEmpty() && !m_listDefinitions.last().levels.isEmpty()) {
            m_listDefinitions.last().levels.last().startAt = std::clamp(parameter, 0, 1000000);
        } else if (w == "leveltext") {
            s.destination = Destination::LevelText;
            m_destinationText.clear();
        } else if (w == "listid" && !m_listDefinitions.isEmpty()) {
            // Until now the list had the id 0, so an index built before this would point wrong.
            m_listDefinitions.last().id = parameter;
            m_listIndexStale = true;
        } else if (ignorable) {
            s.destination = Destination::Skip;
        }
        return;
    case Destination::ListOverrideTable:
        if (w == "listid") {
            m_pendingOverrideId = parameter;
        } else if (w == "ls") {
            m_listOverrides[parameter] = m_pendingOverrideId;
        } else if (ignorable) {
            s.destination = Destination::Skip;
        }
        return;
    // The words inside \pn. The letter and roman words replace the marker outright, while \pndec
    // and \pnlvlbody give Decimal just where nothing is chosen yet, so their order among the
    // others does not matter.
    case Destination::LegacyList:
        if (w == "pnlvlblt")
            s.legacyListStyle = TextList::MarkerStyle::Disc;
        else if (w == "pndec" || w == "pnlvlbody")
            s.legacyListStyle = s.legacyListStyle.value_or(TextList::MarkerStyle::Decimal);
        else if (w == "pnlcltr")
            s.legacyListStyle = TextList::MarkerStyle::LowerAlpha;
        else if (w == "pnucltr")
            s.legacyListStyle = TextList::MarkerStyle::UpperAlpha;
        else if (w == "pnlcrm")
            s.legacyListStyle = TextList::MarkerStyle::LowerRoman;
        else if (w == "pnucrm")
            s.legacyListStyle = TextList::MarkerStyle::UpperRoman;
        else if (w == "pntxtb" || w == "pntxta")
            s.destination = Destination::Skip;
        return;
    // Formats without a decoder are noted too, so that finishPicture() can judge them. The limits
    // on size and scale keep a damaged number from giving an absurd picture.
    case Destination::Picture:
        if (w == "pngblip")
            m_picture.format = "png";
        else if (w == "jpegblip")
            m_picture.format = "jpg";
        else if (w == "emfblip")
            m_picture.format = "emf";
        else if (w == "wmetafile")
            m_picture.format = "wmf";
        else if (w == "macpict")
            m_picture.format = "pict";
        else if (w == "dibitmap")
            m_picture.format = "dib";
        else if (w == "picwgoal")
            m_picture.goalWidth = std::clamp(parameter, 0, 31680 * 20);
        else if (w == "pichgoal")
            m_picture.goalHeight = std::clamp(parameter, 0, 31680 * 20);
        else if (w == "picscalex")
            m_picture.scaleX = std::clamp(parameter, 1, 1000);
        else if (w == "picscaley")
            m_picture.scaleY = std::clamp(parameter, 1, 1000);
        else if (ignorable)
            s.destination = Destination::Skip;
        return;
    case Destination::NeXTGraphic:
        if (w == "width")
            m_graphicSize.setWidth(std::clamp(parameter, 0, 31680 * 20) / 20.0);
        else if (w == "height")
            m_graphicSize.setHeight(std::clamp(parameter, 0, 31680 * 20) / 20.0);
        else if (ignorable)
            s.destination = Destination::Skip;
        return;
    case Destination::LevelText:
    case Destination::FieldInstruction:
        if (ignorable)
            s.destination = Destination::Skip;
        return;
    default:
        break;
    }

    // Body text.
    if (w == "rtf" || w == "ansi") {
        // Resets to the default; a file names its own code page with \ansicpg after this word.
        if (w == "ansi")
            m_documentCodePage = 1252;
    } else if (w == "ansicpg") {
        if (parameter > 0)
            m_documentCodePage = parameter;
    } else if (w == "mac") {
        m_documentCodePage = 10000;
    } else if (w == "pc") {
        m_documentCodePage = 437;
    } else if (w == "pca") {
        m_documentCodePage = 850;
    } else if (w == "cocoartf") {
        // Has to be known before the font table, where it decides what \fcharset0 means.
        m_cocoa = true;
    } else if (w == "deff") {
        m_defaultFont = parameter;
    } else if (w == "fonttbl") {
        s.destination = Destination::FontTable;
        m_fontTableEntry = -1;
        m_destinationText.clear();
    } else if (w == "colortbl") {
        s.destination = Destination::ColorTable;
        // A second table replaces the first rather than adding to it, so that indexes count from
        // its own start.
        m_colors.clear();
        m_colorHasComponent = false;
        m_red = m_green = m_blue = 0;
    } else if (w == "listtable") {
        s.destination = Destination::ListTable;
    } else if (w == "listoverridetable") {
        s.destination = Destination::ListOverrideTable;
    } else if (w == "pn") {
        s.destination = Destination::LegacyList;
        s.legacyListStyle.reset();
    } else if (w == "upr") {
        s.alternativeOfUpr = true;
    } else if (w == "shppict") {
        // The picture of a shape, in a \pict of its own: read it like any other.
    } else if (w == "pict") {
        s.destination = Destination::Picture;
        m_picture = {};
    } else if (w == "NeXTGraphic") {
        s.destination = Destination::NeXTGraphic;
        m_graphicSize = {};
        m_destinationText.clear();
    } else if (w == "field") {
        // The current stack size marks the group that holds the field; see closeGroup().
        m_fields.push_back({int(m_stack.size()), {}});
    } else if (w == "fldinst") {
        // An instruction outside any field has nothing to belong to and is skipped.
        s.destination = m_fields.empty() ? Destination::Skip : Destination::FieldInstruction;
        m_destinationText.clear();
    } else if (w == "fldrslt") {
        if (!m_fields.empty()) {
            const QString link = linkFromInstruction(m_fields.back().instruction);
            // Set in the result's group, so nested groups inherit the link and its closing brace
            // ends it. Without a target of its own, the result keeps the link of an outer field.
            if (!link.isEmpty())
                s.link = link;
        }
    } else if (w == "par" || w == "sect" || w == "row") {
        // Tables are flattened: a cell ends in a tab and a row in a paragraph break, so two cells
        // and \row read as text, tab, text, tab, newline.
        endParagraph();
    } else if (w == "line") {
        emitText(QString(QChar(AttributedString::LineSeparator)));
    } else if (w == "tab" || w == "cell" || w == "nestcell") {
        emitText(QStringLiteral("\t"));
    } else if (w == "emdash") {
        emitText(QStringLiteral("\u2014"));
    } else if (w == "endash") {
        emitText(QStringLiteral("\u2013"));
    } else if (w == "bullet") {
        emitText(QStringLiteral("\u2022"));
    } else if (w == "lquote") {
        emitText(QStringLiteral("\u2018"));
    } else if (w == "rquote") {
        emitText(QStringLiteral("\u2019"));
    } else if (w == "ldblquote") {
        emitText(QStringLiteral("\u201C"));
    } else if (w == "rdblquote") {
        emitText(QStringLiteral("\u201D"));
    } else if (w == "emspace") {
        emitText(QStringLiteral("\u2003"));
    } else if (w == "enspace") {
        emitText(QStringLiteral("\u2002"));
    } else if (w == "uc") {
        s.unicodeSkip = std::clamp(parameter, 0, 16);
    } else if (w == "plain") {
        flushText();
        s.characters = CharacterState();
    } else if (w == "f") {
        flushText();
        s.characters.font = std::clamp(parameter, 0, 100000);
    } else if (w == "fs") {
        flushText();
        // 3276 half points is 1638 points.
        s.characters.halfPoints = std::clamp(parameter, 0, 3276);
    } else if (w == "b" || w == "i" || w == "strike" || w == "striked" || w == "v") {
        flushText();
        const bool on = value != 0;
        (w == "b"   ? s.characters.bold
         : w == "i" ? s.characters.italic
         : w == "v" ? s.characters.hidden
                    : s.characters.strikeThrough) = on;
    } else if (w == "ulnone") {
        flushText();
        s.characters.underline = false;
    } else if (w.starts_with("ul") && w != "ulc") {
        flushText();
        s.characters.underline = value != 0;
    } else if (w == "cf") {
        flushText();
        s.characters.foreground = std::clamp(parameter, 0, 1000000);
    } else if (w == "cb" || w == "chcbpat" || w == "highlight") {
        flushText();
        // Index 0 is "none" here, whatever the table's first entry is.
        s.characters.background = parameter <= 0 ? -1 : std::min(parameter, 1000000);
    } else if (w == "ab" || w == "ai") {
        flushText();
        const bool on = value != 0;
        // With Latin, the state before any script word, neither exclusion applies and both scripts
        // are set.
        const Script script = s.characters.associatedScript;
        if (script != Script::Complex)
            (w == "ab" ? s.characters.asianBold : s.characters.asianItalic) = on;
        if (script != Script::Asian)
            (w == "ab" ? s.characters.complexBold : s.characters.complexItalic) = on;
    } else if (w == "rtlch") {
        s.characters.associatedScript = Script::Complex;
    } else if (w == "dbch") {
        s.characters.associatedScript = Script::Asian;
    } else if (w == "ltrch" || w == "loch" || w == "hich") {
        s.characters.associatedScript = Script::Latin;
    } else if (w == "chftn") {
        // The mark of the next footnote; inside a footnote, its own mark, which appendFootnotes() writes.
        if (!s.inFootnote && s.destination == Destination::Text)
            emitText(footnoteMark(m_footnotes.size() + 1));
    } else if (w == "footnote") {
        // A hidden note is skipped whole, and a note inside a note has no second frame to go to.
        if (s.inFootnote || s.characters.hidden)
            s.destination = Destination::Skip;
        else
            beginFootnote();
    } else if (w == "pard") {
        // Clears list, tabs and spacing together with the alignment.
        s.paragraph = ParagraphState();
    } else if (w == "ql") {
        s.paragraph.alignment = ParagraphStyle::Alignment::Left;
    } else if (w == "qr") {
        s.paragraph.alignment = ParagraphStyle::Alignment::Right;
    } else if (w == "qc") {
        s.paragraph.alignment = ParagraphStyle::Alignment::Center;
    } else if (w == "qj") {
        s.paragraph.alignment = ParagraphStyle::Alignment::Justified;
    } else if (w == "li") {
        s.paragraph.leftIndent = parameter;
    } else if (w == "ri") {
        s.paragraph.rightIndent = parameter;
    } else if (w == "fi") {
        s.paragraph.firstIndent = parameter;
    } else if (w == "sb") {
        s.paragraph.spaceBefore = parameter;
    } else if (w == "sa") {
        s.paragraph.spaceAfter = parameter;
    } else if (w == "sl") {
        s.paragraph.lineSpacing = parameter;
    } else if (w == "slmult") {
        s.paragraph.lineMultiple = value != 0;
    } else if (w == "slleading") {
        s.paragraph.leading = parameter;
    } else if (w == "slminimum") {
        s.paragraph.minimumHeight = std::max(0, parameter);
        s.paragraph.hasMinimum = true;
    } else if (w == "slmaximum") {
        s.paragraph.maximumHeight = std::max(0, parameter);
        s.paragraph.hasMaximum = true;
    } else if (w == "pardeftab") {
        s.paragraph.defaultTab = std::max(0, parameter);
    } else if (w == "tqr" || w == "tqc" || w == "tqdec") {
        s.paragraph.pendingTabAlignment = w == "tqr"   ? TextTab::Alignment::Right
                                          : w == "tqc" ? TextTab::Alignment::Center
                                                       : TextTab::Alignment::Decimal;
    } else if (w == "tx" || w == "tb") {
        // The cap bounds the memory a damaged file can ask for. The alignment is reset even when
        // the stop is not stored, since it was meant for this one.
        if (s.paragraph.tabs.size() < 1000)
            s.paragraph.tabs.append({parameter / 20.0, s.paragraph.pendingTabAlignment});
        s.paragraph.pendingTabAlignment = TextTab::Alignment::Left;
    } else if (w == "ls") {
        s.paragraph.listOverride = parameter;
    } else if (w == "ilvl") {
        s.paragraph.listLevel = std::clamp(parameter, 0, 8);
    } else if (w == "paperw") {
        m_paperWidth = std::max(0, parameter);
    } else if (w == "paperh") {
        m_paperHeight = std::max(0, parameter);
    } else if (w == "margl" || w == "margt" || w == "margr" || w == "margb") {
        // The first margin word fills in the defaults for the sides that go unnamed: \margl720
        // alone gives 36 points left, 90 right and 72 at top and bottom.
        if (!m_hasMargins) {
            m_margins[0] = m_margins[2] = 1800;
            m_margins[1] = m_margins[3] = 1440;
            m_hasMargins = true;
        }
        m_margins[w == "margl" ? 0 : w == "margt" ? 1 : w == "margr" ? 2 : 3] = std::max(0, parameter);
    } else if (ignorable) {
        // An unknown word after \* starts a group that may be left out. Without \* the unknown
        // word is ignored and the text of its group is read.
        s.destination = Destination::Skip;
    }
}

// Called with the opening brace already read, hence a depth of 1. It pushes no state, so nesting
// beyond the limit costs no memory.
void Parser::skipOverflowGroup()
{
    // Too deep to keep states for: skip to the matching brace, counting only.
    qint64 depth = 1;
    while (m_pos < m_in.size() && depth > 0) {
        const char c = m_in[m_pos++];
        // Steps over the escaped character, so that \{ and \} do not count as braces. At the end
        // of the input this can leave m_pos one past it, which the loops' comparisons allow for.
        if (c == '\\')
            ++m_pos;
        else if (c == '{')
            ++depth;
        else if (c == '}')
            --depth;
    }
}

// The main loop: splits the input into tokens and hands each to its handler. Damage inside the
// file does not fail the reading; errors come from input that is not RTF and from the file loader.
std::expected<RtfReader::Document, Error> Parser::parse()
{
    if (!RtfReader::isRtf(m_in))
        return std::unexpected(RichTextError::corrupt(QStringLiteral("The data is not RTF.")));
    // Passes the white space that isRtf() allows before the first brace, which is sure to be
    // there.
    while (m_pos < m_in.size() && m_in[m_pos] != '{')
        ++m_pos;
    ++m_pos;
    m_stack.reserve(64);
    // The outermost group is pushed by hand, because openGroup() copies a parent and there is none
    // yet.
    m_stack.push_back(GroupState());

    const char* data = m_in.constData();
    const qsizetype size = m_in.size();
    while (m_pos < size && !m_stack.empty()) {
        const char c = data[m_pos];
        if (c == '{') {
            ++m_pos;
            // Flushed here because openGroup(), which would have done it, is not called.
            if (m_stack.size() >= size_t(RtfReader::maximumDepth)) {
                flushText();
                skipOverflowGroup();
                continue;
            }
            openGroup();
        } else if (c == '}') {
            ++m_pos;
            closeGroup();
        } else if (c == '\\') {
            ++m_pos;
            if (m_pos >= size)
                break;
            const char next = data[m_pos];
            if (isalpha(uchar(next))) {
                const qsizetype start = m_pos;
                while (m_pos < size && isalpha(uchar(data[m_pos])))
                    ++m_pos;
                // The word is cut to 32 bytes for comparison, longer than any word known here,
                // while m_pos has already passed the whole of it.
                const QByteArrayView word(data + start, std::min<qsizetype>(m_pos - start, 32));
                bool negative = false;
                bool hasParameter = false;
                qint64 number = 0;
                // A minus belongs to the word if a digit follows; otherwise it is text.
                if (m_pos < size && data[m_pos] == '-' && m_pos + 1 < size && isdigit(uchar(data[m_pos + 1]))) {
                    negative = true;
                    ++m_pos;
                }
                while (m_pos < size && isdigit(uchar(data[m_pos]))) {
                    hasParameter = true;
                    // Limited at every digit, so the product stays far inside 64 bits and the
                    // result fits an int however many digits come.
                    number = std::min(number * 10 + (data[m_pos] - '0'), numberLimit);
                    ++m_pos;
                }
                // One space ends the word and is part of it; a second space is text.
                if (m_pos < size && data[m_pos] == ' ')
                    ++m_pos;
                controlWord(word, hasParameter, int(negative ? -number : number));
            } else if (next == '\'') {
                ++m_pos;
                const auto hex = [](char h) {
                    return h >= '0' && h <= '9'   ? h - '0'
                           : h >= 'a' && h <= 'f' ? h - 'a' + 10
                           : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                  : -1;
                };
                const int high = m_pos < size ? hex(data[m_pos]) : -1;
                const int low = m_pos + 1 < size ? hex(data[m_pos + 1]) : -1;
                // Without two hex digits the \' is dropped, and what follows is read as ordinary
                // input.
                if (high < 0 || low < 0)
                    continue;
                m_pos += 2;
                // An escape is no control word, so a \* before it has nothing to apply to.
                m_ignorable = false;
                if (consumeFallback())
                    continue;
                const char byte = char(high * 16 + low);
                if (state().destination == Destination::Picture)
                    continue;
                textBytes(QByteArrayView(&byte, 1));
            } else {
                ++m_pos;
                controlSymbol(next);
            }
        } else if (c == '\r' || c == '\n') {
            // Line ends in the file are mere layout; breaks in the text come from \par and its
            // like.
            ++m_pos;
        } else {
            // One byte at a time, since the fallback may end in the middle of a stretch of text.
            if (m_fallbackToSkip > 0) {
                ++m_pos;
                --m_fallbackToSkip;
                continue;
            }
            const Destination destination = state().destination;
            if (destination == Destination::Skip) {
                ++m_pos;
                continue;
            }
            if (destination == Destination::Picture) {
                // Picture data can be long, so its digits go straight into the picture without the
                // detour through m_bytes and emitText().
                while (m_pos < size && data[m_pos] != '\\' && data[m_pos] != '{' && data[m_pos] != '}') {
                    if (isxdigit(uchar(data[m_pos])))
                        m_picture.hex += data[m_pos];
                    ++m_pos;
                }
                continue;
            }
            const qsizetype start = m_pos;
            while (m_pos < size && data[m_pos] != '\\' && data[m_pos] != '{' && data[m_pos] != '}'
                   && data[m_pos] != '\r' && data[m_pos] != '\n') {
                // The stretch ends at whatever the main loop treats specially; line ends are among
                // them, so they are left out of the text.
                ++m_pos;
            }
            textBytes(QByteArrayView(data + start, m_pos - start));
            if (state().destination == Destination::ColorTable || state().destination == Destination::FontTable)
                flushBytes();
        }
    }
    // A truncated file: close what is open, keeping the text read so far.
    while (!m_stack.empty())
        closeGroup();
    // After the groups are closed, so that the body's last paragraph comes before the notes.
    appendFootnotes();
    if (m_fileError)
        return std::unexpected(*m_fileError);

    RtfReader::Document document;
    document.text = std::move(m_result);
    // A size with one side missing is no paper size, so both must be named.
    if (m_paperWidth > 0 && m_paperHeight > 0)
        document.attributes.paperSize = QSizeF(m_paperWidth / 20.0, m_paperHeight / 20.0);
    if (m_hasMargins)
        document.attributes.margins =
            QMarginsF(m_margins[0] / 20.0, m_margins[1] / 20.0, m_margins[2] / 20.0, m_margins[3] / 20.0);
    return document;
}

} // namespace

// Reads with the attachments already in memory, by wrapping them in a loader. The loader refers to
// the caller's hash, which is enough because it is used during this call alone.
std::expected<RtfReader::Document, Error> RtfReader::read(const QByteArray& rtf,
                                                          const QHash<QString, QByteArray>& files)
{
    // A reference names its file exactly, else in any case, as on a Mac's disk.
    const FileLoader loader = [&files](const QString& name) -> std::expected<std::optional<File>, Error> {
        auto it = files.constFind(name);
        if (it == files.constEnd()) {
            // Reached when no name matches exactly. If several differ from it in case alone, the
            // one taken depends on the hash's order.
            for (auto candidate = files.constBegin(); candidate != files.constEnd(); ++candidate) {
                if (candidate.key().compare(name, Qt::CaseInsensitive) == 0) {
                    it = candidate;
                    break;
                }
            }
        }
        if (it == files.constEnd())
            return std::nullopt;
        // The attachment takes the name under which the file is stored, not the spelling of the
        // reference.
        return File{it.key(), it.value()};
    };
    return read(rtf, loader);
}

// An empty loader is allowed: graphics are then left out, together with their marks.
std::expected<RtfReader::Document, Error> RtfReader::read(const QByteArray& rtf, const FileLoader& files)
{
    return Parser(rtf, files).parse();
}

// Tests for the opening of an RTF file after optional white space. parse() relies on it for the
// first brace, so the two must agree on what may come before; empty input gives false.
bool RtfReader::isRtf(const QByteArray& bytes)
{
    qsizetype i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    return QByteArrayView(bytes).sliced(i).startsWith("{\\rtf");
}
