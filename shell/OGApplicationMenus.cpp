/*
 * Builds the menu bar in a single pass, giving its entries a localized title, an action name and,
 * for some, a shortcut. No slot is connected here, so the name is what ties an entry to its
 * command. Small helpers make the plain entries and the submenus that start out disabled, while
 * OGTextMenus fills the Format menu. A few finished actions are then passed on to the shared find
 * shortcut and the hot key controller. A style set on the Label menu alone draws the mixed state
 * of its entries.
 */
#include "shell/OGApplicationMenus.h"

#include "shell/OGConfigurableHotkeyController.h"

#include "appkit/controls/OGLabelMenu.h"
#include "appkit/text/OGTextFinder.h"
#include "appkit/text/OGTextMenus.h"
#include "platform/ui/Actions.h"
#include "platform/ui/MenuMnemonics.h"
#include "platform/ui/Strings.h"
#include "shell/OGSharedFindShortcut.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

namespace {

// The English title itself is the text to look up. It is decoded as UTF-8 because titles such as
// "Print…" hold an ellipsis, which Latin-1 has no character for.
QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english));
}

// The menu owns the new action, so a caller may drop the result or use it to add a role, a tag or
// a check mark. The action name is read as Latin-1 and must stay plain ASCII, unlike the title.
QAction* addItem(QMenu* menu, const char* title, const char* action, const QKeySequence& shortcut = {})
{
    QAction* item = menu->addAction(text(title));
    ui::setActionName(item, QString::fromLatin1(action));
    // A standard key that the platform does not bind, such as QKeySequence::Quit on Windows,
    // converts to an empty sequence and is skipped here just like the default argument.
    if (!shortcut.isEmpty())
        item->setShortcut(shortcut);
    return item;
}

// The object name is the same in every language, so a controller can find the submenu by it
// whatever the translated title says. Whoever fills the submenu must also enable its menuAction(),
// or the entries stay out of reach.
QMenu* addSubmenu(QMenu* menu, const char* title, const QString& objectName)
{
    QMenu* submenu = menu->addMenu(text(title));
    submenu->setObjectName(objectName);
    // Empty until the controller that owns its items fills it.
    submenu->menuAction()->setEnabled(false);
    return submenu;
}

// Menus cannot show the mixed state of an entry by themselves: an entry in
// that state (a label some of the selected items carry) gets a dash where the
// check mark would be.
class MixedStateMenuStyle : public QProxyStyle
{
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        const auto* menu = qobject_cast<const QMenu*>(widget);
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        // The style option carries no pointer to its action, so the action is found by position,
        // from the centre of the row's rectangle. The result is null when the widget is not a
        // menu, the option is not a menu item or another element is being drawn.
        QAction* action = menu && item && element == CE_MenuItem ? menu->actionAt(item->rect.center()) : nullptr;
        if (!action || ui::actionState(action) != Qt::PartiallyChecked) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        // Framed as a chosen entry, with a dash across its swatch.
        QStyleOptionMenuItem framed(*item);
        // The option arrives const, so the checked flag is set on a copy. The base style paints
        // that copy first, which leaves the dash on top of whatever it draws for a checked entry.
        framed.checked = true;
        QProxyStyle::drawControl(element, &framed, painter, widget);
        // A base style may have no decoration rectangle for a menu item option. An invalid or
        // empty answer makes the centre fall back to the icon column at the left edge: with
        // rect.left() 0 and an icon width of 16, x is 0 + 2 + 8 = 10.
        const QRect icon = subElementRect(SE_ItemViewItemDecoration, item, widget);
        const int iconWidth = std::max(item->maxIconWidth, 16);
        const QPoint centre(icon.isValid() && !icon.isEmpty() ? icon.center().x()
                                                              : item->rect.left() + 2 + iconWidth / 2,
                            item->rect.center().y());
        // The dash grows with the font and the icons but keeps a visible minimum. A font height of
        // 21 gives a thickness of 3, and one of 13 gives 1, raised to 2. An icon width of 16 gives
        // a length of 8, and one of 24 gives 12.
        const int height = std::max(2, item->fontMetrics.height() / 7);
        const int width = std::max(8, iconWidth / 2);
        const QRect dash(centre.x() - width / 2, centre.y() - height / 2, width, height);
        painter->fillRect(dash, item->palette.color(QPalette::Text));
    }
};

} // namespace

