/*
 * Gives the note editor's text view its default font, paragraph style and insets, screens its
 * typing and pasting, and paginates a document onto a printer. The default style is kept in the
 * user defaults as a keyed archive of a field dictionary; it is checked field by field when read,
 * and the built-in style for the locale stands in when it cannot be used. A view takes up that
 * style at its first showing unless one is already set. Pasted RTF and RTFD is decoded, cleaned
 * and re-encoded before the base class inserts it, while other formats go straight to the base
 * class.
 */
#include "editors/OGNoteTextView.h"

#include "appkit/extensions/MimeDataExtensions.h"
#include "model/OGNote.h"

#include "foundation/OGLog.h"
#include "platform/core/KeyedArchive.h"
#include "platform/core/UserDefaults.h"
#include "platform/richtext/LightForegroundColors.h"
#include "platform/richtext/RtfWriter.h"
#include "platform/richtext/RtfdPackage.h"
#include "platform/richtext/TextDocumentBridge.h"
#include "platform/ui/PrintOperation.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <cmath>
#include <memory>

namespace {

// Field names of the archived dictionary. "OGParagraphStyle" marks it as
// ours: a dictionary another program stored under the key is not a style.
const QString StyleMarkerField = QStringLiteral("OGParagraphStyle");

// The keys here must match those styleFromFields() reads. A length or alignment written under
// another name would read back as zero without any error. Each value is cast to double or qint64,
// so that the variant holds one of the types isNumber() accepts.
QVariantMap styleFields(const ParagraphStyle& style)
{
    QVariantList tabs;
    for (const TextTab& tab : style.tabStops)
        tabs.append(QVariantMap{{QStringLiteral("location"), double(tab.location)},
                                {QStringLiteral("alignment"), qint64(tab.alignment)}});
    return {
        {StyleMarkerField, qint64(1)},
        {QStringLiteral("alignment"), qint64(style.alignment)},
        {QStringLiteral("lineHeightMultiple"), double(style.lineHeightMultiple)},
        {QStringLiteral("lineSpacing"), double(style.lineSpacing)},
        {QStringLiteral("minimumLineHeight"), double(style.minimumLineHeight)},
        {QStringLiteral("maximumLineHeight"), double(style.maximumLineHeight)},
        {QStringLiteral("paragraphSpacingBefore"), double(style.paragraphSpacingBefore)},
        {QStringLiteral("paragraphSpacing"), double(style.paragraphSpacing)},
        {QStringLiteral("headIndent"), double(style.headIndent)},
        {QStringLiteral("firstLineHeadIndent"), double(style.firstLineHeadIndent)},
        {QStringLiteral("tailIndent"), double(style.tailIndent)},
        {QStringLiteral("defaultTabInterval"), double(style.defaultTabInterval)},
        {QStringLiteral("tabStops"), tabs},
    };
}

bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// A finite length of a sane size: a stored style is user data, and a tab
// stop a light year away would only hang the layout.
std::optional<qreal> length(const QVariantMap& fields, const QString& key)
{
    // A missing field counts as 0, so an archive lacking one still loads; a field that is present
    // with the wrong type rejects the style.
    const QVariant value = fields.value(key, 0.0);
    if (!isNumber(value))
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::abs(number) > 100000)
        return std::nullopt;
    return number;
}

// Accepts the numbers 0 to `last`, so `last` must be the highest enumerator and the values below
// it must have no gaps. Checking before the cast keeps a stored number outside the enumeration
// from becoming an Enum.
template <typename Enum> std::optional<Enum> enumeration(const QVariant& value, Enum last)
{
    if (!isNumber(value))
        return std::nullopt;
    const qint64 number = value.toLongLong();
    if (number < 0 || number > qint64(last))
        return std::nullopt;
    return Enum(number);
}

