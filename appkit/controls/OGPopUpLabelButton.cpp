/*
 * A combo box that opens a label menu in place of its own list. The combo box items mirror the
 * menu's actions one to one: a label change rebuilds the menu, its menuUpdated() rebuilds the
 * items, and a choice in the menu comes back as the current index. m_itemActions ties the two
 * together and must keep the same order as the items.
 */
#include "appkit/controls/OGPopUpLabelButton.h"

#include "appkit/controls/OGLabelMenu.h"

#include "model/OGLabelManager.h"
#include "store/OGPersistentStoreManager.h"

OGPopUpLabelButton::OGPopUpLabelButton(QWidget* parent) : QComboBox(parent), m_menu(new OGLabelMenu(this))
{
    // Set before the first fill, so that the mirrored items hold only choices and no editing
    // command.
    m_menu->setIncludesEditLabelsMenuItem(false);
    m_menu->setLabelMenuItemAction(QString());
    setIconSize(OGLabelMenu::labelImageSize(false));
    connect(m_menu, &OGLabelMenu::menuUpdated, this, &OGPopUpLabelButton::synchronizeItemsWithMenu);
    connect(m_menu, &QMenu::triggered, this, &OGPopUpLabelButton::menuItemChosen);
    // The labels are read once the library is open; from then on every
    // change of them reaches the button at once, not only when it opens, so
    // that the title it shows stays right.
    OGPersistentStoreManager::performWhenPersistenceStackConfigured(
        [this] {
            connect(&OGLabelManager::sharedManager(), &OGLabelManager::labelsChanged, this,
                    &OGPopUpLabelButton::labelsDidChange);
            m_menu->updateMenu();
        },
        this);
}

void OGPopUpLabelButton::setControlSize(ControlSize size)
{
    m_controlSize = size;
    const QFont font = systemFontForControlSize(size);
    setFont(font);
    // The menu needs the font as well, because on opening it derives its swatch size from its own
    // font.
    m_menu->setFont(font);
    m_menu->setUsesSmallLabelImages(size != ControlSize::Regular);
    setIconSize(OGLabelMenu::labelImageSize(size != ControlSize::Regular));
    m_menu->updateMenu();
}

void OGPopUpLabelButton::labelsDidChange()
{
    // The selection is kept by what it represents (see synchronizeItemsWithMenu).
    m_menu->setNeedsUpdate(true);
    m_menu->updateMenu();
}

void OGPopUpLabelButton::synchronizeItemsWithMenu()
{
    // Read before clear() loses it. The flag is needed because "None" is represented by a null
    // QVariant, just like having no selection.
    const bool selected = currentIndex() >= 0;
    const QVariant object = selectedRepresentedObject();
    {
        // Listeners must not see the passing index changes of the refill.
        const QSignalBlocker blocker(this);
        clear();
        m_itemActions.clear();
        const QList<QAction*> actions = m_menu->actions();
        for (QAction* action : actions) {
            if (action->isSeparator())
                insertSeparator(count());
            else
                addItem(action->icon(), action->text(), action->data());
            m_itemActions.append(action);
        }
        // Restores by object, not position: if the label at index 2 is deleted, a selected label
        // at 3 stays selected at 2. If the selected label itself is gone, the index becomes -1.
        setCurrentIndex(selected ? indexOfRepresentedObject(object) : -1);
    }
}

int OGPopUpLabelButton::indexOfRepresentedObject(const QVariant& object) const
{
    for (int index = 0; index < m_itemActions.size(); ++index) {
        const QAction* action = m_itemActions.at(index);
        // Separators carry no data either, so they are skipped to keep a null object from matching
        // one.
        if (action && !action->isSeparator() && itemData(index) == object)
            return index;
    }
    return -1;
}

QVariant OGPopUpLabelButton::selectedRepresentedObject() const
{
    return currentIndex() >= 0 ? itemData(currentIndex()) : QVariant();
}

bool OGPopUpLabelButton::selectItemWithRepresentedObject(const QVariant& object)
{
    const int index = indexOfRepresentedObject(object);
    // An object that is not found clears the selection.
    setCurrentIndex(index);
    return index >= 0;
}

QAction* OGPopUpLabelButton::itemAction(int index) const
{
    return index >= 0 && index < m_itemActions.size() ? m_itemActions.at(index).data() : nullptr;
}

void OGPopUpLabelButton::showPopup()
{
    // Brought up to date before it opens, so that the selected entry can be
    // placed over the button.
    m_menu->menuNeedsUpdate();
    // Fetched only after the update, since a rebuild deletes the old actions. The popup's own
    // aboutToShow then finds nothing to rebuild, so the pointer stays valid.
    QAction* selected = itemAction(currentIndex());
    m_menu->popup(mapToGlobal(QPoint(0, 0)), selected);
}

void OGPopUpLabelButton::hidePopup()
{
    m_menu->hide();
}

void OGPopUpLabelButton::menuItemChosen(QAction* action)
{
    const int index = int(m_itemActions.indexOf(action));
    if (index < 0)
        return;
    setCurrentIndex(index);
    // The combo box's own list is never used, so its user-choice signals are sent here, after the
    // index is set and also when the current entry is chosen again.
    emit activated(index);
    emit textActivated(itemText(index));
}
