// The debug runtime (the switches read once per launch from the environment
// and the user defaults) as a fresh launch has it: read again at its next
// use. Put back when the scope begins and when it ends; `relaunch()` makes
// the program read the switches again after a test changed their sources.
#pragma once

#include "TestServices.h"

#include "foundation/OGDebugRuntime.h"

using DebugRuntimeServices = StartsAfresh<&OGDebugRuntime::resetSharedRuntime>;
