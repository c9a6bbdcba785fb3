/*
 * Draws, measures and edits text rows with one delegate object that is set up anew for each row.
 * Painting, size hints, editor placement and tool tips first go through prepareCell, which fills
 * the option from the model and leaves the row's font and values in the cell's members; the later
 * steps read both. The title rectangle derived from the font's line height is shared by drawing,
 * hit tests, the editor and tool tips, so they all refer to the same spot. Text that fits on one
 * line is laid out and drawn directly, and other text goes through the painter.
 */
#include "appkit/tables/OGTextFieldCell.h"

#include "appkit/extensions/FontExtensions.h"
#include "appkit/tables/OGExtendedTableView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>

#include <cmath>

namespace {

// Measuring a font is not free and every row asks: the last font's height is kept.
qreal cachedCellHeight(const QFont& font)
{
    // One entry serves all cells of the process, and the negative height marks it as unfilled.
    // Rows alternating between two fonts measure on each change.
    static QFont last;
    static qreal height = -1;
    if (height < 0 || font != last) {
        last = font;
        height = cellHeight(font);
    }
    return height;
}

// The text is drawn this far inside the title rectangle on either side.
constexpr qreal TextInset = 2;

} // namespace

OGTextFieldCell::OGTextFieldCell(QObject* parent) : QStyledItemDelegate(parent) {}

OGTextFieldCell::~OGTextFieldCell() = default;

void OGTextFieldCell::setFont(const QFont& font)
{
    m_font = font;
    // Applied at once, so textCellHeight is right before a first row is drawn, and a hook that
    // sets the font affects the row being prepared.
    useFont(font);
}

void OGTextFieldCell::useFont(const QFont& font)
{
    // Font and height change together: the title rectangle is computed from the height and the
    // text is drawn in the font.
    m_drawingFont = font;
    m_textCellHeight = cachedCellHeight(font);
}

const OGTextFieldCell::Shadow& OGTextFieldCell::textShadow()
{
    // The platform's default shadow: black at a third, one point below.
    static const Shadow shadow{QPointF(0, 1), QColor::fromRgbF(0, 0, 0, 1.0 / 3.0)};
    return shadow;
}

const OGTextFieldCell::Shadow& OGTextFieldCell::highlightedTextShadow()
{
    static const Shadow shadow{QPointF(0, 1), QColor::fromRgbF(0, 0, 0, 1.0 / 3.0)};
    return shadow;
}

std::optional<QFont> OGTextFieldCell::boldFont() const
{
    if (!m_font)
        return std::nullopt;
    QFont bold = *m_font;
    bold.setBold(true);
    return bold;
}

QRectF OGTextFieldCell::titleRectForBounds(const QRectF& bounds) const
{
    // A line as tall as the row or taller takes the bounds as they are, since centring it would
    // start above the row. Otherwise, a 16 high line in a row at top 40 with height 24 starts at
    // 44. The height is 0 until setFont or prepareCell has run, which gives an empty rectangle.
    if (m_wraps || m_textCellHeight >= bounds.height())
        return bounds;
    QRectF rect = bounds;
    rect.setHeight(m_textCellHeight);
    rect.moveTop(bounds.top() + (bounds.height() - m_textCellHeight) / 2);
    return rect;
}

unsigned OGTextFieldCell::hitTest(const QPointF& point, const QRectF& frame) const
{
    // Points of the row above or below the centred line count as no hit: in a row from 40 to 64
    // with a 16 high line, y 42 misses and y 50 hits.
    return titleRectForBounds(frame).contains(point) ? CellHitContentArea : CellHitNone;
}

bool OGTextFieldCell::isHighlighted(const QStyleOptionViewItem& option)
{
    return option.state.testFlag(QStyle::State_Selected);
}

bool OGTextFieldCell::drawsCustomSelectionHighlighting(const QWidget* view)
{
    // The cast gives null for a null view as well as for other view classes, so both answer false.
    const auto* table = qobject_cast<const OGExtendedTableView*>(view);
    return table && table->drawsCustomSelectionHighlighting();
}

BackgroundStyle OGTextFieldCell::interiorBackgroundStyle(const QStyleOptionViewItem& option) const
{
    // A style set on the cell wins. Otherwise only a selection painted by the platform makes the
    // background dark; a table painting its own selection gets light.
    if (m_backgroundStyle)
        return *m_backgroundStyle;
    return isHighlighted(option) && !drawsCustomSelectionHighlighting(option.widget) ? BackgroundStyle::Dark
                                                                                     : BackgroundStyle::Light;
}

