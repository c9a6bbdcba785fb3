#pragma once

#include <QString>

// Keys of the document attributes that HTML export takes, beside the
// exporter's own (OGAttributedStringExporter.h). They keep the platform's
// spelling so that dictionaries made elsewhere read the same.
namespace HTMLDocumentAttributes {

// QString: the document's title.
inline const QString TitleDocumentAttribute = QStringLiteral("Title");
// QStringList: lower-case tag names of elements the HTML leaves out. Besides
// the writer's own ("span", "b", "i", "u", "s", "img", "a", "font"), "doctype",
// "html", "head" and "body" leave out the document's frame, so that the text
// can be placed in another page.
inline const QString ExcludedElementsDocumentAttribute = QStringLiteral("ExcludedElements");

} // namespace HTMLDocumentAttributes
