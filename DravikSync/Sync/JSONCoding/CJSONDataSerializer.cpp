/*
 * Walks a QVariant tree and appends its JSON text to one buffer. The virtual appendObject is the
 * step for each value: maps and variant lists call it again for their members, so an override sees
 * nested values too. appendBuiltIn picks the form by the stored type and leaves what it does not
 * know to appendNumber, which writes a number or reports an error. The first failure stops the
 * walk with partial text still in the buffer; serializeObject and serializeNumber drop that buffer
 * and return the error instead.
 */
#include "DravikSync/Sync/JSONCoding/CJSONDataSerializer.h"

#include "DravikSync/Sync/JSONCoding/CSerializedJSONData.h"
#include "DravikSync/Sync/JSONCoding/JSONRepresentable.h"
#include "DravikSync/TarnquistLib/DateExtensions.h"

#include <QDebug>

#include <charconv>
#include <cmath>

namespace {

// What each byte of a string becomes: 0 stays as it is, 1 a two-byte escape,
// 2 a \u00XX escape.
struct EscapeTable
{
    std::array<quint8, 256> kind{};
    // Holds a meaningful letter only where kind is 1.
    std::array<char, 256> shortForm{};
    constexpr EscapeTable()
    {
        // Control characters are all set to the long form first; the loop below then overrides
        // those that have a short one, so the order matters.
        for (int c = 0; c < 0x20; ++c)
            kind[c] = 2;
        // The two strings pair up by position: a line feed in `from` meets 'n' in `to` and is
        // written as a backslash and n.
        const char* from = "\\\"/\b\f\n\r\t";
        const char* to = "\\\"/bfnrt";
        for (int i = 0; from[i]; ++i) {
            kind[quint8(from[i])] = 1;
            shortForm[quint8(from[i])] = to[i];
        }
    }
};
constexpr EscapeTable escapes;

template <typename T> void appendInteger(QByteArray& out, T value)
{
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room and its error code needs no check.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

QString describe(const QVariant& object)
{
    QString text;
    QDebug(&text).nospace().noquote() << object;
    return text;
}

} // namespace

Error CJSONDataSerializer::cannotSerializeType(const QVariant& object)
{
    // An invalid QVariant has no type name, hence the "nil".
    const char* name = object.metaType().name();
    return Error::withDescription(
        ErrorDomain, -1,
        QStringLiteral("Cannot serialize data of type '%1'").arg(QString::fromLatin1(name ? name : "nil")));
}

Error CJSONDataSerializer::couldNotSerialize(const QVariant& object)
{
    return Error::withDescription(ErrorDomain, -1,
                                  QStringLiteral("Could not serialize object '%1'").arg(describe(object)));
}

// Copies stretches of plain bytes in one go and breaks off only at a byte that needs escaping: a"b
// is written as the run a, the escaped quote, then the run b. Bytes from 0x80 up have kind 0, so
// multi-byte UTF-8 passes through unchanged.
void CJSONDataSerializer::appendString(QByteArray& out, QByteArrayView utf8)
{
    static constexpr char hex[] = "0123456789abcdef";
    // Room for the text and its two quotes; escapes make the array grow further.
    out.reserve(out.size() + utf8.size() + 2);
    out += '"';
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    const char* run = p;
    for (; p < end; ++p) {
        const quint8 c = quint8(*p);
        const quint8 kind = escapes.kind[c];
        if (kind == 0)
            continue;
        out.append(run, p - run);
        if (kind == 1) {
            const char pair[2] = {'\\', escapes.shortForm[c]};
            out.append(pair, 2);
        } else {
            // Every other control character as \u00XX, so the text is always valid JSON.
            const char unit[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(unit, 6);
        }
        // The next run starts after the escaped byte, which would otherwise be written twice.
        run = p + 1;
    }
    out.append(run, end - run);
    out += '"';
}

// Goes by the stored type and does not parse: a string holding "12" is refused here.
bool CJSONDataSerializer::appendNumber(QByteArray& out, const QVariant& number, Error* error)
{
    switch (number.typeId()) {
    case QMetaType::Bool:
        out += number.toBool() ? QByteArrayView("true") : QByteArrayView("false");
        return true;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
    case QMetaType::Long:
    case QMetaType::LongLong:
        appendInteger(out, number.toLongLong());
        return true;
    // Unsigned types have their own branch because values above 9223372036854775807 do not fit the
    // signed one.
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        appendInteger(out, number.toULongLong());
        return true;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double value = number.toDouble();
        // NaN and infinity have no JSON text; writing "nan" would break the reader.
        if (!std::isfinite(value)) {
            if (error)
                *error = couldNotSerialize(number);
            return false;
        }
        char buffer[32];
        // Writes the shortest text that reads back as the same double, so 1.0 becomes "1" and
        // looks like an integer to the reader. A float is widened first: 0.1f is written as
        // 0.10000000149011612.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, result.ptr - buffer);
        return true;
    }
    default:
        if (error)
            *error = cannotSerializeType(number);
        return false;
    }
}

// Serves QVariantMap, whose keys come out sorted, and QVariantHash, whose order is unspecified. On
// failure the opening brace and earlier members stay in `out`.
template <typename Map> bool CJSONDataSerializer::appendMembers(QByteArray& out, const Map& map, Error* error) const
{
    out += '{';
    bool first = true;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!first)
            out += ',';
        first = false;
        appendString(out, it.key().toUtf8());
        out += ':';
        if (!appendObject(out, it.value(), error))
            return false;
    }
    out += '}';
    return true;
}

