/*
 * Turns an attributed string into one HTML page by walking its paragraphs and, in each, the runs
 * clipped to it. A single writer object collects the output and remembers which lists are open, so
 * paragraphs must be written in text order and the lists closed after the last one. Each paragraph
 * first moves the open lists to its own, then writes its style, its links and its runs. Text,
 * title, CSS, links and file names pass through one escaping function before they reach the
 * markup.
 */
#include "platform/richtext/HtmlWriter.h"

#include <QUrl>

namespace {

// Serves both element text and attribute values, which is why quotes are replaced too. A newline
// falls into the default case and is dropped.
QString escaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QStringLiteral("&amp;");
            break;
        case u'<':
            out += QStringLiteral("&lt;");
            break;
        case u'>':
            out += QStringLiteral("&gt;");
            break;
        case u'"':
            out += QStringLiteral("&quot;");
            break;
        case AttributedString::LineSeparator:
            out += QStringLiteral("<br/>");
            break;
        case u'\t':
            out += c;
            break;
        default:
            // XML allows no other control characters.
            if (c.unicode() >= 0x20 && c.unicode() != 0xFFFE && c.unicode() != 0xFFFF)
                out += c;
        }
    }
    return out;
}

QString points(qreal value)
{
    return QString::number(value, 'g', 6) + QStringLiteral("pt");
}

// Gives an empty string for a default style, and the caller then writes a plain p element. Natural
// alignment sets nothing and leaves the choice to the reader of the page.
QString paragraphCss(const ParagraphStyle& style)
{
    QStringList css;
    switch (style.alignment) {
    case ParagraphStyle::Alignment::Left:
        css << QStringLiteral("text-align: left");
        break;
    case ParagraphStyle::Alignment::Right:
        css << QStringLiteral("text-align: right");
        break;
    case ParagraphStyle::Alignment::Center:
        css << QStringLiteral("text-align: center");
        break;
    case ParagraphStyle::Alignment::Justified:
        css << QStringLiteral("text-align: justify");
        break;
    case ParagraphStyle::Alignment::Natural:
        break;
    }
    if (style.paragraphSpacingBefore != 0)
        css << QStringLiteral("margin-top: ") + points(style.paragraphSpacingBefore);
    if (style.paragraphSpacing != 0)
        css << QStringLiteral("margin-bottom: ") + points(style.paragraphSpacing);
    if (style.headIndent != 0 && style.textLists.isEmpty())
        css << QStringLiteral("margin-left: ") + points(style.headIndent);
    // CSS counts text-indent from the left margin, so the head indent is subtracted: a head indent
    // of 36 with a first line at 18 gives -18pt, a hanging indent. List paragraphs skip both
    // values, since the list elements indent them.
    if (style.firstLineHeadIndent != style.headIndent && style.textLists.isEmpty())
        css << QStringLiteral("text-indent: ") + points(style.firstLineHeadIndent - style.headIndent);
    if (style.tailIndent != 0)
        css << QStringLiteral("margin-right: ") + points(style.tailIndent);
    // The multiple wins over the minimum height when both are set; 1.5 becomes 150%.
    if (style.lineHeightMultiple > 0)
        css << QStringLiteral("line-height: %1%").arg(qRound(style.lineHeightMultiple * 100));
    else if (style.minimumLineHeight > 0)
        css << QStringLiteral("line-height: ") + points(style.minimumLineHeight);
    return css.join(QStringLiteral("; "));
}

QString characterCss(const TextAttributes& a)
{
    QStringList css;
    if (!a.fontFamily.isEmpty()) {
        QString family = a.fontFamily;
        // The name is put between single quotes, so a quote or semicolon in it could cut the
        // declaration short.
        family.remove(u'\'').remove(u'"').remove(u';');
        css << QStringLiteral("font-family: '%1'").arg(family);
    }
    if (a.fontSize > 0)
        css << QStringLiteral("font-size: ") + points(a.fontSize);
    // name() writes #rrggbb, so an alpha value is lost.
    if (a.foregroundColor.isValid())
        css << QStringLiteral("color: ") + a.foregroundColor.name();
    if (a.backgroundColor.isValid())
        css << QStringLiteral("background-color: ") + a.backgroundColor.name();
    return css.join(QStringLiteral("; "));
}

