#pragma once

#include <QString>

// Text helpers of the sync framework: URL escaping, identifiers.
namespace Tarnquist {

// Percent-escapes (UTF-8) every character that may not stand in a URL under
// RFC 2396; the reserved characters ; / ? : @ & = + $ , stay as they are, so
// this is no escaping for form or query values (see MutableURLRequest).
QString simpleUrlEncode(const QString& text);
QString simpleUrlDecode(const QString& text);

// Escapes the 25 characters ; / ? : @ & = + $ , [ ] # ! ' ( ) * space ^ ~ ` < > %
// as %XX (upper-case hex) in one pass; urlDecode undoes exactly these.
QString urlEncode(const QString& text);
QString urlDecode(const QString& text);

// A new random UUID, 36 upper-case characters in groups 8-4-4-4-12.
QString stringWithUUID();
// "0", "1", "2", ... from one process-wide counter.
QString stringWithGedcomId();

} // namespace Tarnquist
