/*
 * Converts between QVariant trees and binary or XML property lists, in memory and on disk. Reading
 * runs from readFile() to fromData(), which checks the bytes with checkBinary() or XmlChecker,
 * hands them to libplist if they pass, and turns the resulting nodes into values with toVariant().
 * Writing goes through toData(): the binary form straight to BinaryPropertyListWriter, the XML
 * form by way of a libplist tree built by fromVariant(). readResourcesAhead() fills a table
 * guarded by a mutex, and readFile() takes each entry out of it once.
 */
#include "platform/core/PropertyList.h"

#include "platform/core/BinaryPropertyListReader.h"
#include "platform/core/BinaryPropertyListWriter.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtEndian>

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace PropertyList {

// The description is fixed and `reason` carries the specific finding. This function has external
// linkage; corrupt() below is the short name for it inside this file.
Error readCorruptError(const QString& reason)
{
    return Error::withDescription(
        ErrorDomain, ReadCorruptError,
        QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format."), reason);
}

// Folds the bytes into one number, most significant first: 01 02 gives 1 * 256 + 2 = 258. At most
// eight fit; with more, the first would be shifted out. No bounds are checked, so the caller must
// know that the bytes are there.
quint64 readBigEndian(const uchar* bytes, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

namespace {

// Deeper nesting than this is refused before libplist sees the data: its
// parsers recurse once per level and would overflow the stack.
constexpr int MaxDepth = 512;
// libplist copies a shared binary object once per reference, so a small file
// whose objects refer to one another several times over expands exponentially.
// Real files stay close to their object count.
constexpr quint64 MaxExpandedNodes = quint64(1) << 22;
// This allowance passes the fixed 4,194,304 nodes once a file has more than 262,144 objects; from
// there on a file may expand to sixteen times its object count.
constexpr quint64 ExpansionPerObject = 16;

// Seconds between the Unix epoch and the property-list epoch, 2001-01-01 UTC.
constexpr qint64 ReferenceEpochSeconds = 978307200;

// The last two characters are the version. The length, 8, is also the smallest offset an object
// can have.
const QByteArray BinaryMagic = QByteArrayLiteral("bplist00");

// Lets unique_ptr own a libplist tree. plist_free() releases a node with everything below it, so a
// Node may hold roots only; a node given to a container must be released from its Node.
struct PlistDeleter
{
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, PlistDeleter>;

Error corrupt(const QString& reason)
{
    return readCorruptError(reason);
}

// For values that cannot be encoded. A failed write to disk is reported by writeFile() with
// FileWriteError instead.
Error invalid(const QString& reason)
{
    return Error::withDescription(
        ErrorDomain, WriteInvalidError,
        QStringLiteral("The data couldn\u2019t be written because it isn\u2019t in the correct format."), reason);
}

// The layout of a binary property list, read from its trailer.
struct BinaryLayout
{
    // Points into the array given to binaryLayout(), which must outlive this struct.
    const uchar* bytes = nullptr;
    quint64 size = 0;
    // Widths in bytes of one offset-table entry and of one object reference; binaryLayout()
    // accepts 1 to 8 for each.
    int offsetSize = 0;
    int refSize = 0;
    quint64 objectCount = 0;
    quint64 topObject = 0;
    quint64 offsetTable = 0;

    // Looks an object number up in the offset table. The number must be below objectCount, and the
    // offset that comes back is still unchecked. With offsetTable 100 and offsetSize 2, object 3
    // is read from bytes 106 and 107.
    quint64 offsetOf(quint64 object) const
    {
        return readBigEndian(bytes + offsetTable + object * quint64(offsetSize), offsetSize);
    }
};

// Reads the 32-byte trailer and makes sure that the offset table lies between the magic and the
// trailer. The objects themselves are left to checkBinary().
std::expected<BinaryLayout, QString> binaryLayout(const QByteArray& data)
{
    BinaryLayout layout;
    layout.bytes = reinterpret_cast<const uchar*>(data.constData());
    layout.size = quint64(data.size());
    // The least size is 8 bytes of magic, 32 of trailer and one more, 41. Tested before the
    // trailer's address is formed, which for shorter data would lie before its start.
    if (layout.size < quint64(BinaryMagic.size()) + 32 + 1 || !data.startsWith(BinaryMagic))
        return std::unexpected(QStringLiteral("The binary property list is truncated."));
    const uchar* trailer = layout.bytes + layout.size - 32;
    layout.offsetSize = trailer[6];
    layout.refSize = trailer[7];
    layout.objectCount = readBigEndian(trailer + 8, 8);
    layout.topObject = readBigEndian(trailer + 16, 8);
    layout.offsetTable = readBigEndian(trailer + 24, 8);
    const quint64 objectsEnd = layout.size - 32;
    if (layout.offsetSize < 1 || layout.offsetSize > 8 || layout.refSize < 1 || layout.refSize > 8)
        return std::unexpected(QStringLiteral("The binary property list has an invalid trailer."));
    // More objects than bytes can only be damage. The test also bounds the vectors that
    // checkBinary() sizes by this count.
    if (layout.objectCount == 0 || layout.objectCount > objectsEnd || layout.topObject >= layout.objectCount)
        return std::unexpected(QStringLiteral("The binary property list has an invalid object count."));
    // Dividing the room by the entry size, instead of multiplying the count, leaves nothing to
    // overflow. With 10 bytes of room and 2-byte offsets, up to five objects pass.
    if (layout.offsetTable < quint64(BinaryMagic.size()) || layout.offsetTable > objectsEnd
        || (objectsEnd - layout.offsetTable) / quint64(layout.offsetSize) < layout.objectCount)
        return std::unexpected(QStringLiteral("The offset table of the binary property list is out of bounds."));
    return layout;
}

// Checks the object graph of a binary property list before libplist parses
// it: bounds of every reachable object, references in range, no cycles, and
// limits on depth and on the size of the tree it expands to.
std::optional<QString> checkBinary(const QByteArray& data)
{
    const auto layoutOrError = binaryLayout(data);
    if (!layoutOrError)
        return layoutOrError.error();
    const BinaryLayout& layout = *layoutOrError;
    // Objects must lie before the offset table, so the bounds below are measured against its start
    // and not against the end of the file.
    const quint64 end = layout.offsetTable;

    struct Container
    {
        quint64 refs = 0;  // offset of the first reference
        quint64 count = 0; // number of references
    };
    // The container of an object, or an error; scalars have no references.
    auto inspect = [&](quint64 object) -> std::expected<Container, QString> {
        const quint64 offset = layout.offsetOf(object);
        if (offset < quint64(BinaryMagic.size()) || offset >= end)
            return std::unexpected(QStringLiteral("An object offset is out of bounds."));
        const uchar marker = layout.bytes[offset];
        const int type = marker >> 4;
        const int info = marker & 0x0F;
        quint64 position = offset + 1;
        // Written as a subtraction because position never passes end, while position + bytes could
        // wrap around for a length read from the file.
        auto need = [&](quint64 bytes) { return bytes <= end - position; };
        // A count below 15 sits in the marker's low half. With 15 there, an integer object holding
        // the count follows: 5F 10 14 starts a string of 20 characters, where 10 announces a
        // one-byte integer. It moves position past the count, so it must run before the contents
        // are looked at.
        auto length = [&]() -> std::optional<quint64> {
            if (info != 0x0F)
                return quint64(info);
            if (!need(1))
                return std::nullopt;
            const uchar lengthMarker = layout.bytes[position++];
            if ((lengthMarker >> 4) != 0x1 || (lengthMarker & 0x0F) > 3)
                return std::nullopt;
            const int bytes = 1 << (lengthMarker & 0x0F);
            if (!need(quint64(bytes)))
                return std::nullopt;
            const quint64 value = readBigEndian(layout.bytes + position, bytes);
            position += quint64(bytes);
            return value;
        };
        const QString truncated = QStringLiteral("An object of the binary property list is truncated or malformed.");
        switch (type) {
        case 0x0:
            // Null, false, true and the fill byte: the marker is the whole object.
            if (info == 0x0 || info == 0x8 || info == 0x9 || info == 0xF)
                return Container{};
            return std::unexpected(truncated);
        case 0x1:
            // The low half is a power of two: 3 means 8 bytes, and 4, sixteen bytes, is the widest
            // accepted.
            if (info > 4 || !need(quint64(1) << info))
                return std::unexpected(truncated);
            // Sixteen-byte integers carry unsigned 64-bit values; anything wider
            // cannot be represented and would be silently cut.
            if (info == 4 && readBigEndian(layout.bytes + position, 8) != 0)
                return std::unexpected(QStringLiteral("An integer is wider than 64 bits."));
            return Container{};
        case 0x2:
            if ((info != 2 && info != 3) || !need(quint64(1) << info))
                return std::unexpected(truncated);
            return Container{};
        case 0x3:
            // A date is an 8-byte double, so its one valid marker is 33, which dateValue() looks
            // for as well.
            if (info != 3 || !need(8))
                return std::unexpected(truncated);
            return Container{};
        case 0x4:
        case 0x5:
        case 0x6: {
            const auto count = length();
            // Comparing the count with end first keeps the doubling below from overflowing.
            if (!count || *count > end)
                return std::unexpected(truncated);
            // Data (4) and ASCII strings (5) take one byte per unit, UTF-16 strings (6) take two.
            if (!need(type == 0x6 ? *count * 2 : *count))
                return std::unexpected(truncated);
            // libplist aborts the process on a string with a NUL inside.
            if (type == 0x5 && std::memchr(layout.bytes + position, 0, size_t(*count)))
                return std::unexpected(QStringLiteral("A string holds a NUL character."));
            // A UTF-16 NUL is a pair of zeros starting at an even position. The bytes 01 00 00 41
            // hold two zeros side by side, but in different units, so they pass.
            if (type == 0x6) {
                for (quint64 i = 0; i < *count; ++i) {
                    if (layout.bytes[position + 2 * i] == 0 && layout.bytes[position + 2 * i + 1] == 0)
                        return std::unexpected(QStringLiteral("A string holds a NUL character."));
                }
            }
            return Container{};
        }
        case 0x8:
            // A UID's low half is its byte count less one: 0 is one byte, 7 is eight.
            if (info > 7 || !need(quint64(info) + 1))
                return std::unexpected(truncated);
            return Container{};
        case 0xA:
        case 0xC:
        case 0xD: {
            auto count = length();
            if (!count || *count > end)
                return std::unexpected(truncated);
            // A dictionary lists the references of its keys and then those of its values, so a
            // count of 3 stands for 6 references.
            if (type == 0xD)
                *count *= 2;
            if (*count > (end - position) / quint64(layout.refSize))
                return std::unexpected(truncated);
            // Once the references are known to be in range, the walk below can use them as indexes
            // into the offset table and the vectors without a test of its own.
            for (quint64 i = 0; i < *count; ++i) {
                if (readBigEndian(layout.bytes + position + i * quint64(layout.refSize), layout.refSize)
                    >= layout.objectCount)
                    return std::unexpected(QStringLiteral("An object reference is out of range."));
            }
            return Container{position, *count};
        }
        default:
            return std::unexpected(QStringLiteral("An object of the binary property list has an unknown type."));
        }
    };
    auto child = [&](const Container& container, quint64 index) {
        return readBigEndian(layout.bytes + container.refs + index * quint64(layout.refSize), layout.refSize);
    };

    // Iterative depth-first walk; state 1 marks objects on the current path.
    enum : uchar { Unvisited, OnPath, Done };
    std::vector<uchar> state(layout.objectCount, Unvisited);
    // Filled in when an object is Done: the number of nodes it becomes once shared objects are
    // copied out for each reference, itself included.
    std::vector<quint64> expanded(layout.objectCount, 0);
    // One object on the current path. `next` is the index of the reference to follow next, and
    // `size` counts the nodes found so far, starting at 1 for the object itself.
    struct Frame
    {
        quint64 object;
        Container container;
        quint64 next;
        quint64 size;
    };
    std::vector<Frame> stack;
    const quint64 limit = std::max(MaxExpandedNodes, layout.objectCount * ExpansionPerObject);

    // Checks an object and puts it on the path. Scalars take a stack slot too, so they count as a
    // level of nesting.
    auto enter = [&](quint64 object) -> std::optional<QString> {
        const auto container = inspect(object);
        if (!container)
            return container.error();
        if (stack.size() >= size_t(MaxDepth))
            return QStringLiteral("The property list is nested too deeply.");
        state[object] = OnPath;
        stack.push_back({object, *container, 0, 1});
        return std::nullopt;
    };
    if (auto failure = enter(layout.topObject))
        return failure;
    while (!stack.empty()) {
        // This reference dies when enter() pushes, since the vector may move, and when the frame
        // is popped. After enter() the loop therefore starts over and fetches the top again.
        Frame& frame = stack.back();
        if (frame.next < frame.container.count) {
            const quint64 next = child(frame.container, frame.next++);
            if (state[next] == OnPath)
                return QStringLiteral("The objects of the binary property list refer to one another in a cycle.");
            // A shared object is walked once, and its size is added again for each further
            // reference. Say B holds the scalar C twice and A holds B twice: C is 1, B is 1 + 1 +
            // 1 = 3 and A is 1 + 3 + 3 = 7. The walk stays linear in the number of references, yet
            // the full expansion is counted.
            if (state[next] == Done) {
                frame.size += expanded[next];
                // Tested after each addition: a sum is then at most twice the limit and cannot
                // overflow.
                if (frame.size > limit)
                    return QStringLiteral("The binary property list expands to too many objects.");
                continue;
            }
            if (auto failure = enter(next))
                return failure;
            continue;
        }
        // All references are followed. Both values are copied because pop_back() ends the frame
        // they live in.
        const quint64 object = frame.object;
        const quint64 size = frame.size;
        state[object] = Done;
        expanded[object] = size;
        stack.pop_back();
        if (!stack.empty()) {
            // The first visit of an object adds its size to the parent here; later references take
            // it from `expanded`.
            stack.back().size += size;
            if (stack.back().size > limit)
                return QStringLiteral("The binary property list expands to too many objects.");
        }
    }
    return std::nullopt;
}

// libplist's XML parser takes what it cannot read as zero, drops keys without
// values and recurses without bound; the grammar is checked here first so
// that damaged files are refused rather than read as something else.
class XmlChecker
{
public:
    explicit XmlChecker(const QByteArray& data) : m_reader(data) {}

    // Returns nothing when the grammar holds, otherwise the reason. The reader only moves forward,
    // so a checker serves for one call.
    std::optional<QString> check()
    {
        if (!m_reader.readNextStartElement())
            return failure(QStringLiteral("The data holds no property list."));
        if (m_reader.name() != u"plist")
            return failure(QStringLiteral("The root element is not <plist>."));
        if (!m_reader.readNextStartElement())
            return failure(QStringLiteral("The property list holds no value."));
        if (!value(1))
            return failure(QStringLiteral("The property list could not be read."));
        // value() left the reader on the value's end tag, so a start element found here is a
        // second value beside it. At the end tag of <plist> the call returns false.
        if (m_reader.readNextStartElement())
            return failure(QStringLiteral("The property list holds more than one value."));
        // Reads on to the end so that errors after the value, such as a second root element, show
        // up in hasError().
        while (!m_reader.atEnd())
            m_reader.readNext();
        if (!m_reader.entityDeclarations().isEmpty())
            return failure(QStringLiteral("The property list declares entities."));
        return failure({});
    }

private:
    // Picks what to report: a syntax error first, as it may be what made the other checks fail,
    // then the finding kept by fail(), then the caller's own reason. An empty reason with neither
    // of the others means success.
    std::optional<QString> failure(const QString& reason)
    {
        if (m_reader.hasError())
            return QStringLiteral("The XML is not well formed: %1 (line %2).")
                .arg(m_reader.errorString())
                .arg(m_reader.lineNumber());
        if (!m_failure.isEmpty())
            return m_failure;
        if (reason.isEmpty())
            return std::nullopt;
        return reason;
    }

    // Keeps the first finding with its line, so that outer levels cannot replace it on the way
    // back. The result is always false, which lets callers return it directly.
    bool fail(const QString& reason)
    {
        if (m_failure.isEmpty())
            m_failure = QStringLiteral("%1 (line %2)").arg(reason).arg(m_reader.lineNumber());
        return false;
    }

    // Reads the element's text and leaves the reader on its end tag. A child element makes the
    // reader raise an error, which counts as failure like any other.
    bool text(QString* out)
    {
        *out = m_reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        return !m_reader.hasError() || fail(QStringLiteral("A value element holds other elements."));
    }

    // Called on the start of a value element; reads through its end.
    bool value(int depth)
    {
        // check() starts at 1, so 512 levels pass and the 513th is refused before the recursion
        // goes further.
        if (depth > MaxDepth)
            return fail(QStringLiteral("The property list is nested too deeply."));
        const QString name = m_reader.name().toString();
        QString content;
        if (name == u"dict") {
            // Each round takes a key and its value. Both leave the reader on their own end tag, so
            // the next start element is the next key; finding none means the dictionary's end or
            // an error.
            while (m_reader.readNextStartElement()) {
                if (m_reader.name() != u"key")
                    return fail(QStringLiteral("A dictionary entry has no key."));
                if (!text(&content))
                    return false;
                if (content.contains(QChar(u'\0')))
                    return fail(QStringLiteral("A key holds a NUL character."));
                // False at the dictionary's end tag: the last key then stands alone.
                if (!m_reader.readNextStartElement())
                    return fail(QStringLiteral("The key \u201c%1\u201d has no value.").arg(content));
                if (!value(depth + 1))
                    return false;
            }
            // The loop ends on a syntax error too, which must not pass for the end tag.
            return !m_reader.hasError();
        }
        if (name == u"array") {
            while (m_reader.readNextStartElement()) {
                if (!value(depth + 1))
                    return false;
            }
            return !m_reader.hasError();
        }
        if (!text(&content))
            return false;
        // White space around numbers, dates and base64 is tolerated. Strings are checked
        // untrimmed, as white space belongs to them.
        const QString trimmed = content.trimmed();
        bool ok = true;
        if (name == u"string") {
            if (content.contains(QChar(u'\0')))
                return fail(QStringLiteral("A string holds a NUL character."));
        } else if (name == u"integer") {
            // The sign picks the range: negative numbers reach down to -9223372036854775808, the
            // others up to 18446744073709551615. A signed parse alone would refuse the upper half
            // of the unsigned range.
            if (trimmed.startsWith(u'-'))
                trimmed.toLongLong(&ok);
            else
                trimmed.toULongLong(&ok);
            if (!ok)
                return fail(QStringLiteral("\u201c%1\u201d is not a 64-bit integer.").arg(trimmed.left(40)));
        } else if (name == u"real") {
            static const QStringList special{QStringLiteral("nan"),      QStringLiteral("inf"),
                                             QStringLiteral("+inf"),     QStringLiteral("-inf"),
                                             QStringLiteral("infinity"), QStringLiteral("+infinity"),
                                             QStringLiteral("-infinity")};
            trimmed.toDouble(&ok);
            if (!ok && !special.contains(trimmed.toLower()))
                return fail(QStringLiteral("\u201c%1\u201d is not a real number.").arg(trimmed.left(40)));
        } else if (name == u"date") {
            static const QRegularExpression format(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
            // The pattern fixes the shape and the parse catches impossible values:
            // 2023-02-30T00:00:00Z fits the first and fails the second.
            if (!format.match(trimmed).hasMatch() || !QDateTime::fromString(trimmed, Qt::ISODate).isValid())
                return fail(QStringLiteral("\u201c%1\u201d is not a date.").arg(trimmed.left(40)));
        } else if (name == u"data") {
            // Characters outside Latin-1 become question marks, which base64 does not have, so
            // they are refused below and not dropped.
            QByteArray base64 = trimmed.toLatin1();
            // The strict decoder takes no white space, while base64 in a property list is commonly
            // wrapped over indented lines.
            base64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
            if (!QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors))
                return fail(QStringLiteral("A data element is not valid base64."));
        } else if (name == u"true" || name == u"false") {
            if (!trimmed.isEmpty())
                return fail(QStringLiteral("A boolean element holds text."));
        } else if (name == u"key") {
            // The dictionary branch reads its keys itself, so a key that gets here stands at the
            // root, in an array or in the place of a value.
            return fail(QStringLiteral("A key stands outside a dictionary."));
        } else {
            return fail(QStringLiteral("<%1> is not a property-list element.").arg(name.left(40)));
        }
        return true;
    }

    QXmlStreamReader m_reader;
    QString m_failure;
};

std::optional<QString> checkXml(const QByteArray& data)
{
    return XmlChecker(data).check();
}

// libplist keeps dates as doubles and sixteen-byte integers as unsigned, but
// its accessors only hand out 32-bit seconds and a bare 64-bit value. The
// node's own binary encoding carries both exactly.
QByteArray topObjectBytes(plist_t node)
{
    // The encoding is made from a copy that is freed on each return; `node` stays the caller's.
    Node copy(plist_copy(node));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(copy.get(), &bytes, &length);
    if (!bytes)
        return {};
    const QByteArray data(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    const auto layout = binaryLayout(data);
    if (!layout)
        return {};
    // Meant for scalars: the file then has a single object, and everything from its offset to the
    // offset table is that object. An empty array stands for failure.
    const quint64 offset = layout->offsetOf(layout->topObject);
    if (offset >= layout->offsetTable)
        return {};
    return data.mid(qsizetype(offset), qsizetype(layout->offsetTable - offset));
}

// Parses a binary property list made of one scalar object.
Node nodeFromObjectBytes(const QByteArray& object)
{
    // For a 9-byte date, magic and object make 17 bytes. The offset table is the single byte 8 at
    // position 17, and the trailer names one object, number 0, with its table at 18 - 1 = 17. The
    // whole comes to 50 bytes.
    QByteArray data = BinaryMagic + object;
    data.append(char(BinaryMagic.size())); // the offset table: one offset
    QByteArray trailer(32, '\0');
    // One byte each for an offset and for a reference, which is enough for the only offset, 8, and
    // the only object number, 0.
    trailer[6] = 1;
    trailer[7] = 1;
    qToBigEndian<quint64>(1, trailer.data() + 8);
    qToBigEndian<quint64>(0, trailer.data() + 16);
    qToBigEndian<quint64>(quint64(data.size() - 1), trailer.data() + 24);
    data.append(trailer);
    plist_t node = nullptr;
    plist_from_bin(data.constData(), uint32_t(data.size()), &node);
    // Empty when libplist could not parse the bytes; fromVariant() tests for that after
    // dateNode().
    return Node(node);
}

std::expected<QDateTime, Error> dateValue(plist_t node)
{
    const QByteArray object = topObjectBytes(node);
    // One marker byte and a big-endian double make nine. The size is tested first because
    // topObjectBytes() answers an empty array on failure, which has no byte 0 to look at.
    if (object.size() < 9 || uchar(object[0]) != 0x33)
        return std::unexpected(corrupt(QStringLiteral("A date could not be read.")));
    const auto date = dateFromReferenceSeconds(qFromBigEndian<double>(object.constData() + 1));
    if (!date)
        return std::unexpected(corrupt(QStringLiteral("A date is out of range.")));
    return *date;
}

// Writes the marker and the seconds since 2001 in the layout that dateValue() reads back.
Node dateNode(const QDateTime& date)
{
    const double seconds = referenceSecondsFromDate(date);
    QByteArray object(9, '\0');
    object[0] = char(0x33);
    qToBigEndian<double>(seconds, object.data() + 1);
    return nodeFromObjectBytes(object);
}

Node unsignedNode(quint64 value)
{
    // Above INT64_MAX the value is written as a sixteen-byte integer, which
    // every reader takes as unsigned; plist_new_uint would make it negative.
    QByteArray object(17, '\0');
    // 14 marks a sixteen-byte integer. The value fills the low half, bytes 9 to 16, and bytes 1 to
    // 8 stay zero, as checkBinary() demands when the file is read again.
    object[0] = char(0x14);
    qToBigEndian<quint64>(value, object.data() + 9);
    return nodeFromObjectBytes(object);
}

// Turns a node and everything below it into values; the node stays the caller's. Strings, data and
// keys come out of libplist as copies to be freed here, array and dictionary members as borrowed
// pointers that must not be. The first failure ends the whole conversion, so no partial tree is
// returned.
std::expected<QVariant, Error> toVariant(plist_t node, int depth)
{
    if (depth > MaxDepth)
        return std::unexpected(corrupt(QStringLiteral("The property list is nested too deeply.")));
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // Up to INT64_MAX signed and unsigned agree. Above it the same bits can mean either, and
        // the encoded width decides: sixty-four one bits are -1 in an 8-byte object and
        // 18446744073709551615 in a sixteen-byte one, marker 14.
        if (value <= uint64_t(std::numeric_limits<qint64>::max()))
            return QVariant(qint64(value));
        const QByteArray object = topObjectBytes(node);
        if (!object.isEmpty() && uchar(object[0]) == 0x14)
            return QVariant(quint64(value));
        return QVariant(qint64(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QVariant(value);
    }
    case PLIST_STRING: {
        char* value = nullptr;
        plist_get_string_val(node, &value);
        const QString string = QString::fromUtf8(value);
        std::free(value);
        return QVariant(string);
    }
    case PLIST_DATA: {
        char* value = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &value, &length);
        // Built with the length because data may hold zero bytes. The constructor copies, so
        // libplist's buffer can be freed next.
        const QByteArray bytes(value, qsizetype(length));
        std::free(value);
        return QVariant(bytes);
    }
    case PLIST_DATE: {
        auto date = dateValue(node);
        if (!date)
            return std::unexpected(date.error());
        return QVariant(*date);
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return QVariant::fromValue(PlistUID{value});
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        list.reserve(qsizetype(count));
        // Indexed access walks the member list from the start each time; the
        // iterator keeps large arrays linear.
        plist_array_iter iterator = nullptr;
        plist_array_new_iter(node, &iterator);
        // libplist leaves freeing the iterator to the caller; this owner does it on the early
        // returns as well.
        std::unique_ptr<void, decltype(&std::free)> iteratorOwner(iterator, &std::free);
        for (uint32_t i = 0; i < count; ++i) {
            plist_t item = nullptr;
            plist_array_next_item(node, iterator, &item);
            if (!item)
                return std::unexpected(corrupt(QStringLiteral("An array member is missing.")));
            auto value = toVariant(item, depth + 1);
            if (!value)
                return value;
            list.append(std::move(*value));
        }
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        std::unique_ptr<void, decltype(&std::free)> iteratorOwner(iterator, &std::free);
        const uint32_t count = plist_dict_get_size(node);
        for (uint32_t i = 0; i < count; ++i) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, &key, &item);
            // The key is a copy made for this round and freed at its end, while the item still
            // belongs to the dictionary.
            std::unique_ptr<char, decltype(&std::free)> keyOwner(key, &std::free);
            if (!key || !item)
                return std::unexpected(corrupt(QStringLiteral("A dictionary entry is incomplete.")));
            auto value = toVariant(item, depth + 1);
            if (!value)
                return value;
            // A QVariantMap keeps its keys sorted, so the order they had in the file is not kept.
            map.insert(QString::fromUtf8(key), std::move(*value));
        }
        return QVariant(map);
    }
    default:
        return std::unexpected(corrupt(QStringLiteral("The property list holds a value of an unknown type.")));
    }
}

// Characters XML 1.0 cannot carry, even as references.
bool isXmlCharacter(char16_t c)
{
    // Looks at single UTF-16 units, so halves of surrogate pairs pass; utf8Text() has refused
    // unpaired ones before it asks.
    return c >= 0x20 ? (c != 0xFFFE && c != 0xFFFF) : (c == u'\t' || c == u'\n' || c == u'\r');
}

// Checks a string and encodes it for libplist. `what` names the text's role in the message, such
// as "dictionary key".
std::expected<QByteArray, Error> utf8Text(const QString& string, const char* what, Format format)
{
    // libplist keeps strings NUL-terminated; an embedded NUL would silently cut them.
    if (string.contains(QChar(u'\0')))
        return std::unexpected(invalid(QStringLiteral("A %1 holds a NUL character.").arg(QLatin1String(what))));
    // UTF-8 has no form for half a surrogate pair, so converting it would change the text.
    if (!string.isValidUtf16())
        return std::unexpected(invalid(QStringLiteral("A %1 holds an unpaired surrogate.").arg(QLatin1String(what))));
    // libplist would write these raw and no XML reader, ours included, could read the file back.
    if (format == Format::XML
        && !std::all_of(string.cbegin(), string.cend(), [](QChar c) { return isXmlCharacter(c.unicode()); }))
        return std::unexpected(
            invalid(QStringLiteral("A %1 holds a control character that an XML property list cannot hold.")
                        .arg(QLatin1String(what))));
    return string.toUtf8();
}

// Declared ahead because dictionaryNode() and fromVariant() call each other, once per level of
// nesting.
std::expected<Node, Error> fromVariant(const QVariant& value, Format format, int depth);

// Serves QVariantMap and QVariantHash alike. A map yields its keys sorted, a hash in no fixed
// order, so the entries of equal hashes may be written in different orders.
template <typename Map> std::expected<Node, Error> dictionaryNode(const Map& map, Format format, int depth)
{
    Node dict(plist_new_dict());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const auto key = utf8Text(it.key(), "dictionary key", format);
        if (!key)
            return std::unexpected(key.error());
        auto item = fromVariant(it.value(), format, depth + 1);
        if (!item)
            return item;
        // The dictionary takes the item over, so its Node must let go or the item would be freed
        // twice. On an early return, the dictionary's own Node frees what was built so far.
        plist_dict_set_item(dict.get(), key->constData(), item->release());
    }
    return dict;
}

// Builds the libplist tree of a value; the caller owns the result. `format` matters for text only,
// where XML allows fewer characters.
std::expected<Node, Error> fromVariant(const QVariant& value, Format format, int depth)
{
    if (depth > MaxDepth)
        return std::unexpected(invalid(QStringLiteral("The value is nested too deeply.")));
    const QMetaType type = value.metaType();
    // PlistUID gets its type id at run time and so cannot be a case of the switch below.
    if (type == QMetaType::fromType<PlistUID>()) {
        // libplist writes UIDs in at most four bytes and would cut larger ones.
        const quint64 uid = value.value<PlistUID>().value;
        if (uid > std::numeric_limits<quint32>::max())
            return std::unexpected(invalid(QStringLiteral("The UID %1 is larger than 32 bits.").arg(uid)));
        return Node(plist_new_uid(uid));
    }
    switch (type.id()) {
    case QMetaType::QVariantMap:
        return dictionaryNode(value.toMap(), format, depth);
    case QMetaType::QVariantHash:
        return dictionaryNode(value.toHash(), format, depth);
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        Node array(plist_new_array());
        // toList() turns a string list into a list of variants, so one loop serves both types.
        const QVariantList list = value.toList();
        for (const QVariant& member : list) {
            auto item = fromVariant(member, format, depth + 1);
            if (!item)
                return item;
            plist_array_append_item(array.get(), item->release());
        }
        return array;
    }
    case QMetaType::QString:
    case QMetaType::QUrl: {
        const QString string = type.id() == QMetaType::QUrl ? value.toUrl().toString() : value.toString();
        const auto text = utf8Text(string, "string", format);
        if (!text)
            return std::unexpected(text.error());
        return Node(plist_new_string(text->constData()));
    }
    case QMetaType::Bool:
        return Node(plist_new_bool(value.toBool() ? 1 : 0));
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
        // A negative number goes in as its 64-bit two's complement, and toVariant() turns it back
        // into a signed value.
        return Node(plist_new_uint(uint64_t(value.toLongLong())));
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar: {
        const quint64 number = value.toULongLong();
        if (number > quint64(std::numeric_limits<qint64>::max()))
            return unsignedNode(number);
        return Node(plist_new_uint(number));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return Node(plist_new_real(value.toDouble()));
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return Node(plist_new_data(bytes.constData(), uint64_t(bytes.size())));
    }
    case QMetaType::QDateTime:
    case QMetaType::QDate: {
        // A date without a time becomes midnight UTC, so the result does not depend on the
        // computer's time zone.
        const QDateTime date = type.id() == QMetaType::QDate ? value.toDate().startOfDay(Qt::UTC) : value.toDateTime();
        if (!date.isValid())
            return std::unexpected(invalid(QStringLiteral("A date is not valid.")));
        Node node = dateNode(date);
        if (!node)
            return std::unexpected(invalid(QStringLiteral("A date could not be encoded.")));
        return node;
    }
    default:
        break;
    }
    return std::unexpected(invalid(QStringLiteral("A value of type %1 cannot be stored in a property list.")
                                       .arg(QString::fromLatin1(type.isValid() ? type.name() : "(none)"))));
}

// The binary form is written straight from the values; the accepted types
// and the refusals are those of fromVariant.
std::optional<Error> writeBinary(BinaryPropertyListWriter& writer, const QVariant& value, int depth);

// Tells the writer the number of entries, then gives it each key directly followed by its value.
// On a failure end() is not called: the writer is then unfinished, and toData() drops it without
// calling finish().
template <typename Map>
std::optional<Error> writeDictionary(BinaryPropertyListWriter& writer, const Map& map, int depth)
{
    writer.beginDictionary(quint64(map.size()));
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        writer.key(it.key());
        if (auto failure = writeBinary(writer, it.value(), depth + 1))
            return failure;
    }
    writer.end();
    return std::nullopt;
}

