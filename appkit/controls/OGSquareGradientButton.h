#pragma once

#include "appkit/controls/OGSquareGradientButtonStyle.h"

#include <QPushButton>

class QPainter;

// The flat grey push button of the editors' headers and bars: a rounded
// face filled with a gradient inside a one-point border, in a style that can
// be replaced (OGSquareGradientButtonStyle), with the platform's title and
// icon on top.
class OGSquareGradientButton : public QPushButton
{
    Q_OBJECT

public:
    // What a button changes to show that it is pressed or on.
    enum CellMask {
        ContentsCellMask = 1,
        PushInCellMask = 2,
        ChangeGrayCellMask = 4,
        ChangeBackgroundCellMask = 8,
    };

    // What the background drawing needs to know of a button.
    struct Cell
    {
        bool highlighted = false; // pressed
        bool stateOn = false;
        bool enabled = true;
        bool showsFirstResponder = false;
        int highlightsBy = PushInCellMask;
        int showsStateBy = 0;
    };

    explicit OGSquareGradientButton(QWidget* parent = nullptr);
    explicit OGSquareGradientButton(const QString& title, QWidget* parent = nullptr);

    const OGSquareGradientButtonStyle& buttonStyle() const { return m_buttonStyle; }
    void setButtonStyle(const OGSquareGradientButtonStyle& style);

    // How the button shows that it is pressed, and that it is on (for a
    // checkable button); masks of CellMask. By default it pushes in when
    // pressed and changes its background when on.
    int highlightsBy() const { return m_highlightsBy; }
    void setHighlightsBy(int mask);
    int showsStateBy() const { return m_showsStateBy; }
    void setShowsStateBy(int mask);

    Cell cell() const;

    // Draws the face of a button in a style over `frame`.
    static void drawSquareGradientButtonBackground(QPainter& painter, const Cell& cell,
                                                   const OGSquareGradientButtonStyle& style, const QRectF& frame);

    // Where the title goes: the platform's place for it, moved up by one
    // point when the heights of the button and the title differ in parity,
    // so that a title centred in an odd remainder lands on whole pixels the
    // same way in every button. Not moved when an icon stands beside it.
    QRectF titleRect() const;
    static QRectF adjustedTitleRect(const QRectF& platformTitleRect, qreal cellHeight, bool imageBesideTitle);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OGSquareGradientButtonStyle m_buttonStyle;
    int m_highlightsBy = PushInCellMask;
    int m_showsStateBy = ChangeBackgroundCellMask;
};
