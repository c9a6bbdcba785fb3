/*
 * Translates Qt's keyboard modifiers into the program's masks, one bit each, so Ctrl with Shift
 * gives 0x120000.
 */
#include "platform/ui/ModifierFlags.h"

#include <QGuiApplication>

namespace ui {

unsigned modifierFlags(Qt::KeyboardModifiers modifiers)
{
    unsigned flags = 0;
    if (modifiers & Qt::AltModifier)
        flags |= AlternateKeyMask;
    if (modifiers & Qt::ControlModifier)
        flags |= CommandKeyMask;
    if (modifiers & Qt::MetaModifier)
        flags |= ControlKeyMask;
    if (modifiers & Qt::ShiftModifier)
        flags |= ShiftKeyMask;
    return flags;
}

unsigned currentModifierFlags()
{
    // Queries the keyboard's present state, where keyboardModifiers() would go by the last event
    // received.
    return modifierFlags(QGuiApplication::queryKeyboardModifiers());
}

} // namespace ui
