/*
 * Compresses and expands whole blocks in memory with zlib. Both compressing functions share
 * compress() and differ only in the wrapper around the data; inflating detects the wrapper and
 * grows its buffer step by step under an optional limit.
 */
#include "BLIP/Network/MYUtilities/ZLibExtensions.h"

#include <zlib.h>

namespace {

std::optional<QByteArray> compress(const QByteArray& data, int level, bool useGzip)
{
    if (data.isEmpty())
        return std::nullopt;
    if (level != Z_DEFAULT_COMPRESSION) {
        if (level < 1)
            level = 1;
        else if (level > 9)
            level = 9;
    }
    z_stream stream{};
    // 15 selects the largest window with a zlib wrapper; adding 16, which makes 31, asks for a
    // gzip wrapper instead.
    if (deflateInit2(&stream, level, Z_DEFLATED, useGzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    QByteArray output;
    // The bound depends on the level and wrapper, so it is asked for after deflateInit2.
    output.resize(qsizetype(deflateBound(&stream, uLong(data.size()))));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = uInt(output.size());
    int status;
    // With Z_FINISH, Z_OK means that the output space ran out before the end of the stream.
    // Resizing may move the buffer, so next_out is set anew.
    while ((status = deflate(&stream, Z_FINISH)) == Z_OK) {
        // deflateBound was not enough (it always is for one pass); grow and go on.
        const qsizetype used = output.size() - stream.avail_out;
        output.resize(output.size() + 1024);
        stream.next_out = reinterpret_cast<Bytef*>(output.data() + used);
        stream.avail_out = uInt(output.size() - used);
    }
    const qsizetype produced = qsizetype(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    output.truncate(produced);
    return output;
}

} // namespace

std::optional<QByteArray> gtm_dataByGzippingData(const QByteArray& data, int compressionLevel)
{
    return compress(data, compressionLevel, true);
}

std::optional<QByteArray> gtm_dataByDeflatingData(const QByteArray& data, int compressionLevel)
{
    return compress(data, compressionLevel, false);
}

std::optional<QByteArray> gtm_dataByInflatingData(const QByteArray& data, qint64 maxLength, bool* tooLargeOut)
{
    if (tooLargeOut)
        *tooLargeOut = false;
    if (data.isEmpty())
        return std::nullopt;
    z_stream stream{};
    // 47 is the window size 15 plus 32, which turns on detection of gzip and zlib headers.
    if (inflateInit2(&stream, 47) != Z_OK)
        return std::nullopt;
    QByteArray output;
    qint64 capacity = qint64(data.size()) * 4;
    // One byte beyond the limit is enough to prove an overrun. With 2000 input bytes and a limit
    // of 5000, the buffer starts at 5001 instead of 8000.
    if (maxLength >= 0 && capacity > maxLength + 1)
        capacity = maxLength + 1;
    // The minimum of 1024 can exceed a small limit, so the size produced is compared with the
    // limit again after the loop.
    output.resize(qsizetype(std::max<qint64>(capacity, 1024)));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    int status = Z_OK;
    bool tooLarge = false;
    while (true) {
        const qint64 used = qint64(stream.total_out);
        if (used == output.size()) {
            if (maxLength >= 0 && used > maxLength) {
                tooLarge = true;
                break;
            }
            // Here used is at most maxLength when there is a limit, so even the capped size is
            // larger than the present one and the loop gets room.
            qint64 grown = output.size() * 2;
            if (maxLength >= 0 && grown > maxLength + 1)
                grown = maxLength + 1;
            output.resize(qsizetype(grown));
        }
        stream.next_out = reinterpret_cast<Bytef*>(output.data() + used);
        stream.avail_out = uInt(output.size() - used);
        status = inflate(&stream, Z_NO_FLUSH);
        // Input that breaks off early ends here as well: with nothing left to read, inflate
        // answers Z_BUF_ERROR, and the check for Z_STREAM_END below rejects it.
        if (status != Z_OK)
            break;
    }
    const qint64 produced = qint64(stream.total_out);
    const bool leftover = stream.avail_in != 0;
    inflateEnd(&stream);
    if (tooLargeOut)
        *tooLargeOut = tooLarge || (maxLength >= 0 && produced > maxLength);
    if (tooLarge || status != Z_STREAM_END || leftover || (maxLength >= 0 && produced > maxLength))
        return std::nullopt;
    output.truncate(qsizetype(produced));
    return output;
}