bool CJSONDataSerializer::appendObject(QByteArray& out, const QVariant& object, Error* error) const
{
    return appendBuiltIn(out, object, error);
}

// The casts of constData() read the stored value without copying it and are valid because the case
// label has already fixed the type.
bool CJSONDataSerializer::appendBuiltIn(QByteArray& out, const QVariant& object, Error* error) const
{
    switch (object.typeId()) {
    case QMetaType::QString: {
        const QString* string = static_cast<const QString*>(object.constData());
        appendString(out, string->toUtf8());
        return true;
    }
    case QMetaType::QVariantMap:
        return appendMembers(out, *static_cast<const QVariantMap*>(object.constData()), error);
    case QMetaType::QVariantHash:
        return appendMembers(out, *static_cast<const QVariantHash*>(object.constData()), error);
    case QMetaType::QVariantList: {
        const QVariantList* list = static_cast<const QVariantList*>(object.constData());
        out += '[';
        for (qsizetype i = 0; i < list->size(); ++i) {
            if (i)
                out += ',';
            if (!appendObject(out, list->at(i), error))
                return false;
        }
        out += ']';
        return true;
    }
    // The elements are known to be strings, so they are written directly and do not pass through
    // appendObject or an override of it.
    case QMetaType::QStringList: {
        const QStringList* list = static_cast<const QStringList*>(object.constData());
        out += '[';
        for (qsizetype i = 0; i < list->size(); ++i) {
            if (i)
                out += ',';
            appendString(out, list->at(i).toUtf8());
        }
        out += ']';
        return true;
    }
    case QMetaType::QDateTime:
        appendString(out, Tarnquist::toISO8601(object.toDateTime()).toUtf8());
        return true;
    case QMetaType::Nullptr:
    case QMetaType::UnknownType:
        out += "null";
        return true;
    case QMetaType::QByteArray: {
        const QByteArray* bytes = static_cast<const QByteArray*>(object.constData());
        // The output has to be UTF-8 text, so bytes that are not valid UTF-8 are refused rather
        // than written.
        if (!QUtf8StringView(*bytes).isValidUtf8()) {
            if (error)
                *error = couldNotSerialize(object);
            return false;
        }
        appendString(out, *bytes);
        return true;
    }
    default:
        break;
    }
    // These types get their ids at run time and cannot be case labels, so they are compared after
    // the switch. The exact type match keeps out values that are merely convertible to the
    // pointer.
    if (object.canConvert<JSONRepresentablePtr>() && object.metaType() == QMetaType::fromType<JSONRepresentablePtr>()) {
        const auto representable = object.value<JSONRepresentablePtr>();
        if (!representable) {
            if (error)
                *error = couldNotSerialize(object);
            return false;
        }
        // The object's text is inserted as it is, without escaping or checking, so it must be one
        // complete JSON value.
        out += representable->objectAsJson();
        return true;
    }
    if (object.metaType() == QMetaType::fromType<CSerializedJSONData>()) {
        out += static_cast<const CSerializedJSONData*>(object.constData())->data();
        return true;
    }
    return appendNumber(out, object, error);
}

// Enters through the virtual appendObject, so an override also handles the outermost value.
std::expected<QByteArray, Error> CJSONDataSerializer::serializeObject(const QVariant& object) const
{
    QByteArray out;
    Error error;
    if (!appendObject(out, object, &error))
        return std::unexpected(error);
    return out;
}

std::expected<QByteArray, Error> CJSONDataSerializer::serializeNull() const
{
    return QByteArray("null");
}

// Calls appendNumber directly, so an override of appendObject is not consulted, and null or a
// string gives an error.
std::expected<QByteArray, Error> CJSONDataSerializer::serializeNumber(const QVariant& number) const
{
    QByteArray out;
    Error error;
    if (!appendNumber(out, number, &error))
        return std::unexpected(error);
    return out;
}

std::expected<QByteArray, Error> CJSONDataSerializer::serializeString(const QString& string) const
{
    QByteArray out;
    appendString(out, string.toUtf8());
    return out;
}

// Wraps the list in a QVariant and takes the general path, so nested values may be of different
// types and one that fails makes the whole call fail.
std::expected<QByteArray, Error> CJSONDataSerializer::serializeArray(const QVariantList& array) const
{
    return serializeObject(array);
}

std::expected<QByteArray, Error> CJSONDataSerializer::serializeDictionary(const QVariantMap& dictionary) const
{
    return serializeObject(dictionary);
}
