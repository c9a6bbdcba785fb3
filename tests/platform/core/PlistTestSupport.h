#pragma once

// Shared by the property-list and keyed-archive tests: running Python's
// plistlib as the independent reader and writer, and hand-built binary
// property lists for the damaged inputs no writer would produce.

#include "support/ExternalProcess.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <optional>

namespace PlistTestSupport {

// Python's plistlib through the shared runner.
using PythonResult = ProcessResult;

inline QByteArray bigEndian(quint64 value, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = size - 1; i >= 0; --i, value >>= 8)
        bytes[i] = char(value & 0xFF);
    return bytes;
}

// The pieces of a binary property list; the defaults describe a sound file,
// and tests damage one field at a time.
struct BinaryPlist
{
    QList<QByteArray> objects;
    quint64 topObject = 0;
    int offsetSize = 4;
    int refSize = 4;
    std::optional<quint64> objectCount;       // defaults to objects.size()
    std::optional<quint64> offsetTableOffset; // defaults to where the table is

    QByteArray bytes() const
    {
        QByteArray data("bplist00");
        QList<quint64> offsets;
        for (const QByteArray& object : objects) {
            offsets.append(quint64(data.size()));
            data.append(object);
        }
        const quint64 table = quint64(data.size());
        for (quint64 offset : offsets)
            data.append(bigEndian(offset, offsetSize));
        data.append(QByteArray(6, '\0'));
        data.append(char(offsetSize));
        data.append(char(refSize));
        data.append(bigEndian(objectCount.value_or(quint64(objects.size())), 8));
        data.append(bigEndian(topObject, 8));
        data.append(bigEndian(offsetTableOffset.value_or(table), 8));
        return data;
    }

    // A container object: `marker` (0xA0 array, 0xD0 dictionary) with `refs`.
    QByteArray container(uchar marker, const QList<quint64>& refs, int count = -1) const
    {
        QByteArray object;
        const int n = count >= 0 ? count : (marker == 0xD0 ? int(refs.size() / 2) : int(refs.size()));
        if (n < 15) {
            object.append(char(marker | n));
        } else {
            object.append(char(marker | 0x0F));
            object.append(char(0x11));
            object.append(bigEndian(quint64(n), 2));
        }
        for (quint64 ref : refs)
            object.append(bigEndian(ref, refSize));
        return object;
    }
};

inline QByteArray asciiObject(const QByteArray& text)
{
    Q_ASSERT(text.size() < 15);
    return char(0x50 | text.size()) + text;
}

inline QByteArray intObject(qint64 value)
{
    return char(0x13) + bigEndian(quint64(value), 8);
}

} // namespace PlistTestSupport
