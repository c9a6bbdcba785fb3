#pragma once

#include <QIcon>
#include <QString>
#include <QVariant>

class QAction;

namespace ui {

// What a responder sees when it is asked whether an action may run now, and
// what it may change about the item that shows the action: whether it is
// enabled, its check mark (on, off or mixed), its text and its icon. The
// router copies the result back onto the QAction.
struct ValidatedItem
{
    // Where the action is shown; a responder may judge a toolbar button by
    // other rules than the same command in a menu.
    enum class Kind { MenuItem, ToolbarItem, Other };

    QString action;
    // The QAction being validated; none when code sends an action by name.
    QAction* item = nullptr;
    Kind kind = Kind::Other;
    // The item sits in the menu bar's menus (not in a context menu).
    bool inMainMenu = false;
    int tag = 0;
    QVariant representedObject;

    bool enabled = true;
    Qt::CheckState state = Qt::Unchecked;
    QString text;
    QIcon icon;
};

} // namespace ui
