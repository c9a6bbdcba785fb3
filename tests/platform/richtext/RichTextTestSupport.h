/*
 * Builds attributed strings for tests and turns them into plain text, so that a failed comparison
 * shows which run differs. The small builders start from default values, let the caller change
 * them, and are joined by concatenated(), so expected values come from the same append() that the
 * tests exercise. styleTable() uses these builders to fill a Qt Test table with one column,
 * "text"; it must be called from a _data function, because columns and rows belong to the test
 * being prepared. The functions are inline, so more than one source file may include them.
 */
#pragma once

#include "platform/richtext/AttributedString.h"

#include <QBuffer>
#include <QImage>
#include <QMetaType>
#include <QStringList>
#include <QTest>
#include <functional>

// Lets QTest::addColumn and QFETCH carry the type. The macro has to stand outside every namespace,
// hence its place before RichTextTestSupport.
Q_DECLARE_METATYPE(AttributedString)

namespace RichTextTestSupport {

// The alignment is always printed, as its enum number; other numbers appear only when they are not
// zero. A multiple of 1.5 with 12 after gives "multiple=1.5 after=12" behind the alignment.
inline QString describe(const ParagraphStyle& p)
{
    QStringList parts;
    parts << QStringLiteral("align=%1").arg(int(p.alignment));
    // The order of the calls below is the order in the text. arg() prints six significant digits,
    // so values that differ only beyond those look alike here and need == to tell them apart.
    const auto add = [&](const char* name, qreal value) {
        if (value != 0)
            parts << QStringLiteral("%1=%2").arg(QLatin1String(name)).arg(value);
    };
    add("multiple", p.lineHeightMultiple);
    add("leading", p.lineSpacing);
    add("min", p.minimumLineHeight);
    add("max", p.maximumLineHeight);
    add("before", p.paragraphSpacingBefore);
    add("after", p.paragraphSpacing);
    add("head", p.headIndent);
    add("first", p.firstLineHeadIndent);
    add("tail", p.tailIndent);
    add("deftab", p.defaultTabInterval);
    // Tab stops and lists keep their stored order, so a different order or nesting also shows up
    // as a difference.
    for (const TextTab& tab : p.tabStops)
        parts << QStringLiteral("tab%1@%2").arg(int(tab.alignment)).arg(tab.location);
    for (const TextList& list : p.textLists)
        parts << QStringLiteral("list%1from%2").arg(int(list.markerStyle())).arg(list.startingItemNumber());
    return parts.join(u' ');
}

// One line per run, readable in a failed comparison.
inline QString describe(const AttributedString& text)
{
    QStringList lines;
    // Runs are printed as stored: two equal neighbours that were not merged would show as two
    // lines instead of one.
    for (const auto& run : text.runs()) {
        const TextAttributes& a = run.attributes();
        // Escaping the break keeps a run on one line. mid() returns a copy, so replace() leaves
        // the text itself alone, and the brackets keep spaces at the run's ends visible.
        QString line = QStringLiteral("[%1] ").arg(
            text.string().mid(run.location, run.length).replace(u'\n', QStringLiteral("\\n")));
        if (!a.fontFamily.isEmpty())
            line += QStringLiteral("font=%1 ").arg(a.fontFamily);
        if (a.fontSize > 0)
            line += QStringLiteral("size=%1 ").arg(a.fontSize);
        if (a.bold)
            line += QStringLiteral("bold ");
        if (a.italic)
            line += QStringLiteral("italic ");
        if (a.underline)
            line += QStringLiteral("underline ");
        if (a.strikeThrough)
            line += QStringLiteral("strike ");
        // name() gives #rrggbb without alpha, so colours that differ only in opacity print the
        // same.
        if (a.foregroundColor.isValid())
            line += QStringLiteral("fg=%1 ").arg(a.foregroundColor.name());
        if (a.backgroundColor.isValid())
            line += QStringLiteral("bg=%1 ").arg(a.backgroundColor.name());
        if (!a.link.isEmpty())
            line += QStringLiteral("link=%1 ").arg(a.link);
        // Only the name, byte count and display size are printed; attachments with different
        // contents of equal length look the same here.
        if (a.attachment)
            line += QStringLiteral("attachment=%1(%2 bytes, %3x%4) ")
                        .arg(a.attachment->fileName())
                        .arg(a.attachment->contents().size())
                        .arg(a.attachment->displaySize().width())
                        .arg(a.attachment->displaySize().height());
        // A run without a paragraph style prints no para part, while a default style still prints
        // its alignment, so the two can be told apart.
        if (a.paragraphStyle)
            line += QStringLiteral("para{%1}").arg(describe(*a.paragraphStyle));
        lines << line.trimmed();
    }
    return lines.join(u'\n');
}

// Encodes a single-coloured image in memory. A zero width or height makes a null image, which
// cannot be saved, and the result is then empty.
inline QByteArray pngImage(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// An empty family with a size, as in font({}, 9), describes text that sets only its size.
inline TextAttributes font(const QString& family, qreal size)
{
    TextAttributes a;
    a.fontFamily = family;
    a.fontSize = size;
    return a;
}

// The callback changes a default style in place and must not be empty, since calling an empty
// std::function throws.
inline ParagraphStyle paragraph(std::function<void(ParagraphStyle&)> change)
{
    ParagraphStyle style;
    change(style);
    return style;
}

inline AttributedString styled(const QString& text, std::function<void(TextAttributes&)> change)
{
    TextAttributes a;
    change(a);
    return AttributedString(text, a);
}

// Pieces are appended in list order to an empty string; an empty list gives an empty string.
inline AttributedString concatenated(std::initializer_list<AttributedString> parts)
{
    AttributedString result;
    for (const AttributedString& part : parts)
        result.append(part);
    return result;
}

// The attributes are taken by value, so the caller's copy stays as it was, and any paragraph style
// already in them is replaced. Pass the line break as part of the text so that it carries the
// style too.
inline AttributedString withParagraph(const QString& text, const ParagraphStyle& style, TextAttributes a = {})
{
    a.paragraphStyle = style;
    return AttributedString(text, a);
}

// The styles the model keeps, one row each: every converter must bring them back.
inline void styleTable()
{
    // Qt Test needs the column before the first row, and each row must supply exactly this type.
    QTest::addColumn<AttributedString>("text");

    QTest::newRow("empty") << AttributedString();
    QTest::newRow("plain") << AttributedString(QStringLiteral("Just words."));
    // Three paragraphs, the middle one being just its break; the final break ends "Three" and
    // starts no fourth.
    QTest::newRow("paragraphs and empty lines") << AttributedString(QStringLiteral("One\n\nThree\n"));
    // The size 13.5 shows up rounding to whole numbers, and the last piece has a size but no
    // family.
    QTest::newRow("font and size") << concatenated(
        {AttributedString(QStringLiteral("Serif "), font(QStringLiteral("DejaVu Serif"), 14)),
         AttributedString(QStringLiteral("half"), font(QStringLiteral("Helvetica Neue"), 13.5)),
         AttributedString(QStringLiteral(" sized"), font({}, 9))});
    // Each flag stands alone, then all four together, then none, so a style that is not switched
    // off again leaks into the next piece and is seen.
    QTest::newRow("bold italic underline strike") << concatenated(
        {styled(QStringLiteral("b"), [](auto& a) { a.bold = true; }),
         styled(QStringLiteral("i"), [](auto& a) { a.italic = true; }),
         styled(QStringLiteral("u"), [](auto& a) { a.underline = true; }),
         styled(QStringLiteral("s"), [](auto& a) { a.strikeThrough = true; }),
         styled(QStringLiteral("all"), [](auto& a) { a.bold = a.italic = a.underline = a.strikeThrough = true; }),
         AttributedString(QStringLiteral("none"))});
    QTest::newRow("colours") << concatenated(
        {styled(QStringLiteral("red"), [](auto& a) { a.foregroundColor = QColor(255, 0, 0); }),
         styled(QStringLiteral("on yellow"), [](auto& a) { a.backgroundColor = QColor(255, 255, 0); }),
         styled(QStringLiteral("both"), [](auto& a) {
             // Three unequal channels reveal a swap: this prints as #010203, but with red and blue
             // exchanged as #030201.
             a.foregroundColor = QColor(1, 2, 3);
             a.backgroundColor = QColor(255, 0, 0);
         })});
    QTest::newRow("links") << concatenated(
        {AttributedString(QStringLiteral("See ")),
         styled(QStringLiteral("the site"),
                [](auto& a) { a.link = QStringLiteral("https://example.com/a?b=1&c=2#top"); }),
         styled(QStringLiteral(" bold part"),
                [](auto& a) {
                    // The target equals that of the run before, so one link spans two runs that
                    // differ in bold.
                    a.link = QStringLiteral("https://example.com/a?b=1&c=2#top");
                    a.bold = true;
                }),
         AttributedString(QStringLiteral(" and ")),
         styled(QStringLiteral("café"), [](auto& a) { a.link = QStringLiteral("https://example.com/caf\u00e9"); }),
         styled(QStringLiteral("mail"), [](auto& a) { a.link = QStringLiteral("mailto:someone@example.com"); })});
    QTest::newRow("alignments") << concatenated(
        {withParagraph(QStringLiteral("left\n"),
                       paragraph([](auto& p) { p.alignment = ParagraphStyle::Alignment::Left; })),
         withParagraph(QStringLiteral("centre\n"),
                       paragraph([](auto& p) { p.alignment = ParagraphStyle::Alignment::Center; })),
         withParagraph(QStringLiteral("right\n"),
                       paragraph([](auto& p) { p.alignment = ParagraphStyle::Alignment::Right; })),
         withParagraph(QStringLiteral("justified"),
                       paragraph([](auto& p) { p.alignment = ParagraphStyle::Alignment::Justified; }))});
    QTest::newRow("spacing") << concatenated(
        {withParagraph(QStringLiteral("one and a half\n"), paragraph([](auto& p) {
                           p.lineHeightMultiple = 1.5;
                           p.paragraphSpacingBefore = 6;
                           p.paragraphSpacing = 12;
                       })),
         withParagraph(QStringLiteral("exactly 14\n"),
                       paragraph([](auto& p) { p.minimumLineHeight = p.maximumLineHeight = 14; })),
         withParagraph(QStringLiteral("at least 10, at most 20, leading 2"), paragraph([](auto& p) {
                           // Minimum and maximum differ here, while both are 14 in the paragraph
                           // before, so a converter has to keep them as two values.
                           p.minimumLineHeight = 10;
                           p.maximumLineHeight = 20;
                           p.lineSpacing = 2;
                       }))});
    QTest::newRow("indents and tabs") << withParagraph(QStringLiteral("a\tb\tc\td\te"), paragraph([](auto& p) {
                                                           // The first line starts 18 to the left of the
                                                           // others. A format that stores it relative to the
                                                           // head indent must write 18 - 36 = -18 and add 36
                                                           // again on reading.
                                                           p.headIndent = 36;
                                                           p.firstLineHeadIndent = 18;
                                                           p.tailIndent = 10;
                                                           p.defaultTabInterval = 36;
                                                           // One stop for each of the four tabs in the text,
                                                           // each with another alignment.
                                                           p.tabStops = {{28.35, TextTab::Alignment::Left},
                                                                         {72, TextTab::Alignment::Center},
                                                                         {144, TextTab::Alignment::Right},
                                                                         {200, TextTab::Alignment::Decimal}};
                                                       }));
    QTest::newRow("lists") << concatenated(
        {withParagraph(QStringLiteral("bullet\n"), paragraph([](auto& p) {
                           p.textLists = {TextList(TextList::MarkerStyle::Disc)};
                           p.headIndent = 36;
                       })),
         withParagraph(
             QStringLiteral("nested number\n"), paragraph([](auto& p) {
                 // Two entries mean two levels, with the inner list starting at 3 so that a lost
                 // start number is noticed.
                 p.textLists = {TextList(TextList::MarkerStyle::Disc), TextList(TextList::MarkerStyle::Decimal, 3)};
             })),
         withParagraph(QStringLiteral("roman\n"),
                       paragraph([](auto& p) { p.textLists = {TextList(TextList::MarkerStyle::UpperRoman)}; })),
         AttributedString(QStringLiteral("after the lists"))});
    // Backslash and braces need escaping in some formats, the emoji takes two UTF-16 units, and
    // the line separator must not turn into a paragraph break.
    QTest::newRow("unicode and specials") << AttributedString(QStringLiteral(
        "caf\u00e9 \u65e5\u672c\u8a9e \U0001F600 \u20ac back\\slash {braces} tab\there line\u2028break no\u00a0break"));
    QTest::newRow("styles across paragraphs")
        << concatenated({withParagraph(QStringLiteral("Title\n"),
                                       paragraph([](auto& p) { p.alignment = ParagraphStyle::Alignment::Center; }),
                                       font(QStringLiteral("Helvetica"), 24)),
                         styled(QStringLiteral("Body with "),
                                [](auto& a) {
                                    // The style is optional and empty at first, so it has to be
                                    // assigned before -> may be used.
                                    a.paragraphStyle = ParagraphStyle();
                                    a.paragraphStyle->paragraphSpacing = 6;
                                }),
                         styled(QStringLiteral("red bold\n"), [](auto& a) {
                             a.bold = true;
                             a.foregroundColor = Qt::red;
                             // Equal to the style of the run before, because both runs belong to
                             // one paragraph and only the last contains its break.
                             a.paragraphStyle = ParagraphStyle();
                             a.paragraphStyle->paragraphSpacing = 6;
                         })});
}

} // namespace RichTextTestSupport
