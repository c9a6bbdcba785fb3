/*
 * Turns attributed text into RTF: a header with font, colour and list tables, then one body
 * string. A first pass over the runs fills the tables, then the paragraphs are written to the
 * body, which refers to table entries by number; the header is put together last and the body
 * appended to it. Look-ups during the body pass go through the same index functions that filled
 * the tables, so the numbers in both parts agree. Non-ASCII text, pictures and links each have
 * their own helper, and attachments may instead be collected as named files beside the RTF.
 */
#include "platform/richtext/RtfWriter.h"

#include "platform/richtext/RtfNames.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <cmath>

namespace {

// RTF measures in twentieths of a point, so 12.5 points become 250; rounding keeps a size such as
// 0.99 from being cut down to 19 when it is nearer 20.
int twips(qreal points)
{
    return int(std::lround(points * 20.0));
}

// The windows-1252 byte of a character for readers without Unicode, else "?".
uchar windows1252Fallback(char16_t u)
{
    // From 0xA0 to 0xFF windows-1252 has the same values as Unicode.
    if (u >= 0xA0 && u <= 0xFF)
        return uchar(u);
    // Entry i belongs to byte 0x80 + i: U+2019 stands at index 18 and gives 0x92. A 0 marks a byte
    // without a character; it cannot match, as the caller passes only values from 0x80 up.
    static const char16_t high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    for (int i = 0; i < 32; ++i) {
        if (high[i] == u)
            return uchar(0x80 + i);
    }
    return '?';
}

// One character of text that is not plain ASCII, or is one of the three specials.
void appendEscapedCharacter(QByteArray& out, char16_t u)
{
    switch (u) {
    case u'\\':
        out += "\\\\";
        return;
    case u'{':
        out += "\\{";
        return;
    case u'}':
        out += "\\}";
        return;
    case u'\t':
        // The space ends the control word and is swallowed by the reader; without it a letter that
        // follows would become part of the word.
        out += "\\tab ";
        return;
    case u'\n':
        out += "\\par\n";
        return;
    case AttributedString::LineSeparator:
        out += "\\line ";
        return;
    case u'\u00A0':
        out += "\\~";
        return;
    default:
        break;
    }
    if (u >= 0x20 && u < 0x7F) {
        out += char(u);
    } else if (u >= 0x80) {
        out += "\\u";
        out += QByteArray::number(int(qint16(u)));
        // The fallback as a hex escape: some readers skip one character too many after a literal one.
        static constexpr char Hex[] = "0123456789abcdef";
        const uchar fallback = windows1252Fallback(u);
        // Four characters without a terminating zero, so the append needs the explicit size.
        const char escape[] = {'\\', '\'', Hex[fallback >> 4], Hex[fallback & 0xF]};
        out.append(escape, sizeof escape);
    }
    // Other control characters have no place in RTF text and are dropped.
}

// Text as RTF: ASCII as it is, the three specials escaped, everything else
// as \u with a windows-1252 fallback for readers without Unicode.
void appendEscaped(QByteArray& out, QStringView text)
{
    // Most text is plain ASCII: it goes over in runs, not a character at a time.
    char run[256];
    qsizetype length = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F && u != u'\\' && u != u'{' && u != u'}') {
            run[length++] = char(u);
            // Flushing as soon as the buffer is full keeps the next write to it within bounds.
            if (length == qsizetype(sizeof run)) {
                out.append(run, length);
                length = 0;
            }
            continue;
        }
        // The pending run must go out before the escaped character, or the text would change
        // order. After another escape the run is empty and this adds nothing.
        out.append(run, length);
        length = 0;
        appendEscapedCharacter(out, u);
    }
    out.append(run, length);
}

