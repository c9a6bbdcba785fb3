#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Byte-level helpers of the sync framework: digests, Base64, zlib and gzip,
// CRC-32, base32 and COBS. Decoders answer std::nullopt for text or bytes they
// cannot decode, so that a failure is never mistaken for empty data. The
// digests of large inputs are libcrypto's (platform/core/Digests.h).
namespace Tarnquist {

QByteArray md5Hash(const QByteArray& data);
QString md5HexHash(const QByteArray& data);
QByteArray sha1Hash(const QByteArray& data);
QString sha1HexHash(const QByteArray& data);
QByteArray sha256Hash(const QByteArray& data);
QString sha256HexHash(const QByteArray& data);
QByteArray sha512Hash(const QByteArray& data);
QString sha512HexHash(const QByteArray& data);

// RFC 4648 Base64 with padding and no line breaks.
QString base64Encoding(const QByteArray& data);
// Skips white space and "=" wherever they stand; nullopt for a character outside
// the alphabet, a lone trailing character, or text that is not ASCII.
std::optional<QByteArray> dataWithBase64EncodedString(const QString& text);

// zlib (RFC 1950) and gzip (RFC 1952). Empty data comes back unchanged; the
// inflaters answer nullopt for corrupt or truncated streams. gzipInflate reads
// either format.
std::optional<QByteArray> zlibDeflate(const QByteArray& data);
std::optional<QByteArray> zlibInflate(const QByteArray& data);
std::optional<QByteArray> gzipDeflate(const QByteArray& data);
std::optional<QByteArray> gzipInflate(const QByteArray& data);

// The zlib/PNG CRC-32; 0 for empty data.
quint32 crc32(const QByteArray& data);

// RFC 4648 base32 without "=" padding.
QString base32String(const QByteArray& data);
std::optional<QByteArray> dataWithBase32String(const QString& text);

// Consistent Overhead Byte Stuffing, without a frame delimiter.
QByteArray encodeCOBS(const QByteArray& data);
std::optional<QByteArray> decodeCOBS(const QByteArray& data);

// From `start` to the first zero byte at or after it; nullopt when `start` is
// outside the data or no zero byte follows.
struct ByteRange
{
    qsizetype location = 0;
    qsizetype length = 0;
    bool operator==(const ByteRange&) const = default;
};
std::optional<ByteRange> rangeOfNullTerminatedBytesFrom(const QByteArray& data, qsizetype start);

} // namespace Tarnquist
