#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <expected>
#include <vector>

// Writes a binary property list ("bplist00") straight from values, with no
// tree of nodes in between. Values are given depth first: a container is
// opened with the number of its members, which follow (for a dictionary,
// key then value, entry by entry), and is then closed.
//
// The output matches the layout of the files libplist writes, so files we
// rewrite do not change: objects are numbered depth first, the container
// before its members and a dictionary's key before its value; equal scalars
// (strings, keys, numbers, dates, booleans, UIDs) are written once and
// shared, keys apart from strings; data and containers are never shared. Integers take
// the fewest of 1, 2, 4 or 8 bytes (negative ones 8), reals 4 bytes when a
// float holds them exactly, UIDs 1, 2 or 4 bytes; strings are ASCII or
// UTF-16; references and offsets take the fewest bytes that hold the object
// count and the offset of the offset table.
class BinaryPropertyListWriter
{
public:
    BinaryPropertyListWriter();

    void beginArray(quint64 count);
    void beginDictionary(quint64 count);
    void end();

    // Strings that cannot be stored (a NUL character or an unpaired
    // surrogate) make finish() fail.
    void key(QStringView key);
    void string(QStringView string);
    void data(QByteArrayView bytes);
    void integer(qint64 value);
    // Values above INT64_MAX are stored in sixteen bytes, which readers take as unsigned.
    void unsignedInteger(quint64 value);
    void real(double value);
    void boolean(bool value);
    // Seconds from 2001-01-01 UTC.
    void date(double referenceSeconds);
    // At most 32 bits.
    void uid(quint32 value);

    // Why the values so far cannot be written (empty while they can).
    const QString& error() const { return m_error; }
    // The finished list, or why it could not be written. The writer is spent afterwards.
    std::expected<QByteArray, QString> finish();

    // Why a string cannot be stored, if it cannot (`what` names it in the message).
    static QString stringProblem(QStringView string, const char* what);

private:
    struct Frame
    {
        qsizetype refs = 0;  // offset of the first reference slot in m_buffer
        quint64 members = 0; // reference slots (twice the entries of a dictionary)
        quint64 filled = 0;
        bool dictionary = false;
    };
    struct Container
    {
        quint32 object = 0;
        quint64 refs = 0;
    };
    struct Slot
    {
        quint32 hash = 0;
        quint32 object = 0; // plus one; zero marks a free slot
    };

    void beginContainer(uchar marker, quint64 count, bool dictionary);
    void appendLength(uchar marker, quint64 length);
    void appendString(QStringView string);
    // A key or a string, shared with an equal one of the same sort.
    void stringObject(QStringView string, bool isKey);
    // Adds the scalar just encoded at m_buffer[start..], or drops it for the equal one already written.
    void scalar(qsizetype start, bool isKey);
    quint32 newObject(qsizetype offset);
    void place(quint32 object);
    void grow();
    void fail(const QString& reason);

    QByteArray m_buffer;
    std::vector<quint64> m_offsets;
    std::vector<Frame> m_stack;
    std::vector<Container> m_containers;
    std::vector<Slot> m_slots;
    quint64 m_used = 0;
    QString m_error;
};
