/*
 * Reads web links from a pasteboard or drag in three formats and writes them back out. read()
 * tries the property list first, then the Mozilla format, then the URI list, moving on when a
 * format is absent or yields nothing; the first two can carry titles, the last has only URLs. The
 * writers take the same lists, so titles match URLs by position.
 */
#include "interchange/WebURLsWithTitlesPasteboard.h"

#include "foundation/URLExtensions.h"
#include "platform/core/PropertyList.h"

#include <QMimeData>
#include <QUrl>

namespace WebURLsWithTitlesPasteboard {

namespace {

std::optional<List> fromPropertyList(const QByteArray& data)
{
    // The expected shape is an outer array whose first element is the list of URLs and whose
    // second, if present, is the list of titles. Titles may be missing or fewer than the URLs, so
    // callers must not index them by URL position unchecked.
    const auto plist = PropertyList::fromData(data);
    if (!plist || plist->metaType() != QMetaType::fromType<QVariantList>())
        return std::nullopt;
    const QVariantList arrays = plist->toList();
    if (arrays.isEmpty() || arrays.first().metaType() != QMetaType::fromType<QVariantList>())
        return std::nullopt;
    List list;
    for (const QVariant& url : arrays.first().toList())
        list.URLStrings.append(url.toString());
    if (arrays.size() > 1 && arrays.at(1).metaType() == QMetaType::fromType<QVariantList>())
        for (const QVariant& title : arrays.at(1).toList())
            list.titles.append(title.toString());
    return list;
}

// Firefox and Chromium write UTF-16 in the machine's byte order, with or
// without a byte-order mark; some programs write UTF-8. A NUL byte among
// the first two tells UTF-16.
QString decodeMozillaURL(const QByteArray& data)
{
    // An "h" in little-endian UTF-16 is the bytes 68 00, so the second byte gives it away. Halving
    // the size drops an odd last byte.
    if (data.size() >= 2
        && (data.at(0) == '\0' || data.at(1) == '\0' || data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF"))) {
        QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData()), data.size() / 2);
        // A byte-order mark left in the text would become part of the first URL.
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        return text;
    }
    return QString::fromUtf8(data);
}

std::optional<List> fromMozillaURL(const QByteArray& data)
{
    QString text = decodeMozillaURL(data);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    while (text.endsWith(QChar(u'\0')))
        text.chop(1);
    const QStringList lines = text.split(QLatin1Char('\n'));
    List list;
    // Lines come in pairs, URL then title. The lines "a", "A", "", "X", "b" give the URLs a and b
    // with the titles A and b: the empty URL is skipped together with its title.
    for (qsizetype i = 0; i < lines.size(); i += 2) {
        const QString url = lines.at(i).trimmed();
        if (url.isEmpty())
            continue;
        // Titles stay aligned with their URLs: a URL without one gets its
        // own text, so that a shorter title list never arises here.
        list.URLStrings.append(url);
        const QString title = i + 1 < lines.size() ? lines.at(i + 1).trimmed() : QString();
        list.titles.append(title.isEmpty() ? url : title);
    }
    if (list.URLStrings.isEmpty())
        return std::nullopt;
    return list;
}

std::optional<List> fromURIList(const QByteArray& data)
{
    List list;
    for (const QByteArray& rawLine : data.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(line);
        // Local files and lines without a scheme are passed over, so a list of copied files alone
        // gives no result.
        if (!url.isValid() || url.isLocalFile() || url.scheme().isEmpty())
            continue;
        list.URLStrings.append(QString::fromUtf8(line));
    }
    if (list.URLStrings.isEmpty())
        return std::nullopt;
    return list;
}

} // namespace

std::optional<List> read(const QMimeData* mimeData)
{
    if (!mimeData)
        return std::nullopt;
    if (mimeData->hasFormat(Type))
        if (auto list = fromPropertyList(mimeData->data(Type)))
            return list;
    if (mimeData->hasFormat(MozillaURLType))
        if (auto list = fromMozillaURL(mimeData->data(MozillaURLType)))
            return list;
    if (mimeData->hasFormat(URIListType))
        return fromURIList(mimeData->data(URIListType));
    return std::nullopt;
}

bool isOffered(const QMimeData* mimeData)
{
    if (!mimeData)
        return false;
    // These two formats count by their presence alone, so read() can still return nothing. The URI
    // list is parsed, because it may hold nothing but files.
    if (mimeData->hasFormat(Type) || mimeData->hasFormat(MozillaURLType))
        return true;
    if (!mimeData->hasFormat(URIListType))
        return false;
    return fromURIList(mimeData->data(URIListType)).has_value();
}

QByteArray propertyListData(const List& list)
{
    return PropertyList::toData(QVariantList{QVariant(list.URLStrings), QVariant(list.titles)},
                                PropertyList::Format::XML)
        .value_or(QByteArray());
}

QByteArray mozillaURLData(const List& list)
{
    QStringList lines;
    for (qsizetype i = 0; i < list.URLStrings.size(); ++i) {
        lines.append(list.URLStrings.at(i));
        // A missing title is replaced by the URL, which keeps the pairs of lines in step for the
        // reader.
        lines.append(list.titles.value(i, list.URLStrings.at(i)));
    }
    const QString text = lines.join(QLatin1Char('\n'));
    // Two bytes per UTF-16 unit in the machine's byte order, without mark or terminator: five
    // characters give ten bytes. The QByteArray copies them, so they outlive the local text.
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

QByteArray URIListData(const QStringList& URLStrings)
{
    QByteArray data;
    for (const QString& string : URLStrings) {
        const auto url = URLWithString(string, true);
        // Text that does not parse as a valid URL is still written, as plain UTF-8. Lines end in
        // CRLF, as the text/uri-list format requires.
        data += (url && url->isValid() ? url->toEncoded() : string.toUtf8()) + "\r\n";
    }
    return data;
}

} // namespace WebURLsWithTitlesPasteboard
