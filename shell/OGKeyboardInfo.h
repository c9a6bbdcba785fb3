#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace desktop {
class KeyboardLayout;
}

// The current keyboard layout as the hot keys read it: which keysym a key
// gives and which key gives a keysym. It follows the session's layout
// (desktop::KeyboardLayout::shared()) unless a test put another in its place.
class OGKeyboardInfo
{
public:
    OGKeyboardInfo() = default;

    // False when there is no layout to read (the characters are then empty).
    bool update();
    desktop::KeyboardLayout* layout() const;

    uint32_t keysymForKeyCode(uint32_t keyCode) const;
    std::optional<uint32_t> keyCodeForKeysym(uint32_t keysym) const;

    // For tests: every OGKeyboardInfo reads this layout instead of the
    // session's; none puts the session's back.
    static void setLayoutOverride(std::unique_ptr<desktop::KeyboardLayout> layout);
};
