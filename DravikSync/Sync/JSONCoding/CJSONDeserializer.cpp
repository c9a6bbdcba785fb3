/*
 * Turns JSON bytes into QVariant values by bringing the input to UTF-8 and running a CJSONScanner
 * over it. The three reading methods share one path: refuse empty input, convert the encoding,
 * scan, then return either the value or the scanner's error. They differ in what they accept at
 * the top. Each call builds its own scanner, so nothing carries over from one call to the next.
 */
#include "DravikSync/Sync/JSONCoding/CJSONDeserializer.h"

#include "DravikSync/Sync/JSONCoding/CJSONScanner.h"

#include <QStringDecoder>

namespace {

Error emptyInput()
{
    return Error(CJSONDeserializer::ErrorDomain, -1);
}

// RFC 4627 section 3: the zero bytes among the first four tell UTF-16 and
// UTF-32 and their byte order apart from UTF-8.
QByteArray asUTF8(const QByteArray& data)
{
    // The pattern needs four bytes; shorter input such as "{}" or "12" is taken as UTF-8.
    if (data.size() < 4)
        return data;
    // For example, "{}" in little-endian UTF-16 is 7B 00 7D 00, so only z1 and z3 are true and
    // Utf16LE is chosen.
    const bool z0 = data[0] == 0, z1 = data[1] == 0, z2 = data[2] == 0, z3 = data[3] == 0;
    std::optional<QStringConverter::Encoding> encoding;
    if (z0 && z1 && z2 && !z3)
        encoding = QStringConverter::Utf32BE;
    else if (z0 && !z1 && z2 && !z3)
        encoding = QStringConverter::Utf16BE;
    else if (!z0 && z1 && z2 && z3)
        encoding = QStringConverter::Utf32LE;
    else if (!z0 && z1 && !z2 && z3)
        encoding = QStringConverter::Utf16LE;
    if (!encoding)
        return data;
    QStringDecoder decoder(*encoding);
    const QString text = decoder(data);
    return text.toUtf8();
}

} // namespace

std::expected<QVariant, Error> CJSONDeserializer::deserialize(const QByteArray& data) const
{
    if (data.isEmpty())
        return std::unexpected(emptyInput());
    CJSONScanner scanner(asUTF8(data));
    QVariant value;
    Error error;
    switch (scanner.scanJSONObject(&value, &error)) {
    case CJSONScanner::Result::Value:
        return value;
    case CJSONScanner::Result::Failed:
        return std::unexpected(error);
    // The scanner leaves the error untouched for Nothing, so one has to be built after the switch.
    case CJSONScanner::Result::Nothing:
        break;
    }
    // Text that is no JSON value is an error, never a silent empty result.
    return std::unexpected(scanner.errorAt(CJSONScanner::ValueNotRecognised,
                                           QStringLiteral("Could not scan value. No JSON value starts here.")));
}

std::expected<QVariantMap, Error> CJSONDeserializer::deserializeAsDictionary(const QByteArray& data) const
{
    if (data.isEmpty())
        return std::unexpected(emptyInput());
    CJSONScanner scanner(asUTF8(data));
    // Checked here because scanJSONDictionary() skips leading white space itself and would accept
    // " {}".
    if (scanner.currentCharacter() != '{')
        return std::unexpected(scanner.errorAt(
            CJSONScanner::DictionaryNotStarted,
            QStringLiteral("Could not scan dictionary. Dictionary that does not start with '{' character.")));
    QVariantMap dictionary;
    Error error;
    // Members are inserted while scanning, so a failure may leave the map partly filled; only the
    // error is returned then.
    if (!scanner.scanJSONDictionary(&dictionary, &error))
        return std::unexpected(error);
    return dictionary;
}

std::expected<QVariantList, Error> CJSONDeserializer::deserializeAsArray(const QByteArray& data) const
{
    if (data.isEmpty())
        return std::unexpected(emptyInput());
    CJSONScanner scanner(asUTF8(data));
    if (scanner.currentCharacter() != '[')
        return std::unexpected(
            scanner.errorAt(CJSONScanner::ArrayNotStarted,
                            QStringLiteral("Could not scan array. Array not started by a '{' character.")));
    QVariantList array;
    Error error;
    if (!scanner.scanJSONArray(&array, &error))
        return std::unexpected(error);
    return array;
}

std::expected<QVariant, Error> dictionaryWithJSONData(const QByteArray& data)
{
    return CJSONDeserializer::deserializer().deserialize(data);
}
