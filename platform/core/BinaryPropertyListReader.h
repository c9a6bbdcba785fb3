#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <expected>
#include <optional>

// A binary property list read piece by piece: only what is asked for is
// decoded, so that a large file costs its own bytes and the pieces in hand,
// not the whole tree it expands to. The bytes are checked whole when opened,
// as PropertyList::fromData checks them (bounds, references, cycles, depth),
// and values decode to the same QVariant types.
class BinaryPropertyListReader
{
public:
    // An object of the list.
    using Ref = quint64;

    static std::expected<BinaryPropertyListReader, Error> open(QByteArray data);

    Ref top() const { return m_top; }
    qint64 size() const { return m_data.size(); }
    // A dictionary's keys and values; nothing when `ref` is not a dictionary
    // or has a key that is not a string.
    std::optional<QHash<QString, Ref>> dictionary(Ref ref) const;
    // An array's members; nothing when `ref` is not an array.
    std::optional<qsizetype> arrayCount(Ref ref) const;
    Ref arrayMember(Ref array, qsizetype index) const;
    // The value of `ref`, decoded whole.
    std::expected<QVariant, Error> value(Ref ref) const;

private:
    BinaryPropertyListReader() = default;
    quint64 offsetOf(Ref ref) const;
    // The first byte after a container's marker and its count, or nothing.
    std::optional<std::pair<quint64, quint64>> container(Ref ref, int type) const;
    std::expected<QVariant, Error> decode(Ref ref, int depth) const;

    QByteArray m_data;
    const uchar* m_bytes = nullptr;
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_count = 0;
    Ref m_top = 0;
    quint64 m_offsetTable = 0;
};

namespace PropertyList {
// The structural check fromData makes of binary data before it parses it:
// why the data cannot be read, or nothing when it can.
std::optional<QString> binaryStructureProblem(const QByteArray& data);
// The error of data that cannot be read, for `reason`.
Error readCorruptError(const QString& reason);
// An unsigned big-endian number of `size` bytes.
quint64 readBigEndian(const uchar* bytes, int size);
} // namespace PropertyList
