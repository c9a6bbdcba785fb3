#include "platform/scripting/ScriptError.h"

#include "platform/core/Error.h"

#include <climits>

namespace scripting {

namespace {

// The platform's names for a cancelled operation and for plain status codes;
// foundation names them too, but this layer stands below it.
const QString OSStatusDomain = QStringLiteral("NSOSStatusErrorDomain");
constexpr qint64 UserCancelledCode = 3072;

} // namespace

QString ScriptError::message() const
{
    QString message = QStringLiteral("%1: %2").arg(m_number).arg(m_text);
    if (!m_offendingObject.isMissing())
        message += QStringLiteral("\noffending object: ") + m_offendingObject.description();
    if (!m_expectedClass.isEmpty())
        message += QStringLiteral("\nexpected class: ") + m_expectedClass;
    return message;
}

QString ScriptError::errorNameSuffix(int number)
{
    switch (number) {
    case CannotConvert:
        return QStringLiteral("CannotConvert");
    case WrongClass:
        return QStringLiteral("WrongClass");
    case NotHandled:
        return QStringLiteral("NotHandled");
    case NoSuchObject:
        return QStringLiteral("NoSuchObject");
    case CannotMake:
        return QStringLiteral("CannotMake");
    case UserCancelled:
        return QStringLiteral("Cancelled");
    default:
        return QStringLiteral("Failed");
    }
}

QString ScriptError::errorName() const
{
    if (m_number == InvalidArguments)
        return InvalidArgumentsErrorName;
    return ErrorNamePrefix + errorNameSuffix(m_number);
}

ScriptError ScriptError::invalidSpecifier(const SpecifierSyntaxError& error)
{
    return ScriptError(InvalidArguments, QStringLiteral("Malformed specifier: ") + error.text());
}

ScriptError ScriptError::fromError(const Error& error)
{
    int number = OperationFailed;
    if (error.domain() == Error::CocoaDomain && error.code() == UserCancelledCode)
        number = UserCancelled;
    else if (error.domain() == OSStatusDomain && error.code() < 0 && error.code() >= INT_MIN)
        // A status of 0 (or one that fits no error number) is still a
        // failure: it must not read as success.
        number = int(error.code());
    return ScriptError(number, error.localizedDescription());
}

} // namespace scripting
