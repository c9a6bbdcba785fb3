// The shared user defaults controller (and the values its bindings cached),
// then the standard user defaults, as a fresh launch has them: for tests of
// controls bound to the defaults. Put back when the scope begins and when it
// ends; declare the scope before the controls.
#pragma once

#include "CoreServices.h"
#include "TestServices.h"

#include "platform/ui/UserDefaultsController.h"

namespace testservices {
inline void restoreDefaultsController()
{
    ui::UserDefaultsController::resetShared();
    restoreDefaults();
}
} // namespace testservices

// `relaunch()`: the controller and the defaults as the next launch reads them.
using DefaultsControllerServices = StartsAfresh<&testservices::restoreDefaultsController>;
