#pragma once

#include "appkit/extensions/FontExtensions.h"

#include <QIcon>
#include <QPointer>
#include <QToolButton>

#include <QMenu>
class OGToolbarItem;

// A borderless toolbar button that opens a menu from its bottom-left corner
// when pressed, with a small arrow in its corner saying so.
class OGPopUpToolbarButton : public QToolButton
{
    Q_OBJECT

public:
    using ControlSize = ::ControlSize;

    explicit OGPopUpToolbarButton(QWidget* parent = nullptr);

    QMenu* popUpMenu() const { return m_menu; }
    void setPopUpMenu(QMenu* menu) { m_menu = menu; }
    bool drawsPopUpArrow() const { return m_drawsPopUpArrow; }
    void setDrawsPopUpArrow(bool draws);
    OGToolbarItem* toolbarItem() const { return m_toolbarItem; }
    void setToolbarItem(OGToolbarItem* item);

    // The image as given; it is shown no larger than the control's side.
    void setImage(const QIcon& image);
    const QIcon& image() const { return m_unscaledImage; }
    ControlSize controlSize() const { return m_controlSize; }
    // A square of 32, 24 or 16 points, for the button and its item.
    void setControlSize(ControlSize size);
    static int sideForControlSize(ControlSize size);

    // Shows `label` in place of the image (an empty label: the image again),
    // as wide as it needs, for toolbars that show text only.
    void setShowsLabel(const QString& label);

    // Opens the menu as a press does; nothing when disabled or without a menu.
    void performClick();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPainterPath arrowPath() const;
    void applyControlSize();

    QPointer<QMenu> m_menu;
    QPointer<OGToolbarItem> m_toolbarItem;
    QIcon m_unscaledImage;
    ControlSize m_controlSize = ControlSize::Regular;
    bool m_drawsPopUpArrow = true;
};
