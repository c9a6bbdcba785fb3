/*
 * Builds exceptions from a name and an optional reason and returns them unthrown; the variadic
 * form passes its arguments on to the va_list form.
 */
#include "foundation/ExceptionExtensions.h"

OGException exceptionWithName(const QString& name)
{
    return OGException(name, QString());
}

OGException exceptionWithName(const QString& name, const QString& reason)
{
    return OGException(name, reason);
}

OGException exceptionWithNameFormat(const QString& name, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    OGException exception = exceptionWithNameFormatArguments(name, format, arguments);
    // Must come in the function that called va_start, once the formatting is done.
    va_end(arguments);
    return exception;
}

OGException exceptionWithNameFormatArguments(const QString& name, const char* format, va_list arguments)
{
    return OGException(name, QString::vasprintf(format, arguments));
}