// Returns the refusals found here. Text that the writer itself cannot store is not among them: the
// writer keeps that as its error(), which toData() asks for afterwards.
std::optional<Error> writeBinary(BinaryPropertyListWriter& writer, const QVariant& value, int depth)
{
    if (depth > MaxDepth)
        return invalid(QStringLiteral("The value is nested too deeply."));
    const QMetaType type = value.metaType();
    if (type == QMetaType::fromType<PlistUID>()) {
        const quint64 uid = value.value<PlistUID>().value;
        if (uid > std::numeric_limits<quint32>::max())
            return invalid(QStringLiteral("The UID %1 is larger than 32 bits.").arg(uid));
        writer.uid(quint32(uid));
        return std::nullopt;
    }
    switch (type.id()) {
    case QMetaType::QVariantMap:
        // The casts here and below read the stored object in place, without a conversion. Each
        // holds only because the switch has just matched that very type.
        return writeDictionary(writer, *static_cast<const QVariantMap*>(value.constData()), depth);
    case QMetaType::QVariantHash:
        return writeDictionary(writer, *static_cast<const QVariantHash*>(value.constData()), depth);
    case QMetaType::QVariantList: {
        const auto& list = *static_cast<const QVariantList*>(value.constData());
        writer.beginArray(quint64(list.size()));
        for (const QVariant& member : list)
            if (auto failure = writeBinary(writer, member, depth + 1))
                return failure;
        writer.end();
        return std::nullopt;
    }
    // Separate from QVariantList, unlike in fromVariant(): the stored object is a QStringList and
    // must not be cast to a list of variants.
    case QMetaType::QStringList: {
        const auto& list = *static_cast<const QStringList*>(value.constData());
        writer.beginArray(quint64(list.size()));
        for (const QString& member : list)
            writer.string(member);
        writer.end();
        return std::nullopt;
    }
    case QMetaType::QString:
        writer.string(*static_cast<const QString*>(value.constData()));
        return std::nullopt;
    case QMetaType::QUrl:
        writer.string(value.toUrl().toString());
        return std::nullopt;
    case QMetaType::Bool:
        writer.boolean(value.toBool());
        return std::nullopt;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
        writer.integer(value.toLongLong());
        return std::nullopt;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        // The whole unsigned range goes to the writer, without the split at INT64_MAX that
        // libplist needs in fromVariant().
        writer.unsignedInteger(value.toULongLong());
        return std::nullopt;
    case QMetaType::Double:
    case QMetaType::Float:
        writer.real(value.toDouble());
        return std::nullopt;
    case QMetaType::QByteArray: {
        const auto& bytes = *static_cast<const QByteArray*>(value.constData());
        writer.data(bytes);
        return std::nullopt;
    }
    case QMetaType::QDateTime:
    case QMetaType::QDate: {
        const QDateTime date = type.id() == QMetaType::QDate ? value.toDate().startOfDay(Qt::UTC) : value.toDateTime();
        if (!date.isValid())
            return invalid(QStringLiteral("A date is not valid."));
        writer.date(referenceSecondsFromDate(date));
        return std::nullopt;
    }
    default:
        break;
    }
    return invalid(QStringLiteral("A value of type %1 cannot be stored in a property list.")
                       .arg(QString::fromLatin1(type.isValid() ? type.name() : "(none)")));
}

} // namespace