// A \pict group with the image as hex digits, or nothing when the bytes cannot be decoded or
// converted; the caller then appends an empty string and the picture is left out. PNG and JPEG
// bytes are passed on unchanged, and decoding them serves only to check them and to learn their
// pixel size.
QByteArray pictureGroup(const TextAttachment& attachment)
{
    QByteArray format = attachment.imageFormat();
    QByteArray bytes = attachment.contents();
    QImage image;
    if (!image.loadFromData(bytes))
        return {};
    if (format != "png" && format != "jpeg") {
        // Readers of RTF know PNG and JPEG; other images travel as PNG.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            return {};
        bytes = buffer.data();
        format = "png";
    }
    // A size with either side at zero or below counts as empty; each pixel is then taken as one
    // point.
    QSizeF size = attachment.displaySize();
    if (size.isEmpty())
        size = QSizeF(image.size());
    QByteArray out = "{\\pict";
    out += format == "png" ? "\\pngblip" : "\\jpegblip";
    // \picw and \pich are in pixels, the goal sizes in twips: a 100 by 50 image without a display
    // size gets \picw100\pich50\picwgoal2000\pichgoal1000.
    out += "\\picw" + QByteArray::number(image.width()) + "\\pich" + QByteArray::number(image.height());
    out += "\\picwgoal" + QByteArray::number(twips(size.width())) + "\\pichgoal"
           + QByteArray::number(twips(size.height()));
    const QByteArray hex = bytes.toHex();
    // Breaks the digits into lines of 128, which is 64 bytes of picture; readers ignore line
    // breaks within the hex data.
    for (qsizetype i = 0; i < hex.size(); i += 128) {
        out += '\n';
        out += hex.mid(i, 128);
    }
    out += "}";
    return out;
}

// Holds the state for writing one document. An object serves for a single write(), since that call
// moves the output away and leaves tables, counters and body filled.
class RtfDocumentWriter
{
public:
    RtfDocumentWriter(RtfWriter::AttachmentMode mode, const AttributedString& text) : m_mode(mode), m_text(text) {}

    RtfWriter::Output write(const DocumentAttributes& document);

private:
    // -1 for a family that leaves nothing to name.
    int fontIndex(const QString& family);
    // Numbers from 1, because entry 0 of the colour table is the empty one that means the default
    // colour.
    int colorIndex(const QColor& color);
    // Numbers from 1, used alike for \ls, \listid and the key of the item counters.
    int listIndex(const QList<TextList>& lists);
    void collectTables();
    QByteArray paragraphProperties(const ParagraphStyle& style);
    QByteArray characterProperties(const TextAttributes& attributes);
    void writeParagraph(const TextRange& range);
    void writeAttachment(const TextAttachment& attachment);
    void openLink(const QString& link);
    void closeLink();
    void writeFieldStart(const QString& link);

    RtfWriter::AttachmentMode m_mode;
    // Held by reference, so the text must outlive the writer.
    const AttributedString& m_text;
    QByteArray m_body;
    // The tables in the order written, each with an index for look-ups: a
    // text may name thousands of fonts, colours and lists.
    QStringList m_fonts;
    // Also remembers -1, so that a family without a usable name is worked out only once.
    QHash<QString, int> m_fontIndex;     // by family as the text names it
    QHash<QString, int> m_fontNameIndex; // by name as the table writes it
    QList<QColor> m_colors;
    QHash<QRgb, int> m_colorIndex;
    QList<QList<TextList>> m_lists;
    QHash<QByteArray, int> m_listIndex;
    QHash<int, QList<int>> m_listCounters; // item numbers per list and level
    // The link whose field is still open in m_body; empty when no field is open.
    QString m_openLink;
    RtfWriter::Output m_output;
    // Names in lower case, as uniqueFileName() compares them. The entry set here keeps an
    // attachment from taking the name of the package's own RTF file.
    QSet<QString> m_takenNames{QStringLiteral("txt.rtf")};
};

