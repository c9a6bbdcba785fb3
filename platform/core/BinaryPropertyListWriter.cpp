/*
 * Builds a binary property list in one buffer while the caller supplies the values in order,
 * announcing each container's size up front. Scalars other than data are encoded at the end of the
 * buffer and pass through scalar, which drops a repeat of an earlier one; place then stores the
 * object's index in the innermost open container. An error does not stop the calls: fail keeps it
 * and finish returns it. On success finish packs the references, appends the offset table and
 * trailer and gives up the writer's buffers, so it must be the last call.
 */
#include "platform/core/BinaryPropertyListWriter.h"

#include <QHashFunctions>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr qsizetype HeaderSize = 8; // "bplist00"
constexpr qsizetype TrailerSize = 32;
constexpr int RefSlotSize = 4; // references are kept at four bytes until the object count is known
// Keeps keys and values apart: equal bytes hash alike, so a key with the salt mixed in never
// matches the same string written as a value, and the two become separate objects.
constexpr quint32 KeyHashSalt = 0x9E3779B9u;

// The fewest bytes that hold `value` (at least one).
int bytesFor(quint64 value)
{
    int bytes = 1;
    while (bytes < 8 && (value >> (8 * bytes)) != 0)
        ++bytes;
    return bytes;
}

void appendBigEndian(QByteArray& buffer, quint64 value, int bytes)
{
    char out[8];
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        out[i] = char(value & 0xFF);
    buffer.append(out, bytes);
}

void storeBigEndian(char* at, quint64 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        at[i] = char(value & 0xFF);
}

// An integer object of 1, 2, 4 or 8 bytes, as lengths and non-negative numbers are stored.
void appendUnsigned(QByteArray& buffer, quint64 value)
{
    if (value <= 0xFF) {
        buffer.append(char(0x10));
        appendBigEndian(buffer, value, 1);
    } else if (value <= 0xFFFF) {
        buffer.append(char(0x11));
        appendBigEndian(buffer, value, 2);
    } else if (value <= 0xFFFFFFFFu) {
        buffer.append(char(0x12));
        appendBigEndian(buffer, value, 4);
    } else {
        buffer.append(char(0x13));
        appendBigEndian(buffer, value, 8);
    }
}

int lengthSize(quint64 length)
{
    // Must agree with appendLength, because finish uses it to step over container headers. A count
    // of 14 fits in the marker; 300 takes 4 bytes: the marker, the integer's marker and two bytes
    // of number.
    if (length < 15)
        return 1;
    return 2 + (length <= 0xFF ? 1 : length <= 0xFFFF ? 2 : length <= 0xFFFFFFFFu ? 4 : 8);
}

} // namespace

BinaryPropertyListWriter::BinaryPropertyListWriter()
{
    m_buffer.reserve(256);
    m_buffer.append("bplist00", HeaderSize);
    // The table size must stay a power of two, since scalar and grow use size - 1 as a mask.
    // Doubling in grow preserves this.
    m_slots.resize(256);
}

QString BinaryPropertyListWriter::stringProblem(QStringView string, const char* what)
{
    const char16_t* units = string.utf16();
    const qsizetype size = string.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = units[i];
        if (c == 0)
            return QStringLiteral("A %1 holds a NUL character.").arg(QLatin1String(what));
        if (c >= 0xD800 && c <= 0xDFFF) {
            // A high surrogate counts only with a low one right after it; the pair is then skipped
            // as a whole.
            if (c <= 0xDBFF && i + 1 < size && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return QStringLiteral("A %1 holds an unpaired surrogate.").arg(QLatin1String(what));
        }
    }
    return {};
}

void BinaryPropertyListWriter::fail(const QString& reason)
{
    // Only the first reason is kept, since later ones may merely follow from it, such as a wrong
    // member count after a refused container.
    if (m_error.isEmpty())
        m_error = reason;
}

quint32 BinaryPropertyListWriter::newObject(qsizetype offset)
{
    // The limit leaves room for index + 1 in 32 bits, which is how the table of scalars stores an
    // object.
    if (m_offsets.size() >= std::numeric_limits<quint32>::max() - 1) {
        fail(QStringLiteral("The property list holds too many objects."));
        return 0;
    }
    m_offsets.push_back(quint64(offset));
    return quint32(m_offsets.size() - 1);
}

