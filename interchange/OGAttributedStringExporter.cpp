#include "interchange/OGAttributedStringExporter.h"

#include "foundation/StringExtensions.h"
#include "interchange/HTMLDocumentAttributes.h"
#include "interchange/XMLDocumentExtensions.h"
#include "platform/richtext/HtmlWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The Cocoa codes the platform gave file failures, so callers can tell them apart.
constexpr qint64 FileNoSuchFileError = 4;
constexpr qint64 FileWriteUnknownError = 512;
constexpr qint64 FileWriteNoPermissionError = 513;
constexpr qint64 FileWriteFileExistsError = 516;
constexpr qint64 FileWriteUnsupportedSchemeError = 518;
constexpr qint64 FileWriteOutOfSpaceError = 640;
constexpr qint64 FileWriteVolumeReadOnlyError = 642;

const QString XMLParserErrorDomain = QStringLiteral("NSXMLParserErrorDomain");
constexpr qint64 XMLParserInternalError = 1;
constexpr qint64 XMLParserEmptyDocumentError = 4;

// Longest name, extension included, that an attachment keeps in "resources".
constexpr qsizetype MaximumResourceFilenameLength = 128;

Error fileWriteError(int errnoValue, const QString& path)
{
    qint64 code = FileWriteUnknownError;
    switch (errnoValue) {
    case ENOENT:
        code = FileNoSuchFileError;
        break;
    case EACCES:
    case EPERM:
        code = FileWriteNoPermissionError;
        break;
    case EEXIST:
        code = FileWriteFileExistsError;
        break;
    case ENOSPC:
    case EDQUOT:
        code = FileWriteOutOfSpaceError;
        break;
    case EROFS:
        code = FileWriteVolumeReadOnlyError;
        break;
    default:
        break;
    }
    return Error::withDescription(
               Error::CocoaDomain, code,
               QStringLiteral("The file \u201C%1\u201D couldn\u2019t be saved.").arg(QFileInfo(path).fileName()))
        .withUserInfoValue(Error::FilePathKey, path)
        .withUnderlyingError(Error::posix(errnoValue, path));
}

std::expected<void, Error> createDirectory(const QString& path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0)
        return std::unexpected(fileWriteError(errno, path));
    return {};
}

// A plain write, not atomic: the package is written in place.
std::expected<void, Error> writeData(const QByteArray& data, const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::unexpected(fileWriteError(errno, path));
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int failure = errno;
            ::close(fd);
            return std::unexpected(fileWriteError(failure, path));
        }
        written += n;
    }
    if (::close(fd) != 0)
        return std::unexpected(fileWriteError(errno, path));
    return {};
}

bool excludes(const QStringList& excluded, const char* element)
{
    return excluded.contains(QLatin1String(element), Qt::CaseInsensitive);
}

// The HTML writer always writes a whole document; a page that takes the
// text as a fragment asks to leave out its frame. The markup of the frame
// is the writer's own and the text's "<" is always escaped, so the first
// <head> and <body> and the last </body> and </html> are the frame's.
QByteArray removingDocumentFrame(QByteArray html, const QStringList& excluded)
{
    if (excludes(excluded, "head")) {
        const qsizetype start = html.indexOf("<head>");
        const qsizetype end = html.indexOf("</head>", start);
        if (start >= 0 && end > start) {
            qsizetype cut = end + qsizetype(qstrlen("</head>"));
            if (cut < html.size() && html[cut] == '\n')
                ++cut;
            html.remove(start, cut - start);
        }
    }
    if (excludes(excluded, "body")) {
        const qsizetype start = html.indexOf("<body>");
        const qsizetype end = html.lastIndexOf("</body>");
        if (start >= 0 && end > start) {
            html.remove(end, qsizetype(qstrlen("</body>")));
            html.remove(start, qsizetype(qstrlen("<body>")));
        }
    }
    if (excludes(excluded, "html")) {
        const qsizetype start = html.indexOf("<html");
        const qsizetype startEnd = html.indexOf('>', start);
        const qsizetype end = html.lastIndexOf("</html>");
        if (start >= 0 && startEnd > start && end > startEnd) {
            html.remove(end, qsizetype(qstrlen("</html>")));
            qsizetype cut = startEnd + 1;
            if (cut < html.size() && html[cut] == '\n')
                ++cut;
            html.remove(start, cut - start);
        }
    }
    if (excludes(excluded, "doctype") && html.startsWith("<!DOCTYPE")) {
        const qsizetype end = html.indexOf('>');
        qsizetype cut = end + 1;
        if (cut < html.size() && html[cut] == '\n')
            ++cut;
        html.remove(0, cut);
    }
    return html;
}

