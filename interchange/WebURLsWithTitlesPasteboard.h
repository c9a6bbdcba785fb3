#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

class QMimeData;

// Lists of web URLs with their titles on a pasteboard. Our own copies carry
// them as a property list of two arrays (URL strings, titles) under
// WebURLsWithTitlesPboardType; browsers send "text/x-moz-url" (UTF-16 lines
// alternating URL and title) and "text/uri-list" (CRLF lines, no titles).
namespace WebURLsWithTitlesPasteboard {

inline const QString Type = QStringLiteral("WebURLsWithTitlesPboardType");
inline const QString MozillaURLType = QStringLiteral("text/x-moz-url");
inline const QString URIListType = QStringLiteral("text/uri-list");

struct List
{
    QStringList URLStrings;
    // May be shorter than URLStrings: a URL without a title has none here.
    QStringList titles;
};

// The pasteboard's list, from our own type, else "text/x-moz-url", else a
// "text/uri-list" of URLs that are not local files. None when the
// pasteboard offers none of them, or only data of the wrong shape.
std::optional<List> read(const QMimeData* mimeData);
// Whether read() would find a list, judged on the formats offered.
bool isOffered(const QMimeData* mimeData);

// The encodings of one list.
QByteArray propertyListData(const List& list);
QByteArray mozillaURLData(const List& list);
QByteArray URIListData(const QStringList& URLStrings);

} // namespace WebURLsWithTitlesPasteboard
