#pragma once

#include "appkit/extensions/FontExtensions.h"

#include <QComboBox>
#include <QPointer>

class OGLabelMenu;
class QAction;

// A pop-up of the library's colour labels: its choices are the entries of a
// label menu (without "Edit Labels..." and without an action), each item's
// data the label's object ID, a null QVariant for "None". The selection
// stays on its label while labels are added, renamed, recoloured or moved;
// when the selected label is deleted nothing is selected.
class OGPopUpLabelButton : public QComboBox
{
    Q_OBJECT

public:
    explicit OGPopUpLabelButton(QWidget* parent = nullptr);

    OGLabelMenu* labelMenu() const { return m_menu; }
    ControlSize controlSize() const { return m_controlSize; }
    // Small and mini buttons take the smaller font and small swatches.
    void setControlSize(ControlSize size);

    // The selected item's object (a ManagedObjectID, or null for "None");
    // null as well when nothing is selected.
    QVariant selectedRepresentedObject() const;
    // Selects the item representing `object`; nothing when none does.
    bool selectItemWithRepresentedObject(const QVariant& object);
    // The menu entry behind an item (separators included); none out of range.
    QAction* itemAction(int index) const;

    void showPopup() override;
    void hidePopup() override;

private:
    void labelsDidChange();
    void synchronizeItemsWithMenu();
    int indexOfRepresentedObject(const QVariant& object) const;
    void menuItemChosen(QAction* action);

    OGLabelMenu* m_menu = nullptr;
    QList<QPointer<QAction>> m_itemActions;
    ControlSize m_controlSize = ControlSize::Regular;
};
