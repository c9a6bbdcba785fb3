// The debug runtime (the switches read once per launch from the environment
// and the user defaults) as a fresh launch has it: read again at its next
// use. Put back when the scope begins and when it ends; `relaunch()` makes
// the program read the switches again after a test changed their sources.
#pragma once

#include "foundation/OGDebugRuntime.h"

class DebugRuntimeServices
{
public:
    DebugRuntimeServices() { relaunch(); }
    ~DebugRuntimeServices() { relaunch(); }
    DebugRuntimeServices(const DebugRuntimeServices&) = delete;
    DebugRuntimeServices& operator=(const DebugRuntimeServices&) = delete;

    void relaunch() { OGDebugRuntime::resetSharedRuntime(); }
};