// Holds references to the text and the options, so both must outlive it; html() uses it as a
// temporary for one page.
class HtmlDocumentWriter
{
public:
    HtmlDocumentWriter(const AttributedString& text, const HtmlWriter::Options& options)
        : m_text(text), m_options(options)
    {
    }
    QByteArray write();

private:
    bool allowed(const char* tag) const
    {
        return !m_options.excludedElements.contains(QLatin1String(tag), Qt::CaseInsensitive);
    }
    // Closes and opens lists to reach `lists`; true when it opened one.
    bool setLists(const QList<TextList>& lists);
    void writeParagraph(const TextRange& range);
    void writeRun(const TextAttributes& a, QStringView text);

    const AttributedString& m_text;
    const HtmlWriter::Options& m_options;
    QString m_out;
    QList<TextList> m_openLists;
};

// Keeps the outer lists that both paragraphs share, closes the rest from the inside out and opens
// the new ones. From [A, B] to [A, C] it closes B, leaves A's item open, opens C inside it and
// returns true. From [A, B] to [A] it closes B and returns false, so the caller starts the next
// item of A.
bool HtmlDocumentWriter::setLists(const QList<TextList>& lists)
{
    qsizetype common = 0;
    while (common < lists.size() && common < m_openLists.size() && lists[common] == m_openLists[common])
        ++common;
    while (m_openLists.size() > common) {
        m_out += m_openLists.takeLast().isOrdered() ? QStringLiteral("</li></ol>") : QStringLiteral("</li></ul>");
    }
    for (qsizetype i = common; i < lists.size(); ++i) {
        const TextList& list = lists[i];
        if (list.isOrdered()) {
            static const char* const types[] = {"1", "a", "A", "i", "I"};
            const int type = list.markerStyle() == TextList::MarkerStyle::LowerAlpha   ? 1
                             : list.markerStyle() == TextList::MarkerStyle::UpperAlpha ? 2
                             : list.markerStyle() == TextList::MarkerStyle::LowerRoman ? 3
                             : list.markerStyle() == TextList::MarkerStyle::UpperRoman ? 4
                                                                                       : 0;
            m_out += QStringLiteral("<ol type=\"%1\" start=\"%2\">")
                         .arg(QLatin1String(types[type]))
                         .arg(list.startingItemNumber());
        } else {
            const char* type = list.markerStyle() == TextList::MarkerStyle::Circle   ? "circle"
                               : list.markerStyle() == TextList::MarkerStyle::Square ? "square"
                                                                                     : "disc";
            m_out += QStringLiteral("<ul style=\"list-style-type: %1\">").arg(QLatin1String(type));
        }
        // A new list gets its first item at once, so a deeper list nests in the item of the outer
        // one.
        m_out += QStringLiteral("<li>");
        m_openLists.append(list);
    }
    return common < lists.size();
}

void HtmlDocumentWriter::writeRun(const TextAttributes& a, QStringView text)
{
    // Opening tags are appended and closing tags prepended, so they close in reverse order: for
    // bold italic text, b opens before i and closes after it.
    QString open;
    QString close;
    const QString css = characterCss(a);
    if (!css.isEmpty() && allowed("span")) {
        open += QStringLiteral("<span style=\"%1\">").arg(escaped(css));
        close.prepend(QStringLiteral("</span>"));
    }
    const std::pair<bool, const char*> styles[] = {
        {a.bold, "b"}, {a.italic, "i"}, {a.underline, "u"}, {a.strikeThrough, "s"}};
    for (const auto& [on, tag] : styles) {
        if (on && allowed(tag)) {
            open += QStringLiteral("<%1>").arg(QLatin1String(tag));
            close.prepend(QStringLiteral("</%1>").arg(QLatin1String(tag)));
        }
    }
    m_out += open;
    qsizetype start = 0;
    // Text between attachment characters is written in pieces: for "ab", an attachment and "cd"
    // the loop writes "ab" and the attachment, and "cd" follows after the loop. An attachment
    // character whose run has no attachment is dropped.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QChar(AttributedString::AttachmentCharacter))
            continue;
        m_out += escaped(text.mid(start, i - start));
        start = i + 1;
        if (!a.attachment)
            continue;
        const QString url = escaped(HtmlWriter::attachmentUrl(a.attachment->fileName()));
        const QString name = escaped(a.attachment->fileName());
        if (a.attachment->isImage() && allowed("img")) {
            QString size;
            if (!a.attachment->displaySize().isEmpty())
                size = QStringLiteral(" width=\"%1\" height=\"%2\"")
                           .arg(qRound(a.attachment->displaySize().width()))
                           .arg(qRound(a.attachment->displaySize().height()));
            m_out += QStringLiteral("<img src=\"%1\" alt=\"%2\"%3/>").arg(url, name, size);
        } else if (allowed("a") && a.link.isEmpty()) {
            // HTML forbids a link inside a link, so an attachment in linked text gets just its
            // name, in the branch below.
            m_out += QStringLiteral("<a href=\"%1\">%2</a>").arg(url, name);
        } else {
            m_out += name;
        }
    }
    m_out += escaped(text.mid(start));
    m_out += close;
}

