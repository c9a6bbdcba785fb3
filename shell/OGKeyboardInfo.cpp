/*
 * Answers lookups between key codes and keysyms by asking the layout that layout() picks at each
 * call, so a new override takes effect at once.
 */
#include "shell/OGKeyboardInfo.h"

#include "platform/desktop/KeyboardLayout.h"

namespace keyboardinfo {
std::unique_ptr<desktop::KeyboardLayout>& layoutOverride()
{
    // Made on the first call, so it does not depend on the order in which other static objects are
    // built.
    static std::unique_ptr<desktop::KeyboardLayout> layout;
    return layout;
}
} // namespace keyboardinfo

void OGKeyboardInfo::setLayoutOverride(std::unique_ptr<desktop::KeyboardLayout> layout)
{
    keyboardinfo::layoutOverride() = std::move(layout);
}

desktop::KeyboardLayout* OGKeyboardInfo::layout() const
{
    if (auto& override = keyboardinfo::layoutOverride())
        return override.get();
    return &desktop::KeyboardLayout::shared();
}

bool OGKeyboardInfo::update()
{
    return layout()->isValid();
}

uint32_t OGKeyboardInfo::keysymForKeyCode(uint32_t keyCode) const
{
    return layout()->keysym(keyCode);
}

std::optional<uint32_t> OGKeyboardInfo::keyCodeForKeysym(uint32_t keysym) const
{
    return layout()->keyCodeForKeysym(keysym);
}
