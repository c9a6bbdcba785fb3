/*
 * Converts property sets between a key/value dictionary and the BLIP wire block. Outgoing sets go
 * through encodedData(), which abbreviates table strings to one byte and writes the length field
 * last. Incoming bytes go through propertiesWithEncodedData(), which measures the block and hands
 * a non-empty one to BLIPPackedProperties::create(). The packed form keeps the bytes plus an index
 * of string positions, and lookups compare against those bytes without building a dictionary. Both
 * directions share kAbbreviations, so its order is part of the wire format.
 */
#include "BLIP/Network/BLIP/BLIPProperties.h"

#include "BLIP/Network/BLIP/BLIPMutableProperties.h"
#include "BLIP/Network/BLIP/BLIPPackedProperties.h"
#include "BLIP/Network/MYUtilities/MYAssert.h"
#include "BLIP/Network/MYUtilities/MYLogging.h"

#include <QtEndian>

// The position of a string decides its wire code, so reordering or inserting entries changes what
// peers read. "Content-Type" at index 0 is code 1, "Error-Domain" at index 8 is code 9.
const char* const BLIPProperties::kAbbreviations[9] = {"Content-Type",
                                                       "Profile",
                                                       "application/octet-stream",
                                                       "text/plain; charset=UTF-8",
                                                       "text/xml",
                                                       "text/yaml",
                                                       "Channel",
                                                       "Error-Code",
                                                       "Error-Domain"};

namespace {

// Answers the one-byte code of an exact, case-sensitive match, or 0 for none. 0 is free for this
// because a zero byte is the string terminator.
int abbreviationCode(const QByteArray& string)
{
    for (int i = 0; i < BLIPProperties::kNumAbbreviations; ++i)
        if (string == BLIPProperties::kAbbreviations[i])
            return i + 1;
    return 0;
}

// Writes one key or value with its terminator: "Profile" becomes the bytes 02 00, "abc" becomes 61
// 62 63 00.
void appendString(QByteArray& out, const QString& string)
{
    const QByteArray utf8 = string.toUtf8();
    const int code = abbreviationCode(utf8);
    if (code)
        out.append(char(code));
    else
        out.append(utf8);
    out.append('\0');
}

} // namespace

std::shared_ptr<const BLIPProperties> BLIPProperties::properties()
{
    static const std::shared_ptr<const BLIPProperties> empty = std::make_shared<const BLIPProperties>();
    return empty;
}

QString BLIPProperties::valueOfProperty(const QString&) const
{
    return QString();
}

std::shared_ptr<BLIPMutableProperties> BLIPProperties::mutableCopy() const
{
    return std::make_shared<BLIPMutableProperties>(allProperties());
}

// Lets a caller with a growing buffer tell "wait" from "broken" when the result is null. With a
// length field of 4 the block takes 6 bytes: 5 bytes at hand give used 0, 6 or more give used 6,
// or -1 if the strings are malformed.
std::shared_ptr<const BLIPProperties> BLIPProperties::propertiesWithEncodedData(const QByteArray& bytes,
                                                                                qsizetype* usedLength)
{
    *usedLength = 0;
    if (bytes.size() < 2)
        return nullptr;
    const quint16 length = qFromBigEndian<quint16>(bytes.constData());
    if (bytes.size() < qsizetype(length) + 2)
        return nullptr;
    // An empty block has no final NUL, which create() insists on, so it is answered here with the
    // shared empty set.
    if (length == 0) {
        *usedLength = 2;
        return properties();
    }
    auto packed = BLIPPackedProperties::create(bytes.left(qsizetype(length) + 2));
    if (!packed) {
        *usedLength = -1;
        return nullptr;
    }
    *usedLength = qsizetype(length) + 2;
    return packed;
}

// Packed