int RtfDocumentWriter::fontIndex(const QString& family)
{
    // This index is by the family as given, the one below by the reduced name; a family seen for
    // the first time may therefore still end up with an existing entry.
    if (const auto found = m_fontIndex.constFind(family); found != m_fontIndex.constEnd())
        return *found;
    const QString name = RtfNames::fontName(family);
    int index = -1;
    if (!name.isEmpty()) {
        // Families that differ only in what RTF cannot keep share an entry.
        if (const auto found = m_fontNameIndex.constFind(name); found != m_fontNameIndex.constEnd()) {
            index = *found;
        } else {
            index = int(m_fonts.size());
            m_fonts.append(name);
            m_fontNameIndex.insert(name, index);
        }
    }
    m_fontIndex.insert(family, index);
    return index;
}

int RtfDocumentWriter::colorIndex(const QColor& color)
{
    // rgb() leaves out the alpha value, so colours that differ only in transparency share an
    // entry.
    const QRgb rgb = color.rgb();
    if (const auto found = m_colorIndex.constFind(rgb); found != m_colorIndex.constEnd())
        return *found;
    m_colors.append(QColor::fromRgb(rgb));
    // The size after the append is the number of the new entry: the first colour gets 1.
    m_colorIndex.insert(rgb, int(m_colors.size()));
    return int(m_colors.size());
}

int RtfDocumentWriter::listIndex(const QList<TextList>& lists)
{
    // Lists are the same when marker style and starting number agree on every level. The
    // separators keep the numbers apart, as 1 and 12 would otherwise read like 11 and 2.
    QByteArray key;
    for (const TextList& list : lists)
        key += QByteArray::number(int(list.markerStyle())) + ':' + QByteArray::number(list.startingItemNumber()) + ';';
    if (const auto found = m_listIndex.constFind(key); found != m_listIndex.constEnd())
        return *found;
    m_lists.append(lists);
    m_listIndex.insert(key, int(m_lists.size()));
    return int(m_lists.size());
}

// The index functions are called here for their side effect of adding entries, in order of first
// appearance. Text and background colours go into the same table.
void RtfDocumentWriter::collectTables()
{
    // Tables come first in the file, so gather them in one pass before the body.
    for (const auto& run : m_text.runs()) {
        const TextAttributes& a = run.attributes();
        if (!a.fontFamily.isEmpty())
            fontIndex(a.fontFamily);
        if (a.foregroundColor.isValid())
            colorIndex(a.foregroundColor);
        if (a.backgroundColor.isValid())
            colorIndex(a.backgroundColor);
        if (a.paragraphStyle && !a.paragraphStyle->textLists.isEmpty())
            listIndex(a.paragraphStyle->textLists);
    }
    // \deff0 in the header refers to font 0, so the table needs at least one entry even when no
    // run names a font.
    if (m_fonts.isEmpty())
        m_fonts.append(QStringLiteral("Helvetica"));
}

// The \levelnfc code of a marker style. Styles without a case of their own get 23, which RTF
// defines as a bullet.
int levelNumberFormat(TextList::MarkerStyle style)
{
    switch (style) {
    case TextList::MarkerStyle::Decimal:
        return 0;
    case TextList::MarkerStyle::UpperRoman:
        return 1;
    case TextList::MarkerStyle::LowerRoman:
        return 2;
    case TextList::MarkerStyle::UpperAlpha:
        return 3;
    case TextList::MarkerStyle::LowerAlpha:
        return 4;
    default:
        return 23;
    }
}