void BinaryPropertyListWriter::place(quint32 object)
{
    // Outside any container only object 0, the first one created, may be placed; it is the top
    // value.
    if (m_stack.empty()) {
        if (object != 0)
            fail(QStringLiteral("The property list holds more than one top value."));
        return;
    }
    Frame& frame = m_stack.back();
    if (frame.filled >= frame.members) {
        fail(QStringLiteral("A container holds more members than it announced."));
        return;
    }
    quint64 slot = frame.filled;
    // Keys and values arrive in turn, but the format wants all keys before all values. With two
    // pairs there are 4 members, and key, value, key, value go to slots 0, 2, 1 and 3.
    if (frame.dictionary)
        slot = (slot % 2 == 0) ? slot / 2 : frame.members / 2 + slot / 2;
    // The index is stored in the host's byte order for now; finish reads it back the same way and
    // writes it big-endian.
    std::memcpy(m_buffer.data() + frame.refs + qsizetype(slot) * RefSlotSize, &object, RefSlotSize);
    ++frame.filled;
}

void BinaryPropertyListWriter::appendLength(uchar marker, quint64 length)
{
    if (length < 15) {
        m_buffer.append(char(marker | uchar(length)));
        return;
    }
    m_buffer.append(char(marker | 0x0F));
    appendUnsigned(m_buffer, length);
}

void BinaryPropertyListWriter::beginContainer(uchar marker, quint64 count, bool dictionary)
{
    const quint64 members = dictionary ? count * 2 : count;
    if (members > quint64(std::numeric_limits<quint32>::max())) {
        fail(QStringLiteral("A container holds too many members."));
        return;
    }
    const quint32 object = newObject(m_buffer.size());
    // Must come before the new frame is pushed, so that the reference lands in the parent and not
    // in the container itself.
    place(object);
    appendLength(marker, count);
    Frame frame;
    // An offset and not a pointer, because the buffer can move as it grows. The slots added below
    // are uninitialised until place fills them, and end reports any shortfall.
    frame.refs = m_buffer.size();
    frame.members = members;
    frame.dictionary = dictionary;
    m_buffer.resize(m_buffer.size() + qsizetype(members) * RefSlotSize);
    m_stack.push_back(frame);
    m_containers.push_back({object, members});
}

void BinaryPropertyListWriter::beginArray(quint64 count)
{
    beginContainer(0xA0, count, false);
}

void BinaryPropertyListWriter::beginDictionary(quint64 count)
{
    beginContainer(0xD0, count, true);
}

void BinaryPropertyListWriter::end()
{
    if (m_stack.empty()) {
        fail(QStringLiteral("A container was closed that was never opened."));
        return;
    }
    if (m_stack.back().filled != m_stack.back().members)
        fail(QStringLiteral("A container holds fewer members than it announced."));
    m_stack.pop_back();
}

