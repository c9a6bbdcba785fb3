/*
 * Opens a binary property list and decodes objects from it on request. open checks the bytes and
 * reads the trailer; from then on an object is named by its index, which offsetOf turns into a
 * byte position through the offset table. dictionary, arrayCount and arrayMember walk the tree by
 * reference without decoding the values, while value expands a whole subtree through the recursive
 * decode. The later reads rely on the structural check in open for their bounds.
 */
#include "platform/core/BinaryPropertyListReader.h"

#include "platform/core/PropertyList.h"

#include <QtEndian>

#include <cstring>
#include <limits>

using PropertyList::readBigEndian;

namespace {

Error corrupt(const QString& reason)
{
    return PropertyList::readCorruptError(reason);
}

} // namespace

std::expected<BinaryPropertyListReader, Error> BinaryPropertyListReader::open(QByteArray data)
{
    if (!data.startsWith("bplist00"))
        return std::unexpected(corrupt(QStringLiteral("The data is not a binary property list.")));
    if (auto problem = PropertyList::binaryStructureProblem(data))
        return std::unexpected(corrupt(*problem));
    BinaryPropertyListReader reader;
    reader.m_data = std::move(data);
    // m_bytes points into the buffer of m_data. It stays valid when the reader is moved or copied,
    // since QByteArray hands over or shares that buffer, but m_data must not be modified
    // afterwards.
    reader.m_bytes = reinterpret_cast<const uchar*>(reader.m_data.constData());
    // This is the same 32-byte layout that BinaryPropertyListWriter::finish appends.
    const uchar* trailer = reader.m_bytes + reader.m_data.size() - 32;
    reader.m_offsetSize = trailer[6];
    reader.m_refSize = trailer[7];
    reader.m_count = readBigEndian(trailer + 8, 8);
    reader.m_top = readBigEndian(trailer + 16, 8);
    reader.m_offsetTable = readBigEndian(trailer + 24, 8);
    return reader;
}

quint64 BinaryPropertyListReader::offsetOf(Ref ref) const
{
    // Callers must have checked ref against m_count. With two-byte offsets, the entry of object 3
    // lies 6 bytes into the table.
    return readBigEndian(m_bytes + m_offsetTable + ref * quint64(m_offsetSize), m_offsetSize);
}

std::optional<std::pair<quint64, quint64>> BinaryPropertyListReader::container(Ref ref, int type) const
{
    if (ref >= m_count)
        return std::nullopt;
    quint64 position = offsetOf(ref);
    const uchar marker = m_bytes[position++];
    if ((marker >> 4) != type)
        return std::nullopt;
    quint64 count = marker & 0x0F;
    // A low nibble of 15 means that the count follows as an integer object, whose own low nibble n
    // gives a width of 2^n bytes. The bytes AF 11 01 2C start an array of 300: the width is 2, and
    // the references begin 4 bytes after the marker's position.
    if (count == 0x0F) {
        const int bytes = 1 << (m_bytes[position++] & 0x0F);
        count = readBigEndian(m_bytes + position, bytes);
        position += quint64(bytes);
    }
    return std::pair{position, count};
}

std::optional<QHash<QString, BinaryPropertyListReader::Ref>> BinaryPropertyListReader::dictionary(Ref ref) const
{
    const auto found = container(ref, 0xD);
    if (!found)
        return std::nullopt;
    const auto [position, count] = *found;
    QHash<QString, Ref> entries;
    entries.reserve(qsizetype(count));
    for (quint64 i = 0; i < count; ++i) {
        // All key references come first, then all value references, so the value of key i lies
        // count references after it. Only the keys are decoded here; values stay references.
        const Ref key = readBigEndian(m_bytes + position + i * quint64(m_refSize), m_refSize);
        const Ref value = readBigEndian(m_bytes + position + (count + i) * quint64(m_refSize), m_refSize);
        auto name = decode(key, 0);
        if (!name || name->typeId() != QMetaType::QString)
            return std::nullopt;
        // When a key occurs twice, the later entry replaces the earlier one.
        entries.insert(name->toString(), value);
    }
    return entries;
}

std::optional<qsizetype> BinaryPropertyListReader::arrayCount(Ref ref) const
{
    // Only true arrays match. A set (type 0xC) gives nothing here, although decode turns it into a
    // list.
    const auto found = container(ref, 0xA);
    if (!found)
        return std::nullopt;
    return qsizetype(found->second);
}

BinaryPropertyListReader::Ref BinaryPropertyListReader::arrayMember(Ref array, qsizetype index) const
{
    const auto found = container(array, 0xA);
    // An index equal to m_count names no object, so container and decode both refuse it and the
    // caller gets no out-of-range read.
    if (!found || index < 0 || quint64(index) >= found->second)
        return m_count; // no object: decodes to an error
    return readBigEndian(m_bytes + found->first + quint64(index) * quint64(m_refSize), m_refSize);
}

