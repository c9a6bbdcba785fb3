#pragma once

#include "appkit/tables/OGImageAndTextCell.h"

#include <QAbstractItemView>
#include <QColor>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>

#include <optional>

namespace ui {
class Responder;
}

// The name column of the items list: the item's icon and name, its label
// drawn behind the cell while the row is selected (the table draws the
// labels of the other rows behind the whole row), and a small round arrow
// button at the right end that opens a bookmark.
//
// Like every cell it is set up for each row before the row is drawn: the
// label colour and whether the button shows come from the items list's
// delegate when the cell sits in an OGItemsListTableView, and the
// willDisplayCell hook may still change them.
//
// The button is tracked by the view that shows the cell: the view hands a
// mouse press on the button to trackMouseDown() instead of selecting the
// row, then the moves and the release. The action goes out on a release
// inside the button's oval only.
class OGItemNameCell : public OGImageAndTextCell
{
    Q_OBJECT

public:
    explicit OGItemNameCell(QObject* parent = nullptr);
    ~OGItemNameCell() override;

    // What the row being drawn shows.
    bool showsButton() const { return m_showsButton; }
    void setShowsButton(bool shows) { m_showsButton = shows; }
    std::optional<QColor> labelColor() const { return m_labelColor; }
    void setLabelColor(std::optional<QColor> color) { m_labelColor = std::move(color); }

    // Where the button's action goes; without an action the items list's
    // bookmark button action (and target) is used.
    ui::Responder* buttonTarget() const { return m_buttonTarget; }
    void setButtonTarget(ui::Responder* target) { m_buttonTarget = target; }
    QString buttonAction() const { return m_buttonAction; }
    void setButtonAction(const QString& action) { m_buttonAction = action; }

    // Geometry, in the view's coordinates. The button's rectangle is empty
    // when the button does not show or the cell is too narrow for it.
    QRectF buttonRectForBounds(const QRectF& bounds) const;
    QRectF titleRectForBounds(const QRectF& bounds) const override;
    unsigned hitTest(const QPointF& point, const QRectF& frame) const override;

    // Whether the row's label is drawn by the cell: a label on a selected row.
    bool shouldDrawLabelBackground(const QStyleOptionViewItem& option) const;

    // The button's colours for the row as drawn with `option`.
    QColor buttonBackgroundColor(const QStyleOptionViewItem& option) const;
    QColor buttonForegroundColor(const QStyleOptionViewItem& option) const;

    // Tracking of the button. trackMouseDown() answers whether the press
    // belongs to the button (inside the oval of a shown button): then the
    // button is pressed until the release. A press that ends inside the oval
    // sends the action; trackMouseUp() answers whether it did.
    bool trackMouseDown(QAbstractItemView* view, const QModelIndex& index, const QRectF& cellFrame,
                        const QPointF& point);
    void trackMouseMoved(const QPointF& point);
    bool trackMouseUp(const QPointF& point);
    bool isTracking() const { return m_trackingView != nullptr; }
    bool isButtonPressed() const { return m_buttonPressed; }
    // The row whose button is being tracked (and whose action is being sent); -1 otherwise.
    int trackedRow() const;

protected:
    void takeRowValues(const QStyleOptionViewItem& option, const QModelIndex& index) override;
    void drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSizeF cellSize(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void drawButtonWithCellFrame(QPainter* painter, const QStyleOptionViewItem& option) const;

private:
    bool ovalContains(const QPointF& point) const;
    void setButtonPressed(bool pressed);
    void sendButtonAction();
    void endTracking();

    bool m_showsButton = false;
    std::optional<QColor> m_labelColor;
    ui::Responder* m_buttonTarget = nullptr;
    QString m_buttonAction;

    // The row being drawn, to show the pressed state on its own row only.
    int m_drawnRow = -1;
    const QAbstractItemModel* m_drawnModel = nullptr;
    bool m_buttonPressed = false;
    QPointer<QAbstractItemView> m_trackingView;
    QPersistentModelIndex m_trackedIndex;
    QRectF m_trackedButtonRect;
};
