#pragma once

class QMenu;

// The text commands that the menu bar's Format menu and a text view's context
// menu share: the Font submenu, the Text submenu of alignment and spacing,
// Remove Formatting and the Spelling submenu of the view's checking and
// substitution switches. Every item sends its action down the responder
// chain, where the text view with the focus answers it (and validates it,
// check marks included); with no text view there, the items stay disabled.
class OGTextMenus
{
public:
    // Key equivalents belong to the menu bar: a context menu shows none.
    enum class Keys { Shown, None };

    static QMenu* addFontMenu(QMenu* menu, Keys keys);
    static QMenu* addTextMenu(QMenu* menu, Keys keys);
    static QMenu* addSpellingMenu(QMenu* menu);
    // Font, Text, Remove Formatting and Spelling, with their keys.
    static void fillFormatMenu(QMenu* menu);
};
