#pragma once

#include "BLIP/Network/BLIP/BLIPProperties.h"

#include <vector>

// A received properties block, kept as it came; lookups answer the last
// occurrence of a key.
class BLIPPackedProperties : public BLIPProperties
{
public:
    // `block` is the whole block, length field included, with a non-zero
    // length. None (after the warning "BLIPProperties: invalid data") when it
    // is malformed: no final NUL, a reserved abbreviation code, an odd number
    // of strings.
    static std::shared_ptr<const BLIPPackedProperties> create(const QByteArray& block);

    QString valueOfProperty(const QString& key) const override;
    Dictionary allProperties() const override;
    int count() const override { return int(m_strings.size() / 2); }
    qsizetype dataLength() const override { return m_data.size(); }
    std::optional<QByteArray> encodedData() const override { return m_data; }

private:
    // Offset and length of each string in m_data; an abbreviation is a
    // negative offset -(code).
    struct StringRef
    {
        qsizetype offset;
        qsizetype length;
    };
    QByteArray stringAt(size_t index) const;

    QByteArray m_data;
    std::vector<StringRef> m_strings;
};
