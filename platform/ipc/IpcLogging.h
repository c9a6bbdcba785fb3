#pragma once

#include "platform/core/CoreLogging.h"

// Lines of the running-copy socket: refused peers, malformed messages, take-overs.
VARNOTH_LOGGING_CATEGORY(lcIpc, "varnoth.ipc")
