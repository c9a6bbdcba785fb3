/*
 * Registers a start and a stop step for device sync with the application controller; each asks
 * whether sync is enabled when it runs, not when it is registered.
 */
#include "shell/OGDeviceSyncParticipant.h"

#include "shell/OGApplicationController.h"

#include "devicesync/OGDeviceSyncManager.h"
#include "mainwindow/OGMainWindowController.h"

void OGInstallDeviceSyncParticipant()
{
    OGApplicationController::addParticipant({
        QStringLiteral("device sync"),
        [] {
            if (!OGDeviceSyncManager::isEnabled())
                return;
            // Set before the launch actions, so a sync they begin already finds it.
            OGDeviceSyncManager::setSaveBeforeSyncHook([]() -> std::expected<void, Error> {
                if (auto* window = OGMainWindowController::sharedMainWindowController())
                    return window->save();
                // Without a window there is nothing to save, which counts as success.
                return {};
            });
            OGDeviceSyncManager::sharedManager()->performPerLaunchActions();
        },
        [] {
            if (OGDeviceSyncManager::isEnabled())
                OGDeviceSyncManager::sharedManager()->shutdown();
        },
    });
}
