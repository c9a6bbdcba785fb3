/*
 * Converts between a list of resources and the binary layout of a resource fork: a header, the
 * resource data, and a map listing the resources by type with their IDs, attributes, names and
 * data offsets. fromData checks each offset against the bounds of the data or the map before
 * following it, and fails at the first that does not fit. data() builds the parts separately and
 * fills in the header last, once the sizes are known. In between, everything lives in m_resources,
 * which the lookups search in order and addResource changes.
 */
#include "interchange/OGResourceFork.h"

#include <QtEndian>
#include <algorithm>

namespace {

// Reserved space between the header and the data, as resource files lay it out.
constexpr qsizetype HeaderSize = 16;
// Where data() puts the first resource; the bytes after the header stay zero. fromData takes the
// position from the header instead.
constexpr qsizetype DataStart = 256;
constexpr qsizetype MapHeaderSize = 28; // header copy, next map, file ref, attributes, two offsets
// A reference stores its data offset in three bytes, which sets this limit.
constexpr qint64 MaximumDataOffset = 0xFFFFFF;

// Reads big-endian numbers at any offset, aligned or not. It keeps a reference, so the byte array
// must outlive it, and the number readers check nothing: call has() or an equal bounds test first.
class Reader
{
public:
    explicit Reader(const QByteArray& data) : m_data(data) {}

    bool has(qint64 offset, qint64 length) const
    {
        // Subtracting from the size, instead of adding offset and length, keeps large values from
        // overflowing.
        return offset >= 0 && length >= 0 && offset <= m_data.size() && length <= m_data.size() - offset;
    }
    quint8 u8(qint64 offset) const { return quint8(m_data[offset]); }
    quint16 u16(qint64 offset) const { return qFromBigEndian<quint16>(m_data.constData() + offset); }
    quint32 u24(qint64 offset) const { return (quint32(u8(offset)) << 16) | u16(offset + 1); }
    quint32 u32(qint64 offset) const { return qFromBigEndian<quint32>(m_data.constData() + offset); }
    QByteArray bytes(qint64 offset, qint64 length) const { return m_data.mid(offset, length); }

private:
    const QByteArray& m_data;
};

// Writes in place; the array must already reach past the written bytes.
void put16(QByteArray& data, qsizetype offset, quint16 value)
{
    qToBigEndian(value, data.data() + offset);
}
void put32(QByteArray& data, qsizetype offset, quint32 value)
{
    qToBigEndian(value, data.data() + offset);
}

} // namespace

// The reason is set into the middle of a sentence, so pass a clause without a capital or full
// stop.
Error OGResourceFork::damagedForkError(const QString& reason)
{
    return Error::withDescription(Error::CocoaDomain, 259,
                                  QStringLiteral("The resource fork is damaged: %1.").arg(reason));
}

