#pragma once

#include "DravikSync/TarnquistLib/DravikSyncLogging.h"

#include <QString>
#include <atomic>
#include <functional>

// The framework's one levelled log. A message is written when its level is at
// most the shared level: 100 errors, 200 steps of the sync round, 300 request
// and transfer details, 400 payloads and raw replies. Lines go out under the
// category "varnoth.sync": errors (100 and below) as warnings, the others as
// debug lines, so that "varnoth.sync.debug=true" in QT_LOGGING_RULES writes
// every level and "varnoth.sync.warning=false" silences the errors.
class DAZOva
{
public:
    enum Level { Errors = 100, Steps = 200, Details = 300, Payloads = 400 };

    static DAZOva& sharedInstance();

    int logLevel() const { return m_logLevel.load(std::memory_order_relaxed); }
    void setLogLevel(int level) { m_logLevel.store(level, std::memory_order_relaxed); }
    // Whether a line of that level is written: the level allows it, or a
    // logging rule turned on the category's debug lines.
    bool isLoggingEnabledOfType(int level) const
    {
        return logLineEnabled(lcDravikSync(), messageType(level), logLevel() >= level);
    }
    // The kind of line a level is written as.
    static QtMsgType messageType(int level) { return level <= Errors ? QtWarningMsg : QtDebugMsg; }

    // Writes `message` as one line when `level` is enabled. Callers format
    // with QString::arg beforehand; the text is never taken as a format.
    void logMessageAtLevel(int level, const QString& message);

    // Where lines go; by default the category (see above). Tests and hosts
    // may divert them; an empty function restores the default.
    using Sink = std::function<void(int level, const QString& line)>;
    void setSink(Sink sink);

private:
    DAZOva() = default;
    std::atomic<int> m_logLevel{Errors};
    Sink m_sink;
};

// Shorthand that skips formatting when the level is off.
#define DAZOVA_LOG(level, ...)                                                                                         \
    do {                                                                                                               \
        if (DAZOva::sharedInstance().isLoggingEnabledOfType(level))                                                    \
            DAZOva::sharedInstance().logMessageAtLevel(level, QString(__VA_ARGS__));                                   \
    } while (false)
