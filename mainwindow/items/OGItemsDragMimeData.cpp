#include "mainwindow/items/OGItemsDragMimeData.h"

#include "foundation/OGLog.h"
#include "interchange/OGFileExporter.h"
#include "interchange/WebURLsWithTitlesPasteboard.h"
#include "model/OGBlob.h"
#include "model/OGBlobBasedItem.h"
#include "model/OGEncryptionKey.h"
#include "model/OGItem.h"
#include "model/OGPassword.h"
#include "model/OGWebBookmark.h"

#include <QDir>
#include <QUrl>

using namespace objectstore;

namespace {

// Whether the item's content can be written out without asking for the
// master password: plain content, or a key the cache holds already. A
// password's secret never goes out by a drop, which could not warn first:
// the item stays behind, as a file without its secret could pass for a copy.
bool canExportWithoutAsking(const std::shared_ptr<OGItem>& item)
{
    std::shared_ptr<OGEncryptionKey> key;
    if (auto password = std::dynamic_pointer_cast<OGPassword>(item)) {
        return !password->hasNonEmptyPassword();
    } else if (auto blobBased = std::dynamic_pointer_cast<OGBlobBasedItem>(item)) {
        const auto blob = blobBased->blob();
        if (!blob || !blob->isEncrypted())
            return true;
        key = std::dynamic_pointer_cast<OGEncryptionKey>(blob->encryptionKey());
        if (!key)
            return false;
    } else {
        return true;
    }
    std::optional<QByteArray> masterKey = OGShouldAllowUserInteraction(key, OGRequestReasonExporting, false, false);
    if (!masterKey)
        return false;
    masterKey->fill('\0');
    return true;
}

} // namespace

OGItemsDragMimeData::OGItemsDragMimeData(ManagedObjectContext* context, QList<ManagedObjectID> items, QString folder)
    : m_context(context), m_items(std::move(items)), m_folder(std::move(folder))
{
}

OGItemsDragMimeData::~OGItemsDragMimeData() = default;

QVariant OGItemsDragMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (mimeType != WebURLsWithTitlesPasteboard::URIListType || !declaredTypes().contains(mimeType))
        return OGItemsMimeData::retrieveData(mimeType, type);
    const QByteArray list = uriList();
    if (type == QMetaType::fromType<QString>())
        return QString::fromUtf8(list);
    if (type == QMetaType::fromType<QList<QUrl>>() || type.id() == QMetaType::QVariantList) {
        QVariantList urls;
        for (const QByteArray& line : list.split('\n')) {
            if (!line.trimmed().isEmpty())
                urls.append(QUrl::fromEncoded(line.trimmed()));
        }
        return urls;
    }
    return list;
}

QByteArray OGItemsDragMimeData::uriList() const
{
    if (m_uriList)
        return *m_uriList;
    QStringList urls;
    QList<std::shared_ptr<OGItem>> files;
    if (m_context) {
        for (const ManagedObjectID& id : m_items) {
            auto item = std::dynamic_pointer_cast<OGItem>(m_context->objectWithID(id));
            if (!item)
                continue;
            if (auto bookmark = std::dynamic_pointer_cast<OGWebBookmark>(item)) {
                if (!bookmark->URLString().isEmpty())
                    urls.append(bookmark->URLString());
                continue;
            }
            // A drop must never open a password panel in the middle of a
            // drag: what needs the master password stays behind.
            if (canExportWithoutAsking(item))
                files.append(item);
        }
    }
    if (!files.isEmpty() && QDir().mkpath(m_folder)) {
        Error error;
        QStringList written;
        if (!OGFileExporter::sharedFileExporter().exportItems(files, m_folder, &written, &error))
            OGLog(QStringLiteral("Error while exporting promised items: %1"), error.debugDescription());
        m_exportedFiles = written;
        for (const QString& path : std::as_const(written))
            urls.append(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    }
    m_exported = true;
    m_uriList = WebURLsWithTitlesPasteboard::URIListData(urls);
    return *m_uriList;
}