std::optional<QString> binaryStructureProblem(const QByteArray& data)
{
    return checkBinary(data);
}

std::optional<QDateTime> dateFromReferenceSeconds(double seconds)
{
    // QDateTime spans far more than any real property list needs; beyond
    // a few million years the value is damage, not a date.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e14)
        return std::nullopt;
    // Rounds to whole milliseconds and moves to the Unix epoch: 0 gives 978307200000, the start of
    // 2001, and 1.5 gives 978307201500. The bound above keeps the product within 1e17, which fits
    // 64 bits.
    const qint64 msecs = qint64(std::llround(seconds * 1000.0)) + ReferenceEpochSeconds * 1000;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

// The inverse of dateFromReferenceSeconds(), exact to the millisecond. Dates before 2001 come out
// negative: the start of 1970 in UTC gives -978307200. Validity is not tested here; both callers
// in this file do it first.
double referenceSecondsFromDate(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch() - ReferenceEpochSeconds * 1000) / 1000.0;
}

// `detectedFormat` may be null, and it is written only when the whole conversion succeeded.
std::expected<QVariant, Error> fromData(const QByteArray& data, Format* detectedFormat)
{
    if (data.isEmpty())
        return std::unexpected(corrupt(QStringLiteral("The data is empty.")));
    // libplist takes lengths as uint32_t, and the casts below would cut a larger one.
    if (quint64(data.size()) > std::numeric_limits<uint32_t>::max())
        return std::unexpected(corrupt(QStringLiteral("The data is too large for a property list.")));
    // Six characters decide, so a binary list of another version is reported as that and not as
    // bad XML. Anything else is taken for XML.
    const bool binary = data.startsWith("bplist");
    plist_t root = nullptr;
    if (binary) {
        if (!data.startsWith(BinaryMagic))
            return std::unexpected(corrupt(QStringLiteral("The binary property list has an unsupported version.")));
        if (auto failure = checkBinary(data))
            return std::unexpected(corrupt(*failure));
        plist_from_bin(data.constData(), uint32_t(data.size()), &root);
    } else {
        if (auto failure = checkXml(data))
            return std::unexpected(corrupt(*failure));
        // Editors on other systems write a byte-order mark that libplist does not expect.
        const qsizetype skip = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        plist_from_xml(data.constData() + skip, uint32_t(data.size() - skip), &root);
    }
    // Frees the tree whichever return is taken. A null root is no problem, since unique_ptr does
    // not call its deleter for null.
    Node owner(root);
    if (!root)
        return std::unexpected(corrupt(binary ? QStringLiteral("The binary property list could not be parsed.")
                                              : QStringLiteral("The XML property list could not be parsed.")));
    auto value = toVariant(root, 0);
    if (value && detectedFormat)
        *detectedFormat = binary ? Format::Binary : Format::XML;
    return value;
}

