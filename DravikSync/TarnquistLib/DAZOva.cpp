#include "DravikSync/TarnquistLib/DAZOva.h"

#include <QMutex>

Q_LOGGING_CATEGORY(lcDravikSync, "draviksync")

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
    Sink sink;
    {
        QMutexLocker lock(&sinkMutex);
        sink = m_sink;
    }
    if (sink)
        sink(level, message);
    else
        qCInfo(lcDravikSync).noquote() << message;
}

void DAZOva::setSink(Sink sink)
{
    QMutexLocker lock(&sinkMutex);
    m_sink = std::move(sink);
}
