#pragma once

#include <QVariant>

class OGItemsSelectionContext;

namespace ui {
struct ValidatedItem;
}

// One command of the library, whoever sends it: a menu item, a toolbar
// button, a key, a script, a service or Quick Input. It judges and acts on
// the selection context it is given, never on a window's widgets, so the
// library window maps its actions to commands and any other sender calls
// the same object.
class OGCommand
{
public:
    // How a perform ended. A refusal did nothing and told nobody: a menu
    // beeps, a script answers with an error. A stop was the person's choice
    // (a panel cancelled) or a failure already presented.
    enum class Outcome { Done, Refused, Stopped };

    OGCommand() = default;
    virtual ~OGCommand() = default;
    OGCommand(const OGCommand&) = delete;
    OGCommand& operator=(const OGCommand&) = delete;

    // Whether the command may run now, and how its item looks: enabled (it
    // starts enabled), its text, its check mark, its icon.
    virtual void validate(OGItemsSelectionContext& context, ui::ValidatedItem& item);
    // Runs the command; `argument` is what the sender stands for (a menu
    // item's represented object), where the command takes one.
    virtual Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) = 0;

    // The validation's verdict for a sender without an item of its own.
    bool isEnabled(OGItemsSelectionContext& context, const QVariant& argument = {});
};
