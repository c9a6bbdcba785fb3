/*
 * Filters messages by level and passes them to the installed sink or the category log.
 */
#include "DravikSync/TarnquistLib/DAZOva.h"

#include <QMutex>

namespace {
QMutex sinkMutex;
}

DAZOva& DAZOva::sharedInstance()
{
    static DAZOva instance; // thread-safe one-time creation
    return instance;
}

void DAZOva::logMessageAtLevel(int level, const QString& message)
{
    if (!isLoggingEnabledOfType(level))
        return;
    // Copied under the lock but called outside it, so a sink may itself log without deadlocking.
    Sink sink;
    {
        QMutexLocker lock(&sinkMutex);
        sink = m_sink;
    }
    if (sink)
        sink(level, message);
    else
        writeLogLine(lcDravikSync(), messageType(level), message);
}

void DAZOva::setSink(Sink sink)
{
    QMutexLocker lock(&sinkMutex);
    m_sink = std::move(sink);
}
