#pragma once

#include <QColor>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <optional>

class QAbstractItemView;

namespace ui {
class Responder;
}

// A clickable colour swatch (the colours of the labels editor). A press on
// the button highlights it; it follows the pointer out and back in until
// the button is released, and a release inside sends the action, to the
// target when there is one, else down the responder chain. A click on the
// button does not select the row. The colour of a row is the model's
// (display or edit role) when it is a colour, else the cell's.
class OGColorSwatchCell : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit OGColorSwatchCell(QObject* parent = nullptr);
    ~OGColorSwatchCell() override;

    // None draws white.
    std::optional<QColor> color() const { return m_color; }
    void setColor(std::optional<QColor> color) { m_color = std::move(color); }
    // The colour when set, else the value last given.
    QVariant objectValue() const;
    // A colour sets `color`; anything else clears it and is kept as the value.
    void setObjectValue(const QVariant& value);

    QString action() const { return m_action; }
    void setAction(const QString& action) { m_action = action; }
    ui::Responder* target() const { return m_target; }
    void setTarget(ui::Responder* target) { m_target = target; }
    // The row whose swatch sent the action, while it is being sent.
    QModelIndex clickedIndex() const { return m_clickedIndex; }

    static QRectF buttonRectForBounds(const QRectF& bounds);
    static QRectF swatchRectForBounds(const QRectF& bounds);
    // A point on the button is a trackable-area hit (OGTextFieldCell's
    // flags), elsewhere none.
    unsigned hitTest(const QPointF& point, const QRectF& frame) const;

    // The row of the button being pressed, and whether the pointer is on it.
    QModelIndex trackedIndex() const { return m_tracked; }
    bool isHighlighted() const { return m_tracked.isValid() && m_highlighted; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

Q_SIGNALS:
    // After the action was sent (or when there is none), for the row.
    void clicked(const QModelIndex& index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setHighlighted(bool highlighted);
    void endTracking();

    std::optional<QColor> m_color;
    QVariant m_value;
    QString m_action;
    ui::Responder* m_target = nullptr;
    QPersistentModelIndex m_clickedIndex;
    // Tracking: the pressed row, its button in the viewport and the viewport
    // whose mouse events the cell follows until the release.
    QPersistentModelIndex m_tracked;
    QRectF m_trackedButton;
    QPointer<QWidget> m_trackedViewport;
    bool m_highlighted = false;
};
