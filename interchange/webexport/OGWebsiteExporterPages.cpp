/*
 * Turns one library item into a static page, with its data files, inside a folder the caller
 * names. exportItem picks a routine by entity name; that routine gathers template variables from
 * the item, writes an image or PDF before the page that points to it, fills the template and
 * returns the page's file name. Plain values are entity-encoded on their way into the variables,
 * so the templates can insert them as they stand. Notes bring markup of their own, so their
 * finished page is parsed again and stripped of what could run. The only state used between calls
 * is the table of template paths.
 */
#include "interchange/webexport/OGWebsiteExporterPages.h"

#include "foundation/XMLEscaping.h"

#include "interchange/HTMLDocumentAttributes.h"
#include "interchange/OGAttributedStringExporter.h"
#include "interchange/XMLDocumentExtensions.h"
#include "interchange/webexport/OGStringTemplate.h"
#include "interchange/webexport/OGWebsiteExporter.h"
#include "interchange/webexport/OGWebsiteExporterPasswordSDA.h"

#include "foundation/ErrorExtensions.h"
#include "foundation/StringExtensions.h"
#include "model/OGBlob.h"
#include "model/OGBlobBasedItem.h"
#include "model/OGImageArchive.h"
#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGNote.h"
#include "model/OGPassword.h"
#include "platform/imaging/ImageConversion.h"
#include "platform/imaging/ImageType.h"
#include "platform/objectstore/AttributeDescription.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObject.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <memory>

using namespace objectstore;

