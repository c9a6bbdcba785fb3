#include "foundation/OGLog.h"

#include <cerrno>

void OGLog(const QLoggingCategory& category, const QString& message)
{
    if (!logLineEnabled(category, QtInfoMsg, true))
        return;
    // The handler ends every line itself.
    writeLogLine(category, QtInfoMsg, message.endsWith(QLatin1Char('\n')) ? message.chopped(1) : message);
}

void OGLog(const QString& message)
{
    OGLog(lcFoundation(), message);
}

void OGLogUsePlatformLineFormat()
{
    // The name as the process was started, even before (or without) an
    // application object, which is all %{appname} knows. Qt's handler writes
    // each line with one call, so lines of several threads do not interleave.
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd HH:mm:ss.zzz} ")
                       + QString::fromLocal8Bit(program_invocation_short_name)
                       + QStringLiteral("[%{pid}:%{threadid}] %{message}"));
}
