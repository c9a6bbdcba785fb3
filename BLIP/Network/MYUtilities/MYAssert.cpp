/*
 * Turns a failed check into a logged line and an OGException, so control never returns to the code
 * that made the check.
 */
#include "BLIP/Network/MYUtilities/MYAssert.h"

#include "BLIP/Network/MYUtilities/MYLogging.h"
#include "platform/core/OGException.h"

void AssertFailed(const char* function, const char* file, int line, const char* condition, const QString& message)
{
    const QString text =
        QStringLiteral("Assertion failed: ") + (message.isEmpty() ? QString::fromUtf8(condition) : message);
    // Function, file and line go only into this log line; the exception carries just the text, so
    // the position is lost unless the domain "Assert" is enabled.
    LogTo(QStringLiteral("Assert"),
          QStringLiteral("%1 in %2 (%3:%4)").arg(text, QString::fromUtf8(function), QString::fromUtf8(file)).arg(line));
    throw OGException(OGException::InternalInconsistencyException, text);
}

void AssertAbstractMethodFailed(const QString& className, const QString& method)
{
    throw OGException(OGException::InternalInconsistencyException,
                      QStringLiteral("Class %1 forgot to implement abstract method %2").arg(className, method));
}
