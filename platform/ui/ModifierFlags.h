#pragma once

#include <Qt>

namespace ui {

// Modifier masks in the form the program's code tests them. Command is Ctrl,
// Option is Alt and Control is Meta.
enum ModifierFlag : unsigned {
    ShiftKeyMask = 0x20000,
    ControlKeyMask = 0x40000,
    AlternateKeyMask = 0x80000,
    CommandKeyMask = 0x100000,
};

// The masks of `modifiers`; keys without a mask (keypad, group switch) drop out.
unsigned modifierFlags(Qt::KeyboardModifiers modifiers);
// The masks of the modifier keys held right now.
unsigned currentModifierFlags();

} // namespace ui