std::expected<QByteArray, Error> toData(const QVariant& value, Format format)
{
    if (format == Format::Binary) {
        BinaryPropertyListWriter writer;
        const auto failure = writeBinary(writer, value, 0);
        // The writer's own refusal (a string it cannot store) came first when there is one.
        if (!writer.error().isEmpty())
            return std::unexpected(invalid(writer.error()));
        if (failure)
            return std::unexpected(*failure);
        // Reached when neither the walk nor the writer refused anything; finishing can still fail
        // with a reason of its own.
        auto data = writer.finish();
        if (!data)
            return std::unexpected(invalid(data.error()));
        return std::move(*data);
    }
    return toDataWithLibplist(value, format);
}

// Takes the binary format as well, for callers that want libplist's own encoding; toData() comes
// here for XML alone.
std::expected<QByteArray, Error> toDataWithLibplist(const QVariant& value, Format format)
{
    auto node = fromVariant(value, format, 0);
    if (!node)
        return std::unexpected(node.error());
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == Format::Binary)
        plist_to_bin(node->get(), &bytes, &length);
    else
        plist_to_xml(node->get(), &bytes, &length);
    if (!bytes)
        return std::unexpected(invalid(QStringLiteral("The property list could not be encoded.")));
    // Copied before the buffer goes back through the libplist function that belongs to its format.
    const QByteArray data(bytes, qsizetype(length));
    if (format == Format::Binary)
        plist_to_bin_free(bytes);
    else
        plist_to_xml_free(bytes);
    return data;
}

