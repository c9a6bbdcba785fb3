/*
 * Draws a name cell with an optional round arrow button at its right end and follows a mouse press
 * on that button. One cell object serves many rows, so takeRowValues() must run for a row before
 * its geometry, hit testing or drawing is asked for; it stores whether the button shows and the
 * label colour, which the rest reads. A press goes through trackMouseDown(), trackMouseMoved() and
 * trackMouseUp(), which share the tracked view, index and button rectangle. Releasing inside the
 * oval sends the action, and tracking state is then cleared.
 */
#include "mainwindow/OGItemNameCell.h"

#include "mainwindow/OGItemsListTableView.h"

#include "appkit/extensions/ColorExtensions.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Responder.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>

namespace {

// Room the button takes beside the text, over its own height.
constexpr qreal ButtonSpacing = 5;
// The button sits this far inside the square at the cell's right end.
constexpr qreal ButtonInset = 3;

} // namespace

OGItemNameCell::OGItemNameCell(QObject* parent) : OGImageAndTextCell(parent) {}

OGItemNameCell::~OGItemNameCell() = default;

// ---- Row values

void OGItemNameCell::takeRowValues(const QStyleOptionViewItem& option, const QModelIndex& index)
{
    OGImageAndTextCell::takeRowValues(option, index);
    m_drawnRow = index.row();
    m_drawnModel = index.model();
    // Cleared first because the previous row's values are still here. In a view of another class,
    // or for an invalid index, the cell then has neither button nor label.
    m_showsButton = false;
    m_labelColor.reset();
    if (const auto* table = qobject_cast<const OGItemsListTableView*>(option.widget); table && index.isValid()) {
        m_showsButton = table->showsButtonForRow(index.row());
        m_labelColor = table->labelColorForRow(index.row());
    }
}

// ---- Geometry

QRectF OGItemNameCell::titleRectForBounds(const QRectF& bounds) const
{
    QRectF rect = OGImageAndTextCell::titleRectForBounds(bounds);
    if (!m_showsButton)
        return rect;
    // A title 200 wide and 16 high shrinks to 200 - (16 + 5) = 179. If the minimum text width were
    // 180, the title would keep its 200 and the button would give way instead.
    const qreal narrowed = rect.width() - (rect.height() + ButtonSpacing);
    if (narrowed > minimumTextFrameWidth())
        rect.setWidth(narrowed);
    return rect;
}

QRectF OGItemNameCell::buttonRectForBounds(const QRectF& bounds) const
{
    if (!m_showsButton)
        return QRectF();
    const QRectF title = OGImageAndTextCell::titleRectForBounds(bounds);
    // The same test as in titleRectForBounds(), turned round, so the button disappears exactly
    // when the text keeps its full width. Change both together. It starts from the base class's
    // rectangle because this class's own is already narrowed.
    if (title.width() <= minimumTextFrameWidth() + title.height() + ButtonSpacing)
        return QRectF();
    // For bounds 200 wide and 20 high at x 0, the square spans 180 to 200 and the inset leaves a
    // button from 183 to 197, 14 across. A height of 6 or less leaves an empty rectangle, which
    // drawing and tracking both treat as no button.
    const qreal side = bounds.height();
    return QRectF(bounds.x() + bounds.width() - side, bounds.y(), side, side)
        .adjusted(ButtonInset, ButtonInset, -ButtonInset, -ButtonInset);
}

QSizeF OGItemNameCell::cellSize(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSizeF size = OGImageAndTextCell::cellSize(option, index);
    // Adds what titleRectForBounds() takes away for the button, so a cell given this size does not
    // lose text width to it.
    if (m_showsButton)
        size.rwidth() += OGImageAndTextCell::titleRectForBounds(QRectF(QPointF(), size)).height() + ButtonSpacing;
    return size;
}

unsigned OGItemNameCell::hitTest(const QPointF& point, const QRectF& frame) const
{
    // This tests the button's whole rectangle, while trackMouseDown() tests the oval within it: a
    // point in a corner counts as a hit here but starts no press.
    if (m_showsButton && buttonRectForBounds(frame).contains(point))
        return CellHitContentArea | CellHitTrackableArea;
    return OGImageAndTextCell::hitTest(point, frame);
}

// ---- Drawing

