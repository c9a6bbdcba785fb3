/*
 * Decides whether Escape closes a window, from a property set on the window itself with isPanel()
 * as the fallback, and closes windows by offering "performClose:" to their own responders first.
 */
#include "platform/ui/WindowClosing.h"

#include "platform/ui/Actions.h"
#include "platform/ui/Responder.h"
#include "platform/ui/ResponderChain.h"
#include "platform/ui/Sound.h"
#include "platform/ui/ValidatedItem.h"

#include <QVariant>
#include <QWidget>

namespace ui {

namespace {
const char* const closesOnEscapeProperty = "ui_closesOnEscape";
} // namespace

void setClosesOnEscape(QWidget* window, bool closes)
{
    if (window)
        window->setProperty(closesOnEscapeProperty, closes);
}

bool closesOnEscape(const QWidget* window)
{
    if (!window)
        return false;
    const QVariant set = window->property(closesOnEscapeProperty);
    return set.isValid() ? set.toBool() : isPanel(window);
}

bool performClose(QWidget* window)
{
    if (!window)
        return false;
    // Any widget inside the window may be passed; its top-level window is what closes.
    window = window->window();
    const ResponderChain chain = ResponderChain::ofWindow(window);
    ValidatedItem item;
    item.action = QStringLiteral("performClose:");
    // Once a responder claims the action its answer is final: if it disables the item or fails to
    // perform it, the window stays open.
    if (Responder* target = chain.validate(item)) {
        if (item.enabled && target->performAction(item.action, window))
            return true;
        beep();
        return false;
    }
    window->close();
    return true;
}

} // namespace ui