// Writes only what differs from the state after \pard, so the caller must put \pard in front. The
// string may be empty and ends without a delimiter, which the caller adds too.
QByteArray RtfDocumentWriter::paragraphProperties(const ParagraphStyle& style)
{
    QByteArray out;
    if (!style.textLists.isEmpty())
        out += "\\ls" + QByteArray::number(listIndex(style.textLists)) + "\\ilvl"
               + QByteArray::number(style.textLists.size() - 1);
    for (const TextTab& tab : style.tabStops) {
        // The alignment word applies to the next \tx and so must come before it. Left is what a
        // \tx means without such a word.
        switch (tab.alignment) {
        case TextTab::Alignment::Center:
            out += "\\tqc";
            break;
        case TextTab::Alignment::Right:
            out += "\\tqr";
            break;
        case TextTab::Alignment::Decimal:
            out += "\\tqdec";
            break;
        case TextTab::Alignment::Left:
            break;
        }
        out += "\\tx" + QByteArray::number(twips(tab.location));
    }
    if (style.defaultTabInterval > 0)
        out += "\\pardeftab" + QByteArray::number(twips(style.defaultTabInterval));
    if (style.headIndent != 0)
        out += "\\li" + QByteArray::number(twips(style.headIndent));
    // \fi counts from \li, not from the margin: a head indent of 36 points with a first line at 18
    // gives \li720\fi-360.
    if (style.firstLineHeadIndent != style.headIndent)
        out += "\\fi" + QByteArray::number(twips(style.firstLineHeadIndent - style.headIndent));
    if (style.tailIndent != 0)
        out += "\\ri" + QByteArray::number(twips(style.tailIndent));
    switch (style.alignment) {
    case ParagraphStyle::Alignment::Left:
        out += "\\ql";
        break;
    case ParagraphStyle::Alignment::Right:
        out += "\\qr";
        break;
    case ParagraphStyle::Alignment::Center:
        out += "\\qc";
        break;
    case ParagraphStyle::Alignment::Justified:
        out += "\\qj";
        break;
    case ParagraphStyle::Alignment::Natural:
        break;
    }
    if (style.paragraphSpacingBefore != 0)
        out += "\\sb" + QByteArray::number(twips(style.paragraphSpacingBefore));
    if (style.paragraphSpacing != 0)
        out += "\\sa" + QByteArray::number(twips(style.paragraphSpacing));
    // \sl can express only one rule, so a multiple wins over fixed heights. With \slmult1 the unit
    // is 1/240 of a line, so 1.5 becomes \sl360. Otherwise a negative value means an exact height,
    // used when minimum and maximum agree (14 points give \sl-280), and a positive one means at
    // least that height.
    if (style.lineHeightMultiple > 0)
        out += "\\sl" + QByteArray::number(int(std::lround(style.lineHeightMultiple * 240))) + "\\slmult1";
    else if (style.minimumLineHeight > 0 && style.minimumLineHeight == style.maximumLineHeight)
        out += "\\sl-" + QByteArray::number(twips(style.minimumLineHeight)) + "\\slmult0";
    else if (style.minimumLineHeight > 0)
        out += "\\sl" + QByteArray::number(twips(style.minimumLineHeight)) + "\\slmult0";
    if (style.lineSpacing != 0)
        out += "\\slleading" + QByteArray::number(twips(style.lineSpacing));
    // The limits are also written on their own, since \sl above may have been taken by the
    // multiple and never carries a maximum that differs from the minimum.
    if (style.minimumLineHeight > 0)
        out += "\\slminimum" + QByteArray::number(twips(style.minimumLineHeight));
    if (style.maximumLineHeight > 0)
        out += "\\slmaximum" + QByteArray::number(twips(style.maximumLineHeight));
    return out;
}

QByteArray RtfDocumentWriter::characterProperties(const TextAttributes& a)
{
    QByteArray out;
    // Without a nameable font no \f is written, and the text falls back to the default font 0.
    if (const int font = a.fontFamily.isEmpty() ? -1 : fontIndex(a.fontFamily); font >= 0)
        out += "\\f" + QByteArray::number(font);
    // \fs counts half points: 11.5 points become \fs23.
    if (a.fontSize > 0)
        out += "\\fs" + QByteArray::number(int(std::lround(a.fontSize * 2)));
    if (a.bold)
        out += "\\b";
    if (a.italic)
        out += "\\i";
    if (a.underline)
        out += "\\ul";
    if (a.strikeThrough)
        out += "\\strike";
    if (a.foregroundColor.isValid())
        out += "\\cf" + QByteArray::number(colorIndex(a.foregroundColor));
    if (a.backgroundColor.isValid()) {
        const QByteArray index = QByteArray::number(colorIndex(a.backgroundColor));
        // \cb for the platform's readers, \chcbpat for Word's and LibreOffice's.
        out += "\\cb" + index + "\\chcbpat" + index;
    }
    return out;
}

