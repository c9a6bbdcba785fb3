#pragma once

#include <QByteArray>
#include <QString>

// The readable text of a document as a content index wants it.
namespace HTMLText {

// The text of the body of an HTML document, parsed by libxml2's forgiving
// HTML parser: entities decoded, the contents of script, style, template and
// noscript elements and of the head left out, white space collapsed as a
// browser shows it (kept inside pre), block elements on lines of their own and
// table cells separated by tabs.
//
// `encodingName` is the character set the server gave (the resource's text
// encoding name); when the parser knows it, it wins over any charset the
// document itself declares, as in a browser. Without one the document's own
// declaration or byte-order mark decides, else Windows-1252.
// Safe to call from any thread.
QString fromHTML(const QByteArray& html, const QString& encodingName = {});

// The text of a text resource of the given MIME type: HTML and XHTML through
// fromHTML(), other text decoded in its encoding (UTF-8 when none is named);
// empty for anything that is not text.
QString fromResource(const QByteArray& data, const QString& mimeType, const QString& encodingName = {});

// Whether the MIME type is one that fromResource() reads as HTML.
bool isHTMLMIMEType(const QString& mimeType);

} // namespace HTMLText