// All or nothing: one bad field or tab stop gives nullopt, so a caller never gets a half-read
// style. Only the marker's presence is tested, not its number.
std::optional<ParagraphStyle> styleFromFields(const QVariantMap& fields)
{
    if (!fields.contains(StyleMarkerField))
        return std::nullopt;
    ParagraphStyle style;
    const auto alignment =
        enumeration(fields.value(QStringLiteral("alignment"), qint64(0)), ParagraphStyle::Alignment::Justified);
    if (!alignment)
        return std::nullopt;
    style.alignment = *alignment;
    // Pairs each key with the member it fills, so one loop applies the same range check to them
    // all. A new length in ParagraphStyle needs a row here and an entry in styleFields().
    const std::pair<const char*, qreal ParagraphStyle::*> lengths[] = {
        {"lineHeightMultiple", &ParagraphStyle::lineHeightMultiple},
        {"lineSpacing", &ParagraphStyle::lineSpacing},
        {"minimumLineHeight", &ParagraphStyle::minimumLineHeight},
        {"maximumLineHeight", &ParagraphStyle::maximumLineHeight},
        {"paragraphSpacingBefore", &ParagraphStyle::paragraphSpacingBefore},
        {"paragraphSpacing", &ParagraphStyle::paragraphSpacing},
        {"headIndent", &ParagraphStyle::headIndent},
        {"firstLineHeadIndent", &ParagraphStyle::firstLineHeadIndent},
        {"tailIndent", &ParagraphStyle::tailIndent},
        {"defaultTabInterval", &ParagraphStyle::defaultTabInterval},
    };
    for (const auto& [key, member] : lengths) {
        const auto value = length(fields, QString::fromLatin1(key));
        if (!value)
            return std::nullopt;
        style.*member = *value;
    }
    const QVariant tabs = fields.value(QStringLiteral("tabStops"), QVariantList());
    if (tabs.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    for (const QVariant& entry : tabs.toList()) {
        if (entry.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        const QVariantMap tab = entry.toMap();
        const auto location = length(tab, QStringLiteral("location"));
        const auto tabAlignment =
            enumeration(tab.value(QStringLiteral("alignment"), qint64(0)), TextTab::Alignment::Decimal);
        if (!location || !tabAlignment)
            return std::nullopt;
        style.tabStops.append(TextTab{*location, *tabAlignment});
    }
    // The archive may list the stops in any order; the style returned has them by ascending
    // location, so 72, 36 becomes 36, 72.
    std::sort(style.tabStops.begin(), style.tabStops.end(),
              [](const TextTab& a, const TextTab& b) { return a.location < b.location; });
    return style;
}

} // namespace

// --- The default paragraph style ----------------------------------------------------------

qreal OGNoteTextView::tabUnit(const QLocale& locale)
{
    return locale.measurementSystem() == QLocale::MetricSystem ? MetricTabUnit : ImperialTabUnit;
}

// Stops are counted from 1, so the first lies one unit in and not at the margin: with a unit of 36
// they fall at 36, 72, 108 and so on. The default interval is the same unit, in step with the
// explicit stops.
ParagraphStyle OGNoteTextView::builtInParagraphStyle(const QLocale& locale)
{
    const qreal unit = tabUnit(locale);
    ParagraphStyle style;
    for (int stop = 1; stop <= BuiltInTabStopCount; ++stop)
        style.tabStops.append(TextTab{stop * unit, TextTab::Alignment::Left});
    style.defaultTabInterval = unit;
    return style;
}

// A failed archive gives an empty byte array, which storedDefaultParagraphStyle() treats as
// unusable and answers with the built-in style.
QByteArray OGNoteTextView::archiveParagraphStyle(const ParagraphStyle& style)
{
    return KeyedArchive::archive(styleFields(style)).value_or(QByteArray());
}

// Fails in three ways, each logged here: the bytes are no archive, the root is not a dictionary,
// or the dictionary is not a valid style. Callers need only choose a fallback.
std::optional<ParagraphStyle> OGNoteTextView::unarchiveParagraphStyle(const QByteArray& data)
{
    const auto root = KeyedArchive::unarchive(data);
    if (!root) {
        OGLog(lcNoteEditor(),
              QStringLiteral("Exception retrieving default paragraph style: %1").arg(root.error().debugDescription()));
        return std::nullopt;
    }
    if (root->typeId() != QMetaType::QVariantMap) {
        OGLog(lcNoteEditor(), QStringLiteral("Exception retrieving default paragraph style: %1")
                                  .arg(QStringLiteral("the archive holds a %1, not a paragraph style")
                                           .arg(QString::fromLatin1(root->typeName()))));
        return std::nullopt;
    }
    auto style = styleFromFields(root->toMap());
    if (!style)
        OGLog(lcNoteEditor(), QStringLiteral("Exception retrieving default paragraph style: %1")
                                  .arg(QStringLiteral("the archived dictionary is not a paragraph style")));
    return style;
}

void OGNoteTextView::registerDefaults()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Both the constructor and storedDefaultParagraphStyle() come through here, so the check
    // spares archiving the built-in style again and leaves a value already registered as it is.
    if (!defaults.registeredDefaults().contains(DefaultParagraphStyleKey))
        defaults.registerDefaults({{DefaultParagraphStyleKey, archiveParagraphStyle(builtInParagraphStyle())}});
}

