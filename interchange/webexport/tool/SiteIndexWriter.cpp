/*
 * Reads an export folder's "index.plist" and writes "index.json", "index.json.js" and "index.html"
 * from it. buildIndex() drives the work: the dictionary becomes one sorted vector of Entry values,
 * and that vector feeds both the JSON and the HTML, so the two list the items in the same order.
 * Values of an unexpected type turn into empty strings, empty lists or invalid dates on the way
 * in, and the writers leave out optional fields in that state. Errors carry the stage they came
 * from, "read" or "write", which main() turns into its exit status.
 */
#include "interchange/webexport/tool/SiteIndexWriter.h"

#include "foundation/StringExtensions.h"
#include "foundation/XMLEscaping.h"
#include "platform/core/PropertyList.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUrl>
#include <algorithm>
#include <map>

namespace SiteIndex {

namespace {

// Tests the type first because QVariant::toString() would also convert numbers, booleans and
// dates: the number 5 gives an empty string here, not "5".
QString stringValue(const QVariant& value)
{
    return value.metaType().id() == QMetaType::QString ? value.toString() : QString();
}

// Elements that are empty or not strings are dropped, so a list of "a", 5 and "" gives just "a". A
// missing value or one that is no list gives an empty list.
QStringList stringList(const QVariant& value)
{
    QStringList strings;
    if (value.metaType().id() != QMetaType::QVariantList)
        return strings;
    for (const QVariant& element : value.toList()) {
        const QString string = stringValue(element);
        if (!string.isEmpty())
            strings.append(string);
    }
    return strings;
}

// An invalid QDateTime stands for "no date"; indexJSON() and indexHTML() test isValid() before
// they write one.
QDateTime dateValue(const QVariant& value)
{
    return value.metaType().id() == QMetaType::QDateTime ? value.toDateTime() : QDateTime();
}

// Uses the time zone of the machine that builds the index, as isoDate() does, so the text and the
// "datetime" attribute of one element agree.
QString displayDate(const QDateTime& date)
{
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString isoDate(const QDateTime& date)
{
    return date.toLocalTime().toString(Qt::ISODate);
}

// main() reads this value back: "read" gives exit status 1 and anything else 3, so a new stage
// name would count as a failed write.
Error stageError(const QString& stage, const Error& error)
{
    return error.withUserInfoValue(QStringLiteral("SiteIndexStage"), stage);
}

std::expected<void, Error> writeAtomically(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    // The tests run in this order and stop at the first failure. A short write therefore never
    // reaches commit(), and QSaveFile drops its temporary file, leaving the old file at `path` as
    // it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        QVariantMap info{{Error::FilePathKey, path}, {Error::LocalizedFailureReasonKey, file.errorString()}};
        return std::unexpected(stageError(QStringLiteral("write"), Error(Error::CocoaDomain, 512, info)));
    }
    return {};
}

QString listText(const QStringList& values)
{
    return values.join(QStringLiteral(", "));
}

} // namespace

// Splits before encoding, since toPercentEncoding() would turn the slashes into "%2F" too. For
// example "a b/c.html" gives "a%20b/c.html", while "../c.html" gives an empty string.
QString hrefForRelativePath(const QString& path)
{
    // A colon is refused in any segment, not just the first, so "notes/a:b.html" gets no link
    // either.
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\') || path.contains(u':'))
        return {};
    QStringList encoded;
    for (const QString& segment : path.split(u'/')) {
        // Doubled and trailing slashes give empty segments, so "a//b" and "a/" are refused whole
        // rather than tidied up.
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return {};
        encoded.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
    }
    return encoded.join(u'/');
}

// Collects the entries in dictionary key order, sorts a separate list of small keys, then moves
// the entries out in the order of those keys.
std::vector<Entry> entriesFromSiteIndex(const QVariantMap& siteIndex)
{
    std::vector<Entry> entries;
    for (auto it = siteIndex.cbegin(); it != siteIndex.cend(); ++it) {
        if (it.value().metaType().id() != QMetaType::QVariantMap)
            continue;
        const QVariantMap record = it.value().toMap();
        Entry entry;
        entry.uuid = stringValue(record.value(QStringLiteral("itemUUID")));
        // A record without its own uuid takes the key it is stored under.
        if (entry.uuid.isEmpty())
            entry.uuid = it.key();
        entry.name = stringValue(record.value(QStringLiteral("itemName")));
        entry.kind = stringValue(record.value(QStringLiteral("itemKind")));
        entry.href = hrefForRelativePath(stringValue(record.value(QStringLiteral("relativeMainResourcePath"))));
        entry.tags = stringList(record.value(QStringLiteral("tags")));
        entry.label = stringValue(record.value(QStringLiteral("label")));
        entry.collections = stringList(record.value(QStringLiteral("collections")));
        entry.dateModified = dateValue(record.value(QStringLiteral("dateModified")));
        entry.lastChanged = dateValue(record.value(QStringLiteral("lastChanged")));
        entries.push_back(std::move(entry));
    }
    // Each name is collated once, not at every comparison of the sort.
    struct Keyed
    {
        QCollatorSortKey kind;
        QCollatorSortKey name;
        qsizetype index;
    };
    // Each key remembers the position of its entry. The sort moves just the keys, so these
    // positions stay right throughout.
    std::vector<Keyed> keys;
    keys.reserve(entries.size());
    for (qsizetype i = 0; i < qsizetype(entries.size()); ++i)
        keys.push_back({localizedCaseInsensitiveNumericSortKey(entries[i].kind),
                        localizedCaseInsensitiveNumericSortKey(entries[i].name), i});
    std::stable_sort(keys.begin(), keys.end(), [&entries](const Keyed& a, const Keyed& b) {
        if (const int byKind = a.kind.compare(b.kind); byKind != 0)
            return byKind < 0;
        if (const int byName = a.name.compare(b.name); byName != 0)
            return byName < 0;
        // The uuid settles equal kinds and names. Two records can also share an "itemUUID" under
        // different keys; the stable sort then keeps them in key order, so the same plist gives
        // the same order each time.
        return entries[a.index].uuid < entries[b.index].uuid;
    });
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    // Entries may be moved from only now that the sort is over, because its comparison reads their
    // uuids. Each index occurs once, so no entry is moved twice.
    for (const Keyed& key : keys)
        sorted.push_back(std::move(entries[key.index]));
    return sorted;
}

// The uuid, name and kind are written even when empty, so a reader of the JSON can count on them;
// the other fields may be absent. No entries give an object with an empty "items" array.
QByteArray indexJSON(const std::vector<Entry>& entries)
{
    QJsonArray items;
    for (const Entry& entry : entries) {
        QJsonObject item{{QStringLiteral("uuid"), entry.uuid},
                         {QStringLiteral("name"), entry.name},
                         {QStringLiteral("kind"), entry.kind}};
        if (!entry.href.isEmpty())
            item.insert(QStringLiteral("href"), entry.href);
        if (!entry.tags.isEmpty())
            item.insert(QStringLiteral("tags"), QJsonArray::fromStringList(entry.tags));
        if (!entry.label.isEmpty())
            item.insert(QStringLiteral("label"), entry.label);
        if (!entry.collections.isEmpty())
            item.insert(QStringLiteral("collections"), QJsonArray::fromStringList(entry.collections));
        if (entry.dateModified.isValid())
            item.insert(QStringLiteral("dateModified"), isoDate(entry.dateModified));
        if (entry.lastChanged.isValid())
            item.insert(QStringLiteral("lastChanged"), isoDate(entry.lastChanged));
        items.append(item);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("items"), items}}).toJson(QJsonDocument::Compact);
}

