#pragma once

#include <QString>

// The errors of the script runner (OGJavaScript), known to code that runs a
// script without linking the engine.
namespace OGJavaScriptErrors {
inline const QString Domain = QStringLiteral("OGErrorDomain");
enum Code : qint64 {
    ContextCreationError = 6300,
    ExceptionError = 6301,
    NoSuchFunctionError = 6302,
    ResultConversionError = 6303,
    ArgumentConversionError = 6304,
};
} // namespace OGJavaScriptErrors
