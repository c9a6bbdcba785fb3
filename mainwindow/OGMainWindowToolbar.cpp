// The library window's toolbar: the new item and label pop-ups, the flag
// button and the search field, and the labels that follow the lists.

#include "mainwindow/OGMainWindowController.h"

#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemSearchFieldController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/commands/OGMarkAsFlaggedCommand.h"

#include "appkit/controls/OGLabelMenu.h"
#include "appkit/extensions/ItemKindImages.h"
#include "appkit/windows/OGPopUpToolbarItem.h"
#include "model/OGFolderCollection.h"
#include "model/OGItem.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/ui/Actions.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/Images.h"
#include "platform/ui/Strings.h"

#include <QLineEdit>
#include <QMenu>

using namespace objectstore;

namespace {

// The flag button is enabled by the window's own rule, not by whoever would
// take its action: that one names it for menus ("Mark as Unflagged").
class ToolbarItemValidator : public QObject, public OGToolbarItemDelegate
{
public:
    explicit ToolbarItemValidator(OGMainWindowController* controller) : m_controller(controller) {}
    bool validateToolbarItem(OGToolbarItem* item) override { return m_controller->validateToolbarItem(item); }

private:
    OGMainWindowController* m_controller;
};

struct NewItemMenuEntry
{
    const char* title;
    const char* action;
    int tag;
};

// The new item menu, in its order; nullptr titles are separators.
const NewItemMenuEntry NewItemMenuEntries[] = {
    {"New Note", "addNote", OGItem::NoteKind},
    {"New Bookmark", "addWebBookmark", OGItem::WebBookmarkKind},
    {"New Password", "addPassword", OGItem::PasswordKind},
    {"New Serial Number", "addSerialNumber", OGItem::SerialNumberKind},
    {nullptr, nullptr, 0},
    {"New Image Archive…", "addImageArchive", OGItem::ImageArchiveKind},
    {"New Web Archive…", "addWebArchive", OGItem::WebArchiveKind},
    {nullptr, nullptr, 0},
    {"New Folder Collection", "addFolderCollection", OGMainWindowController::NewFolderCollectionMenuItemTag},
    {"New Tag Collection…", "addTagCollection", OGMainWindowController::NewTagCollectionMenuItemTag},
};

// The image of a new item menu entry by its tag: a collection's icon, or
// the icon of the item kind it makes. Null when there is none.
QIcon imageForNewItemMenuTag(int tag)
{
    if (tag == OGMainWindowController::NewFolderCollectionMenuItemTag)
        return QIcon(QPixmap::fromImage(OGFolderCollection::folderIconForSize(OGCollection::SmallIconSize)));
    if (tag == OGMainWindowController::NewTagCollectionMenuItemTag)
        return ui::Images::named(QStringLiteral("TagCollectionIcon_small"));
    static const QList<int> kinds{OGItem::NoteKind,         OGItem::WebBookmarkKind,  OGItem::PasswordKind,
                                  OGItem::SerialNumberKind, OGItem::ImageArchiveKind, OGItem::WebArchiveKind,
                                  OGItem::PDFArchiveKind};
    const QString name = kinds.contains(tag) ? imageNameForItemKind(tag) : QString();
    return name.isEmpty() ? QIcon() : ui::Images::named(name);
}

// A menu of the same entries: titles, images, the actions they send, tags
// and what they represent; submenus are copied too.
QMenu* copyOfMenu(const QMenu* menu)
{
    auto* copy = new QMenu(menu ? menu->title() : QString());
    if (!menu)
        return copy;
    for (QAction* entry : menu->actions()) {
        if (entry->isSeparator()) {
            copy->addSeparator();
            continue;
        }
        QAction* copied = copy->addAction(entry->icon(), entry->text());
        copied->setData(entry->data());
        copied->setShortcut(entry->shortcut());
        copied->setToolTip(entry->toolTip());
        copied->setCheckable(entry->isCheckable());
        ui::setActionTag(copied, ui::actionTag(entry));
        if (const QString name = ui::actionName(entry); !name.isEmpty())
            ui::setActionName(copied, name);
        if (entry->menu()) {
            QMenu* submenu = copyOfMenu(entry->menu());
            copied->setMenu(submenu);
            QObject::connect(copied, &QObject::destroyed, submenu, &QObject::deleteLater);
        }
    }
    return copy;
}

// The entry standing for a pop-up item in a menu: titled with its label,
// with no action of its own, its menu as submenu and a small copy of its
// image. The entry owns the submenu.
QAction* popUpMenuForm(const OGToolbarItem* item, QMenu* submenu)
{
    auto* entry = new QAction(item->label());
    entry->setShortcut(QKeySequence());
    if (!item->icon().isNull())
        entry->setIcon(QIcon(item->icon().pixmap(QSize(16, 16))));
    entry->setMenu(submenu);
    QObject::connect(entry, &QObject::destroyed, submenu, &QObject::deleteLater);
    return entry;
}

} // namespace