QColor OGTextFieldCell::drawingTextColor(const QStyleOptionViewItem& option) const
{
    if (m_textColor)
        return *m_textColor;
    const QPalette::ColorGroup group =
        option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    // A dark background without a selection can only come from a style set on the cell, and the
    // palette's highlight colour would not belong there, so the text is white.
    if (interiorBackgroundStyle(option) == BackgroundStyle::Dark)
        return isHighlighted(option) ? option.palette.color(group, QPalette::HighlightedText) : QColor(Qt::white);
    return option.palette.color(group, QPalette::Text);
}

QStyleOptionViewItem OGTextFieldCell::prepareCell(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem prepared = option;
    initStyleOption(&prepared, index);
    // A cell is a state machine that each row sets up before it is drawn.
    auto* self = const_cast<OGTextFieldCell*>(this);
    // The order matters: the font first, then the model's values, then the hook, so the hook has
    // the last word. It gets the option as const and acts through the cell. Nothing here resets
    // colours or flags between rows, so a hook that sets one for some rows must also clear it for
    // the others.
    self->useFont(m_font ? *m_font : prepared.font);
    self->takeRowValues(prepared, index);
    if (m_willDisplayCell)
        m_willDisplayCell(*self, index, prepared);
    return prepared;
}

void OGTextFieldCell::takeRowValues(const QStyleOptionViewItem&, const QModelIndex&) {}

void OGTextFieldCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem prepared = prepareCell(option, index);
    painter->save();
    // The row's background and the platform's selection, unless the table
    // paints its own selection; the content is the cell's.
    const QWidget* view = prepared.widget;
    if (drawsCustomSelectionHighlighting(view)) {
        if (prepared.backgroundBrush.style() != Qt::NoBrush)
            painter->fillRect(prepared.rect, prepared.backgroundBrush);
    } else {
        // Text and icon are removed from a copy, so the style paints just the panel while the
        // content is still drawn from the full option.
        QStyleOptionViewItem background = prepared;
        background.text.clear();
        background.icon = QIcon();
        background.features &= ~QStyleOptionViewItem::HasDecoration;
        QStyle* style = view ? view->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, view);
    }
    drawWithFrame(painter, prepared, index);
    painter->restore();
}

void OGTextFieldCell::drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    drawInterior(painter, option);
}

void OGTextFieldCell::drawInterior(QPainter* painter, const QStyleOptionViewItem& option) const
{
    // Only the horizontal part of the alignment is passed on, because the title rectangle already
    // settles the vertical position.
    drawText(painter, option, titleRectForBounds(option.rect), option.text,
             option.displayAlignment & Qt::AlignHorizontal_Mask);
}

void OGTextFieldCell::drawText(QPainter* painter, const QStyleOptionViewItem& option, const QRectF& rect,
                               const QString& text, Qt::Alignment alignment) const
{
    if (text.isEmpty() || rect.width() <= 0)
        return;
    const bool highlighted = isHighlighted(option);
    QFont font = m_drawingFont;
    // Bold goes on a local copy; the row's stored font and line height stay as prepared.
    if (m_usesBoldFontWhenHighlighted && highlighted)
        font.setBold(true);
    const QRectF textRect = rect.adjusted(TextInset, 0, -TextInset, 0);
    painter->save();
    painter->setFont(font);
    const Shadow* shadow = nullptr;
    // A highlighted row without the highlighted shadow switched on still gets the ordinary one if
    // that is on.
    if (m_drawsHighlightedTextWithShadow && highlighted)
        shadow = &highlightedTextShadow();
    else if (m_drawsTextWithShadow)
        shadow = &textShadow();
    // Most texts fit their cell: each is shaped once, to measure it and to
    // draw it (eliding first and drawing then would shape it twice).
    if (!m_wraps && drawLineThatFits(painter, textRect, text, alignment, shadow, drawingTextColor(option))) {
        painter->restore();
        return;
    }
    // Wrapping text is never elided: it breaks into lines from the top, while a single line is cut
    // with an ellipsis and centred.
    const QString shown = m_wraps ? text : QFontMetricsF(font).elidedText(text, Qt::ElideRight, textRect.width());
    const int flags = alignment.toInt() | (m_wraps ? Qt::TextWordWrap | Qt::AlignTop : Qt::AlignVCenter);
    if (shadow) {
        painter->setPen(shadow->color);
        painter->drawText(textRect.translated(shadow->offset), flags, shown);
    }
    painter->setPen(drawingTextColor(option));
    painter->drawText(textRect, flags, shown);
    painter->restore();
}

