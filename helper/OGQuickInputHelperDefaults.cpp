/*
 * Holds the helper's preferences and a bindings controller over them, each created on first
 * request and kept until resetShared.
 */
#include "helper/OGQuickInputHelperDefaults.h"

#include "platform/core/SharedInstance.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/UserDefaultsController.h"

#include <memory>

namespace quickinputhelperdefaults {

// constinit guarantees initialization at compile time, so use during another file's static
// initialization finds these ready.
constinit SharedInstance<UserDefaults> instance;
constinit SharedInstance<ui::UserDefaultsController> controllerInstance;

} // namespace quickinputhelperdefaults

UserDefaults& OGQuickInputHelperDefaults::shared()
{
    return *quickinputhelperdefaults::instance.get([] {
        auto defaults = std::make_unique<UserDefaults>(QString::fromLatin1(Domain));
        // Registered values are fallbacks: a preference stored in the domain takes precedence.
        defaults->registerDefaults({{QStringLiteral("OGQuickInputPanelAllowCreatingUntitledItems"), true},
                                    {QStringLiteral("OGQuickInputPasswordModuleShowPassword"), false}});
        return defaults;
    });
}

ui::UserDefaultsController& OGQuickInputHelperDefaults::controller()
{
    return *quickinputhelperdefaults::controllerInstance.get(
        [] { return std::make_unique<ui::UserDefaultsController>([]() -> UserDefaults& { return shared(); }); });
}

void OGQuickInputHelperDefaults::resetShared()
{
    // The controller goes first because it works on the defaults instance, which must not
    // disappear beneath it.
    quickinputhelperdefaults::controllerInstance.reset();
    quickinputhelperdefaults::instance.reset();
}
