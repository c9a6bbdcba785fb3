#pragma once

// The long note of the rich-text benchmarks: paragraphs of mixed styles
// (bold, links, italic on a background colour, non-ASCII text, numbered
// list items with a tab stop), repeated until the RTF is about the size asked.

#include "platform/richtext/AttributedString.h"
#include "platform/richtext/RtfWriter.h"

#include <algorithm>

inline AttributedString sampleText(int targetBytes)
{
    // Paragraphs of mixed styles, links, non-ASCII text and lists, like a long note.
    AttributedString paragraph;
    TextAttributes plain;
    plain.fontFamily = QStringLiteral("Helvetica");
    plain.fontSize = 12;
    TextAttributes bold = plain;
    bold.bold = true;
    TextAttributes link = plain;
    link.link = QStringLiteral("https://example.com/some/page?query=1");
    link.foregroundColor = QColor(0, 0, 238);
    link.underline = true;
    TextAttributes colored = plain;
    colored.italic = true;
    colored.backgroundColor = QColor(255, 255, 0);
    paragraph.append(QStringLiteral("The quick brown fox jumps over the lazy dog, "), plain);
    paragraph.append(QStringLiteral("caf\u00e9 cr\u00e8me br\u00fbl\u00e9e "), bold);
    paragraph.append(QStringLiteral("follows a link"), link);
    paragraph.append(QStringLiteral(" and \u65e5\u672c\u8a9e text "), colored);
    paragraph.append(QStringLiteral("with more plain words to make a paragraph of a usual length.\n"), plain);
    ParagraphStyle listed;
    listed.textLists = {TextList(TextList::MarkerStyle::Decimal)};
    listed.tabStops = {{36, TextTab::Alignment::Left}};
    AttributedString item = paragraph;
    item.setParagraphStyle({0, item.length()}, listed);

    AttributedString text;
    AttributedString hundred;
    for (int i = 0; i < 100; ++i)
        hundred.append(i % 4 == 3 ? item : paragraph);
    const int perParagraph = int(RtfWriter::rtf(hundred).size() / 100);
    const int paragraphs = std::max(1, targetBytes / perParagraph);
    for (int i = 0; i < paragraphs; ++i)
        text.append(i % 4 == 3 ? item : paragraph);
    return text;
}