bool OGTextFieldCell::drawLineThatFits(QPainter* painter, const QRectF& rect, const QString& text,
                                       Qt::Alignment alignment, const Shadow* shadow, const QColor& color)
{
    // Several lines, or a break of any kind, are the painter's to lay out.
    for (const QChar c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    }
    // As the painter lays out one line of text in a rectangle.
    QTextLayout layout(text, painter->font(), painter->device());
    QTextOption textOption;
    textOption.setTextDirection(painter->layoutDirection());
    // Trailing spaces count towards the width, so they affect both the fit and right or centred
    // placement.
    textOption.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(textOption);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return false;
    }
    // The line is made far wider than any cell so that width does not break it; whether it fits is
    // judged by its natural advance below.
    line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
    // Asked before the layout is ended: a second valid line means text is left over.
    const bool more = layout.createLine().isValid();
    layout.endLayout();
    const qreal width = line.horizontalAdvance();
    // Nothing has been painted yet, so the caller can still elide and draw.
    if (more || width > rect.width())
        return false;
    // In a right-to-left layout, left and right swap here unless the alignment is absolute. A text
    // 40 wide in a rectangle 96 wide then starts at 0, 28 or 56 for left, centre or right.
    const Qt::Alignment visual = QStyle::visualAlignment(painter->layoutDirection(), alignment);
    qreal x = 0;
    if (visual & Qt::AlignRight)
        x = rect.width() - width;
    else if (visual & Qt::AlignHCenter)
        x = (rect.width() - width) / 2;
    // Centred on its unrounded height, as the painter centres it.
    const qreal height = line.ascent() + line.descent();
    const QPointF origin(rect.x() + x, rect.y() + (rect.height() - height) / 2);
    // A line taller than its cell is cut at the cell's edges, as the painter does.
    const bool clips = height > rect.height();
    if (clips)
        painter->setClipRect(rect, Qt::IntersectClip);
    // The shadow is drawn first so that the text lies over it.
    if (shadow) {
        painter->setPen(shadow->color);
        line.draw(painter, origin + shadow->offset);
    }
    painter->setPen(color);
    line.draw(painter, origin);
    return true;
}

QSizeF OGTextFieldCell::cellSize(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    QFont font = m_drawingFont;
    // Measured in bold whether or not the row is highlighted, so the size does not change with the
    // selection.
    if (m_usesBoldFontWhenHighlighted)
        font.setBold(true);
    const QFontMetricsF metrics(font);
    return QSizeF(metrics.horizontalAdvance(option.text) + 2 * TextInset,
                  std::max(m_textCellHeight, std::ceil(metrics.height())));
}

QSize OGTextFieldCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QStyleOptionViewItem prepared = prepareCell(option, index);
    const QSizeF size = cellSize(prepared, index);
    // Rounded up so no fraction is lost: an advance of 50.3 plus the two insets of 2 is 54.3 and
    // gives 55.
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}

int OGTextFieldCell::widthForDisplayText(const QStyleOptionViewItem& option, const QString& text) const
{
    // No row is prepared and no hook runs: the drawing font is whatever setFont or the last
    // prepared row left. Overrides of cellSize must accept the invalid index passed here.
    QStyleOptionViewItem measured(option);
    measured.text = text;
    return int(std::ceil(cellSize(measured, QModelIndex()).width()));
}

QWidget* OGTextFieldCell::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const
{
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // Only line edits are restyled; other editors keep what the base class gave them.
    if (auto* field = qobject_cast<QLineEdit*>(editor)) {
        // Black on white whatever the row looks like.
        QPalette palette = field->palette();
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::Text, Qt::black);
        field->setPalette(palette);
        field->setAutoFillBackground(true);
        field->setFrame(false);
        field->setFont(m_font ? *m_font : option.font);
    }
    return editor;
}

void OGTextFieldCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const
{
    // This also reruns the hook, so the cell holds the edited row's state afterwards.
    const QStyleOptionViewItem prepared = prepareCell(option, index);
    editor->setGeometry(titleRectForBounds(prepared.rect).toAlignedRect());
}

bool OGTextFieldCell::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index)
{
    // Text cut short shows in full as a tool tip over the title rectangle.
    if (event && view && event->type() == QEvent::ToolTip && !index.data(Qt::ToolTipRole).isValid()) {
        const QStyleOptionViewItem prepared = prepareCell(option, index);
        const QRectF title = titleRectForBounds(prepared.rect);
        const QFontMetricsF metrics(m_drawingFont);
        // The insets are taken off as in drawText, so the comparison uses the width the text
        // really has.
        if (!prepared.text.isEmpty() && metrics.horizontalAdvance(prepared.text) > title.width() - 2 * TextInset) {
            QToolTip::showText(event->globalPos(), prepared.text, view->viewport(), title.toAlignedRect());
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
