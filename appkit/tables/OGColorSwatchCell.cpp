/*
 * Paints a colour button in a table cell and runs its click. A left press in editorEvent stores
 * the row, the button's rectangle and the viewport, and installs the cell as an event filter
 * there; eventFilter then follows the pointer until the release, ends the tracking and sends the
 * action and the signal. paint draws the tracked row as pressed from the same state, so each
 * change of the highlight has to ask the viewport for a repaint.
 */
#include "appkit/tables/OGColorSwatchCell.h"

#include "appkit/tables/OGTextFieldCell.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Responder.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

OGColorSwatchCell::OGColorSwatchCell(QObject* parent) : QStyledItemDelegate(parent) {}

OGColorSwatchCell::~OGColorSwatchCell()
{
    // Takes the filter off the viewport and has a button still held down repainted.
    endTracking();
}

QVariant OGColorSwatchCell::objectValue() const
{
    return m_color ? QVariant(*m_color) : m_value;
}

void OGColorSwatchCell::setObjectValue(const QVariant& value)
{
    // Only a variant that holds a QColor counts as a colour. A colour name in a string is kept as
    // a plain value and clears the colour.
    if (value.typeId() == QMetaType::QColor) {
        m_color = value.value<QColor>();
        m_value = QVariant();
        return;
    }
    m_color.reset();
    m_value = value;
}

QRectF OGColorSwatchCell::buttonRectForBounds(const QRectF& bounds)
{
    return bounds.adjusted(2, 2, -2, -2);
}

QRectF OGColorSwatchCell::swatchRectForBounds(const QRectF& bounds)
{
    // Bounds of 22 by 22 give a button of 18 by 18 and a swatch of 12 by 12, which is what
    // sizeHint asks for.
    return buttonRectForBounds(bounds).adjusted(3, 3, -3, -3);
}

unsigned OGColorSwatchCell::hitTest(const QPointF& point, const QRectF& frame) const
{
    return buttonRectForBounds(frame).contains(point) ? OGTextFieldCell::CellHitTrackableArea
                                                      : OGTextFieldCell::CellHitNone;
}

void OGColorSwatchCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    QStyleOptionViewItem background = option;
    background.text.clear();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, view);

    QColor colour = m_color.value_or(QColor(Qt::white));
    const QVariant value = index.data(Qt::EditRole);
    // A colour from the model wins over the cell's own, and white is left when neither has one.
    if (value.typeId() == QMetaType::QColor)
        colour = value.value<QColor>();
    const bool enabled = option.state.testFlag(QStyle::State_Enabled);
    const bool highlighted = m_highlighted && m_tracked.isValid() && m_tracked == index;
    const QRectF button = buttonRectForBounds(option.rect);
    // A cell no more than 4 points wide or high has no room inside its margins, and a painter
    // cannot work on an empty image.
    if (button.isEmpty())
        return;

    // The button, the swatch and its frame are drawn in a layer of their own
    // so that the pressed or disabled veil darkens only what they cover.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // The image is sized in device pixels but painted in points: a button of 18 by 18 at a ratio
    // of 2 gets 36 by 36 pixels.
    QImage layer((button.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        const QRectF local(QPointF(0, 0), button.size());
        QStyleOptionButton bevel;
        bevel.rect = local.toRect();
        bevel.palette = option.palette;
        bevel.state = (enabled ? QStyle::State_Enabled : QStyle::State_None)
                      | (highlighted ? QStyle::State_Sunken : QStyle::State_Raised);
        style->drawPrimitive(QStyle::PE_PanelButtonBevel, &bevel, &p, view);
        const QRectF swatch = local.adjusted(3, 3, -3, -3);
        p.fillRect(swatch, colour);
        p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.2), 1));
        // The half point puts the 1-point outline wholly inside the swatch instead of astride its
        // edge.
        p.drawRect(swatch.adjusted(0.5, 0.5, -0.5, -0.5));
        // This mode keeps the layer's own alpha, so the veil leaves transparent corners around the
        // bevel transparent.
        p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        if (!enabled)
            p.fillRect(local, QColor::fromRgbF(1, 1, 1, 0.5));
        else if (highlighted)
            p.fillRect(local, QColor::fromRgbF(0, 0, 0, 0.5));
    }
    painter->drawImage(button.topLeft(), layer);
}

QSize OGColorSwatchCell::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // A swatch of 12 points inside the button and cell margins.
    return QSize(12 + 2 * (3 + 2), 12 + 2 * (3 + 2));
}

bool OGColorSwatchCell::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    // The second press of a quick pair arrives as a double click, so it has to start tracking as
    // well or every other click would be lost.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QRectF button = buttonRectForBounds(option.rect);
    if (!button.contains(mouse->position()))
        return false;
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    if (!view)
        return false;
    // Follow the pointer until the button is released, wherever it goes:
    // later events may reach another column's delegate or none.
    endTracking();
    // A persistent index stays with its row when rows are inserted, removed or sorted while the
    // button is held.
    m_tracked = index;
    m_trackedButton = button;
    m_trackedViewport = view->viewport();
    m_trackedViewport->installEventFilter(this);
    // Comes after the rectangle and the viewport are set, because it repaints that part of that
    // viewport.
    setHighlighted(true);
    return true;
}

bool OGColorSwatchCell::eventFilter(QObject* watched, QEvent* event)
{
    // A tracked row that has been removed leaves an invalid index, and its events then go the
    // ordinary way.
    if (watched != m_trackedViewport || !m_tracked.isValid())
        return QStyledItemDelegate::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        setHighlighted(m_trackedButton.contains(mouse->position()));
        // The view does not see the move, so it cannot start a drag or a selection of its own.
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return true;
        const bool inside = m_trackedButton.contains(mouse->position());
        // Copied because endTracking clears m_tracked. Tracking ends before the action is sent, so
        // a handler that opens a dialog or a menu does not run with the filter still in place.
        const QPersistentModelIndex index = m_tracked;
        endTracking();
        if (inside) {
            // Readable through clickedIndex by the receivers of both the action and the signal,
            // then cleared.
            m_clickedIndex = index;
            if (!m_action.isEmpty()) {
                if (m_target)
                    m_target->performAction(m_action, this);
                else
                    ui::sendAction(m_action, this);
            }
            Q_EMIT clicked(index);
            m_clickedIndex = QPersistentModelIndex();
        }
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return true;
    default:
        return QStyledItemDelegate::eventFilter(watched, event);
    }
}

void OGColorSwatchCell::setHighlighted(bool highlighted)
{
    // Moves that do not cross the button's edge cause no repaint.
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    if (m_trackedViewport)
        m_trackedViewport->update(m_trackedButton.toAlignedRect());
}

void OGColorSwatchCell::endTracking()
{
    if (m_trackedViewport) {
        m_trackedViewport->removeEventFilter(this);
        // The update is only queued, so the painting that follows already sees the highlight
        // cleared below.
        m_trackedViewport->update(m_trackedButton.toAlignedRect());
    }
    m_trackedViewport = nullptr;
    m_tracked = QPersistentModelIndex();
    m_highlighted = false;
}