const xmlChar* xml(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

struct DocumentDeleter
{
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct XPathContextDeleter
{
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectDeleter
{
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
struct BufferDeleter
{
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

// The new value of a link, or nothing when it is no link to an attachment.
std::optional<QString> rewrittenLink(const QString& value)
{
    const QUrl url(value.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    if (!url.host().isEmpty() && url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QString path = url.path();
    if (!path.startsWith(u'/') || path.indexOf(u'/', 1) >= 0)
        return std::nullopt;
    return OGAttributedStringExporter::ResourcesFolderName + u'/'
           + QString::fromLatin1(QUrl::toPercentEncoding(OGAttributedStringExporter::sanitizedFilename(path.mid(1))));
}

void rewriteLink(xmlNode* node)
{
    for (const char* name : {"src", "href"}) {
        if (!xmlHasProp(node, xml(name)))
            continue;
        xmlChar* raw = xmlGetProp(node, xml(name));
        const QString value = QString::fromUtf8(reinterpret_cast<const char*>(raw));
        xmlFree(raw);
        if (const std::optional<QString> link = rewrittenLink(value))
            xmlSetProp(node, xml(name), reinterpret_cast<const xmlChar*>(link->toUtf8().constData()));
        // Only the first of src and href is the node's link.
        return;
    }
}

// The HTML parser keeps style sheets and scripts as CDATA sections, which
// the XML writer writes as "<![CDATA[...]]>": a browser reading the page as
// HTML would take the markers for part of the style sheet or script. As
// plain text they read the same both ways, as long as nothing in them needs
// escaping in XML; otherwise the markers go into comments, which both
// languages skip: "/*<![CDATA[*/ ... /*]]>*/".
void makeCDATASectionsReadableAsHTML(xmlNode* node)
{
    while (node) {
        xmlNode* next = node->next;
        if (node->type == XML_CDATA_SECTION_NODE && node->parent
            && (xmlStrcasecmp(node->parent->name, xml("style")) == 0
                || xmlStrcasecmp(node->parent->name, xml("script")) == 0)) {
            const QByteArray content(node->content ? reinterpret_cast<const char*>(node->content) : "");
            if (!content.contains('<') && !content.contains('&') && !content.contains('>')) {
                xmlNode* text = xmlNewDocText(node->doc, node->content);
                xmlReplaceNode(node, text);
            } else {
                const QByteArray commented = "*/" + content + "/*";
                xmlNode* section = xmlNewCDataBlock(node->doc, reinterpret_cast<const xmlChar*>(commented.constData()),
                                                    int(commented.size()));
                xmlReplaceNode(node, section);
                xmlAddPrevSibling(section, xmlNewDocText(node->doc, xml("/*")));
                xmlAddNextSibling(section, xmlNewDocText(node->doc, xml("*/")));
            }
            xmlFreeNode(node);
        } else if (node->children && node->type == XML_ELEMENT_NODE) {
            makeCDATASectionsReadableAsHTML(node->children);
        }
        node = next;
    }
}

// Elements whose children are blocks: pretty-printing may put line breaks
// and indentation between their children without changing the page.
bool isBlockContainer(const xmlNode* node)
{
    static const char* const containers[] = {
        "html",       "head", "body",     "div",     "ul",      "ol",       "dl",       "table",    "thead", "tbody",
        "tfoot",      "tr",   "colgroup", "section", "article", "header",   "footer",   "nav",      "main",  "aside",
        "blockquote", "form", "fieldset", "figure",  "select",  "optgroup", "frameset", "noscript", "map",   "object"};
    for (const char* name : containers) {
        if (xmlStrcasecmp(node->name, xml(name)) == 0)
            return true;
    }
    return false;
}

// libxml2 indents the children of every element that has no text of its
// own; inside a paragraph (which the writer styles "white-space: pre-wrap")
// or any other inline content that indentation would show as extra lines
// and spaces. An empty text node as first child tells it to leave the
// element's content as it stands, and writes as nothing.
void keepInlineContentAsWritten(xmlNode* node)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE || !node->children)
            continue;
        if (isBlockContainer(node)) {
            keepInlineContentAsWritten(node->children);
            continue;
        }
        bool hasText = false;
        for (const xmlNode* child = node->children; child && !hasText; child = child->next)
            hasText = child->type == XML_TEXT_NODE || child->type == XML_ENTITY_REF_NODE;
        if (!hasText)
            xmlAddPrevSibling(node->children, xmlNewDocText(node->doc, xml("")));
    }
}

QByteArray documentTypeDeclaration(const xmlDtd* type)
{
    const auto quoted = [](const xmlChar* id) {
        const QByteArray text(reinterpret_cast<const char*>(id));
        return text.contains('"') ? '\'' + text + '\'' : '"' + text + '"';
    };
    QByteArray declaration = "<!DOCTYPE " + QByteArray(type->name ? reinterpret_cast<const char*>(type->name) : "html");
    if (type->ExternalID) {
        declaration += " PUBLIC " + quoted(type->ExternalID);
        if (type->SystemID)
            declaration += ' ' + quoted(type->SystemID);
    } else if (type->SystemID) {
        declaration += " SYSTEM " + quoted(type->SystemID);
    }
    return declaration + ">\n";
}

} // namespace

OGAttributedStringExporter::OGAttributedStringExporter(AttributedString attributedString)
    : m_attributedString(std::move(attributedString))
{
}

std::expected<void, Error> OGAttributedStringExporter::writeHTMLToURL(const QUrl& url,
                                                                      const QVariantMap& attributes) const
{
    if (!url.isLocalFile())
        return std::unexpected(
            Error::withDescription(Error::CocoaDomain, FileWriteUnsupportedSchemeError,
                                   QStringLiteral("The HTML can only be written to a folder on this computer."))
                .withUserInfoValue(Error::URLKey, url));
    const QString folder = QDir::cleanPath(url.toLocalFile());
    struct stat status;
    if (::stat(QFile::encodeName(folder).constData(), &status) == 0) {
        if (!S_ISDIR(status.st_mode))
            return std::unexpected(Error::posix(EEXIST, folder));
    } else if (auto created = createDirectory(folder); !created) {
        return created;
    }

    const bool hasAttachments = m_attributedString.hasAttachments();
    const QString resources = folder + u'/' + ResourcesFolderName;
    if (hasAttachments) {
        if (auto created = createDirectory(resources); !created)
            return created;
    }

    const std::expected<QByteArray, Error> html = htmlDataWithAttributes(attributes);
    if (!html)
        return std::unexpected(html.error());
    QString mainFilename = attributes.value(OGMainResourceFilenameAttribute).toString();
    if (mainFilename.isEmpty())
        mainFilename = DefaultMainResourceFilename;
    if (auto written = writeData(*html, folder + u'/' + mainFilename); !written)
        return written;

    if (hasAttachments) {
        for (const auto& [index, attachment] : m_attributedString.attachments()) {
            Q_UNUSED(index);
            const QString path = resources + u'/' + sanitizedFilename(attachment.fileName());
            if (auto written = writeData(attachment.contents(), path); !written)
                return written;
        }
    }
    return {};
}

std::expected<QByteArray, Error> OGAttributedStringExporter::htmlDataWithAttributes(const QVariantMap& attributes) const
{
    return htmlDataFromAttributedString(m_attributedString, attributes);
}

std::expected<QByteArray, Error>
OGAttributedStringExporter::htmlDataFromAttributedString(const AttributedString& attributedString,
                                                         const QVariantMap& documentAttributes)
{
    // The writer always writes UTF-8 HTML, so the platform's encoding and
    // document-type attributes have nothing to choose here.
    HtmlWriter::Options options;
    options.title = documentAttributes.value(HTMLDocumentAttributes::TitleDocumentAttribute).toString();
    if (documentAttributes.contains(HTMLDocumentAttributes::ExcludedElementsDocumentAttribute))
        options.excludedElements =
            documentAttributes.value(HTMLDocumentAttributes::ExcludedElementsDocumentAttribute).toStringList();
    else
        options.excludedElements = {QStringLiteral("font")};
    const QByteArray html =
        removingDocumentFrame(HtmlWriter::html(attributedString, options), options.excludedElements);

    if (!attributedString.hasAttachments() || documentAttributes.contains(OGSuppressResourceRewritesAttribute))
        return html;
    QByteArray rewritten;
    if (auto result = stringByRewritingURLsInHTMLString(QString::fromUtf8(html), &rewritten); !result)
        return std::unexpected(result.error());
    return rewritten;
}

std::expected<QString, Error> OGAttributedStringExporter::stringByRewritingURLsInHTMLString(const QString& html,
                                                                                            QByteArray* outputData)
{
    initializeXMLParser();
    const QByteArray source = html.toUtf8();
    if (source.trimmed().isEmpty())
        return std::unexpected(Error::withDescription(XMLParserErrorDomain, XMLParserEmptyDocumentError,
                                                      QStringLiteral("The HTML is empty.")));
    // The HTML parser takes both the writer's XHTML and the looser HTML of
    // page templates, and repairs what it can instead of giving up.
    const std::unique_ptr<xmlDoc, DocumentDeleter> document(
        htmlReadMemory(source.constData(), int(source.size()), nullptr, "UTF-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOBLANKS | HTML_PARSE_NODEFDTD
                           | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING));
    if (!document || !xmlDocGetRootElement(document.get())) {
        const xmlError* failure = xmlGetLastError();
        return std::unexpected(Error::withDescription(
            XMLParserErrorDomain, XMLParserInternalError, QStringLiteral("The HTML could not be read."),
            failure && failure->message ? QString::fromUtf8(failure->message).trimmed() : QString()));
    }

    const std::unique_ptr<xmlXPathContext, XPathContextDeleter> context(xmlXPathNewContext(document.get()));
    if (!context)
        return std::unexpected(Error::withDescription(XMLParserErrorDomain, XMLParserInternalError,
                                                      QStringLiteral("The HTML could not be read.")));
    context->node = reinterpret_cast<xmlNode*>(document.get());
    const std::unique_ptr<xmlXPathObject, XPathObjectDeleter> links(xmlXPathEvalExpression(
        xml("descendant::node()[@src] | descendant::node()[@href] | descendant::node()[@file]"), context.get()));
    if (links && links->nodesetval) {
        for (int i = 0; i < links->nodesetval->nodeNr; ++i) {
            xmlNode* node = links->nodesetval->nodeTab[i];
            if (node->type == XML_ELEMENT_NODE)
                rewriteLink(node);
        }
    }
    makeCDATASectionsReadableAsHTML(xmlDocGetRootElement(document.get()));

    keepInlineContentAsWritten(xmlDocGetRootElement(document.get()));
    // The XHTML writer declares the namespace on <html> itself; the HTML
    // parser kept the page's own declaration as a plain attribute, which
    // would then stand twice.
    if (xmlNode* root = xmlDocGetRootElement(document.get()); xmlStrcasecmp(root->name, xml("html")) == 0)
        xmlUnsetProp(root, xml("xmlns"));

    // libxml2 writes XHTML only for documents of an XHTML document type, so
    // the document type is taken out and written back by hand: an HTML5
    // "<!DOCTYPE html>" stays what it was.
    QByteArray data("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    if (xmlDtd* type = xmlGetIntSubset(document.get())) {
        data += documentTypeDeclaration(type);
        xmlUnlinkNode(reinterpret_cast<xmlNode*>(type));
        xmlFreeDtd(type);
    }
    // XHTML output is well-formed XML that browsers still read as HTML:
    // empty elements such as <img /> are closed in place, others like <p></p>
    // keep their end tag, and a head without a content-type <meta> gets one.
    const std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xmlBufferCreate());
    xmlSaveCtxt* save = xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_FORMAT | XML_SAVE_XHTML | XML_SAVE_NO_DECL);
    if (!save || xmlSaveDoc(save, document.get()) < 0) {
        if (save)
            xmlSaveClose(save);
        return std::unexpected(Error::withDescription(XMLParserErrorDomain, XMLParserInternalError,
                                                      QStringLiteral("The HTML could not be written.")));
    }
    xmlSaveClose(save);
    data.append(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())), xmlBufferLength(buffer.get()));
    if (outputData)
        *outputData = data;
    return QString::fromUtf8(data);
}

