#pragma once

#include "platform/objectstore/Value.h"

#include <QAbstractButton>
#include <QPointer>

// One pill of the tag filter bar: the tag's name in a rounded token, with a
// small round remove button at its right end that is drawn while the pointer
// is over the pill. Only a press and release inside that remove button sends
// the bar's action (with this button as the sender); a press anywhere else
// on the pill is taken and does nothing, so a click on a name never removes
// the tag.
class OGTagFilterButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit OGTagFilterButton(QWidget* parent = nullptr);

    const objectstore::ObjectRef& representedTag() const { return m_representedTag; }
    // A different tag updates the title: its name, or nothing without a tag.
    void setRepresentedTag(const objectstore::ObjectRef& tag);
    void updateTitleFromRepresentedTag();

    // Where the action goes: `member` is invoked on `target` with this
    // button as its QObject* argument.
    void setTarget(QObject* target, const char* member);

    // The cell's size for the title: h + 2 high and w + 2 (h + 2) - 2 wide,
    // (w, h) being the title's size.
    QSize sizeHint() const override;
    void sizeToFit() { resize(sizeHint()); }

    // The pill (the frame inset by 1) and the remove oval at its right end.
    QRectF drawingRect() const;
    static QRectF removeSubButtonRectForBounds(const QRectF& bounds);

    bool isMouseOver() const { return m_mouseOver; }
    bool isRemoveSubButtonPressed() const { return m_removeSubButtonPressed; }
    // Recomputes the hover state from where the pointer is now (as after the
    // button moved under a still pointer); redraws only on a change.
    void updateMouseOverFromCursor();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // The oval alone takes presses.
    bool hitButton(const QPoint& position) const override;

private:
    bool insideRemoveOval(const QPointF& position) const;
    void setMouseOver(bool over);

    objectstore::ObjectRef m_representedTag;
    QPointer<QObject> m_target;
    QByteArray m_member;
    bool m_mouseOver = false;
    bool m_removeSubButtonPressed = false;
    bool m_tracking = false;
};