void RtfDocumentWriter::openLink(const QString& link)
{
    // Neighbouring runs with the same link stay in one field, even where their formatting differs.
    if (link == m_openLink)
        return;
    closeLink();
    if (link.isEmpty())
        return;
    writeFieldStart(link);
    m_openLink = link;
}

// Leaves two groups open, the field and its result, which the text that follows goes into. The
// caller has to close both with "}}". m_openLink is not touched, so a field can also be written
// outside the openLink() and closeLink() pair.
void RtfDocumentWriter::writeFieldStart(const QString& link)
{
    m_body += "{\\field{\\*\\fldinst{HYPERLINK \"";
    appendEscaped(m_body, RtfNames::linkTarget(link));
    m_body += "\"}}{\\fldrslt ";
}

void RtfDocumentWriter::closeLink()
{
    if (m_openLink.isEmpty())
        return;
    m_body += "}}";
    m_openLink.clear();
}

void RtfDocumentWriter::writeAttachment(const TextAttachment& attachment)
{
    switch (m_mode) {
    case RtfWriter::AttachmentMode::Omit:
        return;
    case RtfWriter::AttachmentMode::EmbedPictures:
        m_body += pictureGroup(attachment);
        return;
    case RtfWriter::AttachmentMode::FileReferences:
        break;
    }
    QString name;
    // Equal attachments share one file in the output, and each place in the text refers to it by
    // the same name.
    for (const auto& [taken, file] : m_output.files) {
        if (file == attachment) {
            name = taken;
            break;
        }
    }
    if (name.isEmpty()) {
        name = RtfWriter::uniqueFileName(attachment.fileName(), m_takenNames);
        m_output.files.append({name, attachment});
    }
    QSizeF size = attachment.displaySize();
    if (size.isEmpty())
        size = QSizeF(attachment.imageSize());
    m_body += "{{\\NeXTGraphic ";
    appendEscaped(m_body, name);
    m_body +=
        " \\width" + QByteArray::number(twips(size.width())) + " \\height" + QByteArray::number(twips(size.height()));
    // The line break ends the reference; \'ac is the character that stands for the attachment in
    // the text, and the outer group holds the two together.
    m_body += "\n}\\'ac}";
}