// The page is written as XML, so each value taken from an entry is escaped before it goes into the
// text or an attribute.
QByteArray indexHTML(const std::vector<Entry>& entries)
{
    QString html;
    html += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE html>\n"
                           "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\" xml:lang=\"en\">\n"
                           "<head>\n"
                           "<meta charset=\"UTF-8\" />\n"
                           "<title>Varnoth</title>\n"
                           "<link rel=\"stylesheet\" type=\"text/css\" href=\"site/css/site.css\" />\n"
                           "<script type=\"text/javascript\" src=\"index.json.js\"></script>\n"
                           "<script type=\"text/javascript\" src=\"site/js/search.js\"></script>\n"
                           "</head>\n<body class=\"site-index\">\n<h1>Varnoth</h1>\n"
                           "<p class=\"search\"><input type=\"search\" id=\"site-search\" "
                           "placeholder=\"Search\" autocomplete=\"off\" /></p>\n");
    if (entries.empty())
        html += QStringLiteral("<p class=\"empty\">No items.</p>\n");
    QString currentKind;
    // Needed beside `currentKind`, which starts out empty: a first entry with an empty kind would
    // otherwise match it and be written without a section around it.
    bool open = false;
    for (const Entry& entry : entries) {
        // A section starts wherever the kind differs from the entry before, so the entries must
        // come grouped by kind, as entriesFromSiteIndex() returns them.
        if (!open || entry.kind != currentKind) {
            if (open)
                html += QStringLiteral("</ul>\n</section>\n");
            currentKind = entry.kind;
            open = true;
            html +=
                QStringLiteral("<section class=\"kind\">\n<h2>%1</h2>\n<ul>\n")
                    .arg(stringByEscapingXMLCharacters(currentKind.isEmpty() ? QStringLiteral("Other") : currentKind));
        }
        // An entry without a name is shown by its uuid, so that there is something to read and
        // click.
        const QString name = stringByEscapingXMLCharacters(entry.name.isEmpty() ? entry.uuid : entry.name);
        html += QStringLiteral("<li class=\"item\" id=\"item-%1\">").arg(stringByEscapingXMLCharacters(entry.uuid));
        // Both values go to one arg() call, which fills the places in a single pass. With two
        // calls in a row, the "%2" in an encoded link such as "a%2Cb.html" would be taken for the
        // place of the name.
        if (entry.href.isEmpty())
            html += QStringLiteral("<span class=\"name\">%1</span>").arg(name);
        else
            html += QStringLiteral("<a class=\"name\" href=\"%1\">%2</a>")
                        .arg(stringByEscapingXMLCharacters(entry.href), name);
        if (!entry.label.isEmpty())
            html += QStringLiteral(" <span class=\"label\">%1</span>").arg(stringByEscapingXMLCharacters(entry.label));
        if (!entry.tags.isEmpty())
            html += QStringLiteral(" <span class=\"tags\">%1</span>")
                        .arg(stringByEscapingXMLCharacters(listText(entry.tags)));
        if (!entry.collections.isEmpty())
            html += QStringLiteral(" <span class=\"collections\">%1</span>")
                        .arg(stringByEscapingXMLCharacters(listText(entry.collections)));
        if (entry.dateModified.isValid())
            html += QStringLiteral(" <time class=\"modified\" datetime=\"%1\">%2</time>")
                        .arg(stringByEscapingXMLCharacters(isoDate(entry.dateModified)),
                             stringByEscapingXMLCharacters(displayDate(entry.dateModified)));
        if (entry.lastChanged.isValid())
            html += QStringLiteral(" <time class=\"changed\" datetime=\"%1\">%2</time>")
                        .arg(stringByEscapingXMLCharacters(isoDate(entry.lastChanged)),
                             stringByEscapingXMLCharacters(displayDate(entry.lastChanged)));
        html += QStringLiteral("</li>\n");
    }
    // Closes the last section, which no change of kind has closed; with no entries none was
    // opened.
    if (open)
        html += QStringLiteral("</ul>\n</section>\n");
    html += QStringLiteral("</body>\n</html>\n");
    return html.toUtf8();
}

