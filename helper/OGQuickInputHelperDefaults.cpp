#include "helper/OGQuickInputHelperDefaults.h"

#include "platform/core/UserDefaults.h"
#include "platform/ui/UserDefaultsController.h"

#include <memory>

namespace quickinputhelperdefaults {

std::unique_ptr<UserDefaults>& instance()
{
    static std::unique_ptr<UserDefaults> defaults;
    return defaults;
}

std::unique_ptr<ui::UserDefaultsController>& controllerInstance()
{
    static std::unique_ptr<ui::UserDefaultsController> controller;
    return controller;
}

} // namespace quickinputhelperdefaults

UserDefaults& OGQuickInputHelperDefaults::shared()
{
    auto& defaults = quickinputhelperdefaults::instance();
    if (!defaults) {
        defaults = std::make_unique<UserDefaults>(QString::fromLatin1(Domain));
        defaults->registerDefaults({{QStringLiteral("OGQuickInputPanelAllowCreatingUntitledItems"), true},
                                    {QStringLiteral("OGQuickInputPasswordModuleShowPassword"), false}});
    }
    return *defaults;
}

ui::UserDefaultsController& OGQuickInputHelperDefaults::controller()
{
    auto& controller = quickinputhelperdefaults::controllerInstance();
    if (!controller)
        controller = std::make_unique<ui::UserDefaultsController>([]() -> UserDefaults& { return shared(); });
    return *controller;
}

void OGQuickInputHelperDefaults::resetShared()
{
    quickinputhelperdefaults::controllerInstance().reset();
    quickinputhelperdefaults::instance().reset();
}
