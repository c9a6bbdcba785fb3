#include "platform/richtext/TextDocumentBridge.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QUrl>

namespace {

// Ids counted up from above QTextFormat::UserProperty, the range Qt leaves to applications, so
// that they cannot overwrite a built-in property.
enum Property {
    AttachmentName = QTextFormat::UserProperty + 1,
    AttachmentData,
    AttachmentWidth,
    AttachmentHeight,
    LineHeightMultiple,
    LineSpacing,
    MinimumLineHeight,
    MaximumLineHeight,
    DefaultTabInterval,
    NaturalAlignment,
    ListLevels,
};

// Sets only the properties whose attribute is present; the rest fall back to the document's
// defaults and read back as unset in attributes(). Attachment and paragraph style are left to
// insertAttachment() and blockFormat().
QTextCharFormat characterFormat(const TextAttributes& a)
{
    QTextCharFormat format;
    if (!a.fontFamily.isEmpty())
        format.setFontFamilies(QStringList{a.fontFamily});
    if (a.fontSize > 0)
        format.setFontPointSize(a.fontSize);
    if (a.bold)
        format.setFontWeight(QFont::Bold);
    if (a.italic)
        format.setFontItalic(true);
    if (a.underline)
        format.setFontUnderline(true);
    if (a.strikeThrough)
        format.setFontStrikeOut(true);
    if (a.foregroundColor.isValid())
        format.setForeground(a.foregroundColor);
    if (a.backgroundColor.isValid())
        format.setBackground(a.backgroundColor);
    if (!a.link.isEmpty()) {
        format.setAnchor(true);
        format.setAnchorHref(a.link);
    }
    return format;
}

// Reads what characterFormat() wrote as well as formats an editor brought in. Attachment and
// paragraph style stay empty here; fromDocument() takes them from the image format and the block.
TextAttributes attributes(const QTextCharFormat& format)
{
    TextAttributes a;
    const QStringList families = format.fontFamilies().toStringList();
    if (!families.isEmpty())
        a.fontFamily = families.first();
    if (format.hasProperty(QTextFormat::FontPointSize))
        a.fontSize = format.fontPointSize();
    // The model knows bold only as yes or no: a weight of 600 (DemiBold) counts as bold and
    // characterFormat() writes it back as 700, while 500 reads as not bold.
    a.bold = format.hasProperty(QTextFormat::FontWeight) && format.fontWeight() >= QFont::DemiBold;
    a.italic = format.fontItalic();
    a.underline = format.fontUnderline();
    a.strikeThrough = format.fontStrikeOut();
    // A brush can be set and still paint nothing, yet its colour is a valid one. Without the style
    // test such a run would gain a colour it never showed.
    if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush)
        a.foregroundColor = format.foreground().color();
    if (format.hasProperty(QTextFormat::BackgroundBrush) && format.background().style() != Qt::NoBrush)
        a.backgroundColor = format.background().color();
    if (format.isAnchor() && !format.anchorHref().isEmpty())
        a.link = format.anchorHref();
    return a;
}

