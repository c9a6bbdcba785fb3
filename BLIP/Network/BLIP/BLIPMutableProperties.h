#pragma once

#include "BLIP/Network/BLIP/BLIPProperties.h"

// A property set being built.
class BLIPMutableProperties : public BLIPProperties
{
public:
    BLIPMutableProperties() = default;
    explicit BLIPMutableProperties(const Dictionary& dictionary) : m_properties(dictionary) {}
    explicit BLIPMutableProperties(const BLIPProperties& other) : m_properties(other.allProperties()) {}

    static std::shared_ptr<BLIPMutableProperties> properties() { return std::make_shared<BLIPMutableProperties>(); }

    QString valueOfProperty(const QString& key) const override { return m_properties.value(key); }
    Dictionary allProperties() const override { return m_properties; }
    int count() const override { return int(m_properties.size()); }
    qsizetype dataLength() const override;
    std::optional<QByteArray> encodedData() const override;

    // A null value removes the key; the key must not be empty.
    void setValue(const QString& value, const QString& key);
    void setAllProperties(const Dictionary& dictionary);

    // The packed form (encodes and decodes again); none when it cannot be encoded.
    std::shared_ptr<const BLIPProperties> copy() const;

private:
    Dictionary m_properties;
};
