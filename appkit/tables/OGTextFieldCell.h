#pragma once

#include "appkit/extensions/ColorExtensions.h"
#include "appkit/tables/OGCellMeasuring.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>

// The text cell of the lists: one line of text centred vertically in its
// row, with optional shadows and a bold font while its row is highlighted.
// The other cells of the lists (icon and text, badges, dates) build on it.
//
// A delegate draws every row of its column, so like a cell it holds the
// state of the row being drawn: before each row the willDisplayCell hook (the
// table delegate's chance to set the image, badge count, colours of that
// row) runs, and the row is drawn with whatever the hook left.
class OGTextFieldCell : public QStyledItemDelegate, public OGCellMeasuring
{
    Q_OBJECT

public:
    // What a point of the cell is, as hit tests answer.
    enum HitResult : unsigned {
        CellHitNone = 0,
        CellHitContentArea = 1,
        CellHitEditableTextArea = 2,
        CellHitTrackableArea = 4,
    };

    // A text shadow: offset (down is positive) and colour, without blur.
    struct Shadow
    {
        QPointF offset;
        QColor color;
    };

    using WillDisplayCell =
        std::function<void(OGTextFieldCell& cell, const QModelIndex& index, const QStyleOptionViewItem& option)>;

    explicit OGTextFieldCell(QObject* parent = nullptr);
    ~OGTextFieldCell() override;

    // The cell's own font; without one the view's font is used.
    std::optional<QFont> font() const { return m_font; }
    // Also stores the line height of the font as textCellHeight.
    virtual void setFont(const QFont& font);
    // The height of one line of the cell's font (of the view's font while the
    // cell has none, after the first row drawn).
    qreal textCellHeight() const { return m_textCellHeight; }

    bool drawsTextWithShadow() const { return m_drawsTextWithShadow; }
    void setDrawsTextWithShadow(bool draws) { m_drawsTextWithShadow = draws; }
    bool drawsHighlightedTextWithShadow() const { return m_drawsHighlightedTextWithShadow; }
    void setDrawsHighlightedTextWithShadow(bool draws) { m_drawsHighlightedTextWithShadow = draws; }
    bool usesBoldFontWhenHighlighted() const { return m_usesBoldFontWhenHighlighted; }
    void setUsesBoldFontWhenHighlighted(bool uses) { m_usesBoldFontWhenHighlighted = uses; }
    // Text that wraps uses the whole bounds instead of a centred line.
    bool wraps() const { return m_wraps; }
    void setWraps(bool wraps) { m_wraps = wraps; }

    // A colour for the text in place of the palette's (none: the palette).
    std::optional<QColor> textColor() const { return m_textColor; }
    void setTextColor(std::optional<QColor> color) { m_textColor = std::move(color); }
    // The background the text stands on, where a table paints one of its
    // own (a label colour); none: dark under the selection, light otherwise.
    std::optional<BackgroundStyle> backgroundStyle() const { return m_backgroundStyle; }
    void setBackgroundStyle(std::optional<BackgroundStyle> style) { m_backgroundStyle = style; }

    static const Shadow& textShadow();
    static const Shadow& highlightedTextShadow();
    // The bold variant of the cell's font; none without font.
    std::optional<QFont> boldFont() const;

    void setWillDisplayCell(WillDisplayCell hook) { m_willDisplayCell = std::move(hook); }

    // The rectangle the text takes in a frame: the line of the font centred
    // vertically, or the whole bounds for wrapping text.
    virtual QRectF titleRectForBounds(const QRectF& bounds) const;
    // What the point (in the view's coordinates) of the cell in `frame` is.
    virtual unsigned hitTest(const QPointF& point, const QRectF& frame) const;
    // Whether the row's text reads as on a dark background.
    BackgroundStyle interiorBackgroundStyle(const QStyleOptionViewItem& option) const;
    static bool isHighlighted(const QStyleOptionViewItem& option);
    // Tables that paint their own selection say so through this property,
    // and cells then paint none.
    static bool drawsCustomSelectionHighlighting(const QWidget* view);

    // Sets up the cell for the row, as drawing does (the font, the row's
    // values, then the hook), and answers the option the row is drawn with.
    QStyleOptionViewItem prepareCell(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The width of the cell showing `text` (a column sized over a whole list).
    int widthForDisplayText(const QStyleOptionViewItem& option, const QString& text) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

protected:
    // Reads what the row shows from the model (the base: nothing beyond the
    // text); the hook runs after it.
    virtual void takeRowValues(const QStyleOptionViewItem& option, const QModelIndex& index);
    // The row's content in `option.rect`, after the selection background.
    virtual void drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // The text in the title rectangle.
    virtual void drawInterior(QPainter* painter, const QStyleOptionViewItem& option) const;
    // The size the row's content needs.
    virtual QSizeF cellSize(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    // The font the row is drawn in (the cell's, else the view's).
    QFont drawingFont() const { return m_drawingFont; }
    QColor drawingTextColor(const QStyleOptionViewItem& option) const;
    // Draws `text` in `rect` with the cell's shadow, colour and font rules.
    void drawText(QPainter* painter, const QStyleOptionViewItem& option, const QRectF& rect, const QString& text,
                  Qt::Alignment alignment = Qt::AlignLeft) const;

private:
    // Draws `text` on one line in `rect` when it fits there whole; false
    // (nothing drawn) when it does not, or holds a line break.
    static bool drawLineThatFits(QPainter* painter, const QRectF& rect, const QString& text, Qt::Alignment alignment,
                                 const Shadow* shadow, const QColor& color);

    void useFont(const QFont& font);

    std::optional<QFont> m_font;
    QFont m_drawingFont;
    qreal m_textCellHeight = 0;
    bool m_drawsTextWithShadow = false;
    bool m_drawsHighlightedTextWithShadow = false;
    bool m_usesBoldFontWhenHighlighted = false;
    bool m_wraps = false;
    std::optional<QColor> m_textColor;
    std::optional<BackgroundStyle> m_backgroundStyle;
    WillDisplayCell m_willDisplayCell;
};
