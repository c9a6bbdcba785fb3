/*
 * Offers the commands that show and hide the tags and labels panels, from a responder placed right
 * behind the application in the chain. Both panels are modules of one metadata window, so a toggle
 * closes that window only if it is visible on the module in question; otherwise it selects the
 * module and shows the window. The menu titles rest on the same test, so title and effect agree.
 */
#include "mainwindow/OGMetadataWindowCommands.h"

#include "mainwindow/OGMetadataWindowController.h"

#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"

namespace {

QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english), QStringLiteral("OGMetadataEditor"));
}

// Shown with that module: the window is loaded, visible and on it. Asking
// never makes the window.
bool isShowing(bool (OGMetadataWindowController::*selected)() const)
{
    OGMetadataWindowController* controller = OGMetadataWindowController::existingMetadataWindowController();
    return controller && controller->isWindowLoaded() && controller->isWindowVisible() && (controller->*selected)();
}

} // namespace

OGMetadataWindowCommands& OGMetadataWindowCommands::shared()
{
    // Lives to the very end: responders still name it while statics go away.
    static auto* commands = new OGMetadataWindowCommands;
    return *commands;
}

void OGMetadataWindowCommands::install(ui::Responder* application)
{
    OGMetadataWindowCommands& commands = shared();
    // A repeated call must stop here: linking again would make the commands their own next
    // responder, an endless chain.
    if (!application || application == &commands || application->nextResponder() == &commands)
        return;
    // The old successor is taken over first, or the rest of the chain would be lost: application,
    // A becomes application, commands, A.
    commands.setNextResponder(application->nextResponder());
    application->setNextResponder(&commands);
}

OGMetadataWindowCommands::OGMetadataWindowCommands()
{
    handleAction(
        ToggleTagsPanelShownAction, [this](QObject*) { toggleTagsPanelShown(); },
        [](ui::ValidatedItem& item) {
            item.text =
                isShowing(&OGMetadataWindowController::isTagsEditorSelected) ? text("Hide Tags") : text("Show Tags");
        });
    handleAction(
        ToggleLabelsPanelShownAction, [this](QObject*) { toggleLabelsPanelShown(); },
        [](ui::ValidatedItem& item) {
            item.text = isShowing(&OGMetadataWindowController::isLabelsEditorSelected) ? text("Hide Labels")
                                                                                       : text("Show Labels");
        });
    handleAction(CustomizeLabelMenuAction, [this](QObject*) { customizeLabelMenu(); });
}

void OGMetadataWindowCommands::toggleTagsPanelShown()
{
    if (isShowing(&OGMetadataWindowController::isTagsEditorSelected)) {
        OGMetadataWindowController::existingMetadataWindowController()->close();
        return;
    }
    // Also reached when the window is open on the labels, which then switches to the tags instead
    // of closing. The module is selected before showing, so the window does not appear on the
    // other one first.
    OGMetadataWindowController* controller = OGMetadataWindowController::sharedMetadataWindowController();
    controller->selectTagsEditor();
    controller->showWindow();
}

void OGMetadataWindowCommands::toggleLabelsPanelShown()
{
    if (isShowing(&OGMetadataWindowController::isLabelsEditorSelected)) {
        OGMetadataWindowController::existingMetadataWindowController()->close();
        return;
    }
    OGMetadataWindowController* controller = OGMetadataWindowController::sharedMetadataWindowController();
    controller->selectLabelsEditor();
    controller->showWindow();
}

void OGMetadataWindowCommands::customizeLabelMenu()
{
    // Not a toggle: with the labels already showing, the window stays open.
    OGMetadataWindowController* controller = OGMetadataWindowController::sharedMetadataWindowController();
    controller->selectLabelsEditor();
    controller->showWindow();
}