std::expected<OGResourceFork, Error> OGResourceFork::fromData(const QByteArray& bytes)
{
    const Reader in(bytes);
    if (!in.has(0, HeaderSize))
        return std::unexpected(damagedForkError(QStringLiteral("it is shorter than its header")));
    const quint32 dataOffset = in.u32(0);
    const quint32 mapOffset = in.u32(4);
    const quint32 dataLength = in.u32(8);
    const quint32 mapLength = in.u32(12);
    if (!in.has(dataOffset, dataLength))
        return std::unexpected(damagedForkError(QStringLiteral("its data lies beyond its end")));
    if (mapLength < MapHeaderSize || !in.has(mapOffset, mapLength))
        return std::unexpected(damagedForkError(QStringLiteral("its map lies beyond its end")));

    // Everything below is read inside the map or the data, never past them.
    const Reader map(bytes);
    const qint64 mapEnd = qint64(mapOffset) + mapLength;
    // The offsets are 64-bit sums of values of at most 32 bits, so the addition cannot overflow.
    auto inMap = [&](qint64 offset, qint64 length) {
        return offset >= mapOffset && length >= 0 && offset + length <= mapEnd;
    };
    const qint64 typeList = qint64(mapOffset) + map.u16(mapOffset + 24);
    const qint64 nameList = qint64(mapOffset) + map.u16(mapOffset + 26);
    if (!inMap(typeList, 2))
        return std::unexpected(damagedForkError(QStringLiteral("its type list lies outside its map")));
    const int typeCount = (map.u16(typeList) + 1) & 0xFFFF; // stored minus one; 0xFFFF is none

    OGResourceFork fork;
    for (int t = 0; t < typeCount; ++t) {
        const qint64 entry = typeList + 2 + 8 * qint64(t);
        if (!inMap(entry, 8))
            return std::unexpected(damagedForkError(QStringLiteral("its type list is cut short")));
        const quint32 type = map.u32(entry);
        // Also stored minus one, so a listed type has at least one resource.
        const int referenceCount = map.u16(entry + 4) + 1;
        // Counted from the start of the type list, not of the map.
        const qint64 references = typeList + map.u16(entry + 6);
        for (int r = 0; r < referenceCount; ++r) {
            const qint64 reference = references + 12 * qint64(r);
            if (!inMap(reference, 12))
                return std::unexpected(damagedForkError(QStringLiteral("a reference list is cut short")));
            Resource resource;
            resource.type = type;
            resource.resourceID = qint16(map.u16(reference));
            const quint16 nameOffset = map.u16(reference + 2);
            resource.attributes = map.u8(reference + 4);
            const qint64 offset = qint64(dataOffset) + map.u24(reference + 5);
            // Makes sure the four length bytes can be read. It also keeps the subtraction in the
            // next check from going below zero.
            if (offset + 4 > qint64(dataOffset) + dataLength)
                return std::unexpected(damagedForkError(QStringLiteral("a resource lies outside its data")));
            const quint32 length = in.u32(offset);
            if (qint64(length) > qint64(dataOffset) + dataLength - offset - 4)
                return std::unexpected(damagedForkError(QStringLiteral("a resource is cut short")));
            resource.data = in.bytes(offset + 4, length);
            if (nameOffset != 0xFFFF) {
                const qint64 name = nameList + nameOffset;
                // A name is a length byte followed by that many characters. The length byte must
                // be inside the map before it is read to check the rest.
                if (!inMap(name, 1) || !inMap(name + 1, map.u8(name)))
                    return std::unexpected(damagedForkError(QStringLiteral("a resource name lies outside its map")));
                const QByteArray raw = in.bytes(name + 1, map.u8(name));
                resource.name = QString::fromLatin1(raw);
            }
            fork.m_resources.append(std::move(resource));
        }
    }
    return fork;
}

