#pragma once

#include "platform/core/OGException.h"

#include <cstdarg>

// One-line constructors of exceptions, for the callers to throw. They never
// carry user information.
OGException exceptionWithName(const QString& name);
OGException exceptionWithName(const QString& name, const QString& reason);
// The reason formatted printf-style (QString::asprintf rules: %s is UTF-8).
OGException exceptionWithNameFormat(const QString& name, const char* format, ...) __attribute__((format(printf, 2, 3)));
OGException exceptionWithNameFormatArguments(const QString& name, const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));
