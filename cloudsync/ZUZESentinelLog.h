#pragma once

#include "foundation/OGDebugRuntime.h"
#include "foundation/OGLog.h"
#include "platform/core/CoreLogging.h"

// The progress lines of the shared-folder sync (sentinel, connection,
// queues, clean-up). They are written only while the debug runtime's
// switch logZUZESentinelOperations is on (environment variable
// "OGLogZUZESentinelOperations", user default "LogZUZESentinelOperations"),
// or when a logging rule turns on the category's debug lines.
VARNOTH_LOGGING_CATEGORY(lcZUZESentinel, "varnoth.cloudsync.sentinel")

inline bool ZUZESentinelLogEnabled()
{
    return logLineEnabled(lcZUZESentinel(), QtInfoMsg, OGDebugRuntime::sharedRuntime().logZUZESentinelOperations());
}

// One sentinel log line: a Qt format string ("%1", "%2", ...) filled with the
// arguments in one pass. Any thread.
template <typename... Args> void ZUZESentinelLog(const QString& format, const Args&... args)
{
    if (ZUZESentinelLogEnabled())
        writeLogLine(lcZUZESentinel(), QtInfoMsg, OGFormat(format, args...));
}
