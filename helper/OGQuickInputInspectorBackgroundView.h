#pragma once

#include <QWidget>

// The inspector's background: a light card with a notch in its top edge,
// near the right end, that points up at the panel's inspector toggle. The
// 10 points above and below the card are the notch's room and belong to
// what lies behind: a click there goes through.
class OGQuickInputInspectorBackgroundView : public QWidget
{
public:
    explicit OGQuickInputInspectorBackgroundView(QWidget* parent = nullptr);

    // The bounds less 10 above and below, then 1 taller.
    QRect contentBounds() const;
    // The top outline: along the top edge, with the notch 32 before its end.
    QPolygonF topOutline() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
