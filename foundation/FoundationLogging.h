#pragma once

#include "platform/core/CoreLogging.h"

// Lines of the foundation toolkit, and of OGLog() and OGDebugLog() when the
// caller names no category of its own.
VARNOTH_LOGGING_CATEGORY(lcFoundation, "varnoth.foundation")
// The application's sync lines, written through OGSyncLog() at the levels of
// "SyncLogLevel".
VARNOTH_LOGGING_CATEGORY(lcCloudSync, "varnoth.cloudsync")
