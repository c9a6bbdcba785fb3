#pragma once

#include "platform/core/CoreLogging.h"

// Lines of device sync: sessions, failures, set-aside changes.
VARNOTH_LOGGING_CATEGORY(lcDeviceSync, "varnoth.devicesync")