std::optional<QByteArray> OGAttributedStringExporter::dataByRewritingURLsInHTML(const QByteArray& html)
{
    QByteArray data;
    if (!stringByRewritingURLsInHTMLString(QString::fromUtf8(html), &data))
        return std::nullopt;
    return data;
}

bool OGAttributedStringExporter::isPassiveFilenameExtension(const QString& extension)
{
    // What web servers commonly serve as a type browsers only show or
    // download: images but SVG, PDF, plain text and office documents, audio,
    // video and archives. Markup, style sheets, scripts and server-side
    // pages are not here, nor is what a server may not know (a file served
    // without a type is sniffed, and may be taken for a page).
    static const QSet<QString> passive = [] {
        QSet<QString> extensions;
        for (const char* extension :
             {"png", "jpg", "jpeg",  "jpe",     "gif", "bmp",  "tif",  "tiff", "webp", "ico", "heic", "heif", "avif",
              "pdf", "txt", "rtf",   "csv",     "tsv", "doc",  "docx", "xls",  "xlsx", "ppt", "pptx", "odt",  "ods",
              "odp", "odg", "pages", "numbers", "key", "epub", "mp3",  "m4a",  "aac",  "wav", "aif",  "aiff", "flac",
              "ogg", "oga", "opus",  "mp4",     "m4v", "mov",  "avi",  "mkv",  "webm", "mpg", "mpeg", "ogv",  "zip",
              "gz",  "tgz", "bz2",   "xz",      "7z",  "tar",  "rar",  "dmg",  "pict", "pct"})
            extensions.insert(QLatin1String(extension));
        return extensions;
    }();
    return passive.contains(extension.toLower());
}