bool OGItemNameCell::shouldDrawLabelBackground(const QStyleOptionViewItem& option) const
{
    // A labelled row that is not highlighted gives false, so this cell paints no label background
    // for it.
    return m_labelColor.has_value() && isHighlighted(option);
}

void OGItemNameCell::drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    // The cell is set up per row; while its label shows, the text and the
    // button take the contrast of the label instead of the selection's.
    auto* self = const_cast<OGItemNameCell*>(this);
    // Kept so that it can be put back at the end; otherwise the label's contrast would carry over
    // to the next row drawn with this cell.
    const std::optional<BackgroundStyle> style = backgroundStyle();
    if (shouldDrawLabelBackground(option)) {
        // One unit wider on each side and one shorter at the bottom: a 100 by 20 cell gets a
        // background 102 by 19.
        const QRectF frame = QRectF(option.rect).adjusted(-1, 0, 1, -1);
        OGItemsListTableView::drawLabelBackgroundInRect(painter, frame, m_labelColor,
                                                        OGItemsListTableView::CellLabelBackground);
        self->setBackgroundStyle(backgroundStyleForBackgroundColor(*m_labelColor));
    }
    if (m_showsButton)
        drawButtonWithCellFrame(painter, option);
    OGImageAndTextCell::drawWithFrame(painter, option, index);
    self->setBackgroundStyle(style);
}

QColor OGItemNameCell::buttonBackgroundColor(const QStyleOptionViewItem& option) const
{
    // The pressed flag belongs to the cell, not to a row, so the row being drawn is compared with
    // the tracked one; otherwise the buttons of other rows would look pressed too. The model is
    // compared as well, since row numbers repeat between models.
    const bool pressed =
        m_buttonPressed && m_drawnModel == m_trackedIndex.model() && m_drawnRow == m_trackedIndex.row();
    if (interiorBackgroundStyle(option) == BackgroundStyle::Dark)
        return pressed ? whiteColour(1.0) : whiteColour(1.0, 0.9);
    const bool onLabel = m_labelColor.has_value();
    // On a background that is not dark, pressing lowers the level by 0.1: from 0.6 to 0.5, or from
    // 0.45 to 0.35 with a label.
    if (pressed)
        return whiteColour(onLabel ? 0.35 : 0.5);
    return whiteColour(onLabel ? 0.45 : 0.6);
}

QColor OGItemNameCell::buttonForegroundColor(const QStyleOptionViewItem& option) const
{
    const bool dark = interiorBackgroundStyle(option) == BackgroundStyle::Dark;
    // The order of the tests matters: a label on a dark background is settled first, then the
    // plain selection, and what remains gets full white.
    if (m_labelColor && dark)
        return whiteColour(0.45);
    // On the selection the arrow takes the selection's colour, as if cut out
    // of the white button; a label drawn over the selection takes its place.
    if (isHighlighted(option) && !shouldDrawLabelBackground(option)
        && !OGTextFieldCell::drawsCustomSelectionHighlighting(option.widget)) {
        // The colour group follows the view's active state, so the arrow keeps to the matching
        // highlight colour when the window is inactive.
        const QPalette::ColorGroup group =
            option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
        return option.palette.color(group, QPalette::Highlight);
    }
    return whiteColour(1.0);
}

void OGItemNameCell::drawButtonWithCellFrame(QPainter* painter, const QStyleOptionViewItem& option) const
{
    const QRectF button = buttonRectForBounds(option.rect);
    if (button.isEmpty())
        return;
    const qreal x = button.x(), y = button.y(), w = button.width(), h = button.height();
    // The pen, brush and antialiasing set here must not reach the text, which is drawn next with
    // the same painter.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(buttonBackgroundColor(option));
    painter->drawEllipse(button);

    const QColor foreground = buttonForegroundColor(option);
    // For a 14 by 14 button at the origin the centre is (7, 7) and s is 4.2, so the head runs from
    // (7, 2.8) to its tip at (11.2, 7) and back to (7, 11.2).
    const qreal cx = x + 0.5 * w, cy = y + 0.5 * h, s = 0.3 * h;
    QPainterPath head;
    head.moveTo(cx, cy);
    head.lineTo(cx, cy + s);
    head.lineTo(cx + s, cy);
    head.lineTo(cx, cy - s);
    head.closeSubpath();
    painter->fillPath(head, foreground);

    QPen shaft(foreground);
    shaft.setWidthF(h / 6);
    shaft.setCapStyle(Qt::FlatCap);
    painter->setPen(shaft);
    painter->setBrush(Qt::NoBrush);
    // In the same 14 by 14 button the shaft is about 2.33 thick and runs from 3.33 to 8, one unit
    // into the head so that the two join. The flat cap keeps it from reaching past those ends.
    painter->drawLine(QPointF(x + 1 + w / 6, cy), QPointF(cx + 1, cy));
    painter->restore();
}