// The bar is made without a parent, so it belongs to the caller until a window takes it. Every
// call builds a fresh set of actions and hands the new hot key entries to the shared controller
// again.
QMenuBar* OGApplicationMenus::createMenuBar(bool includeDebugMenu)
{
    auto* bar = new QMenuBar;
    bar->setObjectName(QStringLiteral("mainMenu"));

    QMenu* file = bar->addMenu(text("&File"));
    addItem(file, "New Note", "addNote", QKeySequence::New);
    addItem(file, "New Bookmark", "addWebBookmark", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B));
    addItem(file, "New Password", "addPassword", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P));
    addItem(file, "New Serial Number", "addSerialNumber", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    addItem(file, "New Image Archive…", "addImageArchive");
    addItem(file, "New Web Archive…", "addWebArchive");
    // Ctrl+N usually belongs to QKeySequence::New above, hence the Shift. Two enabled actions with
    // one shortcut in the same window are ambiguous to Qt, and neither would run.
    addItem(file, "New Collection", "addFolderCollection", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    addItem(file, "New Tag Collection…", "addTagCollection");
    addItem(file, "Edit Tag Collection…", "editTagCollection");
    file->addSeparator();
    addItem(file, "Open", "openSelectedItemsAction", QKeySequence::Open);
    file->addSeparator();
    addItem(file, "Import…", "import", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
    addItem(file, "Export…", "export", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    file->addSeparator();
    addItem(file, "Close Window", "performClose:", QKeySequence::Close);
    addItem(file, "Save", "saveDocument", QKeySequence::Save);
    addItem(file, "Revert to Saved", "revertDocumentToSaved");
    addItem(file, "Print…", "printDocument", QKeySequence::Print);
    file->addSeparator();
    QAction* quit = addItem(file, "Quit Varnoth", "terminate:", QKeySequence::Quit);
    // An explicit role replaces Qt's default of guessing the role from the title, which would
    // depend on the translation. On macOS the role moves the entry to the application menu.
    // Preferences and About get theirs for the same reason.
    quit->setMenuRole(QAction::QuitRole);

    QMenu* edit = bar->addMenu(text("&Edit"));
    addItem(edit, "Undo", "undo", QKeySequence::Undo);
    addItem(edit, "Redo", "redo", QKeySequence::Redo);
    edit->addSeparator();
    addItem(edit, "Cut", "cut", QKeySequence::Cut);
    addItem(edit, "Copy", "copy", QKeySequence::Copy);
    addItem(edit, "Paste", "paste", QKeySequence::Paste);
    addItem(edit, "Delete", "delete", QKeySequence::Delete);
    addItem(edit, "Select All", "selectAll", QKeySequence::SelectAll);
    edit->addSeparator();
    addItem(edit, "Copy Item Link", "copyURIRepresentation", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
    addItem(edit, "Edit Link…", "orderFrontLinkPanel", QKeySequence(Qt::CTRL | Qt::Key_K));
    addItem(edit, "Duplicate", "duplicate", QKeySequence(Qt::CTRL | Qt::Key_D));
    addItem(edit, "Rename", "renameAction", QKeySequence(Qt::Key_F2));
    edit->addSeparator();
    QMenu* find = edit->addMenu(text("Find"));
    find->setObjectName(FindMenuName);
    // These entries share one action name, so the tag is what tells the receiver which find
    // command was chosen.
    const auto addFindItem = [find](const char* title, int tag, const QKeySequence& shortcut) {
        QAction* item = addItem(find, title, "performFindPanelAction", shortcut);
        ui::setActionTag(item, tag);
        return item;
    };
    // Find… is left without a shortcut because Ctrl+F goes to the OGSharedFindShortcut below,
    // together with this action and Find in Library. Giving the sequence to both actions directly
    // would make it ambiguous.
    QAction* findPanel = addFindItem("Find…", OGTextFinder::ShowFindPanelTag, {});
    addFindItem("Find and Replace…", OGTextFinder::ShowFindPanelTag, QKeySequence(Qt::CTRL | Qt::Key_H));
    addFindItem("Find Next", OGTextFinder::NextTag, QKeySequence(Qt::CTRL | Qt::Key_G));
    addFindItem("Find Previous", OGTextFinder::PreviousTag, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G));
    addFindItem("Use Selection for Find", OGTextFinder::SetFindStringTag, QKeySequence(Qt::CTRL | Qt::Key_E));
    addItem(find, "Jump to Selection", "centerSelectionInVisibleArea", QKeySequence(Qt::CTRL | Qt::Key_J));
    QAction* findInLibrary = addItem(edit, "Find in Library", "findInLibrary");
    new OGSharedFindShortcut(bar, findPanel, findInLibrary, QKeySequence(Qt::CTRL | Qt::Key_F));
    addItem(edit, "Search Field", "selectSearchField", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F));
    edit->addSeparator();
    QAction* preferences =
        addItem(edit, "Preferences…", "orderFrontPreferencesPanel:", QKeySequence(Qt::CTRL | Qt::Key_Comma));
    preferences->setMenuRole(QAction::PreferencesRole);

    QMenu* format = bar->addMenu(text("&Format"));
    OGTextMenus::fillFormatMenu(format);

    QMenu* view = bar->addMenu(text("&View"));
    addSubmenu(view, "Columns", ColumnsMenuName);
    addSubmenu(view, "Sort By", SortByMenuName);
    // Being checkable only lets an entry show a mark; the state itself is not set while the bar is
    // built.
    addItem(view, "Use Small Icons", "toggleUseSmallIcons")->setCheckable(true);
    addItem(view, "Show Counts", "toggleShowCounts")->setCheckable(true);
    // Zoom and page layout of the document being viewed (a PDF, an image, a
    // web page): enabled only while such a view is in the responder chain.
    view->addSeparator();
    addItem(view, "Actual Size", "zoomToActualSize");
    addItem(view, "Zoom In", "zoomIn", QKeySequence::ZoomIn);
    addItem(view, "Zoom Out", "zoomOut", QKeySequence::ZoomOut);
    addItem(view, "Zoom to Fit", "zoomToFit");
    addItem(view, "Automatically Resize", "toggleAutoscales")->setCheckable(true);
    // Its title says what it does: "Show Status Bar" or "Hide Status Bar".
    addItem(view, "Hide Status Bar", "toggleStatusBarHidden");
    view->addSeparator();
    // The page entries are in no QActionGroup, so Qt does not make Single Page and Facing Pages
    // exclude each other. Their marks have to come from whoever updates the action states.
    addItem(view, "Single Page", "setSinglePages")->setCheckable(true);
    addItem(view, "Facing Pages", "setFacingPages")->setCheckable(true);
    addItem(view, "Continuous", "toggleContinuousPage")->setCheckable(true);
    addItem(view, "Page Breaks", "togglePageBreaks")->setCheckable(true);
    view->addSeparator();
    addItem(view, "Previous Page", "goToPreviousPage");
    addItem(view, "Next Page", "goToNextPage");
    addItem(view, "First Page", "goToFirstPage");
    addItem(view, "Last Page", "goToLastPage");
    addItem(view, "Back", "goBack", QKeySequence(Qt::ALT | Qt::Key_Left));
    addItem(view, "Forward", "goForward", QKeySequence(Qt::ALT | Qt::Key_Right));

    QMenu* items = bar->addMenu(text("&Items"));
    addItem(items, "Open Bookmarks in Browser", "openSelectedBookmarks");
    // Without shortcuts: their validation reads the selected items, which is
    // done as the menu opens rather than after every key.
    addItem(items, "View with External Viewer", "openInExternalViewer");
    items->addSeparator();
    addItem(items, "Mark as Flagged", "markAsFlagged");
    addItem(items, "Change Tags…", "changeTags");
    auto* labels = new OGLabelMenu(text("Label"), items);
    labels->setObjectName(LabelMenuName);
    labels->setLabelMenuItemAction(QStringLiteral("changeLabel"));
    // setStyle() takes no ownership, so the menu is made the style's parent and deletes it at its
    // own end. A QProxyStyle made without a base style wraps the application's, so the labels
    // otherwise look like the other menus.
    auto* style = new MixedStateMenuStyle;
    style->setParent(labels);
    labels->setStyle(style);
    items->addMenu(labels);
    items->addSeparator();
    addItem(items, "Encrypt", "encrypt");
    addItem(items, "Decrypt", "decrypt");
    addItem(items, "Decrypt for Viewing", "decryptForViewing");
    addItem(items, "Hide Item Details", "toggleHeaderViewShown");
    items->addSeparator();
    addItem(items, "Copy Password", "copyPassword");
    addItem(items, "Change Password…", "changePassword");
    items->addSeparator();
    addItem(items, "Move to Trash", "moveToTrash", QKeySequence(Qt::CTRL | Qt::Key_Backspace));
    addItem(items, "Empty Trash", "emptyTrash", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backspace));
    items->addSeparator();
    addSubmenu(items, "Smart Collections", SmartCollectionsMenuName);

    QMenu* window = bar->addMenu(text("&Window"));
    addItem(window, "Minimize", "performMiniaturize:", QKeySequence(Qt::CTRL | Qt::Key_M));
    addItem(window, "Zoom", "performZoom");
    window->addSeparator();
    QAction* library = addItem(window, "Library", "orderFrontMainViewer:", QKeySequence(Qt::CTRL | Qt::Key_0));
    library->setCheckable(true);
    QAction* downloads =
        addItem(window, "Downloads", "orderFrontDownloadsWindow:", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L));
    downloads->setCheckable(true);
    // Its title says what it does: "Show Tag Explorer" or "Hide Tag Explorer".
    addItem(window, "Show Tag Explorer", "toggleTagExplorerHidden");
    window->addSeparator();
    addItem(window, "Show Tags", "toggleTagsPanelShown:");
    addItem(window, "Show Labels", "toggleLabelsPanelShown:");
    window->addSeparator();
    addItem(window, "Show Inspector", "toggleInspectorPanelShown:", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I));
    // Its title says what it does: "Show Drop Dock" or "Hide Drop Dock".
    QAction* dropDock = addItem(window, "Show Drop Dock", "toggleDockPanelShown:");
    // The Quick Input panel's own application answers it; until then it stays off.
    QAction* quickInput = addItem(window, "Show Quick Input Panel", "toggleQuickInputPanelShown:");
    // Both show their global hot key, which fires them (never the menu's shortcut).
    auto& hotkeys = OGConfigurableHotkeyController::sharedHotkeyController();
    // Both actions must have their names by now: OGConfigurableHotkey::addMenuItem takes the
    // command of a hot key that has none from the first item it is given.
    hotkeys.addShowDropDockMenuItem(dropDock);
    hotkeys.addShowQuickInputPanelMenuItem(quickInput);

    QMenu* help = bar->addMenu(text("&Help"));
    QAction* about = addItem(help, "About Varnoth", "orderFrontStandardAboutPanel:");
    about->setMenuRole(QAction::AboutRole);

    if (includeDebugMenu) {
        QMenu* debug = bar->addMenu(text("Debug"));
        debug->setObjectName(DebugMenuName);
        addItem(debug, "Export All Items", "exportAllItems:");
        addItem(debug, "Export Default Data…", "exportDefaultData:");
        addItem(debug, "Export Sample Data…", "exportSampleData:");
        addItem(debug, "Reset Device Sync", "performDeviceReset:");
    }
    // Comes after the last menu is added, so that the Debug menu is on the bar too when it was
    // asked for.
    ui::MenuMnemonics::manage(bar);
    return bar;
}