std::expected<QByteArray, Error> OGResourceFork::data() const
{
    const QList<quint32> typeOrder = types();

    QByteArray resourceData;
    QList<quint32> offsets; // parallel to m_resources
    for (const Resource& resource : m_resources) {
        // Only the start of a resource must fit the three-byte offset, so the last one may run
        // past the limit. A first resource of 5 bytes puts the second at offset 9, after 4 length
        // bytes and the data.
        if (resourceData.size() > MaximumDataOffset)
            return std::unexpected(Error::withDescription(
                Error::CocoaDomain, 512, QStringLiteral("The clipping's contents are too large for a resource fork.")));
        offsets.append(quint32(resourceData.size()));
        QByteArray length(4, '\0');
        put32(length, 0, quint32(resource.data.size()));
        resourceData += length;
        resourceData += resource.data;
    }

    QByteArray names;
    QList<int> nameOffsets;
    for (const Resource& resource : m_resources) {
        if (resource.name.isEmpty()) {
            // Marks a resource without a name; it is written as 0xFFFF below.
            nameOffsets.append(-1);
            continue;
        }
        nameOffsets.append(int(names.size()));
        // Cut after the conversion, since the length byte can count 255 bytes at most.
        const QByteArray latin = resource.name.toLatin1().left(255);
        names += char(latin.size());
        names += latin;
    }

    // Map: header, type list (count, entries), reference lists, names.
    const qsizetype typeListSize = 2 + 8 * typeOrder.size();
    // Sized for everything but the names, which are appended at the end. One resource gives 28 +
    // 10 + 12 = 50 bytes: its type entry at 30, its reference at 38, and the names from 50.
    QByteArray map(MapHeaderSize + typeListSize + 12 * m_resources.size(), '\0');
    put16(map, 24, quint16(MapHeaderSize));
    const qsizetype nameListOffset = map.size();
    // These offsets are stored in 16 bits. The limit also keeps a real name offset from reaching
    // 0xFFFF, the mark for no name.
    if (nameListOffset + names.size() > 0xFFFF || typeListSize + 12 * m_resources.size() > 0xFFFF)
        return std::unexpected(Error::withDescription(
            Error::CocoaDomain, 512, QStringLiteral("The clipping has too many flavours for a resource fork.")));
    put16(map, 26, quint16(nameListOffset));
    // Without resources this wraps to 0xFFFF, which fromData reads back as zero types.
    put16(map, MapHeaderSize, quint16(typeOrder.size() - 1));
    qsizetype referenceOffset = typeListSize; // from the start of the type list
    for (qsizetype t = 0; t < typeOrder.size(); ++t) {
        const qsizetype entry = MapHeaderSize + 2 + 8 * t;
        qsizetype count = 0;
        // Collects the references of one type side by side, as the map needs them, while the data
        // keeps the order of m_resources. The index i links both through offsets and nameOffsets.
        for (qsizetype i = 0; i < m_resources.size(); ++i) {
            if (m_resources[i].type != typeOrder[t])
                continue;
            const qsizetype reference = MapHeaderSize + referenceOffset + 12 * count;
            put16(map, reference, quint16(m_resources[i].resourceID));
            put16(map, reference + 2, quint16(nameOffsets[i] < 0 ? 0xFFFF : nameOffsets[i]));
            map[reference + 4] = char(m_resources[i].attributes);
            map[reference + 5] = char((offsets[i] >> 16) & 0xFF);
            map[reference + 6] = char((offsets[i] >> 8) & 0xFF);
            map[reference + 7] = char(offsets[i] & 0xFF);
            ++count;
        }
        put32(map, entry, typeOrder[t]);
        put16(map, entry + 4, quint16(count - 1));
        put16(map, entry + 6, quint16(referenceOffset));
        referenceOffset += 12 * count;
    }
    map += names;

    QByteArray fork(DataStart, '\0');
    fork += resourceData;
    const qsizetype mapOffset = fork.size();
    fork += map;
    // These four fields must be written before the header is copied into the map below.
    put32(fork, 0, quint32(DataStart));
    put32(fork, 4, quint32(mapOffset));
    put32(fork, 8, quint32(resourceData.size()));
    put32(fork, 12, quint32(map.size()));
    // The map starts with a copy of the header.
    std::copy_n(fork.constData(), HeaderSize, fork.data() + mapOffset);
    return fork;
}

// Each type once, in order of first appearance; data() writes its type list in this order.
QList<quint32> OGResourceFork::types() const
{
    QList<quint32> order;
    for (const Resource& resource : m_resources)
        if (!order.contains(resource.type))
            order.append(resource.type);
    return order;
}

// Null when there is no match. The pointer leads into m_resources, so do not keep it across
// addResource or beyond the fork's life.
const OGResourceFork::Resource* OGResourceFork::resource(quint32 type, qint16 resourceID) const
{
    for (const Resource& resource : m_resources)
        if (resource.type == type && resource.resourceID == resourceID)
            return &resource;
    return nullptr;
}

const OGResourceFork::Resource* OGResourceFork::firstResource(quint32 type) const
{
    for (const Resource& resource : m_resources)
        if (resource.type == type)
            return &resource;
    return nullptr;
}

// Type and ID together identify a resource: adding the same pair again replaces its data and name
// but keeps its place and attributes. A new one goes to the end with attributes 0.
void OGResourceFork::addResource(quint32 type, qint16 resourceID, const QByteArray& data, const QString& name)
{
    for (Resource& resource : m_resources) {
        if (resource.type == type && resource.resourceID == resourceID) {
            resource.data = data;
            resource.name = name;
            return;
        }
    }
    m_resources.append(Resource{type, resourceID, name, 0, data});
}

// Takes the highest byte first and always gives four characters: 0x54455854 becomes "TEXT".
QString OGResourceFork::stringFromCode(quint32 code)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += QChar(char16_t((code >> shift) & 0xFF));
    return text;
}

// The reverse of stringFromCode. Exactly four characters up to 0xFF are accepted, since each must
// fit one byte; anything else gives none.
std::optional<quint32> OGResourceFork::codeFromString(const QString& string)
{
    if (string.size() != 4)
        return std::nullopt;
    quint32 code = 0;
    for (const QChar c : string) {
        if (c.unicode() > 0xFF)
            return std::nullopt;
        code = (code << 8) | c.unicode();
    }
    return code;
}