void BinaryPropertyListWriter::grow()
{
    std::vector<Slot> old(m_slots.size() * 2);
    old.swap(m_slots);
    const size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (!slot.object)
            continue;
        // Positions depend on the mask, so each entry is probed for afresh in the larger table;
        // its stored hash saves reading the bytes again.
        size_t i = slot.hash & mask;
        while (m_slots[i].object)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

void BinaryPropertyListWriter::scalar(qsizetype start, bool isKey)
{
    // Expects one encoded object from start to the end of the buffer. Its bytes are sought in a
    // table with linear probing; on a match the fresh copy is cut off and the earlier object is
    // placed again. Since the marker is compared too, integer 1 (10 01) and real 1.0 (22 3F 80 00
    // 00) stay distinct.
    const char* bytes = m_buffer.constData() + start;
    const qsizetype length = m_buffer.size() - start;
    quint32 hash = quint32(qHashBits(bytes, size_t(length), 0));
    if (isKey)
        hash ^= KeyHashSalt;
    const size_t mask = m_slots.size() - 1;
    size_t i = hash & mask;
    while (m_slots[i].object) {
        const Slot& slot = m_slots[i];
        if (slot.hash == hash) {
            const quint32 object = slot.object - 1;
            const quint64 begin = m_offsets[object];
            // Objects lie back to back in index order, so one ends where the next begins; the
            // newest ends at start, where the candidate begins.
            const quint64 end = object + 1 < m_offsets.size() ? m_offsets[object + 1] : quint64(start);
            if (end - begin == quint64(length)
                && std::memcmp(m_buffer.constData() + begin, bytes, size_t(length)) == 0) {
                m_buffer.truncate(start);
                place(object);
                return;
            }
        }
        i = (i + 1) & mask;
    }
    const quint32 object = newObject(start);
    // The index is stored plus one because 0 marks a free slot.
    m_slots[i] = {hash, object + 1};
    // Staying at most half full guarantees that probing meets a free slot. The 129th distinct
    // scalar doubles 256 slots to 512.
    if (++m_used * 2 > m_slots.size())
        grow();
    place(object);
}

void BinaryPropertyListWriter::appendString(QStringView string)
{
    const char16_t* units = string.utf16();
    const qsizetype size = string.size();
    bool ascii = true;
    for (qsizetype i = 0; i < size && ascii; ++i)
        ascii = units[i] < 0x80;
    if (ascii) {
        appendLength(0x50, quint64(size));
        const qsizetype at = m_buffer.size();
        m_buffer.resize(at + size);
        char* out = m_buffer.data() + at;
        for (qsizetype i = 0; i < size; ++i)
            out[i] = char(units[i]);
        return;
    }
    // One character outside ASCII puts the whole string in big-endian UTF-16, and the length
    // counts 16-bit units: "é" becomes 61 00 E9.
    appendLength(0x60, quint64(size));
    const qsizetype at = m_buffer.size();
    m_buffer.resize(at + size * 2);
    char* out = m_buffer.data() + at;
    for (qsizetype i = 0; i < size; ++i) {
        out[2 * i] = char(units[i] >> 8);
        out[2 * i + 1] = char(units[i] & 0xFF);
    }
}

void BinaryPropertyListWriter::key(QStringView key)
{
    // place tells keys from values by their position alone, so the caller must write each key
    // directly before its value.
    stringObject(key, true);
}

void BinaryPropertyListWriter::string(QStringView string)
{
    stringObject(string, false);
}

void BinaryPropertyListWriter::stringObject(QStringView string, bool isKey)
{
    if (const QString problem = stringProblem(string, isKey ? "dictionary key" : "string"); !problem.isEmpty()) {
        fail(problem);
        // Fills the slot so that the member count still adds up. The wrong reference does not get
        // out, as finish returns the error instead.
        place(0);
        return;
    }
    const qsizetype start = m_buffer.size();
    appendString(string);
    scalar(start, isKey);
}

void BinaryPropertyListWriter::data(QByteArrayView bytes)
{
    const qsizetype start = m_buffer.size();
    appendLength(0x40, quint64(bytes.size()));
    m_buffer.append(bytes.data(), bytes.size());
    // Data is never shared, however equal.
    place(newObject(start));
}

void BinaryPropertyListWriter::integer(qint64 value)
{
    const qsizetype start = m_buffer.size();
    // Negative numbers need all eight bytes, because shorter integers are read as unsigned: -1 cut
    // down to 10 FF would come back as 255.
    if (value < 0) {
        m_buffer.append(char(0x13));
        appendBigEndian(m_buffer, quint64(value), 8);
    } else {
        appendUnsigned(m_buffer, quint64(value));
    }
    scalar(start, false);
}

void BinaryPropertyListWriter::unsignedInteger(quint64 value)
{
    // Taking the common path lets equal numbers share one object whichever method wrote them. From
    // 2^63 on, the sixteen-byte form is needed, as eight bytes would read as negative.
    if (value <= quint64(std::numeric_limits<qint64>::max())) {
        integer(qint64(value));
        return;
    }
    const qsizetype start = m_buffer.size();
    m_buffer.append(char(0x14));
    appendBigEndian(m_buffer, 0, 8);
    appendBigEndian(m_buffer, value, 8);
    scalar(start, false);
}

// The range test comes before the cast because converting a double too large for float is
// undefined. 0.5 takes 5 bytes with its marker, 0.1 takes 9, and NaN fails both tests and also
// takes 9.
void BinaryPropertyListWriter::real(double value)
{
    const qsizetype start = m_buffer.size();
    // Four bytes when a float holds the value exactly.
    if ((std::isinf(value) || std::fabs(value) <= double(FLT_MAX)) && double(float(value)) == value) {
        m_buffer.append(char(0x22));
        appendBigEndian(m_buffer, std::bit_cast<quint32>(float(value)), 4);
    } else {
        m_buffer.append(char(0x23));
        appendBigEndian(m_buffer, std::bit_cast<quint64>(value), 8);
    }
    scalar(start, false);
}

void BinaryPropertyListWriter::boolean(bool value)
{
    const qsizetype start = m_buffer.size();
    m_buffer.append(char(value ? 0x09 : 0x08));
    scalar(start, false);
}

void BinaryPropertyListWriter::date(double referenceSeconds)
{
    const qsizetype start = m_buffer.size();
    m_buffer.append(char(0x33));
    appendBigEndian(m_buffer, std::bit_cast<quint64>(referenceSeconds), 8);
    scalar(start, false);
}

void BinaryPropertyListWriter::uid(quint32 value)
{
    const qsizetype start = m_buffer.size();
    // The marker's low nibble is the number of bytes minus one, unlike integers, where it is an
    // exponent.
    if (value <= 0xFF) {
        m_buffer.append(char(0x80));
        appendBigEndian(m_buffer, value, 1);
    } else if (value <= 0xFFFF) {
        m_buffer.append(char(0x81));
        appendBigEndian(m_buffer, value, 2);
    } else {
        m_buffer.append(char(0x83));
        appendBigEndian(m_buffer, value, 4);
    }
    scalar(start, false);
}

std::expected<QByteArray, QString> BinaryPropertyListWriter::finish()
{
    if (m_error.isEmpty() && !m_stack.empty())
        fail(QStringLiteral("A container was never closed."));
    if (m_error.isEmpty() && m_offsets.empty())
        fail(QStringLiteral("The property list holds no value."));
    if (!m_error.isEmpty())
        return std::unexpected(m_error);
    std::vector<Slot>().swap(m_slots);

    // Narrows the four-byte reference slots to the size the object count
    // needs, moving everything after them down in place.
    const quint64 count = m_offsets.size();
    // The count decides the width, not the highest index: 255 objects get one-byte references, 256
    // get two.
    const int refSize = bytesFor(count);
    char* bytes = m_buffer.data();
    quint64 read = HeaderSize;
    quint64 shift = 0;
    quint64 nextObject = 0;
    // Moves the bytes from read up to endOffset down by the space saved so far and corrects the
    // offsets of the objects starting there. Calls must go forward through the buffer, with each
    // object covered once.
    auto moveRun = [&](quint64 endOffset, quint64 endObject) {
        if (shift > 0)
            std::memmove(bytes + read - shift, bytes + read, size_t(endOffset - read));
        for (quint64 i = nextObject; i < endObject; ++i)
            m_offsets[i] -= shift;
        read = endOffset;
        nextObject = endObject;
    };
    // Containers were recorded in creation order, so their offsets ascend as moveRun needs. With
    // ten objects references take one byte: an array of three shrinks from 12 bytes to 3, and
    // everything after it moves 9 bytes further down.
    for (const Container& container : m_containers) {
        const quint64 offset = m_offsets[container.object];
        moveRun(offset, container.object);
        // The marker is still intact at its old offset, since the run before it only moved down.
        // refs counts keys and values, while a dictionary's header holds the number of pairs,
        // hence the halving.
        const quint64 entries = (uchar(bytes[offset]) & 0xF0) == 0xD0 ? container.refs / 2 : container.refs;
        const quint64 header = quint64(lengthSize(entries));
        moveRun(offset + header, container.object + 1);
        for (quint64 k = 0; k < container.refs; ++k) {
            quint32 ref = 0;
            std::memcpy(&ref, bytes + read + k * RefSlotSize, RefSlotSize);
            // refSize is at most 4, so writing never overtakes reading and no unread slot is
            // overwritten.
            storeBigEndian(bytes + read - shift + k * quint64(refSize), ref, refSize);
        }
        read += container.refs * RefSlotSize;
        shift += container.refs * quint64(RefSlotSize - refSize);
    }
    moveRun(quint64(m_buffer.size()), count);
    m_buffer.truncate(m_buffer.size() - qsizetype(shift));
    std::vector<Container>().swap(m_containers);

    const quint64 table = quint64(m_buffer.size());
    // Every object starts before the table, so a width that holds the table's position holds every
    // offset.
    const int offsetSize = bytesFor(table);
    m_buffer.reserve(m_buffer.size() + qsizetype(count) * offsetSize + TrailerSize);
    for (quint64 offset : m_offsets)
        appendBigEndian(m_buffer, offset, offsetSize);
    std::vector<quint64>().swap(m_offsets);
    m_buffer.append(QByteArray(6, '\0'));
    m_buffer.append(char(offsetSize));
    m_buffer.append(char(refSize));
    appendBigEndian(m_buffer, count, 8);
    // The top object is index 0, as place enforces.
    appendBigEndian(m_buffer, 0, 8);
    appendBigEndian(m_buffer, table, 8);
    return std::move(m_buffer);
}
