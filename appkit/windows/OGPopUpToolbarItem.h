#pragma once

#include "appkit/windows/OGToolbarItem.h"

class OGPopUpToolbarButton;
class QMenu;

// A toolbar item whose button opens a menu (new items, labels).
class OGPopUpToolbarItem : public OGToolbarItem
{
    Q_OBJECT

public:
    explicit OGPopUpToolbarItem(const QString& itemIdentifier, QObject* parent = nullptr);

    OGPopUpToolbarButton* popUpButton() const { return m_popUpButton; }
    QMenu* popUpMenu() const;
    void setPopUpMenu(QMenu* menu);
    bool drawsPopUpArrow() const;
    void setDrawsPopUpArrow(bool draws);
    // Text only: the button shows the label, and no label stands under it.
    void setToolButtonStyle(Qt::ToolButtonStyle style) override;

private:
    OGPopUpToolbarButton* m_popUpButton;
};
