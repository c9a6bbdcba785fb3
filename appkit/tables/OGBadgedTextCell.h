#pragma once

#include "appkit/tables/OGCellBadge.h"
#include "appkit/tables/OGImageAndTextCell.h"

// Icon and text with a count badge at the right. The count of a row comes
// from the model's BadgeCountRole when it answers one, else from the cell
// (set by the willDisplayCell hook); the badge shows only while
// `showsBadgeCount` is set, and the text then makes room for it.
class OGBadgedTextCell : public OGImageAndTextCell
{
    Q_OBJECT

public:
    static constexpr int BadgeCountRole = Qt::UserRole + 0x0B06;

    explicit OGBadgedTextCell(QObject* parent = nullptr);
    ~OGBadgedTextCell() override;

    const OGCellBadge& badge() const { return m_badge; }
    void setBadge(const OGCellBadge& badge) { m_badge = badge; }
    bool showsBadgeCount() const { return m_showsBadgeCount; }
    void setShowsBadgeCount(bool shows) { m_showsBadgeCount = shows; }
    int badgeStyle() const { return m_badge.badgeStyle(); }
    void setBadgeStyle(int style) { m_badge.setBadgeStyle(style); }
    quint64 badgeCount() const { return m_badge.badgeCount(); }
    void setBadgeCount(quint64 count) { m_badge.setBadgeCount(count); }

    QRectF titleRectForBounds(const QRectF& bounds) const override;
    // What the badge is told of a row drawn with `option`.
    OGCellBadge::CellState badgeCellState(const QStyleOptionViewItem& option) const;

protected:
    void takeRowValues(const QStyleOptionViewItem& option, const QModelIndex& index) override;
    void drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSizeF cellSize(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    qreal badgeWidth() const { return m_showsBadgeCount ? m_badge.badgeSize().width() : 0; }

    OGCellBadge m_badge;
    bool m_showsBadgeCount = false;
};
