// The device sync manager, then the library and the platform's objects
// (LibraryServices), as a fresh launch has them. Put back when the scope
// begins and when it ends; declare it before the panes and sessions that use
// them.
#pragma once

#include "LibraryServices.h"

#include "devicesync/OGDeviceSyncManager.h"

class DeviceSyncServices
{
public:
    explicit DeviceSyncServices(testservices::Core core = testservices::Core::Restore) : m_core(core) { restore(); }
    ~DeviceSyncServices() { restore(); }
    DeviceSyncServices(const DeviceSyncServices&) = delete;
    DeviceSyncServices& operator=(const DeviceSyncServices&) = delete;

    static constexpr auto KeepCore = testservices::Core::Keep;

    // A new manager at its next use, reading what the last one left.
    void relaunchDeviceSync() { OGDeviceSyncManager::resetSharedManagerForTesting(); }
    // Closes the library as quitting does, the device sync manager first.
    void closeLibrary()
    {
        relaunchDeviceSync();
        testservices::closeLibrary();
    }

private:
    void restore()
    {
        closeLibrary();
        if (m_core == testservices::Core::Restore)
            testservices::restoreCore();
    }

    testservices::Core m_core;
};