// ---- Tracking

bool OGItemNameCell::ovalContains(const QPointF& point) const
{
    const QRectF& oval = m_trackedButtonRect;
    // An empty rectangle means no button; returning here also avoids dividing by zero below.
    if (oval.isEmpty())
        return false;
    const qreal dx = (point.x() - oval.center().x()) / (oval.width() / 2);
    const qreal dy = (point.y() - oval.center().y()) / (oval.height() / 2);
    // Offsets are scaled so that the oval's edge lies at 1. In a 14 by 14 oval at the origin, the
    // point (1, 1) gives about 0.73 + 0.73 = 1.47 and is outside, though it lies within the
    // rectangle.
    return dx * dx + dy * dy <= 1.0;
}

int OGItemNameCell::trackedRow() const
{
    // Gives -1 as well when the tracked row has been removed, because the persistent index then
    // becomes invalid.
    return isTracking() && m_trackedIndex.isValid() ? m_trackedIndex.row() : -1;
}

bool OGItemNameCell::trackMouseDown(QAbstractItemView* view, const QModelIndex& index, const QRectF& cellFrame,
                                    const QPointF& point)
{
    // The flag comes from the latest takeRowValues(), so that call must have been for this same
    // index.
    if (!view || !index.isValid() || !m_showsButton)
        return false;
    const QRectF button = buttonRectForBounds(cellFrame);
    // Stored before the test because ovalContains() reads it, and cleared again on a miss so that
    // no stale rectangle remains.
    m_trackedButtonRect = button;
    if (!ovalContains(point)) {
        m_trackedButtonRect = QRectF();
        return false;
    }
    m_trackingView = view;
    m_trackedIndex = index;
    // Comes after the view is stored, since setButtonPressed() repaints through it.
    setButtonPressed(true);
    return true;
}

void OGItemNameCell::trackMouseMoved(const QPointF& point)
{
    // Leaving the oval only shows the button as released; tracking goes on, and moving back in
    // presses it again.
    if (isTracking())
        setButtonPressed(ovalContains(point));
}

bool OGItemNameCell::trackMouseUp(const QPointF& point)
{
    if (!isTracking())
        return false;
    setButtonPressed(ovalContains(point));
    // A row that went away while the button was held sends nothing.
    const bool send = m_buttonPressed && m_trackedIndex.isValid();
    // Sent before endTracking(), so that the receiver, which is handed this cell, can still ask
    // trackedRow() which row was clicked.
    if (send)
        sendButtonAction();
    endTracking();
    return send;
}

void OGItemNameCell::setButtonPressed(bool pressed)
{
    if (pressed == m_buttonPressed)
        return;
    m_buttonPressed = pressed;
    // The area is one pixel larger on each side to take in the soft edge of the antialiased
    // circle.
    if (m_trackingView)
        m_trackingView->viewport()->update(m_trackedButtonRect.toAlignedRect().adjusted(-1, -1, 1, 1));
}

void OGItemNameCell::sendButtonAction()
{
    auto* table = qobject_cast<OGItemsListTableView*>(m_trackingView.data());
    QString action = m_buttonAction;
    ui::Responder* target = m_buttonTarget;
    // An action set on the cell itself comes first. Only when it is empty are the table's action
    // and target used, and they are taken as a pair, replacing the cell's own target.
    if (action.isEmpty() && table) {
        action = table->bookmarkButtonAction();
        target = table->bookmarkButtonTarget();
    }
    if (action.isEmpty())
        return;
    // With no target the action goes out through ui::sendAction() instead.
    if (target)
        target->performAction(action, this);
    else
        ui::sendAction(action, this);
}

void OGItemNameCell::endTracking()
{
    // Must precede the lines below: the repaint that removes the pressed look needs both the view
    // and the button rectangle.
    setButtonPressed(false);
    m_trackingView = nullptr;
    m_trackedIndex = QPersistentModelIndex();
    m_trackedButtonRect = QRectF();
}
