#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>
#include <optional>

// How text that a user types, drops, pastes or sends by script becomes a URL,
// and how URLs are kept in the user defaults.

// The strict parse of `string`: only characters a URL may hold (RFC 3986),
// "%" only before two hexadecimal digits, at most one "#". When that fails
// and `allowUnescapedCharacters` is set, the strict parse of
// stringByPercentEscapingURLString(string). Nothing when neither parses.
std::optional<QUrl> URLWithString(const QString& string, bool allowUnescapedCharacters);
// The same, resolved against `baseURL`.
std::optional<QUrl> URLWithString(const QString& string, const QUrl& baseURL, bool allowUnescapedCharacters);

// Percent-escapes what a URL may not hold, in UTF-8, keeping the escapes
// that are already there: a "%" stays as it is unless both of the next two
// characters are not hexadecimal digits, and then it becomes "%25".
QString stringByPercentEscapingURLString(const QString& string);

// The absolute URL text without "#" and the fragment when the fragment is
// not empty (a URL ending in a bare "#" keeps it).
QString absoluteStringWithoutFragment(const QUrl& url);

// The value a URL is stored under in the user defaults: a file URL as its
// path with the home folder written "~", any other URL as a keyed archive
// (data) of it.
QVariant userDefaultsRepresentation(const QUrl& url);
// The reverse: a string is a file path ("~" expanded), data is unarchived;
// anything else, or data that does not hold a URL, gives nothing.
std::optional<QUrl> URLFromUserDefaultsRepresentation(const QVariant& value);