ParagraphStyle OGNoteTextView::storedDefaultParagraphStyle()
{
    // Registering first lets this static method be used before any view has been made.
    registerDefaults();
    const QVariant stored = UserDefaults::standardUserDefaults().objectForKey(DefaultParagraphStyleKey);
    // An archive that fails to decode has been logged by unarchiveParagraphStyle() and falls
    // through to the built-in style. The other branch logs a value of another type or an empty
    // byte array; no value at all passes silently.
    if (stored.typeId() == QMetaType::QByteArray && !stored.toByteArray().isEmpty()) {
        if (auto style = unarchiveParagraphStyle(stored.toByteArray()))
            return *style;
    } else if (stored.isValid()) {
        OGLog(lcNoteEditor(), QStringLiteral("Exception retrieving default paragraph style: %1")
                                  .arg(QStringLiteral("the default is not archive data")));
    }
    return builtInParagraphStyle();
}

// --- The view -------------------------------------------------------------------------------

OGNoteTextView::OGNoteTextView(QWidget* parent) : OGTextView(parent)
{
    registerDefaults();
    applyTextContainerInset();
    declareActions({QStringLiteral("debugSaveDefaultParagraphStyle")});
}

OGNoteTextView::~OGNoteTextView() = default;

ParagraphStyle OGNoteTextView::classDefaultParagraphStyle() const
{
    return storedDefaultParagraphStyle();
}

void OGNoteTextView::showEvent(QShowEvent* event)
{
    // The class's style is asked of the most derived class, which the
    // constructor cannot reach yet; the first showing (or the first use by
    // the editor, through resetEditorFont) settles it.
    if (!m_initialised) {
        // Set once, so hiding and showing the view again does not put the default back over a
        // style chosen since.
        m_initialised = true;
        if (!OGTextView::defaultParagraphStyle())
            setDefaultParagraphStyle(classDefaultParagraphStyle());
    }
    OGTextView::showEvent(event);
}

