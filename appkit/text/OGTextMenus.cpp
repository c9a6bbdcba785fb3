/*
 * Builds menus from tables of rows: addItems turns a row into a QAction with a localized title, an
 * action name and, where the row gives them, a tag, a shortcut and a check mark. The add functions
 * make their submenu with addSubmenu, fill it and return it, and fillFormatMenu strings them
 * together with separators. Nothing is connected to a slot here: the names set on the actions are
 * the ones OGTextView's performAction and validateItem compare against, so a name changed here
 * must change there too.
 */
#include "appkit/text/OGTextMenus.h"

#include "appkit/text/OGTextView.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Strings.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

namespace {

// One row of a menu table. The strings are literals, so holding plain pointers to them is enough.
struct Item
{
    const char* title;
    const char* action;
    int tag = 0;
    QKeySequence keys = {};
    // Shows a check mark (or the mixed state) as the text view validates it.
    bool checkable = false;
};

// A null title stands for a separator.
void addItems(QMenu* menu, std::initializer_list<Item> items, OGTextMenus::Keys keys)
{
    for (const Item& item : items) {
        if (!item.title) {
            menu->addSeparator();
            continue;
        }
        // The title in the table is also what the localized text is looked up by, so rewording it
        // changes the lookup.
        QAction* action = menu->addAction(ui::localizedString(QString::fromUtf8(item.title)));
        ui::setActionName(action, QString::fromLatin1(item.action));
        // Tag 0 means no tag and is not set on the action.
        if (item.tag)
            ui::setActionTag(action, item.tag);
        // Rows without keys hold an empty sequence and get no shortcut even where keys are shown.
        if (keys == OGTextMenus::Keys::Shown && !item.keys.isEmpty())
            action->setShortcut(item.keys);
        action->setCheckable(item.checkable);
    }
}

QMenu* addSubmenu(QMenu* menu, const char* title, const char* objectName)
{
    QMenu* submenu = menu->addMenu(ui::localizedString(QString::fromUtf8(title)));
    // The object name is not localized, so the submenu can be found by it in any language.
    submenu->setObjectName(QString::fromLatin1(objectName));
    return submenu;
}

} // namespace

QMenu* OGTextMenus::addFontMenu(QMenu* menu, Keys keys)
{
    QMenu* font = addSubmenu(menu, "Font", "fontMenu");
    // Bold and Italic share addFontTrait, and Bigger and Smaller share modifyFont: only the tag
    // tells the text view which one was chosen.
    addItems(font,
             {
                 {"Show Fonts", "orderFrontFontPanel", 0, QKeySequence(Qt::CTRL | Qt::Key_T)},
                 {"Bold", "addFontTrait", OGTextView::BoldFontTrait, QKeySequence::Bold, true},
                 {"Italic", "addFontTrait", OGTextView::ItalicFontTrait, QKeySequence::Italic, true},
                 {"Underline", "underline", 0, QKeySequence::Underline, true},
                 {nullptr, nullptr},
                 {"Bigger", "modifyFont", OGTextView::SizeUpFontAction},
                 {"Smaller", "modifyFont", OGTextView::SizeDownFontAction},
                 {nullptr, nullptr},
                 {"Show Colors", "orderFrontColorPanel", 0, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)},
                 {nullptr, nullptr},
                 {"Copy Style", "copyFont"},
                 {"Paste Style", "pasteFont"},
             },
             keys);
    return font;
}

QMenu* OGTextMenus::addTextMenu(QMenu* menu, Keys keys)
{
    QMenu* text = addSubmenu(menu, "Text", "textMenu");
    addItems(text,
             {
                 {"Align Left", "alignLeft", 0, QKeySequence(Qt::CTRL | Qt::Key_BraceLeft), true},
                 {"Center", "alignCenter", 0, QKeySequence(Qt::CTRL | Qt::Key_Bar), true},
                 {"Justify", "alignJustified", 0, {}, true},
                 {"Align Right", "alignRight", 0, QKeySequence(Qt::CTRL | Qt::Key_BraceRight), true},
                 {nullptr, nullptr},
                 {"Single Spacing", "singleSpacing", 0, {}, true},
                 {"Double Spacing", "doubleSpacing", 0, {}, true},
             },
             keys);
    return text;
}

QMenu* OGTextMenus::addSpellingMenu(QMenu* menu)
{
    QMenu* spelling = addSubmenu(menu, "Spelling", "spellingMenu");
    // These action names, the check marks' source, must be keys of the text view's toggleActions()
    // table.
    addItems(spelling,
             {
                 {"Check Spelling While Typing", "toggleContinuousSpellChecking", 0, {}, true},
                 {nullptr, nullptr},
                 {"Smart Copy/Paste", "toggleSmartInsertDelete", 0, {}, true},
                 {"Smart Quotes", "toggleAutomaticQuoteSubstitution", 0, {}, true},
                 {"Smart Dashes", "toggleAutomaticDashSubstitution", 0, {}, true},
                 {"Smart Links", "toggleAutomaticLinkDetection", 0, {}, true},
             },
             Keys::None);
    return spelling;
}

void OGTextMenus::fillFormatMenu(QMenu* menu)
{
    addFontMenu(menu, Keys::Shown);
    addTextMenu(menu, Keys::Shown);
    menu->addSeparator();
    addItems(menu, {{"Remove Formatting", "removeFormatting"}}, Keys::Shown);
    menu->addSeparator();
    addSpellingMenu(menu);
}
