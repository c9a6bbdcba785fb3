#pragma once

#include "DravikSync/Sync/JSONCoding/CJSONDataSerializer.h"

#include <QString>

// The writer with text results: the UTF-8 bytes of CJSONDataSerializer decoded.
class CJSONSerializer
{
public:
    static CJSONSerializer serializer() { return {}; }

    std::expected<QString, Error> serializeObject(const QVariant& object) const;
    std::expected<QString, Error> serializeArray(const QVariantList& array) const;
    std::expected<QString, Error> serializeDictionary(const QVariantMap& dictionary) const;

private:
    CJSONDataSerializer m_serializer;
};