// The paragraph style is taken from the first character of the range and holds for the whole
// paragraph. The range must not be empty.
void RtfDocumentWriter::writeParagraph(const TextRange& range)
{
    const TextAttributes& first = m_text.attributesAt(range.location);
    // Resets the paragraph formatting; otherwise indents, tabs and list membership of the
    // paragraph before would carry over.
    m_body += "\\pard";
    const ParagraphStyle style = first.paragraphStyle.value_or(ParagraphStyle());
    m_body += paragraphProperties(style);
    m_body += ' ';
    if (!style.textLists.isEmpty()) {
        // The marker as text for readers that do not number lists themselves.
        QList<int>& counters = m_listCounters[listIndex(style.textLists)];
        const int level = int(style.textLists.size()) - 1;
        counters.resize(level + 1);
        // A new counter is 0 and takes the starting number; later items count on from there, so a
        // list that starts at 3 shows 3, 4, 5. The list number stands for one depth only, so just
        // the last slot is used.
        counters[level] = (counters[level] == 0 ? style.textLists[level].startingItemNumber() : counters[level] + 1);
        m_body += "{\\listtext\\tab ";
        appendEscaped(m_body, style.textLists[level].marker(counters[level]));
        m_body += "\\tab }";
    }

    int index = range.location;
    while (index < range.end()) {
        TextRange runRange;
        const TextAttributes& a = m_text.attributesAt(index, &runRange);
        // A run can reach beyond the paragraph at either end; only the part inside it is written
        // now.
        const TextRange piece = runRange.intersected(range);
        openLink(a.link);
        const QStringView text = QStringView(m_text.string()).mid(piece.location, piece.length);
        // The line feed is cut off here because the paragraph mark is written separately below,
        // outside the group of the text.
        const bool endsParagraph = text.endsWith(u'\n');
        const QStringView body = endsParagraph ? text.chopped(1) : text;
        const QByteArray properties = characterProperties(a);
        // The group limits the character formatting to this piece, so nothing has to be switched
        // off afterwards. A piece that is only the line feed needs none.
        if (!body.isEmpty()) {
            m_body += '{';
            if (!properties.isEmpty())
                m_body += properties + ' ';
            qsizetype start = 0;
            for (qsizetype i = 0; i < body.size(); ++i) {
                // Text is written in stretches between attachment characters. The character itself
                // is never written: its place is taken by the attachment, or by nothing when the
                // run has none.
                if (body[i] != QChar(AttributedString::AttachmentCharacter))
                    continue;
                appendEscaped(m_body, body.mid(start, i - start));
                if (a.attachment)
                    writeAttachment(*a.attachment);
                start = i + 1;
            }
            appendEscaped(m_body, body.mid(start));
            m_body += '}';
        }
        if (endsParagraph) {
            // The paragraph mark keeps the character attributes of its run. A field
            // that spans paragraphs confuses other readers (and would take the
            // paragraph's formatting into its group), so a linked mark is a field of its own.
            closeLink();
            if (!a.link.isEmpty())
                writeFieldStart(a.link);
            // A plain mark is "\par". A bold linked one is {\b\par} inside a field of its own,
            // whose two groups the "}}" on the last line closes. No space is needed after the
            // properties, as \par starts with a backslash.
            if (properties.isEmpty() && a.link.isEmpty())
                m_body += "\\par";
            else
                m_body += '{' + properties + "\\par}";
            m_body += a.link.isEmpty() ? "\n" : "}}\n";
        }
        index = piece.end();
    }
}