// Asks shouldChangeTextInRanges() about the selection before the base class edits the text. A
// refused key is accepted as handled, so it neither changes the text nor travels on to the parent
// widget.
void OGNoteTextView::keyPressEvent(QKeyEvent* event)
{
    const bool deletes = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
    // Key presses with Control or Meta are commands rather than typing, even when they carry text,
    // so they go to the base class unasked. Backspace and Delete are recognised by key code above,
    // because their text is a control character and not printable.
    const bool types = !event->text().isEmpty() && event->text().at(0).isPrint()
                       && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    if (!isReadOnly() && (types || deletes || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // A deletion is put to the check as replacing the range with nothing; the control
        // character in the event's text must not pass for inserted text.
        const QString replacement = deletes ? QString() : event->text();
        if (!shouldChangeTextInRanges({selectedRange()}, QStringList{replacement})) {
            event->accept();
            return;
        }
    }
    OGTextView::keyPressEvent(event);
}

QFont OGNoteTextView::defaultNoteFont()
{
    return TextDocumentBridge::charFormat(OGNote::defaultFont()).font();
}

// A font set on the base class wins; otherwise the note's font is given, so the result always
// holds a value.
std::optional<QFont> OGNoteTextView::defaultFont() const
{
    if (const auto font = OGTextView::defaultFont())
        return font;
    return defaultNoteFont();
}

// The insets are margins of the document's root frame, so they belong to the document and not to
// the widget. The sides add the line fragment padding to the inset; top and bottom take the inset
// alone.
void OGNoteTextView::applyTextContainerInset()
{
    QTextFrame* root = document()->rootFrame();
    QTextFrameFormat format = root->frameFormat();
    const qreal side = TextContainerInsetWidth + LineFragmentPadding;
    // Setting a frame format counts as a change to the document and lays it out again, so nothing
    // is touched when the margins already fit.
    if (format.leftMargin() == side && format.rightMargin() == side && format.topMargin() == TextContainerInsetHeight
        && format.bottomMargin() == TextContainerInsetHeight)
        return;
    format.setLeftMargin(side);
    format.setRightMargin(side);
    format.setTopMargin(TextContainerInsetHeight);
    format.setBottomMargin(TextContainerInsetHeight);
    root->setFrameFormat(format);
}

// Takes the style of the paragraph holding the cursor and stores it as the user's default, which
// outranks the registered one. It reaches views that ask for the class default afterwards; this
// view's own style is not changed here.
void OGNoteTextView::debugSaveDefaultParagraphStyle()
{
    const auto style = TextDocumentBridge::paragraphStyle(textCursor().block());
    if (!style)
        return;
    UserDefaults::standardUserDefaults().setObject(DefaultParagraphStyleKey, archiveParagraphStyle(*style));
}

bool OGNoteTextView::performAction(const QString& action, QObject* sender)
{
    // The name must stay the same as the one the constructor passes to declareActions().
    if (action == QLatin1String("debugSaveDefaultParagraphStyle")) {
        debugSaveDefaultParagraphStyle();
        return true;
    }
    return OGTextView::performAction(action, sender);
}

// --- Pasting ---------------------------------------------------------------------------------

void OGNoteTextView::insertFromMimeData(const QMimeData* source)
{
    // Only rich text of our two formats is ours to look at; everything else
    // (plain text, HTML, pictures) is pasted as any text view pastes it.
    if (!source || isReadOnly() || !acceptRichText()) {
        OGTextView::insertFromMimeData(source);
        return;
    }
    QString type;
    // RTFD is tried first because it can carry attachments that plain RTF lacks; a source offering
    // both is read as RTFD.
    if (source->hasFormat(OGNote::RTFDPasteboardType))
        type = OGNote::RTFDPasteboardType;
    else if (source->hasFormat(OGNote::RTFPasteboardType))
        type = OGNote::RTFPasteboardType;
    if (type.isEmpty()) {
        OGTextView::insertFromMimeData(source);
        return;
    }
    // Holding just the chosen flavour, this keeps the decoder from turning to another one when
    // that flavour is unreadable.
    QMimeData only;
    only.setData(type, source->data(type));
    std::optional<AttributedString> text = attributedStringFromMimeData(&only);
    // Unreadable rich text pastes nothing rather than a lesser flavour of it.
    if (!text)
        return;
    // Without the colour cleaning the original data is pasted untouched; the decoding above then
    // served only to stop unreadable rich text.
    if (!shouldRemoveLightForegroundColorAttributesWhenImporting()) {
        OGTextView::insertFromMimeData(source);
        return;
    }
    // Text without a font of its own takes the note's.
    const TextAttributes noteFont = OGNote::defaultFont();
    // Works run by run: text with a font keeps it, and the rest gets the note's family and size,
    // with its other attributes left alone.
    text->modifyAttributes({0, text->length()}, [&noteFont](TextAttributes& attributes) {
        if (!attributes.hasFont()) {
            attributes.fontFamily = noteFont.fontFamily;
            attributes.fontSize = noteFont.fontSize;
        }
    });
    const AttributedString cleaned = attributedStringByRemovingLightForegroundColorAttributes(*text);
    // Carries only the cleaned text and the smart paste marker. Copying the HTML or plain text
    // along would let the base class pick a flavour that skipped the cleaning.
    QMimeData rewritten;
    if (source->hasFormat(SmartPastePasteboardType))
        rewritten.setData(SmartPastePasteboardType, source->data(SmartPastePasteboardType));
    // Written back under the type it was read from, so the bytes match the format they are
    // labelled with.
    rewritten.setData(type,
                      type == OGNote::RTFDPasteboardType ? RtfdPackage::flatData(cleaned) : RtfWriter::rtf(cleaned));
    OGTextView::insertFromMimeData(&rewritten);
}

// --- Printing --------------------------------------------------------------------------------

qreal OGNoteTextView::printedTextWidth(qreal paperWidth, qreal leftMargin, qreal rightMargin, double scale)
{
    // A scale that is zero, negative or not finite counts as 1, as in printDocument(). Paper 612
    // wide with margins of 72 leaves 468; at a scale of 0.5 the text is laid out 936 wide and
    // shrinks to fit when drawn.
    const double usable = std::isfinite(scale) && scale > 0 ? scale : 1.0;
    return (paperWidth - (leftMargin + rightMargin)) / usable;
}

bool OGNoteTextView::printDocument(const QTextDocument& source, const ui::PrintTarget& target, double scale,
                                   const PageDecoration& decoration)
{
    QPagedPaintDevice* printer = target.device;
    if (!printer)
        return false;
    const double usableScale = std::isfinite(scale) && scale > 0 ? scale : 1.0;
    // A copy laid out for the printer's resolution: the view's own document
    // stays as the screen shows it.
    std::unique_ptr<QTextDocument> document(source.clone());
    // Set before the layout is made, so that fonts are measured at the printer's resolution and
    // lines break where the printed glyphs need them to.
    document->documentLayout()->setPaintDevice(printer);
    {
        // The clone brings along the screen insets from applyTextContainerInset(). The paper
        // margins are already outside the body, so leaving these in would indent the text twice.
        QTextFrame* root = document->rootFrame();
        QTextFrameFormat format = root->frameFormat();
        format.setMargin(0);
        format.setPadding(0);
        root->setFrameFormat(format);
    }
    document->setDocumentMargin(0);

    // The page's printable area (inside the margins) in device pixels; the
    // text is laid out that wide divided by the scale, then drawn scaled.
    QRect body = target.pageLayout().paintRectPixels(target.resolution);
    // Unless the printer paints on the full page, its origin already stands
    // at the top left corner inside the margins.
    if (!target.fullPage)
        body.moveTopLeft(QPoint(0, 0));
    const qreal pointsToDevice = target.resolution / 72.0;
    // A body of 4000 by 6000 pixels at a scale of 0.5 gives layout pages of 8000 by 12000, which
    // the painter's scaling brings back to 4000 by 6000.
    const qreal pageWidth = body.width() / usableScale;
    const qreal pageHeight = body.height() / usableScale;
    // QTextDocument::print() would add margins of its own unless a page size
    // is set; this layout draws the pages itself and sets one.
    document->setPageSize(QSizeF(pageWidth, pageHeight));
    document->documentLayout()->documentSize(); // lays out everything
    // At least one page, so an empty note still prints its header and footer.
    const int pages = std::max(1, document->pageCount());

    QPainter painter;
    if (!painter.begin(printer))
        return false;
    QFont decorationFont = defaultNoteFont();
    decorationFont.setPointSizeF(9);
    painter.setFont(decorationFont);
    // Measured against the printer, not the screen, since the widths are used below to place text
    // in device pixels.
    const QFontMetricsF metrics(decorationFont, printer);
    // Twelve points in device pixels: 100 at 600 dots per inch. Header and footer keep this
    // distance from the body, outside the area of the text.
    const qreal gap = 12 * pointsToDevice;

    for (int page = 0; page < pages; ++page) {
        // Beginning the painter has already opened the first page, so a new one is asked for only
        // from the second on; otherwise a blank sheet would come first.
        if (page > 0 && !printer->newPage()) {
            painter.end();
            return false;
        }
        // The header above the text, in the top margin.
        painter.save();
        painter.setPen(Qt::black);
        // With the origin at the body's corner, top is 0 and this is negative, which puts the
        // baseline up in the margin.
        const qreal headerBaseline = body.top() - gap;
        if (!decoration.headerName.isEmpty()) {
            // Held to 70 percent of the body's width, with an ellipsis if cut, to leave room for
            // the date at the right on the same line.
            const QString name = metrics.elidedText(decoration.headerName, Qt::ElideRight, body.width() * 0.7);
            painter.drawText(QPointF(body.left(), headerBaseline), name);
        }
        if (!decoration.headerDate.isEmpty())
            painter.drawText(QPointF(body.right() - metrics.horizontalAdvance(decoration.headerDate), headerBaseline),
                             decoration.headerDate);
        if (!decoration.footerFormat.isEmpty()) {
            // The first arg() fills the lowest-numbered placeholder, so a format of "%1 / %2"
            // gives "1 / 3" on the first of three pages.
            const QString footer = decoration.footerFormat.arg(page + 1).arg(pages);
            painter.drawText(QPointF(body.left() + (body.width() - metrics.horizontalAdvance(footer)) / 2,
                                     body.bottom() + gap + metrics.ascent()),
                             footer);
        }
        painter.restore();

        // This page's slice of the text.
        painter.save();
        // The order matters: move to the body's corner in device pixels, then scale, then shift up
        // by the slice's top in layout units. With layout pages 12000 high, the third page starts
        // at 24000 and is drawn from the body's top edge.
        painter.translate(body.topLeft());
        painter.scale(usableScale, usableScale);
        const QRectF slice(0, page * pageHeight, pageWidth, pageHeight);
        painter.translate(0, -slice.top());
        QAbstractTextDocumentLayout::PaintContext context;
        // This clip tells the layout which part is wanted, so it can pass over blocks elsewhere;
        // the painter's clip below cuts off what reaches past the page's edge.
        context.clip = slice;
        // Text without a colour of its own takes the palette's, which under a dark theme would be
        // light and hard to see on paper.
        context.palette.setColor(QPalette::Text, Qt::black);
        painter.setClipRect(slice);
        document->documentLayout()->draw(&painter, context);
        painter.restore();
    }
    return painter.end();
}
