#include "platform/core/CoreLogging.h"

void writeLogLine(const QLoggingCategory& category, QtMsgType type, const QString& message)
{
    // A logger that names the category but does not consult it: the caller's
    // switch may turn on a line the category's filter would drop. A message
    // handler sees the category's name in the context as for qCDebug() & co.
    const QMessageLogger logger(nullptr, 0, nullptr, category.categoryName());
    switch (type) {
    case QtDebugMsg:
        logger.debug().noquote() << message;
        break;
    case QtInfoMsg:
        logger.info().noquote() << message;
        break;
    case QtWarningMsg:
        logger.warning().noquote() << message;
        break;
    case QtCriticalMsg:
    case QtFatalMsg: // never ends the process from a log line
        logger.critical().noquote() << message;
        break;
    }
}