std::shared_ptr<const BLIPPackedProperties> BLIPPackedProperties::create(const QByteArray& block)
{
    auto result = std::shared_ptr<BLIPPackedProperties>(new BLIPPackedProperties());
    result->m_data = block;
    const char* data = block.constData();
    const qsizetype end = block.size();
    // The final NUL is checked before the loop because it guarantees that each indexOf() below
    // finds a terminator and that pos ends exactly at end.
    bool valid = end > 2 && data[end - 1] == '\0';
    result->m_strings.reserve(4);
    qsizetype pos = 2;
    while (valid && pos < end) {
        const qsizetype nul = block.indexOf('\0', pos);
        const qsizetype length = nul - pos;
        // A single byte from 1 to 31 is an abbreviation code, anything else is literal text. The
        // block 00 04 01 00 61 00 gives {-1, 0} for "Content-Type" and {4, 1} for "a", which is
        // one pair.
        if (length == 1 && quint8(data[pos]) >= 1 && quint8(data[pos]) <= 31) {
            const int code = quint8(data[pos]);
            // Codes 10 to 31 have no table entry; letting one through would make stringAt() index
            // past the table.
            if (code > kNumAbbreviations) {
                valid = false;
                break;
            }
            // Literal strings start at offset 2 or later, so a negative offset cannot be mistaken
            // for one.
            result->m_strings.push_back({-code, 0});
        } else {
            result->m_strings.push_back({pos, length});
        }
        pos = nul + 1;
    }
    if (valid && result->m_strings.size() % 2 != 0)
        valid = false;
    if (!valid) {
        Warn(QStringLiteral("BLIPProperties: invalid data"));
        return nullptr;
    }
    return result;
}

// The result points into the table or into m_data without copying, so it must not outlive this
// object.
QByteArray BLIPPackedProperties::stringAt(size_t index) const
{
    const StringRef& ref = m_strings[index];
    if (ref.offset < 0)
        return QByteArray::fromRawData(kAbbreviations[-ref.offset - 1],
                                       qsizetype(qstrlen(kAbbreviations[-ref.offset - 1])));
    return QByteArray::fromRawData(m_data.constData() + ref.offset, ref.length);
}

QString BLIPPackedProperties::valueOfProperty(const QString& key) const
{
    const QByteArray wanted = key.toUtf8();
    // Walks the pairs backwards so that the last duplicate wins, as it does in allProperties(),
    // where a later insert replaces an earlier one. With 4 strings it tests the key at 2, then the
    // key at 0.
    for (size_t i = m_strings.size(); i >= 2; i -= 2) {
        if (stringAt(i - 2) == wanted)
            return QString::fromUtf8(stringAt(i - 1));
    }
    return QString();
}

BLIPProperties::Dictionary BLIPPackedProperties::allProperties() const
{
    Dictionary dictionary;
    for (size_t i = 0; i + 1 < m_strings.size(); i += 2) {
        const QByteArray key = stringAt(i);
        const QByteArray value = stringAt(i + 1);
        const QString keyText = QString::fromUtf8(key);
        const QString valueText = QString::fromUtf8(value);
        // Pairs that are not valid UTF-8 are left out.
        if (keyText.toUtf8() != key || valueText.toUtf8() != value)
            continue;
        dictionary.insert(keyText, valueText);
    }
    return dictionary;
}

// Mutable

qsizetype BLIPMutableProperties::dataLength() const
{
    const auto data = encodedData();
    return data ? data->size() : 0;
}

std::optional<QByteArray> BLIPMutableProperties::encodedData() const
{
    QByteArray out;
    out.reserve(2 + 16 * m_properties.size());
    // Reserves the length field, which is filled in once the strings have been written.
    // {"Content-Type": "text/xml"} ends up as 00 04 01 00 05 00.
    out.append(2, '\0');
    for (auto it = m_properties.begin(); it != m_properties.end(); ++it) {
        appendString(out, it.key());
        appendString(out, it.value());
    }
    const qsizetype length = out.size() - 2;
    if (length > 0xFFFF)
        return std::nullopt;
    qToBigEndian<quint16>(quint16(length), out.data());
    return out;
}

void BLIPMutableProperties::setValue(const QString& value, const QString& key)
{
    // A null value removes the key, while an empty but non-null value is stored as a property.
    MYAssert(!key.isEmpty());
    if (value.isNull())
        m_properties.remove(key);
    else
        m_properties.insert(key, value);
}

void BLIPMutableProperties::setAllProperties(const Dictionary& dictionary)
{
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it)
        MYAssert(!it.key().isEmpty());
    m_properties = dictionary;
}

std::shared_ptr<const BLIPProperties> BLIPMutableProperties::copy() const
{
    const auto data = encodedData();
    if (!data)
        return nullptr;
    qsizetype used = 0;
    return propertiesWithEncodedData(*data, &used);
}