void HtmlDocumentWriter::writeParagraph(const TextRange& range)
{
    // Needs a range of at least one character, since attributesAt() throws at the end of the text;
    // paragraphRanges() yields no empty ones.
    const TextAttributes& first = m_text.attributesAt(range.location);
    const ParagraphStyle style = first.paragraphStyle.value_or(ParagraphStyle());
    const bool listed = !style.textLists.isEmpty();
    // A list paragraph that opened no list is the next item of the innermost one.
    if (!setLists(style.textLists) && listed)
        m_out += QStringLiteral("</li><li>");
    const QString css = paragraphCss(style);
    m_out += css.isEmpty() ? QStringLiteral("<p>") : QStringLiteral("<p style=\"%1\">").arg(escaped(css));

    // The link stays open across runs with the same target, so a link that is partly bold remains
    // one element. writeRun() closes its own tags, which keeps the nesting right.
    QString openLink;
    bool empty = true;
    int index = range.location;
    while (index < range.end()) {
        TextRange run;
        const TextAttributes& a = m_text.attributesAt(index, &run);
        // A run can cover several paragraphs: run {0, 20} in paragraph {5, 6} is cut to {5, 6},
        // and the loop ends at 11.
        const TextRange piece = run.intersected(range);
        QStringView text = QStringView(m_text.string()).mid(piece.location, piece.length);
        // The p element stands for the newline; a piece with nothing else writes no tags and
        // leaves `empty` as it was.
        if (text.endsWith(u'\n'))
            text.chop(1);
        if (!text.isEmpty()) {
            const QString link = allowed("a") ? a.link : QString();
            if (link != openLink) {
                if (!openLink.isEmpty())
                    m_out += QStringLiteral("</a>");
                if (!link.isEmpty())
                    m_out += QStringLiteral("<a href=\"%1\">").arg(escaped(link));
                openLink = link;
            }
            writeRun(a, text);
            empty = false;
        }
        index = piece.end();
    }
    if (!openLink.isEmpty())
        m_out += QStringLiteral("</a>");
    // An empty paragraph keeps its line.
    if (empty)
        m_out += QStringLiteral("<br/>");
    // No white space between paragraphs: readers with pre-wrap would add it to a paragraph.
    m_out += QStringLiteral("</p>");
}

QByteArray HtmlDocumentWriter::write()
{
    m_out = QStringLiteral("<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
                           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>\n<title>");
    m_out += escaped(m_options.title);
    // Spaces and tabs are the user's: keep them as typed.
    m_out += QStringLiteral(
        "</title>\n<style type=\"text/css\">p { white-space: pre-wrap; margin: 0; }</style>\n</head>\n<body>");
    for (const TextRange& paragraph : m_text.paragraphRanges())
        writeParagraph(paragraph);
    // An empty target closes the lists still open before the body ends.
    setLists({});
    // Nothing after the end: Qt reads even a final newline into the last paragraph.
    m_out += QStringLiteral("</body></html>");
    return m_out.toUtf8();
}

} // namespace

QByteArray HtmlWriter::html(const AttributedString& text, const Options& options)
{
    return HtmlDocumentWriter(text, options).write();
}

// The added slash makes the name an absolute path, as a file URL needs. Full encoding turns spaces
// and # into percent codes, so "my file.png" becomes the path /my%20file.png and a # does not
// start a fragment.
QString HtmlWriter::attachmentUrl(const QString& fileName)
{
    return QUrl::fromLocalFile(QLatin1Char('/') + fileName).toString(QUrl::FullyEncoded);
}
