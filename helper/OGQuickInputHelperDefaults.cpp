#include "helper/OGQuickInputHelperDefaults.h"

#include "platform/core/UserDefaults.h"

#include <memory>

namespace quickinputhelperdefaults {

std::unique_ptr<UserDefaults>& instance()
{
    static std::unique_ptr<UserDefaults> defaults;
    return defaults;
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

void OGQuickInputHelperDefaults::resetShared()
{
    quickinputhelperdefaults::instance().reset();
}
