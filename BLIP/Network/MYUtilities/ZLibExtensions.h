#pragma once

#include <QByteArray>
#include <optional>

// gzip and zlib compression of data blocks. Empty input or a zlib failure
// gives no data. Levels below 1 (other than -1, the zlib default) become 1,
// levels above 9 become 9.
std::optional<QByteArray> gtm_dataByGzippingData(const QByteArray& data, int compressionLevel = -1);
std::optional<QByteArray> gtm_dataByDeflatingData(const QByteArray& data, int compressionLevel = -1);

// Inflates gzip or zlib data (detected). Gives no data on a zlib error, when
// bytes follow the end of the compressed stream, or when the output would grow
// beyond `maxLength` bytes: a peer on the network must not be able to make us
// exhaust memory with a small bomb.
// `tooLarge`, when given, tells the last case from the others.
std::optional<QByteArray> gtm_dataByInflatingData(const QByteArray& data, qint64 maxLength = -1,
                                                  bool* tooLarge = nullptr);