std::expected<QVariant, Error> BinaryPropertyListReader::value(Ref ref) const
{
    return decode(ref, 0);
}

std::expected<QVariant, Error> BinaryPropertyListReader::decode(Ref ref, int depth) const
{
    // The structure was checked when the reader opened: offsets, lengths and
    // references are in bounds and nothing refers to itself.
    if (ref >= m_count)
        return std::unexpected(corrupt(QStringLiteral("An object reference is out of range.")));
    // Depth counts from the object asked for, not from the top of the file.
    if (depth > 512)
        return std::unexpected(corrupt(QStringLiteral("The property list is nested too deeply.")));
    quint64 position = offsetOf(ref);
    const uchar marker = m_bytes[position++];
    const int type = marker >> 4;
    const int info = marker & 0x0F;
    // Moves position past the count when the count is stored separately, so a case must call it
    // once, before it uses position to find the contents.
    auto length = [&] {
        if (info != 0x0F)
            return quint64(info);
        const int bytes = 1 << (m_bytes[position++] & 0x0F);
        const quint64 value = readBigEndian(m_bytes + position, bytes);
        position += quint64(bytes);
        return value;
    };
    switch (type) {
    case 0x0:
        // Of the one-byte objects only false (08) and true (09) are accepted; others, such as
        // null, end in the unknown type error below.
        if (info == 0x8 || info == 0x9)
            return QVariant(info == 0x9);
        break;
    case 0x1: {
        if (info == 4) {
            // Sixteen bytes carry an unsigned 64-bit value in their low half.
            const quint64 value = readBigEndian(m_bytes + position + 8, 8);
            // Values that fit come back as qint64, so a number has the same type whether it was
            // stored in 8 or 16 bytes; only larger ones become quint64.
            if (value <= quint64(std::numeric_limits<qint64>::max()))
                return QVariant(qint64(value));
            return QVariant(value);
        }
        // One, two and four bytes are widened with zeros, so 10 FF is 255. Only the eight-byte
        // form can be negative: 13 followed by eight FF bytes is -1.
        return QVariant(qint64(readBigEndian(m_bytes + position, 1 << info)));
    }
    case 0x2:
        if (info == 2)
            return QVariant(double(qFromBigEndian<float>(m_bytes + position)));
        return QVariant(qFromBigEndian<double>(m_bytes + position));
    case 0x3: {
        const auto date = PropertyList::dateFromReferenceSeconds(qFromBigEndian<double>(m_bytes + position));
        if (!date)
            return std::unexpected(corrupt(QStringLiteral("A date is out of range.")));
        return QVariant(*date);
    }
    case 0x4: {
        const quint64 count = length();
        return QVariant(QByteArray(reinterpret_cast<const char*>(m_bytes + position), qsizetype(count)));
    }
    case 0x5: {
        const quint64 count = length();
        return QVariant(QString::fromUtf8(reinterpret_cast<const char*>(m_bytes + position), qsizetype(count)));
    }
    case 0x6: {
        const quint64 count = length();
        QString text(qsizetype(count), Qt::Uninitialized);
        // The count is in 16-bit units, not characters, so a surrogate pair takes two turns of the
        // loop and the text occupies twice the count in bytes.
        for (quint64 i = 0; i < count; ++i)
            text[qsizetype(i)] = QChar(char16_t(readBigEndian(m_bytes + position + 2 * i, 2)));
        return QVariant(text);
    }
    case 0x8:
        return QVariant::fromValue(PlistUID{readBigEndian(m_bytes + position, info + 1)});
    case 0xA:
    case 0xC: {
        const quint64 count = length();
        // Arrays and sets both become lists, in stored order. A member that fails to decode fails
        // the whole list.
        QVariantList list;
        list.reserve(qsizetype(count));
        for (quint64 i = 0; i < count; ++i) {
            auto member = decode(readBigEndian(m_bytes + position + i * quint64(m_refSize), m_refSize), depth + 1);
            if (!member)
                return member;
            list.append(std::move(*member));
        }
        return QVariant(list);
    }
    case 0xD: {
        const quint64 count = length();
        QVariantMap map;
        for (quint64 i = 0; i < count; ++i) {
            auto key = decode(readBigEndian(m_bytes + position + i * quint64(m_refSize), m_refSize), depth + 1);
            if (!key)
                return key;
            if (key->typeId() != QMetaType::QString)
                return std::unexpected(corrupt(QStringLiteral("A dictionary key is not a string.")));
            auto member =
                decode(readBigEndian(m_bytes + position + (count + i) * quint64(m_refSize), m_refSize), depth + 1);
            if (!member)
                return member;
            map.insert(key->toString(), std::move(*member));
        }
        return QVariant(map);
    }
    default:
        break;
    }
    return std::unexpected(corrupt(QStringLiteral("The property list holds a value of an unknown type.")));
}
