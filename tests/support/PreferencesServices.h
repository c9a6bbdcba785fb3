// The preference modules' class table and resource folder, then the shared
// user defaults controller and the standard user defaults
// (DefaultsControllerServices), as a fresh launch has them: for tests of the
// preferences window and its modules. Put back when the scope begins and when
// it ends; declare the scope before the window.
#pragma once

#include "DefaultsControllerServices.h"

#include "appkit/windows/OGPreferenceModule.h"

#include <QString>

namespace testservices {
inline void restorePreferenceModules()
{
    OGPreferenceModule::resetClassTableForTesting();
    OGPreferenceModule::setResourceFolder(QString());
}
} // namespace testservices

class PreferencesServices
{
public:
    PreferencesServices() { restore(); }
    ~PreferencesServices() { restore(); }
    PreferencesServices(const PreferencesServices&) = delete;
    PreferencesServices& operator=(const PreferencesServices&) = delete;

    // Forgets the registered module classes, as a new launch does before it
    // registers its own.
    void forgetModuleClasses() { OGPreferenceModule::resetClassTableForTesting(); }

private:
    static void restore()
    {
        testservices::restorePreferenceModules();
        testservices::restoreDefaultsController();
    }
};
