#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <memory>
#include <optional>

class BLIPMutableProperties;

// The string headers of a BLIP message, and their wire form: a big-endian
// uint16 length, then NUL-terminated UTF-8 strings alternating key and value,
// nine well-known strings abbreviated to one byte.
//
// This base class is the empty, immutable set; BLIPPackedProperties holds a
// received block, BLIPMutableProperties one being built. Shared as
// std::shared_ptr<const BLIPProperties>.
class BLIPProperties
{
public:
    using Dictionary = QMap<QString, QString>;

    // The abbreviation table: code i + 1 stands for kAbbreviations[i].
    static const char* const kAbbreviations[9];
    static constexpr int kNumAbbreviations = 9;

    virtual ~BLIPProperties() = default;

    // The one shared empty set.
    static std::shared_ptr<const BLIPProperties> properties();

    // Reads the block at the start of `bytes`. `usedLength` gets the bytes it
    // took (length field included): 0 when more bytes are needed (no result),
    // -1 when the block is invalid (no result).
    static std::shared_ptr<const BLIPProperties> propertiesWithEncodedData(const QByteArray& bytes,
                                                                           qsizetype* usedLength);

    // A null string when the key is absent.
    virtual QString valueOfProperty(const QString& key) const;
    virtual Dictionary allProperties() const { return {}; }
    virtual int count() const { return 0; }
    virtual qsizetype dataLength() const { return 2; }
    // None when the set cannot be encoded (over 65535 bytes).
    virtual std::optional<QByteArray> encodedData() const { return QByteArray(2, '\0'); }

    std::shared_ptr<BLIPMutableProperties> mutableCopy() const;
    bool operator==(const BLIPProperties& other) const { return allProperties() == other.allProperties(); }
};

using BLIPPropertiesRef = std::shared_ptr<const BLIPProperties>;