QLineEdit* OGMainWindowController::toolbarSearchField() const
{
    return m_searchFieldController ? m_searchFieldController->searchField() : nullptr;
}

QMenu* OGMainWindowController::itemKindPopUpMenu()
{
    if (m_itemKindPopUpMenu)
        return m_itemKindPopUpMenu;
    // Parented to the window, which it lives as long as.
    auto* menu = new QMenu(m_window);
    menu->setObjectName(QStringLiteral("itemKindPopUpMenu"));
    for (const NewItemMenuEntry& entry : NewItemMenuEntries) {
        if (!entry.title) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(ui::localizedString(QString::fromUtf8(entry.title)));
        ui::setActionName(action, QString::fromLatin1(entry.action));
        ui::setActionTag(action, entry.tag);
        // An entry whose image comes back empty keeps its own.
        if (const QIcon image = imageForNewItemMenuTag(entry.tag); !image.isNull())
            action->setIcon(image);
    }
    m_itemKindPopUpMenu = menu;
    return menu;
}

QObject* OGMainWindowController::newItemMenu()
{
    return itemKindPopUpMenu();
}

OGLabelMenu* OGMainWindowController::labelMenu() const
{
    return m_labelMenu;
}

void OGMainWindowController::initializeToolbarItem(OGToolbarItem* item, const QVariantMap& configuration)
{
    if (!m_toolbarItemDelegate)
        m_toolbarItemDelegate = std::make_unique<ToolbarItemValidator>(this);
    OGToolbarWindowController::initializeToolbarItem(item, configuration);
    const QString& identifier = item->itemIdentifier();
    auto* popUp = qobject_cast<OGPopUpToolbarItem*>(item);
    if (identifier == NewPopUpToolbarItemIdentifier) {
        item->setMenuFormRepresentation(popUpMenuForm(item, copyOfMenu(popUp ? popUp->popUpMenu() : nullptr)));
    } else if (identifier == LabelPopUpToolbarItemIdentifier) {
        if (item->icon().isNull())
            item->setIcon(OGLabelMenu::labelToolbarImage());
        if (popUp) {
            delete m_labelMenu.data();
            m_labelMenu = OGLabelMenu::labelMenu(m_window);
            m_labelMenu->setObjectName(QStringLiteral("labelMenu"));
            popUp->setPopUpMenu(m_labelMenu);
        }
        item->setMenuFormRepresentation(popUpMenuForm(item, OGLabelMenu::labelMenu()));
    } else if (identifier == SearchFieldToolbarItemIdentifier) {
        auto* entry = new QAction(item->label());
        QIcon image = ui::Images::named(QStringLiteral("SearchFieldIcon_small"));
        if (image.isNull())
            image = ui::Images::named(QStringLiteral("edit-find"));
        if (!image.isNull())
            entry->setIcon(QIcon(image.pixmap(QSize(16, 16))));
        item->setMenuFormRepresentation(entry);
    }
}

