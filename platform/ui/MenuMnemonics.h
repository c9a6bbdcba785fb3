#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace ui {

// Menus with mnemonics, as Qt programs on Linux have them: Alt and a
// letter opens a menu of the menu bar, a letter chooses an entry of an open
// menu. Titles are written without them; a title that has one ("&File")
// keeps it.
namespace MenuMnemonics {

// Keeps the entries of `menuOrMenuBar` (a QMenu or a QMenuBar) and of its
// submenus, now and later, with unique mnemonics: given when a menu is about
// to show, and again while it is shown whenever its entries change, so that
// menus filled or retitled by their controllers (labels, columns, sort
// orders, "Undo Typing") have them too. Calling it again does nothing.
void manage(QWidget* menuOrMenuBar);

// The titles of one menu, in its order, each given a mnemonic no other title
// of the list has (letters and digits, whatever their case): the titles'
// own come first, then each untaken title gets the first free start of a
// word, then the first free letter or digit anywhere. A title with nothing
// free, an empty title (a separator) and what follows a tab (the key of the
// entry) stay as they are.
QStringList assign(const QStringList& titles);

// The title as it reads: its mnemonic marker gone, "&&" turned into "&".
QString withoutMnemonic(const QString& title);

} // namespace MenuMnemonics

} // namespace ui
