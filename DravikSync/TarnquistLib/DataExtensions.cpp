/*
 * Turns byte arrays into digests, printable text, compressed streams, checksums and zero-free
 * blocks, and back again where a decoder exists. The functions keep no state of their own between
 * calls and share just the constant alphabets and the CRC table, so they can be called in any
 * order. The public zlib and gzip functions pass a window-bits value to one deflate loop and one
 * inflate loop, which do the work. The decoders build their result while reading and drop it as
 * soon as the input proves invalid.
 */
#include "DravikSync/TarnquistLib/DataExtensions.h"

#include "platform/core/Digests.h"

#include <zlib.h>

#include <array>

namespace Tarnquist {

namespace {

// Two lowercase digits per byte, so an MD5 digest gives 32 characters and a SHA-512 digest 128.
QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char base32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Entry n is what remains of byte n after eight steps of the bit-reversed CRC-32 polynomial. For n
// = 128, seven plain shifts bring the set bit down to 1 and the eighth step yields 0xEDB88320.
constexpr std::array<quint32, 256> makeCrcTable()
{
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr auto crcTable = makeCrcTable();

constexpr int growStep = 16384;

// Hands zlib the whole input at once and repeats deflate with Z_FINISH, enlarging the output until
// the stream is complete. windowBits selects the wrapper around the data as well as the window
// size.
std::optional<QByteArray> deflateWith(const QByteArray& data, int windowBits)
{
    if (data.isEmpty())
        return data;
    // The zeroed allocator fields make zlib use its default allocation functions.
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    QByteArray out(growStep, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    int status = Z_OK;
    do {
        if (stream.total_out >= uLong(out.size()))
            out.resize(out.size() + growStep);
        // Worked out afresh on each pass, because resize may move the buffer. total_out counts the
        // bytes written so far, so it is also the offset of the next one.
        stream.next_out = reinterpret_cast<Bytef*>(out.data()) + stream.total_out;
        stream.avail_out = uInt(out.size() - qsizetype(stream.total_out));
        // Z_OK, or Z_BUF_ERROR with no room left, means that the output filled up, and the loop
        // goes round with a larger buffer. Other results end it.
        status = deflate(&stream, Z_FINISH);
    } while (status == Z_OK || (status == Z_BUF_ERROR && stream.avail_out == 0));
    const bool finished = status == Z_STREAM_END;
    deflateEnd(&stream);
    if (!finished)
        return std::nullopt;
    out.resize(qsizetype(stream.total_out));
    return out;
}

std::optional<QByteArray> inflateWith(const QByteArray& data, int windowBits)
{
    if (data.isEmpty())
        return data;
    // Output starts at one and a half times the input and grows by half the input: 1000 bytes
    // start with room for 1500, then 2000. The minimum of 1 keeps the step above zero for a single
    // input byte.
    const qsizetype half = std::max<qsizetype>(data.size() / 2, 1);
    QByteArray out(data.size() + half, Qt::Uninitialized);
    z_stream stream{};
    // The input fields are filled in first, as inflateInit2 expects them to be set.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    if (inflateInit2(&stream, windowBits) != Z_OK)
        return std::nullopt;
    int status = Z_OK;
    while (status == Z_OK) {
        if (stream.total_out >= uLong(out.size()))
            out.resize(out.size() + half);
        stream.next_out = reinterpret_cast<Bytef*>(out.data()) + stream.total_out;
        stream.avail_out = uInt(out.size() - qsizetype(stream.total_out));
        status = inflate(&stream, Z_SYNC_FLUSH);
        // No more input and no progress: the stream ended early.
        if (status == Z_BUF_ERROR && stream.avail_out != 0)
            break;
        // The buffer is full here, which is lack of room and not an error, so the loop must go on
        // and enlarge it.
        if (status == Z_BUF_ERROR)
            status = Z_OK;
    }
    const qsizetype total = qsizetype(stream.total_out);
    // inflateEnd stands first in the condition so that it also releases the state of a failed
    // stream. Z_STREAM_END is required because output may already exist when a truncated stream
    // stops.
    if (inflateEnd(&stream) != Z_OK || status != Z_STREAM_END)
        return std::nullopt;
    out.resize(total);
    return out;
}

} // namespace

QByteArray md5Hash(const QByteArray& data)
{
    return Digests::hash(data, QCryptographicHash::Md5);
}
QString md5HexHash(const QByteArray& data)
{
    return hex(md5Hash(data));
}
QByteArray sha1Hash(const QByteArray& data)
{
    return Digests::hash(data, QCryptographicHash::Sha1);
}
QString sha1HexHash(const QByteArray& data)
{
    return hex(sha1Hash(data));
}
QByteArray sha256Hash(const QByteArray& data)
{
    return Digests::hash(data, QCryptographicHash::Sha256);
}
QString sha256HexHash(const QByteArray& data)
{
    return hex(sha256Hash(data));
}
QByteArray sha512Hash(const QByteArray& data)
{
    return Digests::hash(data, QCryptographicHash::Sha512);
}
QString sha512HexHash(const QByteArray& data)
{
    return hex(sha512Hash(data));
}

QString base64Encoding(const QByteArray& data)
{
    QString out;
    out.reserve((data.size() + 2) / 3 * 4);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    qsizetype i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const quint32 v = (quint32(bytes[i]) << 16) | (quint32(bytes[i + 1]) << 8) | bytes[i + 2];
        out += QLatin1Char(base64Alphabet[(v >> 18) & 63]);
        out += QLatin1Char(base64Alphabet[(v >> 12) & 63]);
        out += QLatin1Char(base64Alphabet[(v >> 6) & 63]);
        out += QLatin1Char(base64Alphabet[v & 63]);
    }
    const qsizetype rest = data.size() - i;
    if (rest > 0) {
        // One or two bytes are left, placed as if zeros followed them. "Ma" gives 0x4D6100, whose
        // first three sextets are 19, 22 and 4, hence "TWE="; "M" alone gives "TQ==".
        quint32 v = quint32(bytes[i]) << 16;
        if (rest == 2)
            v |= quint32(bytes[i + 1]) << 8;
        out += QLatin1Char(base64Alphabet[(v >> 18) & 63]);
        out += QLatin1Char(base64Alphabet[(v >> 12) & 63]);
        out += rest == 2 ? QLatin1Char(base64Alphabet[(v >> 6) & 63]) : QLatin1Char('=');
        out += QLatin1Char('=');
    }
    return out;
}

// Gathers six bits per character and writes three bytes after every fourth one. Empty text, or
// text of skipped characters alone, gives an empty array and not nullopt.
std::optional<QByteArray> dataWithBase64EncodedString(const QString& text)
{
    QByteArray out;
    out.reserve((text.size() + 3) / 4 * 3);
    quint32 accumulator = 0;
    int collected = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c > 0x7F)
            return std::nullopt;
        if (c == '=' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
            continue;
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else
            return std::nullopt;
        accumulator = (accumulator << 6) | quint32(value);
        if (++collected == 4) {
            out += char((accumulator >> 16) & 0xFF);
            out += char((accumulator >> 8) & 0xFF);
            out += char(accumulator & 0xFF);
            accumulator = 0;
            collected = 0;
        }
    }
    // A single leftover character carries six bits, too few for a byte.
    if (collected == 1)
        return std::nullopt;
    if (collected == 2) {
        // Two characters hold 12 bits: one byte and four spare bits, which are dropped. "TQ" is 19
        // * 64 + 16 = 1232, and 1232 >> 4 is 77, the letter M. Three characters hold 18 bits: two
        // bytes and two spare bits.
        out += char((accumulator >> 4) & 0xFF);
    } else if (collected == 3) {
        out += char((accumulator >> 10) & 0xFF);
        out += char((accumulator >> 2) & 0xFF);
    }
    return out;
}

std::optional<QByteArray> zlibDeflate(const QByteArray& data)
{
    return deflateWith(data, MAX_WBITS);
}
std::optional<QByteArray> zlibInflate(const QByteArray& data)
{
    return inflateWith(data, MAX_WBITS);
}
std::optional<QByteArray> gzipDeflate(const QByteArray& data)
{
    // Adding 16 asks zlib for a gzip header and trailer instead of its own.
    return deflateWith(data, MAX_WBITS + 16);
}
std::optional<QByteArray> gzipInflate(const QByteArray& data)
{
    // Adding 32 makes zlib detect the wrapper from the header.
    return inflateWith(data, MAX_WBITS + 32);
}

// Table-driven CRC that takes one byte per step, lowest bit first, with the register inverted
// before and after. The ASCII digits "123456789" give 0xCBF43926.
quint32 crc32(const QByteArray& data)
{
    if (data.isEmpty())
        return 0;
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : data)
        c = crcTable[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QString base32String(const QByteArray& data)
{
    QString out;
    // Rounded up to whole characters: one byte needs 2, five bytes need 8.
    out.reserve((data.size() * 8 + 4) / 5);
    quint32 buffer = 0;
    int bits = 0;
    for (const char byte : data) {
        // The quint8 cast stops a negative char from setting the higher bits. Old bits may run off
        // the top of the buffer, since just the lowest `bits` of them, 12 at most, are still to be
        // written.
        buffer = (buffer << 8) | quint8(byte);
        bits += 8;
        while (bits >= 5) {
            out += QLatin1Char(base32Alphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    // The last bits are filled up with zeros on the right. Byte 0x66 first gives 12, "M"; its
    // remaining bits 110 become 11000, or 24, "Y".
    if (bits > 0)
        out += QLatin1Char(base32Alphabet[(buffer << (5 - bits)) & 31]);
    return out;
}

std::optional<QByteArray> dataWithBase32String(const QString& text)
{
    // Whole bytes never encode to these lengths: 1, 3 or 6 characters over a multiple of eight
    // would leave five or more unused bits. Each character counts here, and padding or white space
    // is refused further down.
    const qsizetype remainder = text.size() % 8;
    if (remainder == 1 || remainder == 3 || remainder == 6)
        return std::nullopt;
    QByteArray out;
    out.reserve(text.size() * 5 / 8);
    quint32 buffer = 0;
    int bits = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        quint32 value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a';
        else if (c >= '2' && c <= '7')
            value = c - '2' + 26;
        else
            return std::nullopt;
        buffer = (buffer << 5) | value;
        bits += 5;
        if (bits >= 8) {
            out += char((buffer >> (bits - 8)) & 0xFF);
            bits -= 8;
        }
    }
    // The encoder fills up with zeros, so set bits here mean text it could not have written. "MY"
    // decodes to 0x66, while "MZ" leaves the bits 01 and is refused.
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return out;
}

// Replaces each zero by a count that leads to the next one. A code byte is one more than the
// number of non-zero bytes after it: 11 22 00 33 becomes 03 11 22 02 33.
QByteArray encodeCOBS(const QByteArray& data)
{
    // Without this, empty input would be encoded as the single byte 01.
    if (data.isEmpty())
        return data;
    QByteArray out;
    out.reserve(data.size() + data.size() / 254 + 1);
    // Position of the current block's code byte, written as a placeholder and filled in once the
    // block's length is known.
    qsizetype codeAt = 0;
    out += char(0);
    quint8 code = 1;
    for (const char byte : data) {
        if (byte == 0) {
            out[codeAt] = char(code);
            codeAt = out.size();
            out += char(0);
            code = 1;
        } else {
            out += byte;
            // A block holds at most 254 data bytes. Code 0xFF stands for a full block with no zero
            // after it, so a new block starts without consuming an input zero.
            if (++code == 0xFF) {
                out[codeAt] = char(code);
                codeAt = out.size();
                out += char(0);
                code = 1;
            }
        }
    }
    out[codeAt] = char(code);
    return out;
}

std::optional<QByteArray> decodeCOBS(const QByteArray& data)
{
    if (data.isEmpty())
        return data;
    QByteArray out;
    out.reserve(data.size());
    qsizetype i = 0;
    while (i < data.size()) {
        const quint8 code = quint8(data[i++]);
        // Checked before the copy, so that the count lies between 0 and 254 and inside the input.
        // For 03 11, i is 1 and 1 + 3 - 1 exceeds the size 2.
        if (code == 0 || i + code - 1 > data.size())
            return std::nullopt; // a zero code or a block running past the end
        out.append(data.constData() + i, code - 1);
        i += code - 1;
        // The zero after the last block is the frame's end, not data: writing it
        // would make every round trip grow by one byte.
        if (code < 0xFF && i < data.size())
            out += char(0);
    }
    return out;
}

std::optional<ByteRange> rangeOfNullTerminatedBytesFrom(const QByteArray& data, qsizetype start)
{
    if (start < 0 || start >= data.size())
        return std::nullopt;
    const qsizetype zero = data.indexOf('\0', start);
    if (zero < 0)
        return std::nullopt;
    // The length leaves out the zero itself: for "ab", zero, "c", start 0 gives {0, 2} and start 2
    // gives {2, 0}.
    return ByteRange{start, zero - start};
}

} // namespace Tarnquist