namespace {

// Resources read by readResourcesAhead() that no readFile() has taken yet.
struct ResourcesReadAhead
{
    struct Reading
    {
        QVariant value;
        Format format = Format::XML;
    };
    // Guards `readings`. It is held for lookups and changes, not while a resource is read and
    // parsed.
    std::mutex mutex;
    QHash<QString, Reading> readings;
};

ResourcesReadAhead& resourcesReadAhead()
{
    static ResourcesReadAhead ahead;
    return ahead;
}

// Only resources are kept ahead: a file on disk could change between the early reading and the
// moment it is asked for.
bool isResource(const QString& path)
{
    return path.startsWith(QLatin1String(":/"));
}

// Moves the entry out, so an early reading serves one readFile(); the next call for the same path
// reads the resource again.
std::optional<ResourcesReadAhead::Reading> takeResourceReadAhead(const QString& path)
{
    if (!isResource(path))
        return std::nullopt;
    ResourcesReadAhead& ahead = resourcesReadAhead();
    const std::lock_guard lock(ahead.mutex);
    const auto found = ahead.readings.find(path);
    if (found == ahead.readings.end())
        return std::nullopt;
    ResourcesReadAhead::Reading reading = std::move(found.value());
    ahead.readings.erase(found);
    return reading;
}

} // namespace

