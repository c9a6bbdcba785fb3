#pragma once

class UserDefaults;
namespace ui {
class UserDefaultsController;
}

// The helper's own preferences, in the domain "com.orlenwick.varnoth4.helper"
// beside the application's; the helper reads the application's domain (the
// standard defaults) but never writes it.
class OGQuickInputHelperDefaults
{
public:
    static inline const char* Domain = "com.orlenwick.varnoth4.helper";

    // Made on first use, with the helper's registered values.
    static UserDefaults& shared();
    // `values.<key>` over shared(), for the fields bound to the helper's keys.
    static ui::UserDefaultsController& controller();
    // For tests: the next shared() reads the file again.
    static void resetShared();
};