void OGMainWindowController::toolbarWillAddItem(OGToolbarItem* item)
{
    if (item->itemIdentifier() == SearchFieldToolbarItemIdentifier) {
        m_searchFieldToolbarItem = item;
        updateSearchFieldTitle();
    } else if (item->itemIdentifier() == MarkAsFlaggedToolbarItemIdentifier) {
        m_toggleFlaggedToolbarItem = item;
        updateFlaggedToolbarItem();
    }
}

void OGMainWindowController::toolbarDidRemoveItem(OGToolbarItem* item)
{
    if (item->itemIdentifier() == SearchFieldToolbarItemIdentifier) {
        m_searchFieldToolbarItem = nullptr;
        // Without the field nobody could end a search: the list goes back to
        // the selected collections.
        if (m_itemsArrayController)
            m_itemsArrayController->setContentBindingTarget(
                OGItemsArrayController::SelectedCollectionsContentBindingTarget);
    } else if (item->itemIdentifier() == MarkAsFlaggedToolbarItemIdentifier) {
        m_toggleFlaggedToolbarItem = nullptr;
    }
}

bool OGMainWindowController::validateToolbarItem(OGToolbarItem* item) const
{
    if (item->itemIdentifier() == MarkAsFlaggedToolbarItemIdentifier)
        return m_itemsArrayController && !m_itemsArrayController->selectionIndexes().isEmpty();
    // Any other item with a delegate follows the chain like a menu item.
    return ui::actionName(item).isEmpty() || ui::validateAction(item);
}

void OGMainWindowController::observeForToolbar()
{
    // Selecting and changing the selected items ("selection" covers both)
    // brings the flag button up to date once per turn.
    m_flaggedToolbarItemUpdate = std::make_unique<ui::DeferredCall>(this, [this] { updateFlaggedToolbarItem(); });
    connect(m_itemsArrayController, &ui::Controller::keyPathChanged, this, [this](const QString& keyPath) {
        if (keyPath == u"selection")
            m_flaggedToolbarItemUpdate->schedule();
    });
    connect(m_searchFieldController, &OGItemSearchFieldController::searchResultsChanged, this,
            &OGMainWindowController::updateSearchFieldTitle);
    connect(m_itemsArrayController, &OGItemsArrayController::contentBindingTargetChanged, this,
            &OGMainWindowController::updateSearchFieldTitle);
    connect(m_itemsArrayController, &OGItemsArrayController::filterTagsChanged, this,
            &OGMainWindowController::updateSearchFieldTitle);
    connect(m_collectionsArrayController, &ui::ArrayController::selectionChanged, this,
            &OGMainWindowController::updateSearchFieldTitle);
    updateFlaggedToolbarItem();
    updateSearchFieldTitle();
}

void OGMainWindowController::updateSearchFieldTitle()
{
    if (!m_searchFieldToolbarItem)
        return;
    QString label;
    if (m_itemsArrayController && m_searchFieldController && m_itemsArrayController->isBoundToSearchResults()) {
        label = ui::localizedFormat(QStringLiteral("%d of %d"), int(m_searchFieldController->searchResults().size()),
                                    int(m_searchFieldController->targetObjectCount()));
    } else {
        label = ui::localizedString(QStringLiteral("Search"));
    }
    if (m_searchFieldToolbarItem->label() != label)
        m_searchFieldToolbarItem->setLabel(label);
}

void OGMainWindowController::updateFlaggedToolbarItem()
{
    if (!m_toggleFlaggedToolbarItem)
        return;
    const QString label = ui::localizedString(selectionConsistsEntirelyOfFlaggedItems() ? QStringLiteral("Unflag")
                                                                                        : QStringLiteral("Flag"));
    if (m_toggleFlaggedToolbarItem->label() != label)
        m_toggleFlaggedToolbarItem->setLabel(label);
    m_toggleFlaggedToolbarItem->validate();
}

bool OGMainWindowController::selectionConsistsEntirelyOfFlaggedItems() const
{
    return OGMarkAsFlaggedCommand::selectionConsistsEntirelyOfFlaggedItems(*this);
}
