// The library's shared objects as a fresh launch has them: the metadata and
// state managers, the item model's managers (ModelServices), the security
// policy manager and the store manager (and with it the stack it opened and
// the sync binding on it), then the standard user defaults and the default
// notification center (CoreServices). Put back, in that order, when the scope
// begins and when it ends; declare the scope before the windows and
// controllers that use the library, so that they close first.
//
//     LibraryServices library;             // a local at the top of a test
//     std::optional<LibraryServices> m_library;   // or a member, emplaced
//                                                 // in init(), reset in cleanup()
//
// `closeLibrary()` closes the library in the middle of a test, as quitting
// does, leaving the defaults and observers alone: the next use of the store
// manager opens the library again from disk.
#pragma once

#include "ModelServices.h"

#include "store/OGPersistentStoreManager.h"
#include "store/OGSecurityPolicyManager.h"
#include "store/OGStateManager.h"
#include "store/metadata/OGMetadataCoordinator.h"

namespace testservices {
// The store manager's own closing drops the built-in smart collections, so
// they come last: a test can see that it did.
inline void closeLibrary()
{
    OGMetadataCoordinator::resetSharedCoordinator();
    OGStateManager::resetSharedStateManager();
    OGTagManager::resetSharedManager();
    OGLabelManager::resetSharedManager();
    OGEncryptionKey::resetClassState();
    OGSecurityPolicyManager::resetSharedManager();
    OGPersistentStoreManager::resetSharedManager();
    OGBuiltInSmartCollectionManager::resetSharedManager();
}
} // namespace testservices

class LibraryServices
{
public:
    explicit LibraryServices(testservices::Core core = testservices::Core::Restore) : m_core(core) { restore(); }
    ~LibraryServices() { restore(); }
    LibraryServices(const LibraryServices&) = delete;
    LibraryServices& operator=(const LibraryServices&) = delete;

    static constexpr auto KeepCore = testservices::Core::Keep;

    void closeLibrary() { testservices::closeLibrary(); }

private:
    void restore()
    {
        testservices::closeLibrary();
        if (m_core == testservices::Core::Restore)
            testservices::restoreCore();
    }

    testservices::Core m_core;
};
