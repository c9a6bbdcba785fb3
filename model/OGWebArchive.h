#pragma once

#include "model/OGEncryptableItem.h"

#include "platform/webarchive/WebArchive.h"

#include <QUrl>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class QMimeData;
class OGWebArchiveBlob;

// The web archive item kind: a captured page (a web archive property list)
// in its blob, and the URL it came from. Also the tests of whether a URL can
// become an archive or should rather become a bookmark.
class OGWebArchive : public OGEncryptableItem
{
public:
    QString entityName() const override { return QStringLiteral("WebArchive"); }
    QString blobEntityName() const override { return QStringLiteral("WebArchiveBlob"); }
    QString kindString() const override;
    QString metadataStubType() const override { return QStringLiteral("com.orlenwick.varnoth4.varnothwebarchive"); }
    QString exportFileType() const override { return QStringLiteral("webarchive"); }
    // The URL type, then plain text.
    static QStringList pasteboardTypes();

    QString sourceURLString() const { return value(u"sourceURLString").toString(); }
    void setSourceURLString(const QString& sourceURLString);

    std::shared_ptr<OGWebArchiveBlob> webArchiveBlob() const;
    // The page; nullopt before it was downloaded, while an encrypted item is
    // locked, or when the stored bytes are no web archive.
    std::optional<WebArchive> webArchive() const;

    static bool canInitWithURL(const QUrl& url);
    static bool prefersBookmarkForURL(const QUrl& url);
    static bool canInitWithPasteboard(const QMimeData* mimeData);
    static bool prefersBookmarkForPasteboard(const QMimeData* mimeData);

    // Makes an archive for the pasteboard's URL, saves its context at once
    // and starts the page's download; the blob stays empty until the
    // download fills it. A failed save is shown to the user and the item is
    // still returned. Null when the pasteboard has no URL an archive can take.
    static std::shared_ptr<OGWebArchive> insertNewWebArchiveWithPasteboard(const QMimeData* mimeData,
                                                                           objectstore::ManagedObjectContext* context);
    // How a page download is started (the download manager installs it).
    using DownloadStarter = std::function<void(const QUrl& url, const objectstore::ManagedObjectID& webArchiveID)>;
    static void setDownloadStarter(DownloadStarter starter);
    // The installed starter (empty when none), for the importer, which
    // starts the downloads of its archives once its import is saved.
    static DownloadStarter downloadStarter();

    // Writes the stored archive atomically. An archive whose page was never
    // downloaded writes a valid empty archive ("about:blank").
    std::expected<void, Error> exportToFile(const QString& path) override;
    std::expected<std::optional<QByteArray>, Error> exportFileData(const QString& path) override;
};
