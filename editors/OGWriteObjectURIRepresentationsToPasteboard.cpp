#include "editors/OGWriteObjectURIRepresentationsToPasteboard.h"

#include "interchange/WebURLsWithTitlesPasteboard.h"
#include "model/OGCollection.h"
#include "model/OGItem.h"
#include "model/PasteboardURL.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>
#include <QUrl>

namespace {

// The link as the object spells it: a QUrl would lower-case the uuid, and
// the text on the clipboard is to read as the item's own.
bool linkAndTitle(const objectstore::ObjectRef& object, QString* link, QString* title)
{
    if (const auto item = std::dynamic_pointer_cast<OGItem>(object); item && !item->uuid().isEmpty()) {
        *link = item->URIString();
        *title = item->name();
        return true;
    }
    if (const auto collection = std::dynamic_pointer_cast<OGCollection>(object);
        collection && !collection->uuid().isEmpty()) {
        *link = collection->URIString();
        *title = collection->name();
        return true;
    }
    return false;
}

// A URI list carries URIs, so whatever a link holds beyond URI characters is
// escaped; the links of ours hold none, and keep their letter case.
QByteArray URIListData(const QStringList& links)
{
    QByteArray data;
    for (const QString& link : links)
        data += QUrl::toPercentEncoding(link, QByteArrayLiteral(":/?#[]@!$&'()*+,;=%~")) + "\r\n";
    return data;
}

// Hands out each format's bytes as they were written. QMimeData itself keeps
// a URI list as QUrls, which lower-case what stands in the host's place: the
// uuid of every link.
class LinksMimeData final : public QMimeData
{
public:
    void setFormat(const QString& format, const QByteArray& data)
    {
        if (!m_data.contains(format))
            m_formats.append(format);
        m_data.insert(format, data);
    }
    QStringList formats() const override { return m_formats; }
    bool hasFormat(const QString& format) const override { return m_data.contains(format); }

protected:
    QVariant retrieveData(const QString& format, QMetaType) const override
    {
        const auto found = m_data.constFind(format);
        return found == m_data.cend() ? QVariant() : QVariant(*found);
    }

private:
    QStringList m_formats;
    QHash<QString, QByteArray> m_data;
};

} // namespace

QMimeData* OGObjectURIRepresentationsMimeData(const QList<objectstore::ObjectRef>& objects)
{
    // Every object with a link is written; one without a name keeps its
    // place with an empty title, so that copying the link of an unnamed item
    // still copies its link.
    WebURLsWithTitlesPasteboard::List list;
    for (const auto& object : objects) {
        QString link;
        QString title;
        if (!linkAndTitle(object, &link, &title))
            continue;
        list.URLStrings.append(link);
        list.titles.append(title);
    }
    if (list.URLStrings.isEmpty())
        return nullptr;

    auto* mimeData = new LinksMimeData;
    mimeData->setFormat(QStringLiteral("text/plain"), list.URLStrings.join(QLatin1Char('\n')).toUtf8());
    mimeData->setFormat(WebURLsWithTitlesPasteboard::URIListType, URIListData(list.URLStrings));
    mimeData->setFormat(WebURLsWithTitlesPasteboard::MozillaURLType, WebURLsWithTitlesPasteboard::mozillaURLData(list));
    mimeData->setFormat(WebURLsWithTitlesPasteboard::Type, WebURLsWithTitlesPasteboard::propertyListData(list));
    if (objects.size() == 1) {
        mimeData->setFormat(PasteboardURL::URLType, list.URLStrings.first().toUtf8());
        mimeData->setFormat(PasteboardURL::URLNameType, list.titles.first().toUtf8());
    }
    return mimeData;
}

bool OGWriteObjectURIRepresentationsToPasteboard(const QList<objectstore::ObjectRef>& objects, QClipboard* clipboard)
{
    if (!clipboard)
        clipboard = QGuiApplication::clipboard();
    QMimeData* mimeData = OGObjectURIRepresentationsMimeData(objects);
    if (!clipboard || !mimeData) {
        delete mimeData;
        return false;
    }
    clipboard->setMimeData(mimeData); // the clipboard owns it now
    return true;
}
