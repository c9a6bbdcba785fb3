/*
 * Converts picture data between its file and pasteboard layouts. Both directions rest on one test
 * for 512 leading zero bytes, so a header with any other byte in it counts as picture data.
 */
#include "platform/imaging/PICTData.h"

#include <algorithm>

namespace PICTData {

namespace {
constexpr qsizetype HeaderSize = 512;
}

bool hasFileHeader(const QByteArray& data)
{
    return data.size() >= HeaderSize
           && std::all_of(data.cbegin(), data.cbegin() + HeaderSize, [](char byte) { return byte == 0; });
}

QByteArray pasteboardRepresentation(const QByteArray& fileData)
{
    return hasFileHeader(fileData) ? fileData.mid(HeaderSize) : fileData;
}

QByteArray fileRepresentation(const QByteArray& pasteboardData)
{
    if (pasteboardData.isEmpty() || hasFileHeader(pasteboardData))
        return pasteboardData;
    return QByteArray(HeaderSize, '\0') + pasteboardData;
}

} // namespace PICTData