// Writes the style twice over: as the Qt properties that lay the block out, and as user properties
// with the exact line values for paragraphStyle(). With no style the format stays empty.
QTextBlockFormat blockFormat(const SharedOptional<ParagraphStyle>& maybeStyle)
{
    QTextBlockFormat format;
    if (!maybeStyle)
        return format;
    const ParagraphStyle& style = *maybeStyle;
    switch (style.alignment) {
    case ParagraphStyle::Alignment::Natural:
        break;
    case ParagraphStyle::Alignment::Left:
        format.setAlignment(Qt::AlignLeft);
        break;
    case ParagraphStyle::Alignment::Right:
        format.setAlignment(Qt::AlignRight);
        break;
    case ParagraphStyle::Alignment::Center:
        format.setAlignment(Qt::AlignHCenter);
        break;
    case ParagraphStyle::Alignment::Justified:
        format.setAlignment(Qt::AlignJustify);
        break;
    }
    format.setTopMargin(style.paragraphSpacingBefore);
    format.setBottomMargin(style.paragraphSpacing);
    format.setLeftMargin(style.headIndent);
    // Qt counts the first line's indent from the left margin. A headIndent of 36 and a
    // firstLineHeadIndent of 18 give margin 36 and text indent -18, which paragraphStyle() adds up
    // to 18 again.
    format.setTextIndent(style.firstLineHeadIndent - style.headIndent);
    format.setRightMargin(style.tailIndent);
    // A block has room for one line height rule, so the first that applies wins. A multiple of 1.5
    // becomes 150 percent; a minimum and maximum that are both 20 become a fixed 20.
    if (style.lineHeightMultiple > 0)
        format.setLineHeight(style.lineHeightMultiple * 100, QTextBlockFormat::ProportionalHeight);
    else if (style.minimumLineHeight > 0 && style.minimumLineHeight == style.maximumLineHeight)
        format.setLineHeight(style.minimumLineHeight, QTextBlockFormat::FixedHeight);
    else if (style.minimumLineHeight > 0)
        format.setLineHeight(style.minimumLineHeight, QTextBlockFormat::MinimumHeight);
    else if (style.lineSpacing > 0)
        format.setLineHeight(style.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    // Stored whether or not the chain above used them, since the values that lost could not be
    // read back from Qt's single rule.
    format.setProperty(LineHeightMultiple, style.lineHeightMultiple);
    format.setProperty(LineSpacing, style.lineSpacing);
    format.setProperty(MinimumLineHeight, style.minimumLineHeight);
    format.setProperty(MaximumLineHeight, style.maximumLineHeight);
    format.setProperty(DefaultTabInterval, style.defaultTabInterval);
    QList<QTextOption::Tab> tabs;
    for (const TextTab& tab : style.tabStops) {
        switch (tab.alignment) {
        case TextTab::Alignment::Left:
            tabs.append(QTextOption::Tab(tab.location, QTextOption::LeftTab));
            break;
        case TextTab::Alignment::Center:
            tabs.append(QTextOption::Tab(tab.location, QTextOption::CenterTab));
            break;
        case TextTab::Alignment::Right:
            tabs.append(QTextOption::Tab(tab.location, QTextOption::RightTab));
            break;
        case TextTab::Alignment::Decimal:
            tabs.append(QTextOption::Tab(tab.location, QTextOption::DelimiterTab, u'.'));
            break;
        }
    }
    format.setTabPositions(tabs);
    return format;
}

// Reverses blockFormat() and listFormat(): starts from a default style and overwrites it from the
// block's format and its list. Returns nothing when the result still equals the default, so a
// plain block carries no style.
std::optional<ParagraphStyle> paragraphStyle(const QTextBlock& block)
{
    const QTextBlockFormat format = block.blockFormat();
    ParagraphStyle style;
    if (format.hasProperty(QTextFormat::BlockAlignment)) {
        const Qt::Alignment alignment = format.alignment() & Qt::AlignHorizontal_Mask;
        if (alignment & Qt::AlignHCenter)
            style.alignment = ParagraphStyle::Alignment::Center;
        else if (alignment & Qt::AlignJustify)
            style.alignment = ParagraphStyle::Alignment::Justified;
        else if (alignment & (Qt::AlignRight | Qt::AlignTrailing))
            style.alignment = ParagraphStyle::Alignment::Right;
        else if (alignment & (Qt::AlignLeft | Qt::AlignLeading))
            style.alignment = ParagraphStyle::Alignment::Left;
    }
    style.paragraphSpacingBefore = format.topMargin();
    style.paragraphSpacing = format.bottomMargin();
    style.headIndent = format.leftMargin();
    style.firstLineHeadIndent = format.leftMargin() + format.textIndent();
    style.tailIndent = format.rightMargin();
    style.lineHeightMultiple = format.doubleProperty(LineHeightMultiple);
    style.lineSpacing = format.doubleProperty(LineSpacing);
    style.minimumLineHeight = format.doubleProperty(MinimumLineHeight);
    style.maximumLineHeight = format.doubleProperty(MaximumLineHeight);
    style.defaultTabInterval = format.doubleProperty(DefaultTabInterval);
    // What an editor changed through Qt's own line height wins over the stored values.
    switch (format.lineHeightType()) {
    case QTextBlockFormat::ProportionalHeight:
        // blockFormat() wrote the multiple times 100, so an equal value means no edit: 150 leaves
        // a stored 1.5 alone. An editor's 200 makes it 2, and its 100, plain single spacing, makes
        // it 0, which stands for no multiple.
        if (format.lineHeight() / 100.0 != style.lineHeightMultiple) {
            style.lineHeightMultiple = format.lineHeight() == 100 ? 0 : format.lineHeight() / 100.0;
        }
        break;
    case QTextBlockFormat::FixedHeight:
        // blockFormat() tries the multiple first, so it must be cleared or it would win over the
        // new height at the next write. An equal minimum and maximum is the pair that is written
        // as a fixed height.
        style.lineHeightMultiple = 0;
        style.minimumLineHeight = style.maximumLineHeight = format.lineHeight();
        break;
    case QTextBlockFormat::MinimumHeight:
        style.lineHeightMultiple = 0;
        style.minimumLineHeight = format.lineHeight();
        break;
    case QTextBlockFormat::LineDistanceHeight:
        style.lineHeightMultiple = 0;
        style.lineSpacing = format.lineHeight();
        break;
    default:
        break;
    }
    for (const QTextOption::Tab& tab : format.tabPositions()) {
        TextTab::Alignment alignment = TextTab::Alignment::Left;
        switch (tab.type) {
        case QTextOption::CenterTab:
            alignment = TextTab::Alignment::Center;
            break;
        case QTextOption::RightTab:
            alignment = TextTab::Alignment::Right;
            break;
        case QTextOption::DelimiterTab:
            alignment = TextTab::Alignment::Decimal;
            break;
        default:
            break;
        }
        style.tabStops.append({tab.position, alignment});
    }
    if (const QTextList* list = block.textList()) {
        const QTextListFormat listFormat = list->format();
        TextList::MarkerStyle marker = TextList::MarkerStyle::Disc;
        switch (listFormat.style()) {
        case QTextListFormat::ListCircle:
            marker = TextList::MarkerStyle::Circle;
            break;
        case QTextListFormat::ListSquare:
            marker = TextList::MarkerStyle::Square;
            break;
        case QTextListFormat::ListDecimal:
            marker = TextList::MarkerStyle::Decimal;
            break;
        case QTextListFormat::ListLowerAlpha:
            marker = TextList::MarkerStyle::LowerAlpha;
            break;
        case QTextListFormat::ListUpperAlpha:
            marker = TextList::MarkerStyle::UpperAlpha;
            break;
        case QTextListFormat::ListLowerRoman:
            marker = TextList::MarkerStyle::LowerRoman;
            break;
        case QTextListFormat::ListUpperRoman:
            marker = TextList::MarkerStyle::UpperRoman;
            break;
        default:
            break;
        }
        // The levels lie flat as pairs of style and starting number: a disc level from 1 with a
        // decimal level from 3 inside it is 0, 1, 4, 3. The i + 1 test leaves out a last value
        // without a partner.
        const QVariantList stored = listFormat.property(ListLevels).toList();
        for (qsizetype i = 0; i + 1 < stored.size(); i += 2)
            style.textLists.append(TextList(TextList::MarkerStyle(stored[i].toInt()), stored[i + 1].toInt()));
        // An editor may have changed the list's own style: the innermost level follows it.
        const int start = style.textLists.isEmpty() ? 1 : style.textLists.last().startingItemNumber();
        // Without stored levels only the indent tells the depth: an indent of 3 gives two default
        // levels and then one with the marker found, an indent of 1 gives that one alone.
        if (style.textLists.isEmpty()) {
            for (int level = 1; level < listFormat.indent(); ++level)
                style.textLists.append(TextList());
            style.textLists.append(TextList(marker, start));
        } else if (style.textLists.last().markerStyle() != marker
                   && !(style.textLists.last().markerStyle() == TextList::MarkerStyle::Hyphen
                        && marker == TextList::MarkerStyle::Disc)) {
            // A hyphen reported as a disc does not get here, because listFormat() writes hyphens
            // as discs and nothing has changed. The level's starting number is kept.
            style.textLists.last() = TextList(marker, start);
        }
    }
    if (style == ParagraphStyle())
        return std::nullopt;
    return style;
}

QTextListFormat listFormat(const QList<TextList>& lists)
{
    QTextListFormat format;
    const TextList& innermost = lists.last();
    switch (innermost.markerStyle()) {
    case TextList::MarkerStyle::Disc:
    case TextList::MarkerStyle::Hyphen:
        format.setStyle(QTextListFormat::ListDisc);
        break;
    case TextList::MarkerStyle::Circle:
        format.setStyle(QTextListFormat::ListCircle);
        break;
    case TextList::MarkerStyle::Square:
        format.setStyle(QTextListFormat::ListSquare);
        break;
    case TextList::MarkerStyle::Decimal:
        format.setStyle(QTextListFormat::ListDecimal);
        break;
    case TextList::MarkerStyle::LowerAlpha:
        format.setStyle(QTextListFormat::ListLowerAlpha);
        break;
    case TextList::MarkerStyle::UpperAlpha:
        format.setStyle(QTextListFormat::ListUpperAlpha);
        break;
    case TextList::MarkerStyle::LowerRoman:
        format.setStyle(QTextListFormat::ListLowerRoman);
        break;
    case TextList::MarkerStyle::UpperRoman:
        format.setStyle(QTextListFormat::ListUpperRoman);
        break;
    }
    format.setIndent(int(lists.size()));
    QVariantList levels;
    for (const TextList& list : lists)
        levels << int(list.markerStyle()) << list.startingItemNumber();
    format.setProperty(ListLevels, levels);
    return format;
}

QImage fileIcon()
{
    // A plain page with a folded corner: files that are not pictures show as this.
    QImage icon(32, 40, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setPen(QColor(120, 120, 120));
    painter.setBrush(Qt::white);
    painter.drawPolygon(QPolygon({{1, 1}, {22, 1}, {30, 9}, {30, 38}, {1, 38}}));
    painter.drawPolyline(QPolygon({{22, 1}, {22, 9}, {30, 9}}));
    return icon;
}

// Inserts one image object whose format holds all that attachment() needs to rebuild the file.
// `serial` must differ for each call on a document: it is part of the resource URL, and two files
// of the same name would otherwise share one picture.
void insertAttachment(QTextCursor& cursor, QTextDocument* document, const TextAttachment& attachment,
                      const QTextCharFormat& character, int serial)
{
    QTextImageFormat format;
    format.merge(character);
    // "a b.txt" with serial 2 gets the path 2/a%20b.txt. Encoding keeps a # or ? from ending the
    // path, and the name goes in last because a later arg() could take its %20 for a place marker.
    const QUrl url(QStringLiteral("%1:%2/%3")
                       .arg(TextDocumentBridge::AttachmentScheme)
                       .arg(serial)
                       .arg(QString::fromLatin1(QUrl::toPercentEncoding(attachment.fileName()))));
    QImage image;
    if (!image.loadFromData(attachment.contents()))
        image = fileIcon();
    document->addResource(QTextDocument::ImageResource, url, image);
    format.setName(url.toString());
    QSizeF size = attachment.displaySize();
    if (size.isEmpty())
        size = QSizeF(image.size());
    format.setWidth(size.width());
    format.setHeight(size.height());
    format.setProperty(AttachmentName, attachment.fileName());
    format.setProperty(AttachmentData, attachment.contents());
    // The attachment's own size is stored, not the one worked out above, so an attachment without
    // a size comes back without one.
    format.setProperty(AttachmentWidth, attachment.displaySize().width());
    format.setProperty(AttachmentHeight, attachment.displaySize().height());
    cursor.insertImage(format);
}

// Rebuilds the file from the user properties if insertAttachment() wrote them, otherwise from the
// document's image resource. When that yields no picture it returns nothing, and fromDocument()
// drops the character.
std::optional<TextAttachment> attachment(const QTextImageFormat& format, const QTextDocument& document)
{
    if (format.hasProperty(AttachmentName)) {
        return TextAttachment(format.stringProperty(AttachmentName), format.property(AttachmentData).toByteArray(),
                              QSizeF(format.doubleProperty(AttachmentWidth), format.doubleProperty(AttachmentHeight)));
    }
    // An image that came some other way (pasted HTML): keep its picture as PNG.
    const QVariant resource = document.resource(QTextDocument::ImageResource, QUrl(format.name()));
    QImage image = resource.value<QImage>();
    if (image.isNull() && resource.canConvert<QByteArray>())
        image.loadFromData(resource.toByteArray());
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QString name = QUrl(format.name()).fileName();
    if (name.isEmpty())
        name = QStringLiteral("Picture");
    // The bytes are PNG now, whatever they came from, so the name has to agree: photo.jpg becomes
    // photo.jpg.png.
    if (!name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
        name += QStringLiteral(".png");
    const QSizeF size(format.width(), format.height());
    // A format that lacks either width or height gives no size at all, rather than half of one.
    return TextAttachment(name, png, size.isEmpty() ? QSizeF() : size);
}

} // namespace

// Builds the document with one cursor that stays at the end of what is written. Each paragraph
// gets its block first, then its list, then its runs. `document` must not be null.
void TextDocumentBridge::toDocument(const AttributedString& text, QTextDocument* document)
{
    document->clear();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    int serial = 0;
    QList<TextList> previousLists;
    QTextList* currentList = nullptr;
    const QList<TextRange> paragraphs = text.paragraphRanges();
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const TextRange range = paragraphs[p];
        const TextAttributes& first = text.attributesAt(range.location);
        // The :: is needed, as the plain name would find the member function blockFormat() first.
        const QTextBlockFormat block = ::blockFormat(first.paragraphStyle);
        // A QTextDocument has one block even after clear(), so the first paragraph formats that
        // one; inserting a block for it would leave an empty line on top.
        if (p == 0)
            cursor.setBlockFormat(block);
        // The separator before this block is the "\n" that ended the previous paragraph.
        else
            cursor.insertBlock(block,
                               characterFormat(text.attributesAt(paragraphs[p - 1].end() - 1).characterAttributes()));
        const QList<TextList> lists = first.paragraphStyle ? first.paragraphStyle->textLists : QList<TextList>();
        if (lists.isEmpty()) {
            currentList = nullptr;
        } else if (currentList && lists == previousLists) {
            // Neighbouring paragraphs with equal levels share one QTextList, so Qt numbers them in
            // one sequence. A plain paragraph in between resets currentList and a new list begins.
            currentList->add(cursor.block());
        } else {
            currentList = cursor.createList(listFormat(lists));
        }
        previousLists = lists;

        int index = range.location;
        while (index < range.end()) {
            TextRange run;
            const TextAttributes& a = text.attributesAt(index, &run);
            // A run may reach past this paragraph, so it is cut here; the next paragraph picks up
            // the rest.
            const TextRange piece = run.intersected(range);
            const QTextCharFormat format = characterFormat(a);
            QString chunk = text.string().mid(piece.location, piece.length);
            // The newline exists in the document as a block boundary; inserted as text as well, it
            // would make an extra block.
            if (chunk.endsWith(u'\n'))
                chunk.chop(1);
            // Cuts the chunk at each U+FFFC: "ab", attachment, "c" become a text, an image and a
            // text. `start` moves past the character even if the run has no attachment, so the
            // bare character is not inserted.
            qsizetype start = 0;
            for (qsizetype i = 0; i < chunk.size(); ++i) {
                if (chunk[i] != QChar(AttributedString::AttachmentCharacter))
                    continue;
                cursor.insertText(chunk.mid(start, i - start), format);
                if (a.attachment)
                    insertAttachment(cursor, document, *a.attachment, format, ++serial);
                start = i + 1;
            }
            cursor.insertText(chunk.mid(start), format);
            index = piece.end();
        }
    }
    // A final "\n" ends its paragraph; the empty one after it is the document's last block.
    if (text.string().endsWith(u'\n'))
        cursor.insertBlock(QTextBlockFormat(),
                           characterFormat(text.attributesAt(text.length() - 1).characterAttributes()));
    cursor.endEditBlock();
}

AttributedString TextDocumentBridge::fromDocument(const QTextDocument& document)
{
    AttributedString result;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const SharedOptional<ParagraphStyle> style = ::paragraphStyle(block);
        AttributedString paragraph;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            TextAttributes a = attributes(format);
            a.paragraphStyle = style;
            const QString text = fragment.text();
            if (format.isImageFormat()) {
                // Neighbouring images with equal formats can share a fragment, so the text may
                // hold several U+FFFC characters; each becomes its own attachment.
                for (QChar c : text) {
                    if (c != QChar(AttributedString::AttachmentCharacter)) {
                        paragraph.append(QString(c), a);
                        continue;
                    }
                    if (const auto file = attachment(format.toImageFormat(), document))
                        paragraph.append(AttributedString::fromAttachment(*file, a));
                }
            } else {
                paragraph.append(text, a);
            }
        }
        const QTextBlock next = block.next();
        if (next.isValid()) {
            TextAttributes separator = attributes(next.charFormat());
            separator.paragraphStyle = style;
            paragraph.append(QStringLiteral("\n"), separator);
        }
        result.append(paragraph);
    }
    return result;
}

QTextCharFormat TextDocumentBridge::charFormat(const TextAttributes& attributes)
{
    return characterFormat(attributes);
}

TextAttributes TextDocumentBridge::textAttributes(const QTextCharFormat& format)
{
    return attributes(format);
}

QTextBlockFormat TextDocumentBridge::blockFormat(const std::optional<ParagraphStyle>& style)
{
    return ::blockFormat(style ? SharedOptional<ParagraphStyle>(*style) : SharedOptional<ParagraphStyle>());
}

std::optional<ParagraphStyle> TextDocumentBridge::paragraphStyle(const QTextBlock& block)
{
    // Without the :: this would call itself without end.
    return ::paragraphStyle(block);
}
