#pragma once

#include <optional>

class OGActionButton;
class QMenu;

// Lets the owner of an action button choose the menu it pops up.
class OGActionButtonDelegate
{
public:
    virtual ~OGActionButtonDelegate() = default;
    // The menu to pop up in place of `menu` (the button's own, possibly
    // null); nullopt when the delegate leaves the choice to the button.
    virtual std::optional<QMenu*> actionButton(OGActionButton*, QMenu*) { return std::nullopt; }
};
