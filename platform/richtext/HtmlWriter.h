#pragma once

#include "platform/richtext/AttributedString.h"

#include <QByteArray>
#include <QStringList>

// Writes an attributed string as an HTML document in UTF-8 that is also
// well-formed XML, so XML tools can rewrite it. Paragraphs are <p> (or <li>
// in lists), character styles are <b>, <i>, <u>, <s> and styled <span>s,
// links are <a href>. Attachments are referred to, not embedded: an image
// as <img src="file:///name">, any other file as <a href="file:///name">,
// where name is the attachment's file name; whoever writes the files beside
// the page rewrites those links.
class HtmlWriter
{
public:
    struct Options
    {
        QString title;
        // Elements to leave out, by tag name. "span" leaves out fonts, sizes
        // and colours; "img" and "a" leave out attachments and links (their
        // text stays). "font" is accepted and never written anyway.
        QStringList excludedElements;
    };

    static QByteArray html(const AttributedString& text, const Options& options = {});
    // The link the HTML gives an attachment of this file name.
    static QString attachmentUrl(const QString& fileName);
};
