#pragma once

#include "DravikSync/DravikSyncExport.h"
#include "platform/core/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QVariant>
#include <expected>

// Writes values as compact UTF-8 JSON text, the form the sync server reads.
// In order: JSONRepresentablePtr (its own bytes), QDateTime (local
// "yyyy-MM-dd'T'HH:mm:ssZ" as a string), null (QVariant::fromValue(nullptr) or
// an invalid QVariant), bool, integer and floating numbers, strings, lists,
// maps (in their own order), QByteArray (its UTF-8 text as a string) and
// CSerializedJSONData (its bytes unchanged). Anything else fails in the domain
// "TODO_DOMAIN", code -1.
class DRAVIKSYNC_EXPORT CJSONDataSerializer
{
public:
    static inline const QString ErrorDomain = QStringLiteral("TODO_DOMAIN");

    static CJSONDataSerializer serializer() { return {}; }
    virtual ~CJSONDataSerializer() = default;

    std::expected<QByteArray, Error> serializeObject(const QVariant& object) const;
    std::expected<QByteArray, Error> serializeNull() const;
    std::expected<QByteArray, Error> serializeNumber(const QVariant& number) const;
    std::expected<QByteArray, Error> serializeString(const QString& string) const;
    std::expected<QByteArray, Error> serializeArray(const QVariantList& array) const;
    std::expected<QByteArray, Error> serializeDictionary(const QVariantMap& dictionary) const;

    // Appends the JSON text of `object` to `out`; false with `error` set on failure.
    virtual bool appendObject(QByteArray& out, const QVariant& object, Error* error) const;

protected:
    bool appendBuiltIn(QByteArray& out, const QVariant& object, Error* error) const;
    template <typename Map> bool appendMembers(QByteArray& out, const Map& map, Error* error) const;
    static void appendString(QByteArray& out, QByteArrayView utf8);
    static bool appendNumber(QByteArray& out, const QVariant& number, Error* error);
    static Error cannotSerializeType(const QVariant& object);
    static Error couldNotSerialize(const QVariant& object);
};
