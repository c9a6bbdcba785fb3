// Scopes that give a test the platform's process-wide objects as a fresh
// launch has them. Each puts them back when it begins and again when it ends,
// so that what one test leaves behind never reaches the next:
//
//     DefaultsServices  the standard user defaults (read again from the
//                       file, registered defaults forgotten)
//     CoreServices      the same and the default notification center (every
//                       observer ended)
//
// Declare the scope before whatever uses these objects (a member declared
// first, a local at the top of the function), so that it ends after them.
// The scopes of the layers above (ModelServices, LibraryServices, ...) build
// on these.
#pragma once

#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"

namespace testservices {
inline void restoreDefaults()
{
    UserDefaults::resetStandardUserDefaults();
}

inline void restoreCore()
{
    restoreDefaults();
    NotificationCenter::resetDefaultCenter();
}
} // namespace testservices

class DefaultsServices
{
public:
    DefaultsServices() { testservices::restoreDefaults(); }
    ~DefaultsServices() { testservices::restoreDefaults(); }
    DefaultsServices(const DefaultsServices&) = delete;
    DefaultsServices& operator=(const DefaultsServices&) = delete;

    // The defaults as the next launch reads them: what was written stays,
    // what lived only in this process (registered defaults) is gone.
    void relaunch() { testservices::restoreDefaults(); }
};

class CoreServices
{
public:
    CoreServices() { testservices::restoreCore(); }
    ~CoreServices() { testservices::restoreCore(); }
    CoreServices(const CoreServices&) = delete;
    CoreServices& operator=(const CoreServices&) = delete;
};
