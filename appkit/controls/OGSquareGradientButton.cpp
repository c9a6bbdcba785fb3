/*
 * Draws a push button with a bordered gradient face of its own and leaves the label to the
 * platform style. paintEvent() takes a snapshot of the button's state with cell(), passes it with
 * the style's colours to drawSquareGradientButtonBackground(), then draws the label and last the
 * focus ring. The background and title placement work from their arguments alone, while cell() and
 * titleRect() gather those from the widget. The two masks decide how a pressed and a checked
 * button differ from a resting one.
 */
#include "appkit/controls/OGSquareGradientButton.h"

#include "appkit/extensions/GradientExtensions.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <cmath>

OGSquareGradientButton::OGSquareGradientButton(QWidget* parent) : OGSquareGradientButton(QString(), parent) {}

OGSquareGradientButton::OGSquareGradientButton(const QString& title, QWidget* parent) : QPushButton(title, parent)
{
    // An auto-default button in a dialog can become the default one and answer Enter.
    setAutoDefault(false);
}

void OGSquareGradientButton::setButtonStyle(const OGSquareGradientButtonStyle& style)
{
    m_buttonStyle = style;
    update();
}

void OGSquareGradientButton::setHighlightsBy(int mask)
{
    m_highlightsBy = mask;
    update();
}

void OGSquareGradientButton::setShowsStateBy(int mask)
{
    m_showsStateBy = mask;
    update();
}

OGSquareGradientButton::Cell OGSquareGradientButton::cell() const
{
    Cell cell;
    cell.highlighted = isDown();
    // The check for checkable keeps a plain button from ever showing an on state.
    cell.stateOn = isCheckable() && isChecked();
    cell.enabled = isEnabled();
    cell.showsFirstResponder = hasFocus() && focusPolicy() != Qt::NoFocus;
    cell.highlightsBy = m_highlightsBy;
    cell.showsStateBy = m_showsStateBy;
    return cell;
}

void OGSquareGradientButton::drawSquareGradientButtonBackground(QPainter& painter, const Cell& cell,
                                                                const OGSquareGradientButtonStyle& style,
                                                                const QRectF& frame)
{
    constexpr int GreyOrBackground = ChangeGrayCellMask | ChangeBackgroundCellMask;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    // The outer shape is filled whole and the inner one painted over it, which leaves a rim 1 wide
    // as the border. A 40 by 22 frame has a 38 by 20 inner face; its radius of 3 keeps the corners
    // parallel to the outer 4.
    QPainterPath outer;
    outer.addRoundedRect(frame, 4, 4);
    QPainterPath inner;
    inner.addRoundedRect(frame.adjusted(1, 1, -1, -1), 3, 3);

    // A press takes precedence over the on and disabled colours.
    if (cell.highlighted) {
        painter.fillPath(outer, topDownGradient(style.pushedBorderGradient(), frame));
    } else {
        QColor border;
        if (cell.stateOn && (cell.showsStateBy & GreyOrBackground))
            border = style.pushedBorderColor();
        else
            border = cell.enabled ? style.borderColor() : style.disabledBorderColor();
        painter.fillPath(outer, border);
    }

    // Being pressed is not enough: without PushInCellMask in highlightsBy the face keeps its
    // resting gradient. Both gradients span the frame rather than the inner face, so border and
    // face shade over the same height.
    const bool pushedIn = cell.highlighted && (cell.highlightsBy & PushInCellMask);
    painter.fillPath(inner,
                     topDownGradient(pushedIn ? style.pushedBackgroundGradient() : style.backgroundGradient(), frame));

    // One test joined by "or", so a button both pressed and on is darkened by 20% once, not twice.
    if ((cell.highlighted && (cell.highlightsBy & GreyOrBackground))
        || (cell.stateOn && (cell.showsStateBy & GreyOrBackground)))
        painter.fillPath(inner, QColor::fromRgbF(0, 0, 0, 0.2));
    painter.restore();
}

QRectF OGSquareGradientButton::adjustedTitleRect(const QRectF& platformTitleRect, qreal cellHeight,
                                                 bool imageBesideTitle)
{
    if (imageBesideTitle)
        return platformTitleRect;
    // Both heights are cut to whole numbers before the parity test. A cell of 23.6 and a title of
    // 16.2 give 23 - 16 = 7, odd, so the title moves up by 1; 24 and 16 give 8 and it stays.
    // Comparing with 0 rather than 1 also covers a title taller than the cell, where the remainder
    // is -1.
    const auto cellWhole = qint64(std::floor(cellHeight));
    const auto titleWhole = qint64(std::floor(platformTitleRect.height()));
    if ((cellWhole - titleWhole) % 2 != 0)
        return platformTitleRect.translated(0, -1);
    return platformTitleRect;
}

QRectF OGSquareGradientButton::titleRect() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const qreal titleHeight = fontMetrics().height();
    // Centres one line of text in the style's contents area. Contents at y 0 and 23 high with a 16
    // high font give y 3.5; in a button 23 high the odd difference then lifts it to 2.5.
    const QRectF platform(contents.x(), contents.y() + (contents.height() - titleHeight) / 2, contents.width(),
                          titleHeight);
    return adjustedTitleRect(platform, height(), !icon().isNull() && !text().isEmpty());
}

QSize OGSquareGradientButton::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // Text 50 wide with a 16 by 16 icon and a font 15 high gives 50 + 20 + 16 + 4 = 90 by 16 + 6 =
    // 22. The gap of 4 is left out when there is no text, and the final max() keeps the hint from
    // being narrower than it is high.
    int width = metrics.horizontalAdvance(text()) + 20;
    if (!icon().isNull())
        width += iconSize().width() + (text().isEmpty() ? 0 : 4);
    const int height = std::max(metrics.height(), icon().isNull() ? 0 : iconSize().height()) + 6;
    return {std::max(width, height), height};
}

void OGSquareGradientButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const Cell state = cell();
    drawSquareGradientButtonBackground(painter, state, m_buttonStyle, QRectF(rect()));

    QStyleOptionButton option;
    initStyleOption(&option);
    option.features = QStyleOptionButton::Flat;
    // The ring is drawn below, so the style must not add its own focus mark.
    option.state &= ~QStyle::State_HasFocus;
    option.palette.setColor(QPalette::ButtonText,
                            state.enabled ? QColor::fromRgbF(0.1, 0.1, 0.1) : QColor::fromRgbF(0.5, 0.5, 0.5));
    // With icon and text together the style lays out the pair in its full contents area; otherwise
    // the label gets the adjusted title rectangle.
    if (!icon().isNull() && !text().isEmpty()) {
        option.rect = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    } else {
        const QRectF title = titleRect();
        // Whole pixels, so that the title sits where the parity rule put it.
        option.rect = QRect(int(title.x()), int(std::floor(title.y())), int(title.width()), int(title.height()));
    }
    style()->drawControl(QStyle::CE_PushButtonLabel, &option, &painter, this);

    if (state.showsFirstResponder) {
        // The focus ring lies inside the face, over the background and under nothing.
        painter.setRenderHint(QPainter::Antialiasing);
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.6);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        // Inset by 1, the 2-wide pen covers the outermost 2 units and is not clipped at the
        // widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }
}