// The files are replaced one after another and the first failure returns at once: files written
// before it keep their new content, and those after it are left as they were.
std::expected<void, Error> buildIndex(const QString& exportFolder)
{
    const QDir folder(exportFolder);
    const auto plist = PropertyList::readFile(folder.filePath(QStringLiteral("index.plist")));
    if (!plist)
        return std::unexpected(stageError(QStringLiteral("read"), plist.error()));
    // A plist can be well formed and still hold an array or a string at the top. This counts as
    // stage "read", as nothing has been written yet.
    if (plist->metaType().id() != QMetaType::QVariantMap) {
        QVariantMap info{{Error::LocalizedFailureReasonKey, QStringLiteral("index.plist holds no dictionary.")}};
        return std::unexpected(stageError(QStringLiteral("read"), Error(Error::CocoaDomain, 259, info)));
    }
    const auto entries = entriesFromSiteIndex(plist->toMap());
    // Pages opened from disk cannot fetch "index.json", so the search box
    // is handed the same data by a script beside it.
    const QByteArray json = indexJSON(entries);
    if (auto written = writeAtomically(folder.filePath(QStringLiteral("index.json")), json); !written)
        return written;
    if (auto written = writeAtomically(folder.filePath(QStringLiteral("index.json.js")),
                                       "window.varnothSiteIndex = " + json + ";\n");
        !written)
        return written;
    // The page goes last, so the script it loads already holds the new entries when the new page
    // appears.
    return writeAtomically(folder.filePath(QStringLiteral("index.html")), indexHTML(entries));
}

} // namespace SiteIndex