// The body is complete before the header is built, so the tables written out hold everything it
// refers to.
RtfWriter::Output RtfDocumentWriter::write(const DocumentAttributes& document)
{
    collectTables();
    for (const TextRange& paragraph : m_text.paragraphRanges())
        writeParagraph(paragraph);
    // The last paragraph may lack a line feed and so leave its field open; its groups must be
    // closed before the document's own.
    closeLink();

    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
    for (qsizetype i = 0; i < m_fonts.size(); ++i) {
        out += "{\\f" + QByteArray::number(i) + "\\fnil\\fcharset0 ";
        appendEscaped(out, m_fonts[i]);
        out += ";}";
    }
    // The semicolon alone makes entry 0, the default colour, so the first colour of m_colors
    // becomes number 1.
    out += "}\n{\\colortbl;";
    for (const QColor& color : m_colors)
        out += "\\red" + QByteArray::number(color.red()) + "\\green" + QByteArray::number(color.green()) + "\\blue"
               + QByteArray::number(color.blue()) + ";";
    out += "}\n";
    if (!m_lists.isEmpty()) {
        out += "{\\*\\listtable";
        for (qsizetype i = 0; i < m_lists.size(); ++i) {
            out += "{\\list\\listtemplateid" + QByteArray::number(i + 1) + "\\listhybrid";
            for (qsizetype level = 0; level < 9; ++level) {
                // All nine levels are written for every list; those deeper than the text uses get
                // a default TextList.
                const TextList list = level < m_lists[i].size() ? m_lists[i][level] : TextList();
                const int nfc = levelNumberFormat(list.markerStyle());
                out += "{\\listlevel\\levelnfc" + QByteArray::number(nfc) + "\\levelnfcn" + QByteArray::number(nfc)
                       + "\\leveljc0\\leveljcn0\\levelfollow0\\levelstartat"
                       + QByteArray::number(list.startingItemNumber()) + "{\\leveltext";
                if (list.isOrdered()) {
                    // The level text starts with its length: two characters, the placeholder for
                    // this level's number and a full stop. \levelnumbers says that the placeholder
                    // is the first of them. The third level gives \'02\'02. and, with levels
                    // ending at 8, one digit after the 0 is enough.
                    out += "\\'02\\'0" + QByteArray::number(level) + ".;}{\\levelnumbers\\'01;}";
                } else {
                    // The length here is fixed at 1, so the marker has to be a single character.
                    out += "\\'01";
                    appendEscaped(out, list.marker(1));
                    out += ";}{\\levelnumbers;}";
                }
                // Each level moves in by 720 twips (36 points), with the marker hanging 360 to the
                // left: the third level stands at 2160.
                out += "\\fi-360\\li" + QByteArray::number(720 * (level + 1)) + "\\lin"
                       + QByteArray::number(720 * (level + 1)) + "}";
            }
            out += "{\\listname ;}\\listid" + QByteArray::number(i + 1) + "}";
        }
        out += "}\n{\\*\\listoverridetable";
        // Paragraphs name an override by \ls, not the list itself. Override and list carry the
        // same number, so \ls2 leads to the second entry of m_lists.
        for (qsizetype i = 0; i < m_lists.size(); ++i)
            out += "{\\listoverride\\listid" + QByteArray::number(i + 1) + "\\listoverridecount0\\ls"
                   + QByteArray::number(i + 1) + "}";
        out += "}\n";
    }
    if (document.paperSize)
        out += "\\paperw" + QByteArray::number(twips(document.paperSize->width())) + "\\paperh"
               + QByteArray::number(twips(document.paperSize->height()));
    if (document.margins) {
        out += "\\margl" + QByteArray::number(twips(document.margins->left())) + "\\margr"
               + QByteArray::number(twips(document.margins->right()));
        out += "\\margt" + QByteArray::number(twips(document.margins->top())) + "\\margb"
               + QByteArray::number(twips(document.margins->bottom()));
    }
    out += "\n";
    out += m_body;
    out += "}\n";
    m_output.rtf = std::move(out);
    return std::move(m_output);
}

} // namespace

// A fresh writer for each call keeps tables, counters and file names of one document out of the
// next.
RtfWriter::Output RtfWriter::write(const AttributedString& text, const DocumentAttributes& document) const
{
    return RtfDocumentWriter(m_mode, text).write(document);
}

// Makes a name that can be used in a package and is not in `taken`, then adds it there. The set
// must hold lower-case names, as the comparison ignores case for file systems that do the same.
QString RtfWriter::uniqueFileName(const QString& wanted, QSet<QString>& taken)
{
    QString name = wanted;
    // A slash would make a path and a zero character can end a name early.
    name.replace(u'/', u'_').replace(QChar(0), u'_');
    // A leading dot would hide the file on Unix; this also turns ".." into "_.".
    if (name.startsWith(u'.'))
        name[0] = u'_';
    if (name.trimmed().isEmpty())
        name = QStringLiteral("Attachment");
    const QFileInfo info(name);
    // Everything after the first dot counts as the suffix, so a second "a.tar.gz" becomes "a
    // 2.tar.gz" and keeps its type.
    const QString suffix = info.completeSuffix();
    const QString base = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    QString candidate = name;
    // Numbering starts at 2, since the plain name is the first; the loop goes on until a candidate
    // is free.
    for (int n = 2; taken.contains(candidate.toLower()); ++n)
        candidate = suffix.isEmpty() ? QStringLiteral("%1 %2").arg(base).arg(n)
                                     : QStringLiteral("%1 %2.%3").arg(base).arg(n).arg(suffix);
    taken.insert(candidate.toLower());
    return candidate;
}
