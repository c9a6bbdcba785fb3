/*
 * Offers JSON writing with QString results: each method hands its argument to the byte serializer,
 * and asText() either passes that serializer's error on unchanged or decodes the UTF-8 bytes it
 * returned.
 */
#include "DravikSync/Sync/JSONCoding/CJSONSerializer.h"

namespace {
std::expected<QString, Error> asText(std::expected<QByteArray, Error> bytes)
{
    if (!bytes)
        return std::unexpected(bytes.error());
    return QString::fromUtf8(*bytes);
}
} // namespace

std::expected<QString, Error> CJSONSerializer::serializeObject(const QVariant& object) const
{
    return asText(m_serializer.serializeObject(object));
}

std::expected<QString, Error> CJSONSerializer::serializeArray(const QVariantList& array) const
{
    return asText(m_serializer.serializeArray(array));
}

std::expected<QString, Error> CJSONSerializer::serializeDictionary(const QVariantMap& dictionary) const
{
    return asText(m_serializer.serializeDictionary(dictionary));
}
