#pragma once

#include <QComboBox>

class QPainter;

// The pop-up button of the editors' headers and bars: the face of a square
// gradient button in the default style, the current item's title, and a
// pair of small arrows at the right end.
class OGSquareGradientPopUpButton : public QComboBox
{
    Q_OBJECT

public:
    explicit OGSquareGradientPopUpButton(QWidget* parent = nullptr);

    bool showsArrow() const { return m_showsArrow; }
    void setShowsArrow(bool shows);

    // The box the two arrows are drawn in, for a button of `frame`.
    static QRectF arrowRect(const QRectF& frame);
    static void drawArrows(QPainter& painter, const QRectF& frame);
    static QColor arrowColor();

    void showPopup() override;
    void hidePopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_showsArrow = true;
    bool m_poppedUp = false;
};