QString OGAttributedStringExporter::sanitizedFilename(const QString& fileName)
{
    if (fileName.isNull())
        return QString();
    const QString stripped =
        stringByApplyingCFStringTransform(fileName, StringTransformStripDiacritics, false).value_or(fileName);
    QString extension = pathExtension(stripped);
    QString base = stringByDeletingPathExtension(stripped);
    // The extension must not lead the file out of "resources" or hold what
    // no file name may.
    extension.removeIf([](QChar c) { return c == u'/' || c.category() == QChar::Other_Control; });
    // The site is served from the same origin as its password pages: an
    // attachment must not become a page, image or script that runs there,
    // so any other extension becomes part of the name of a text file.
    if (!isPassiveFilenameExtension(extension)) {
        if (!extension.isEmpty())
            base += u'.' + extension;
        extension = QStringLiteral("txt");
    }

    QString sanitized;
    sanitized.reserve(base.size());
    for (QChar c : std::as_const(base)) {
        const char16_t u = c.unicode();
        if (u == u' ')
            sanitized += u'-';
        else if (u == u'.')
            sanitized += u'_';
        else if (u >= u'A' && u <= u'Z')
            sanitized += QChar(u - u'A' + u'a');
        else if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9'))
            sanitized += c;
    }
    // Never a hidden file such as ".htaccess", which a server would take
    // for its own.
    if (sanitized.isEmpty())
        sanitized = QStringLiteral("attachment");
    const qsizetype limit = MaximumResourceFilenameLength - 1 - extension.size();
    if (sanitized.size() > limit)
        sanitized.truncate(limit);
    return sanitized + u'.' + extension;
}
