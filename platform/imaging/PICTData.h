#pragma once

#include <QByteArray>

// The two layouts of PICT picture data: a file starts with a 512-byte header
// for applications (all zero when written by anyone but its application),
// the same picture on a pasteboard or in a clipping starts without it.
namespace PICTData {

// True when the data is at least 512 bytes long and its first 512 bytes are zero.
bool hasFileHeader(const QByteArray& data);

// File layout to pasteboard layout: a zero header is removed, any other data
// is returned unchanged. Empty data stays empty.
QByteArray pasteboardRepresentation(const QByteArray& fileData);

// Pasteboard layout to file layout: 512 zero bytes are put in front unless
// the data already has them. Empty data stays empty (no picture, no file).
QByteArray fileRepresentation(const QByteArray& pasteboardData);

} // namespace PICTData