// Other paths are skipped and failed readings dropped: the later readFile() finds no entry, tries
// for itself and reports the error to whoever needs the value.
void readResourcesAhead(const QStringList& paths)
{
    ResourcesReadAhead& ahead = resourcesReadAhead();
    for (const QString& path : paths) {
        if (!isResource(path))
            continue;
        {
            // Released at the end of this block, because readFile() below locks the same mutex,
            // which is not recursive: holding on to it would deadlock.
            const std::lock_guard lock(ahead.mutex);
            if (ahead.readings.contains(path))
                continue;
        }
        Format format = Format::XML;
        auto value = readFile(path, &format);
        if (!value)
            continue;
        const std::lock_guard lock(ahead.mutex);
        // When two threads read the same path at once, the later insert replaces the earlier one.
        ahead.readings.insert(path, {std::move(*value), format});
    }
}

std::expected<QVariant, Error> readFile(const QString& path, Format* detectedFormat)
{
    if (auto reading = takeResourceReadAhead(path)) {
        if (detectedFormat)
            *detectedFormat = reading->format;
        return std::move(reading->value);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::unexpected(Error(ErrorDomain, FileReadError,
                                     {{Error::LocalizedDescriptionKey,
                                       QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened.").arg(path)},
                                      {Error::LocalizedFailureReasonKey, file.errorString()},
                                      {Error::FilePathKey, path}}));
    }
    const QByteArray data = file.readAll();
    // readAll() returns what it got even after an error. Without this test a partial reading would
    // be reported as damaged data.
    if (file.error() != QFileDevice::NoError) {
        return std::unexpected(Error(ErrorDomain, FileReadError,
                                     {{Error::LocalizedDescriptionKey,
                                       QStringLiteral("The file \u201c%1\u201d couldn\u2019t be read.").arg(path)},
                                      {Error::LocalizedFailureReasonKey, file.errorString()},
                                      {Error::FilePathKey, path}}));
    }
    auto value = fromData(data, detectedFormat);
    // fromData() knows no path, so it is added to the error here.
    if (!value)
        return std::unexpected(value.error().withUserInfoValue(Error::FilePathKey, path));
    return value;
}

std::expected<void, Error> writeFile(const QString& path, const QVariant& value, Format format)
{
    // Encoded before the file is opened: a value that cannot be stored leaves the disk untouched.
    const auto data = toData(value, format);
    if (!data)
        return std::unexpected(data.error().withUserInfoValue(Error::FilePathKey, path));
    // Writes to a temporary file that takes the place of `path` in commit(), so a failure before
    // that leaves the old content as it was.
    QSaveFile file(path);
    // Called at the moment of failure, since errorString() tells of the latest error.
    auto failure = [&] {
        return Error(ErrorDomain, FileWriteError,
                     {{Error::LocalizedDescriptionKey,
                       QStringLiteral("The file \u201c%1\u201d couldn\u2019t be saved.").arg(path)},
                      {Error::LocalizedFailureReasonKey, file.errorString()},
                      {Error::FilePathKey, path}});
    };
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(failure());
    if (file.write(*data) != data->size()) {
        // Made before cancelWriting(), so that it describes the failed write.
        const Error error = failure();
        file.cancelWriting();
        return std::unexpected(error);
    }
    if (!file.commit())
        return std::unexpected(failure());
    return {};
}

} // namespace PropertyList
