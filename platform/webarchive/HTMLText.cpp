#include "platform/webarchive/HTMLText.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QSet>
#include <QStringDecoder>

#include <cerrno>
#include <climits>
#include <iconv.h>
#include <mutex>
#include <optional>

namespace {

void initialiseParser()
{
    // xmlInitParser is not safe to race with a first parse on another thread.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// The name iconv knows for a charset label as servers send it. Browsers read
// the Latin-1 and ASCII labels as Windows-1252, whose extra letters (the euro
// sign, curly quotes) pages labelled so really contain.
QByteArray iconvName(const QString& label)
{
    const QString name = label.trimmed().toLower();
    static const QSet<QString> windows1252{QStringLiteral("iso-8859-1"), QStringLiteral("iso8859-1"),
                                           QStringLiteral("iso_8859-1"), QStringLiteral("latin1"),
                                           QStringLiteral("l1"),         QStringLiteral("us-ascii"),
                                           QStringLiteral("ascii"),      QStringLiteral("windows-1252"),
                                           QStringLiteral("cp1252"),     QStringLiteral("x-cp1252")};
    if (windows1252.contains(name))
        return "CP1252";
    if (name == QLatin1String("x-sjis") || name == QLatin1String("shift-jis"))
        return "SHIFT_JIS";
    if (name == QLatin1String("x-mac-roman") || name == QLatin1String("macintosh"))
        return "MACINTOSH";
    return name.toLatin1();
}

// `data` in the named charset as UTF-8; none when iconv does not know the
// charset. Bytes that are not valid in it become U+FFFD: the text is for an
// index and a damaged byte must not lose the rest of the page.
std::optional<QByteArray> toUTF8(const QByteArray& data, const QString& encodingName)
{
    const QByteArray from = iconvName(encodingName);
    if (from.isEmpty())
        return std::nullopt;
    iconv_t converter = iconv_open("UTF-8", from.constData());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;

    QByteArray out;
    out.reserve(data.size() + data.size() / 2 + 16);
    char buffer[16384];
    char* in = const_cast<char*>(data.constData());
    size_t inLeft = size_t(data.size());
    while (inLeft > 0) {
        char* outPointer = buffer;
        size_t outLeft = sizeof buffer;
        const size_t result = iconv(converter, &in, &inLeft, &outPointer, &outLeft);
        out.append(buffer, qsizetype(sizeof buffer - outLeft));
        if (result != size_t(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ, or EINVAL for a sequence cut off at the end: replace one byte.
        out.append("\xEF\xBF\xBD");
        ++in;
        --inLeft;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    char* outPointer = buffer;
    size_t outLeft = sizeof buffer;
    iconv(converter, nullptr, nullptr, &outPointer, &outLeft);
    out.append(buffer, qsizetype(sizeof buffer - outLeft));
    iconv_close(converter);
    return out;
}

bool nameIs(const xmlNode* node, const char* name)
{
    return node->name && xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

bool isSkipped(const xmlNode* node)
{
    static const char* const skipped[] = {"script", "style", "template", "noscript", "head", "title"};
    for (const char* name : skipped)
        if (nameIs(node, name))
            return true;
    return false;
}

bool isBlock(const xmlNode* node)
{
    static const char* const blocks[] = {
        "p",       "div",     "h1",         "h2",   "h3",     "h4",         "h5",      "h6",       "ul",
        "ol",      "li",      "dl",         "dt",   "dd",     "table",      "tr",      "caption",  "thead",
        "tbody",   "tfoot",   "blockquote", "pre",  "hr",     "address",    "section", "article",  "header",
        "footer",  "nav",     "aside",      "main", "figure", "figcaption", "form",    "fieldset", "legend",
        "details", "summary", "center",     "body", "html",   "frameset",   "iframe"};
    for (const char* name : blocks)
        if (nameIs(node, name))
            return true;
    return false;
}

// Collects text as a browser lays it out, with breaks held back until the
// next visible character so that empty elements add no blank lines. The walk
// is iterative: pages may nest elements far deeper than a stack allows.
class TextCollector
{
public:
    void collect(const xmlNode* start)
    {
        const xmlNode* node = start;
        while (node) {
            bool descended = false;
            if (node->type == XML_ELEMENT_NODE)
                descended = open(node);
            else if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE)
                text(node->content);
            if (descended && node->children) {
                node = node->children;
                continue;
            }
            if (descended)
                close(node);
            while (node != start && !node->next) {
                node = node->parent;
                close(node);
            }
            if (node == start)
                break;
            node = node->next;
        }
    }

    QString result() const { return m_text; }

private:
    // True when the element's content is to be read (and close() follows).
    bool open(const xmlNode* node)
    {
        if (isSkipped(node))
            return false;
        if (nameIs(node, "br")) {
            m_text.append(QLatin1Char('\n'));
            m_pendingSpace = m_pendingBreak = m_pendingTab = false;
            return false;
        }
        if (isBlock(node))
            m_pendingBreak = true;
        if ((nameIs(node, "td") || nameIs(node, "th")) && m_cellsInRow++ > 0)
            m_pendingTab = true;
        if (nameIs(node, "tr"))
            m_cellsInRow = 0;
        if (isPreformatted(node))
            ++m_preformattedDepth;
        return true;
    }

    void close(const xmlNode* node)
    {
        if (isBlock(node))
            m_pendingBreak = true;
        if (nameIs(node, "tr"))
            m_cellsInRow = 0;
        if (isPreformatted(node))
            --m_preformattedDepth;
    }

    static bool isPreformatted(const xmlNode* node)
    {
        return nameIs(node, "pre") || nameIs(node, "textarea") || nameIs(node, "listing");
    }

    void text(const xmlChar* content)
    {
        if (!content)
            return;
        const bool preformatted = m_preformattedDepth > 0;
        const QString chunk = QString::fromUtf8(reinterpret_cast<const char*>(content));
        for (const QChar c : chunk) {
            // A no-break space is shown, never collapsed; the index sees a blank.
            const bool noBreakSpace = c == QChar(0xA0);
            if (!preformatted && !noBreakSpace && c.isSpace()) {
                m_pendingSpace = true;
                continue;
            }
            flushPending();
            m_text.append(noBreakSpace ? QChar(QLatin1Char(' ')) : c);
        }
    }

    void flushPending()
    {
        const bool atLineStart = m_text.isEmpty() || m_text.endsWith(QLatin1Char('\n'));
        if (m_pendingBreak && !atLineStart)
            m_text.append(QLatin1Char('\n'));
        else if (m_pendingTab && !atLineStart)
            m_text.append(QLatin1Char('\t'));
        else if (m_pendingSpace && !atLineStart && !m_text.endsWith(QLatin1Char('\t')))
            m_text.append(QLatin1Char(' '));
        m_pendingBreak = m_pendingTab = m_pendingSpace = false;
    }

    QString m_text;
    bool m_pendingBreak = false;
    bool m_pendingTab = false;
    bool m_pendingSpace = false;
    int m_cellsInRow = 0;
    int m_preformattedDepth = 0;
};

// The parser always builds html > body (or frameset) around the content.
const xmlNode* childElement(const xmlNode* parent, const char* name)
{
    for (const xmlNode* node = parent ? parent->children : nullptr; node; node = node->next)
        if (node->type == XML_ELEMENT_NODE && nameIs(node, name))
            return node;
    return nullptr;
}

} // namespace

namespace HTMLText {

bool isHTMLMIMEType(const QString& mimeType)
{
    const QString type = mimeType.trimmed().toLower();
    return type == QLatin1String("text/html") || type == QLatin1String("application/xhtml+xml");
}

QString fromHTML(const QByteArray& html, const QString& encodingName)
{
    if (html.isEmpty())
        return QString();
    initialiseParser();

    QByteArray bytes = html;
    const char* encoding = nullptr;
    // Without the huge option the parser stops at 256 levels of nesting, which
    // generated pages reach.
    int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | XML_PARSE_HUGE;
    if (!encodingName.trimmed().isEmpty()) {
        if (std::optional<QByteArray> converted = toUTF8(html, encodingName)) {
            // The server's charset wins over a <meta charset> that contradicts it.
            bytes = *converted;
            encoding = "UTF-8";
            options |= HTML_PARSE_IGNORE_ENC;
        }
    }
    if (!encoding && !html.startsWith("\xEF\xBB\xBF") && !html.startsWith("\xFF\xFE") && !html.startsWith("\xFE\xFF")
        && !html.contains("charset") && !html.contains("CHARSET")) {
        // Without a label, a byte-order mark or a declared charset, a page is
        // UTF-8 only when its bytes are; otherwise it is what browsers assume,
        // Windows-1252 (libxml2 would read the bytes as Latin-1).
        QStringDecoder utf8(QStringDecoder::Utf8);
        (void)utf8.decode(html);
        if (utf8.hasError()) {
            if (std::optional<QByteArray> converted = toUTF8(html, QStringLiteral("windows-1252"))) {
                bytes = *converted;
                encoding = "UTF-8";
            }
        }
    }
    if (bytes.size() > INT_MAX)
        return QString();

    htmlDocPtr document = htmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, encoding, options);
    if (!document)
        return QString();
    const xmlNode* root = xmlDocGetRootElement(document);
    const xmlNode* start = childElement(root, "body");
    if (!start)
        start = childElement(root, "frameset");
    if (!start)
        start = root;
    TextCollector collector;
    if (start)
        collector.collect(start);
    xmlFreeDoc(document);
    return collector.result().trimmed();
}

QString fromResource(const QByteArray& data, const QString& mimeType, const QString& encodingName)
{
    if (isHTMLMIMEType(mimeType))
        return fromHTML(data, encodingName);
    const QString type = mimeType.trimmed().toLower();
    if (!type.startsWith(QLatin1String("text/")))
        return QString();
    if (encodingName.trimmed().isEmpty())
        return QString::fromUtf8(data);
    if (std::optional<QByteArray> converted = toUTF8(data, encodingName))
        return QString::fromUtf8(*converted);
    return QString::fromUtf8(data);
}

} // namespace HTMLText