namespace {

const QString TemplateExtension = QStringLiteral("tmpl");

// The message shows only the file's name; the full path travels in the user info for callers that
// need it.
Error writeError(const QString& path, const QString& reason)
{
    return Error::withDescription(
               Error::CocoaDomain, 512,
               QStringLiteral("The file \"%1\" could not be written.").arg(QFileInfo(path).fileName()), reason)
        .withUserInfoValue(Error::FilePathKey, path);
}

// A plain write: pages and data files are made again by the next update
// when one is cut short, and a rebuild writes thousands of them.
std::expected<void, Error> writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::unexpected(writeError(path, file.errorString()));
    // A short write counts as a failure too. Flushing here brings out errors of buffered data,
    // such as a full disk, before success is reported.
    if (file.write(data) != data.size() || !file.flush()) {
        // Taken before close(), which can reset the error text.
        const QString reason = file.errorString();
        file.close();
        return std::unexpected(writeError(path, reason));
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        return std::unexpected(writeError(path, file.errorString()));
    return {};
}

// An item without an entity gives an empty name. No branch of exportItem matches that, so such an
// item ends in its error for kinds without a page and never reaches the routines that use the
// entity.
QString entityName(const OGItem& item)
{
    return item.entity() ? item.entity()->name() : QString();
}

// Shared by the links made from item attributes and by the filter for note markup, so a scheme
// added here is let through in both places. An empty scheme is refused; isSafeURLValue accepts
// values without a scheme before it asks.
bool isAllowedLinkScheme(const QString& scheme)
{
    const QString lower = scheme.toLower();
    return lower == u"http" || lower == u"https" || lower == u"mailto" || lower == u"ftp";
}

// A URL attribute value is kept when it names no scheme (a link inside the
// site) or one of the allowed ones. Browsers ignore tabs, line breaks and
// leading controls in a scheme, so those do not hide one.
bool isSafeURLValue(const QString& value)
{
    QString compact;
    for (const QChar c : value)
        if (c.unicode() > 0x20)
            compact.append(c);
    // Works on the compacted text. For "java", a line break and "script:x" the colon is at 10 with
    // no delimiter before it, so the scheme is read as "javascript" and refused. For
    // "page.html?t=1:2" the question mark at 9 comes before the colon at 13, so the value is kept
    // as a relative link.
    const qsizetype colon = compact.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return true;
    const qsizetype delimiter = compact.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (delimiter >= 0 && delimiter < colon)
        return true; // the colon lies in a path, query or fragment
    return isAllowedLinkScheme(compact.left(colon));
}

const xmlChar* xml(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

// Decides which elements are dropped together with everything inside them. Names are compared
// without regard to case, because XML keeps the case the markup was written in.
bool isActiveElement(const xmlNode* node)
{
    static const char* const names[] = {"script", "iframe", "frame", "frameset", "object",  "embed",
                                        "applet", "base",   "form",  "noscript", "template"};
    for (const char* name : names)
        if (xmlStrcasecmp(node->name, xml(name)) == 0)
            return true;
    // A refresh can navigate to a javascript: URL.
    if (xmlStrcasecmp(node->name, xml("meta")) != 0)
        return false;
    // A meta element without http-equiv, such as one with only a name, gives null here and stays,
    // as does a content-type declaration. Each other http-equiv value counts as active, not just a
    // refresh. The returned copy belongs to the caller and must be freed.
    xmlChar* equiv = xmlGetProp(node, xml("http-equiv"));
    const bool refresh = equiv && xmlStrcasecmp(equiv, xml("content-type")) != 0;
    xmlFree(equiv);
    return refresh;
}

bool isURLAttribute(const xmlChar* name)
{
    // libxml2 splits off a prefix whose namespace is declared, so a declared xlink:href arrives as
    // plain "href"; the full form matches when the prefix is undeclared.
    static const char* const names[] = {"href",   "src",      "action",   "formaction", "background",
                                        "poster", "codebase", "cite",     "data",       "xlink:href",
                                        "srcset", "ping",     "longdesc", "dynsrc",     "lowsrc"};
    for (const char* candidate : names)
        if (xmlStrcasecmp(name, xml(candidate)) == 0)
            return true;
    return false;
}

// Walks the children of the node, never the node itself, so the caller passes the document to have
// the root element checked as well. An active element goes with its whole subtree; other elements
// stay, lose single attributes and are then searched in turn.
void removeActiveContent(xmlNode* node)
{
    for (xmlNode* child = node->children; child;) {
        // Fetched before the child may be freed; the attribute loop below does the same for its
        // own list.
        xmlNode* next = child->next;
        if (child->type == XML_ELEMENT_NODE) {
            if (isActiveElement(child)) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            } else {
                for (xmlAttr* attribute = child->properties; attribute;) {
                    xmlAttr* nextAttribute = attribute->next;
                    // Event handlers are recognised by the prefix alone, so an attribute whose
                    // name merely begins with "on" is removed too, and new handler names need no
                    // change here.
                    bool remove = xmlStrncasecmp(attribute->name, xml("on"), 2) == 0;
                    if (!remove
                        && (isURLAttribute(attribute->name) || xmlStrcasecmp(attribute->name, xml("style")) == 0)) {
                        // The last argument asks for entity references to be replaced by their
                        // text, so the tests below see the value in its expanded form. An
                        // attribute without content gives null, which becomes an empty string and
                        // is kept.
                        xmlChar* raw = xmlNodeListGetString(child->doc, attribute->children, 1);
                        const QString value = QString::fromUtf8(reinterpret_cast<const char*>(raw));
                        xmlFree(raw);
                        // One match drops the whole style attribute, harmless declarations
                        // included; no attempt is made to edit the CSS.
                        if (xmlStrcasecmp(attribute->name, xml("style")) == 0)
                            remove = value.contains(QStringLiteral("javascript"), Qt::CaseInsensitive)
                                     || value.contains(QStringLiteral("expression"), Qt::CaseInsensitive)
                                     || value.contains(QStringLiteral("url("), Qt::CaseInsensitive);
                        else
                            remove = !isSafeURLValue(value);
                    }
                    if (remove)
                        xmlRemoveProp(attribute);
                    attribute = nextAttribute;
                }
                removeActiveContent(child);
            }
        }
        child = next;
    }
}

// libxml2 objects must go back through the library's own free functions, so the smart pointers
// below need these deleters to release them on every return path.
struct DocumentDeleter
{
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct BufferDeleter
{
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

QString stringForValue(const QVariant& value)
{
    return OGStringTemplate::description(value);
}

} // namespace

// Maps each template's path below the folder, without its extension, to its full path. The export
// routines ask for bare names such as "OGNote", so those templates must lie directly in the
// folder; one in a subfolder gets a key with the subfolder in front.
QHash<QString, QString> OGWebsiteExporterPages::templateTableForFolder(const QString& folder)
{
    QHash<QString, QString> table;
    const QDir root(folder);
    QDirIterator iterator(folder, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
    while (iterator.hasNext()) {
        const QString path = iterator.next();
        const QFileInfo info(path);
        if (info.suffix() != TemplateExtension)
            continue;
        const QString relative = root.relativeFilePath(path);
        // The extra 1 is the dot: "sub/OGNote.tmpl" has 15 characters, and 15 - 4 - 1 leaves the
        // 10 of "sub/OGNote".
        table.insert(relative.left(relative.size() - TemplateExtension.size() - 1), path);
    }
    return table;
}

OGWebsiteExporterPages::OGWebsiteExporterPages(QHash<QString, QString> templatesByName)
    : m_templatesByName(std::move(templatesByName))
{
}

QString OGWebsiteExporterPages::sanitizedFilenameForItem(const OGItem& item, const QString& extension)
{
    return sanitizedFilename(item.name(), item.value(u"uuid").toString(), extension);
}

// Keeps a to z and 0 to 9, turns a space into a hyphen and a full stop into an underscore, and
// drops the rest, path separators included. "Café No. 5" with "html" becomes "cafe-no_-5.html".
// The result depends only on the arguments, so an item's page and data file share one base name.
QString OGWebsiteExporterPages::sanitizedFilename(const QString& name, const QString& uuid, const QString& extension)
{
    const QString lowered =
        stringByApplyingCFStringTransform(name, StringTransformStripDiacritics, false).value_or(name).toLower();
    QString base;
    for (const QChar c : lowered) {
        // The limit covers the base only; the dot and extension come on top.
        if (base.size() >= 128)
            break;
        const char16_t u = c.unicode();
        if (u == u' ')
            base.append(QLatin1Char('-'));
        else if ((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z'))
            base.append(c);
        else if (u == u'.')
            base.append(QLatin1Char('_'));
    }
    // Reached when nothing survives, as with an empty name or one written wholly in a non-Latin
    // script.
    if (base.isEmpty())
        base = uuid;
    return base + QLatin1Char('.') + extension;
}

// Escaping has to come first, or the break tags added afterwards would be escaped and show as
// text. Windows pairs are replaced before lone carriage returns, since otherwise one line end
// would give two breaks.
QString OGWebsiteExporterPages::stringByEncodingEntitiesInString(const QString& string)
{
    QString result = stringByEscapingXMLCharacters(string);
    // A Windows or old Mac line end is one break too.
    result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    result.replace(QLatin1Char('\n'), QLatin1String("<br />"));
    return result;
}

// Plain text replacement that matches only these exact spellings; a tag with attributes or a space
// inside is left alone. The italic pass runs first, so a bold element that held nothing but an
// empty italic one disappears too.
QString OGWebsiteExporterPages::stringByCleaningUpHTMLString(const QString& html, bool wantXHTML)
{
    QString result = html;
    result.remove(QStringLiteral("<i></i>"));
    result.remove(QStringLiteral("<b></b>"));
    result.replace(QStringLiteral("<br></br>"), wantXHTML ? QStringLiteral("<br />") : QStringLiteral("<br>"));
    return result;
}

// Two key paths cross a relationship and are resolved by hand; the rest must be attributes of the
// item's entity. Each requested path gets an entry, with an empty string for an unknown, unset or
// null value, so the result has a key for everything asked for.
QVariantMap OGWebsiteExporterPages::dictionaryByEvaluatingKeyPaths(const QStringList& keyPaths, const OGItem& item,
                                                                   bool encodeEntities)
{
    QVariantMap variables;
    for (const QString& keyPath : keyPaths) {
        QVariant value;
        if (keyPath == u"tags.name") {
            const QStringList names = item.tagNames();
            if (!names.isEmpty())
                value = names;
        } else if (keyPath == u"label.name") {
            if (const auto label = item.label())
                value = label->value(u"name");
        } else if (item.entity() && item.entity()->attribute(keyPath)) {
            value = item.value(keyPath);
        }
        if (!value.isValid() || value.isNull()) {
            variables.insert(keyPath, QString());
            continue;
        }
        // Encoding makes every value a string, a list of tag names included; without it the value
        // keeps its own type and the caller must encode it before it reaches a page.
        if (encodeEntities)
            variables.insert(keyPath, stringByEncodingEntitiesInString(stringForValue(value)));
        else
            variables.insert(keyPath, value);
    }
    return variables;
}

// Returns finished markup either way: a link when the trimmed string parses strictly and has an
// allowed scheme, otherwise the encoded text alone. A bare host name has no scheme and so stays
// text. The result must not be encoded a second time.
QString OGWebsiteExporterPages::linkForURLString(const QString& url)
{
    const QString text = stringByEncodingEntitiesInString(url);
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (url.trimmed().isEmpty() || !parsed.isValid() || !isAllowedLinkScheme(parsed.scheme()))
        return text;
    // Both arguments go into one arg() call, which fills the places in a single pass. In chained
    // calls a "%2F" inside the encoded URL would be taken for the second placeholder.
    return QStringLiteral("<a href=\"%1\">%2</a>")
        .arg(stringByEncodingEntitiesInString(QString::fromUtf8(parsed.toEncoded())), text);
}

// Parses the page as XML, prunes the tree and writes it out again. Input that is not well-formed
// is an error and not repaired, so callers must hand in markup already turned into XHTML.
std::expected<QString, Error> OGWebsiteExporterPages::stringByRemovingActiveContent(const QString& xhtml)
{
    initializeXMLParser();
    const QByteArray source = xhtml.toUtf8();
    // The parser may not use the network, and it prints no messages; the last error is still
    // recorded and supplies the reason below.
    const std::unique_ptr<xmlDoc, DocumentDeleter> document(
        xmlReadMemory(source.constData(), int(source.size()), nullptr, "UTF-8",
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!document || !xmlDocGetRootElement(document.get())) {
        const xmlError* failure = xmlGetLastError();
        return std::unexpected(Error::withDescription(
            Error::CocoaDomain, 259, QStringLiteral("The page is not well-formed XHTML."),
            failure && failure->message ? QString::fromUtf8(failure->message).trimmed() : QString()));
    }
    // A document begins with the same leading fields as a node, child list included, which is what
    // makes this cast work and brings the root element into the walk.
    removeActiveContent(reinterpret_cast<xmlNode*>(document.get()));
    const std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xmlBufferCreate());
    xmlSaveCtxt* save = xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_XHTML);
    if (!save || xmlSaveDoc(save, document.get()) < 0) {
        if (save)
            xmlSaveClose(save);
        return std::unexpected(
            Error::withDescription(Error::CocoaDomain, 512, QStringLiteral("The page could not be written.")));
    }
    // Closing flushes the remaining output into the buffer, so the content may be read only after
    // this.
    xmlSaveClose(save);
    return QString::fromUtf8(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                             xmlBufferLength(buffer.get()));
}

// Reads the file anew for each page, since the table holds only paths; a changed template
// therefore takes effect with the next page written.
std::expected<QString, Error> OGWebsiteExporterPages::readTemplate(const QString& name) const
{
    const QString path = m_templatesByName.value(name);
    if (path.isEmpty())
        return std::unexpected(Error::withDescription(Error::CocoaDomain, 260,
                                                      QStringLiteral("There is no page template \"%1\".").arg(name)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(
            Error::withDescription(Error::CocoaDomain, 260,
                                   QStringLiteral("The page template \"%1\" could not be read.").arg(name),
                                   file.errorString())
                .withUserInfoValue(Error::FilePathKey, path));
    const QByteArray data = file.readAll();
    // Templates are ours and UTF-8; a byte order mark says otherwise.
    auto encoding = QStringConverter::encodingForData(data);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8), QStringConverter::Flag::Stateless);
    QString text = decoder.decode(data);
    // Bytes that do not fit the encoding fail the template as a whole, so replacement characters
    // do not end up on the pages.
    if (decoder.hasError())
        return std::unexpected(Error::withDescription(Error::CocoaDomain, 261,
                                                      QStringLiteral("The page template \"%1\" is not text.").arg(name))
                                   .withUserInfoValue(Error::FilePathKey, path));
    // A mark left in place would sit ahead of the XML declaration, which exportNote expects at the
    // very first character.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

// Reads and fills the template before it opens the output, so a template error leaves an earlier
// page of that name untouched. Returns the bare file name, not a path.
std::expected<QString, Error> OGWebsiteExporterPages::fillAndWrite(const QString& templateName,
                                                                   const QVariantMap& variables,
                                                                   const QString& directory,
                                                                   const QString& pageName) const
{
    auto text = readTemplate(templateName);
    if (!text)
        return std::unexpected(text.error());
    auto filled = OGStringTemplate(*text).evaluateWithSubstitutionVariables(variables, 0);
    if (!filled)
        return std::unexpected(filled.error());
    // A template that evaluates to nothing gives an empty page, not an error.
    if (auto written = writeFile(QDir(directory).filePath(pageName), filled->value_or(QString()).toUtf8()); !written)
        return std::unexpected(written.error());
    return pageName;
}

// The password is used only for Password items. The entity names must match the model exactly; a
// new kind of item needs a branch here, or it ends in the error at the bottom.
std::expected<QString, Error> OGWebsiteExporterPages::exportItem(OGItem& item, const QString& directory,
                                                                 const QString& password) const
{
    const QString entity = entityName(item);
    if (entity == u"ImageArchive")
        return exportImageArchive(item, directory);
    if (entity == u"Note")
        return exportNote(item, directory);
    if (entity == u"PDFArchive")
        return exportPDFArchive(item, directory);
    if (entity == u"Password")
        return exportPasswordPage(item, directory, password);
    if (entity == u"SerialNumber")
        return exportAttributesPage(item, directory, QStringLiteral("OGSerialNumber"));
    if (entity == u"WebArchive")
        return exportAttributesPage(item, directory, QStringLiteral("OGWebArchive"));
    if (entity == u"WebBookmark")
        return exportAttributesPage(item, directory, QStringLiteral("OGWebBookmark"));
    return std::unexpected(Error::withDescription(Error::CocoaDomain, 4,
                                                  QStringLiteral("Items of the kind %1 have no page.").arg(entity)));
}

namespace {

// Lists attributes only, so relationships such as tags and the label are not among the variables
// made from it.
QStringList attributeNames(const OGItem& item)
{
    QStringList names;
    if (!item.entity())
        return names;
    for (const AttributeDescription* attribute : item.entity()->attributes())
        names.append(attribute->name);
    return names;
}

// Gives a page every attribute of the item, encoded, under the attribute's own name. Where the
// entity has one of the two URL attributes, a second variable with "Link" added, such as
// "URLStringLink", holds the finished markup.
QVariantMap attributeVariables(const OGItem& item)
{
    QVariantMap variables = OGWebsiteExporterPages::dictionaryByEvaluatingKeyPaths(attributeNames(item), item, true);
    // Links only where the scheme cannot run anything.
    for (const QString& key : {QStringLiteral("URLString"), QStringLiteral("sourceURLString")})
        if (item.entity()->attribute(key))
            variables.insert(key + QStringLiteral("Link"),
                             OGWebsiteExporterPages::linkForURLString(item.value(key).toString()));
    return variables;
}

// An item of another class, one without a blob and a blob without data all give an empty array, so
// callers need just one test for missing data.
QByteArray blobData(OGItem& item)
{
    auto* blobItem = dynamic_cast<OGBlobBasedItem*>(&item);
    const auto blob = blobItem ? blobItem->blob() : nullptr;
    return blob ? blob->data() : QByteArray();
}

} // namespace

std::expected<QString, Error> OGWebsiteExporterPages::exportAttributesPage(OGItem& item, const QString& directory,
                                                                           const QString& templateName) const
{
    return fillAndWrite(templateName, attributeVariables(item), directory,
                        sanitizedFilenameForItem(item, QStringLiteral("html")));
}

// Tries PNG first and falls back to the original bytes under their own extension when the
// conversion gives none. The image is written before the page, so a failed image write produces no
// new page pointing to it.
std::expected<QString, Error> OGWebsiteExporterPages::exportImageArchive(OGItem& item, const QString& directory) const
{
    const QByteArray data = blobData(item);
    if (data.isEmpty())
        return std::unexpected(OGWebsiteExporter::errorWithCode(OGWebsiteExporter::ImageDataMissingError));
    const auto* image = dynamic_cast<const OGImageArchive*>(&item);
    const QString imageType = image ? image->imageType() : QString();
    const ImageConversion::Result png = ImageConversion::convert(data, imageType, ImageType::PNG);
    QString imageName;
    if (png.converted()) {
        imageName = sanitizedFilenameForItem(item, QStringLiteral("png"));
        if (auto written = writeFile(QDir(directory).filePath(imageName), png.data); !written)
            return std::unexpected(written.error());
    } else {
        // The item's recorded type comes first; the type reported by the conversion is used only
        // when that one yields no extension.
        QString extension = ImageType::preferredFilenameExtension(imageType);
        if (extension.isEmpty())
            extension = ImageType::preferredFilenameExtension(png.type);
        // An image a browser would run (SVG holds script) is published as
        // PNG or not at all: the site shares its origin with the password
        // pages.
        if (!OGAttributedStringExporter::isPassiveFilenameExtension(extension))
            return std::unexpected(Error::withDescription(
                Error::CocoaDomain, UserCancelledError,
                QStringLiteral("The image could not be converted to PNG, and its own type is not published."),
                png.error ? png.error->localizedDescription() : QString()));
        imageName = sanitizedFilenameForItem(item, extension);
        if (auto written = writeFile(QDir(directory).filePath(imageName), data); !written)
            return std::unexpected(written.error());
    }
    QVariantMap variables = attributeVariables(item);
    variables.insert(QStringLiteral("imagePath"), QString::fromUtf8(QUrl::toPercentEncoding(imageName)));
    return fillAndWrite(QStringLiteral("OGImage"), variables, directory,
                        sanitizedFilenameForItem(item, QStringLiteral("html")));
}

std::expected<QString, Error> OGWebsiteExporterPages::exportPDFArchive(OGItem& item, const QString& directory) const
{
    const QByteArray data = blobData(item);
    if (data.isEmpty())
        return std::unexpected(Error::withDescription(Error::CocoaDomain, UserCancelledError,
                                                      QStringLiteral("The PDF data is missing or unavailable.")));
    // Shares its base with the page: an item named "Invoice 7" gives "invoice-7.pdf" and
    // "invoice-7.html".
    const QString pdfName = sanitizedFilenameForItem(item, QStringLiteral("pdf"));
    if (auto written = writeFile(QDir(directory).filePath(pdfName), data); !written)
        return std::unexpected(written.error());
    QVariantMap variables = attributeVariables(item);
    variables.insert(QStringLiteral("PDFPath"), QString::fromUtf8(QUrl::toPercentEncoding(pdfName)));
    return fillAndWrite(QStringLiteral("OGPDFArchive"), variables, directory,
                        sanitizedFilenameForItem(item, QStringLiteral("html")));
}

// Does not use fillAndWrite, so that the template is known to be readable before the secret is
// fetched and encrypted. Any failure on the way returns before the page is opened for writing.
std::expected<QString, Error> OGWebsiteExporterPages::exportPasswordPage(OGItem& item, const QString& directory,
                                                                         const QString& exportPassword) const
{
    auto* password = dynamic_cast<OGPassword*>(&item);
    // Has to succeed before password() is read below; an item whose cleartext cannot be had gets
    // an error instead of a page with an empty secret.
    if (!password || !password->autocacheCleartextPasswordForWebsiteExporter())
        return std::unexpected(Error::withDescription(Error::CocoaDomain, UserCancelledError,
                                                      QStringLiteral("The password could not be decrypted.")));
    auto text = readTemplate(QStringLiteral("OGPassword"));
    if (!text)
        return std::unexpected(text.error());
    // The fields are named one by one instead of taken from attributeVariables, so an attribute
    // added to the entity does not appear on the page by itself.
    QVariantMap variables = dictionaryByEvaluatingKeyPaths(
        {QStringLiteral("name"), QStringLiteral("account"), QStringLiteral("location"), QStringLiteral("comments")},
        item, true);
    QString sda;
    const QString secret = password->password();
    // An empty password is not encrypted: the page is still written, with an empty passwordSDA.
    if (!secret.isEmpty()) {
        auto made = OGWebsiteExporterPasswordSDA(secret, exportPassword);
        if (!made)
            return std::unexpected(made.error());
        // The script's output is letters, digits and "-_.:"; anything else
        // would be a broken script and must not reach the page unencoded.
        sda = stringByEncodingEntitiesInString(*made);
    }
    variables.insert(QStringLiteral("passwordSDA"), sda);
    const QString pageName = sanitizedFilenameForItem(item, QStringLiteral("html"));
    auto filled = OGStringTemplate(*text).evaluateWithSubstitutionVariables(variables, 0);
    if (!filled)
        return std::unexpected(filled.error());
    if (auto written = writeFile(QDir(directory).filePath(pageName), filled->value_or(QString()).toUtf8()); !written)
        return std::unexpected(written.error());
    return pageName;
}

// Makes the note's HTML as a fragment, sets it into the template, and then treats the filled page
// as a whole: rewritten to XHTML, pruned, tidied and written. A note without text gets a
// placeholder sentence, so it still has a page.
std::expected<QString, Error> OGWebsiteExporterPages::exportNote(OGItem& item, const QString& directory) const
{
    const QString pageName = sanitizedFilenameForItem(item, QStringLiteral("html"));
    const auto* note = dynamic_cast<const OGNote*>(&item);
    std::optional<AttributedString> stored = note ? note->attributedStringValue() : std::nullopt;
    const AttributedString text =
        stored && !stored->isEmpty() ? *stored : AttributedString(QStringLiteral("(this note has no content)"));

    QVariantMap attributes{
        {OGAttributedStringExporter::OGMainResourceFilenameAttribute, pageName},
        {HTMLDocumentAttributes::TitleDocumentAttribute, item.name()},
    };
    const OGAttributedStringExporter exporter(text);
    // Must come before the final write: both are given the same page name, and the finished page
    // has to be the one that remains.
    if (text.hasAttachments())
        if (auto written = exporter.writeHTMLToURL(QUrl::fromLocalFile(directory), attributes); !written)
            return std::unexpected(written.error());

    QVariantMap fragmentAttributes = attributes;
    // The template supplies the document frame, so the fragment must come without its own html,
    // head and body, which would otherwise be nested inside it.
    fragmentAttributes.insert(HTMLDocumentAttributes::ExcludedElementsDocumentAttribute,
                              QStringList{QStringLiteral("font"), QStringLiteral("doctype"), QStringLiteral("html"),
                                          QStringLiteral("head"), QStringLiteral("body")});
    // Links are left alone here because the filled page is rewritten once as a whole further down.
    fragmentAttributes.insert(OGAttributedStringExporter::OGSuppressResourceRewritesAttribute, true);
    auto fragment = exporter.htmlDataWithAttributes(fragmentAttributes);
    if (!fragment)
        return std::unexpected(fragment.error());

    auto templateText = readTemplate(QStringLiteral("OGNote"));
    if (!templateText)
        return std::unexpected(templateText.error());
    QVariantMap variables = attributeVariables(item);
    // The one variable that goes in as raw markup. Characters that XML forbids are removed, since
    // a single one would make the parse in stringByRemovingActiveContent fail.
    variables.insert(QStringLiteral("NoteData"), stringByRemovingXMLIllegalCharacters(QString::fromUtf8(*fragment)));
    auto filled = OGStringTemplate(*templateText).evaluateWithSubstitutionVariables(variables, 0);
    if (!filled)
        return std::unexpected(filled.error());

    // The writer's HTML is made well-formed XML (and attachment links point
    // into "resources"); then nothing that came with the text may run.
    // The rewrite writes its own XML declaration; the HTML parser would keep
    // the template's as a second one.
    QString filledPage = filled->value_or(QString());
    // The 2 steps over the closing "?>" itself, so the rest begins right after the declaration.
    if (filledPage.startsWith(QStringLiteral("<?xml")))
        filledPage.remove(0, filledPage.indexOf(QStringLiteral("?>")) + 2);
    auto page = OGAttributedStringExporter::stringByRewritingURLsInHTMLString(filledPage);
    if (!page)
        return std::unexpected(page.error());
    // Needs the well-formed output of the rewrite. It covers the whole page, so a script or form
    // element placed in the OGNote template would be removed as well.
    auto safe = stringByRemovingActiveContent(*page);
    if (!safe)
        return std::unexpected(safe.error());
    // Comes last because it works on the serialized text, where empty elements left by the note's
    // formatting appear in their final spelling.
    const QString cleaned = stringByCleaningUpHTMLString(*safe, true);
    if (auto written = writeFile(QDir(directory).filePath(pageName), cleaned.toUtf8()); !written)
        return std::unexpected(written.error());
    return pageName;
}
