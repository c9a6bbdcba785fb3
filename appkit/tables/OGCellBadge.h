#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSizeF>

class QPainter;
class QWidget;

// The count badge at the right of a list row (items of a collection, of a
// label, of a tag): a grey pill with the count in white, or the bare count.
// A value: copies take the style and the count.
class OGCellBadge
{
public:
    // Styles 0 and 2 draw a pill with the count, 1 the count alone, other
    // values nothing.
    enum Style { PillStyle = 0, PlainStyle = 1, SourceListPillStyle = 2 };

    // What the badge needs of the row it is drawn in.
    struct CellState
    {
        bool highlighted = false;
        // Text on the row reads light (a dark background).
        bool darkBackground = false;
        // The table; its window decides the source-list colours.
        const QWidget* controlView = nullptr;
    };

    int badgeStyle() const { return m_badgeStyle; }
    void setBadgeStyle(int style) { m_badgeStyle = style; }
    quint64 badgeCount() const { return m_badgeCount; }
    void setBadgeCount(quint64 count) { m_badgeCount = count; }

    static constexpr qreal marginWidth() { return 2; }

    // Zero for a count of 0.
    QSizeF badgeSize() const;
    // Against the right edge of the bounds, centred vertically; empty when
    // there is no badge or it does not fit.
    QRectF badgeRectForBounds(const QRectF& bounds) const;
    QSizeF backgroundSizeForStringSize(const QSizeF& size) const;
    void drawWithFrame(QPainter* painter, const QRectF& frame, const CellState& cell) const;

    QFont textFont() const;
    QColor textColor(const CellState& cell) const;
    // None for the plain style.
    QColor backgroundColor(const CellState& cell) const;
    // In a table showing its selection as a source list does.
    static bool useSourceListBadgeAppearance(const CellState& cell);

private:
    int m_badgeStyle = PillStyle;
    quint64 m_badgeCount = 0;
};
