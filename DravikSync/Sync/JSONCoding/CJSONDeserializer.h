#pragma once

#include "DravikSync/DravikSyncExport.h"
#include "platform/core/Error.h"

#include <QByteArray>
#include <QVariant>
#include <expected>

// Reads JSON text (UTF-8, or UTF-16/UTF-32 recognised by RFC 4627's zero-byte
// pattern) into QVariant values. Text after the top-level value is ignored.
class DRAVIKSYNC_EXPORT CJSONDeserializer
{
public:
    static inline const QString ErrorDomain = QStringLiteral("CJSONDeserializerErrorDomain");

    static CJSONDeserializer deserializer() { return {}; }

    // Any value at the top. Empty input fails with this class's domain, code -1;
    // text that starts no value fails with the scanner's code -15.
    std::expected<QVariant, Error> deserialize(const QByteArray& data) const;
    // The text must begin with "{" / "[" at its very first byte.
    std::expected<QVariantMap, Error> deserializeAsDictionary(const QByteArray& data) const;
    std::expected<QVariantList, Error> deserializeAsArray(const QByteArray& data) const;
};

// The same as deserialize(); the result is not checked to be a dictionary.
std::expected<QVariant, Error> dictionaryWithJSONData(const QByteArray& data);
