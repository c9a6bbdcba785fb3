#pragma once

#include "foundation/OGDebugRuntime.h"
#include "support/LogCapture.h"

#include <QString>
#include <functional>

// The log lines `work` writes, each ended by a newline. The runtime is set up
// first, so that its own start-up lines stay out; NULs some log lines carry
// are dropped.
inline QString captureLog(const std::function<void()>& work)
{
    OGDebugRuntime::sharedRuntime();
    QString text;
    {
        LogCapture capture;
        work();
        for (const LoggedLine& line : capture.lines())
            text += line.message + QLatin1Char('\n');
    }
    return text.remove(QChar(0));
}
