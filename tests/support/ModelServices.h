// The item model's shared objects as a fresh launch has them: the tag, label
// and built-in smart collection managers and the encryption key's class state
// (its context and key cache). Put back when the scope begins and when it
// ends; declare it before what uses them. `relaunch()` drops them in the
// middle of a test, as a new launch on the same library has them: nothing
// cached, no key unwrapped; the next use starts on what was saved.
//
// With `WithCore`, the scope also covers the platform's objects (CoreServices),
// put back after the model's.
#pragma once

#include "CoreServices.h"
#include "DebugRuntimeServices.h"

#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGDravikSyncSettings.h"
#include "model/OGEncryptionKey.h"
#include "model/OGLabelManager.h"
#include "model/OGTagManager.h"

namespace testservices {
inline void restoreModel()
{
    OGBuiltInSmartCollectionManager::resetSharedManager();
    OGTagManager::resetSharedManager();
    OGLabelManager::resetSharedManager();
    OGEncryptionKey::resetClassState();
}

enum class Core { Keep, Restore };
} // namespace testservices

class ModelServices
{
public:
    static constexpr auto WithCore = testservices::Core::Restore;

    explicit ModelServices(testservices::Core core = testservices::Core::Keep) : m_core(core) { restore(); }
    ~ModelServices() { restore(); }
    ModelServices(const ModelServices&) = delete;
    ModelServices& operator=(const ModelServices&) = delete;

    void relaunch() { testservices::restoreModel(); }

private:
    void restore()
    {
        testservices::restoreModel();
        if (m_core == testservices::Core::Restore)
            testservices::restoreCore();
    }

    testservices::Core m_core;
};

// The debug runtime and what the sync settings concluded from it (which key
// names a debug library uses), as a fresh launch has them; `relaunch()` makes
// both read the switches again.
class DebugSwitchServices
{
public:
    DebugSwitchServices() { relaunch(); }
    ~DebugSwitchServices() { relaunch(); }
    DebugSwitchServices(const DebugSwitchServices&) = delete;
    DebugSwitchServices& operator=(const DebugSwitchServices&) = delete;

    void relaunch()
    {
        m_runtime.relaunch();
        OGDravikSyncSettings::resetCachedDebugDatabaseAnswer();
    }

private:
    DebugRuntimeServices m_runtime;
};
