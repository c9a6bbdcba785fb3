#pragma once

#include "model/OGItem.h"

#include "platform/richtext/AttributedString.h"

#include <QMap>
#include <QUrl>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class QMimeData;

// The bookmark item kind: a URL, how often it was opened, and whether it goes
// to the trash once opened. It exports as a location clipping file, or as
// plain text when the user prefers ("OGExportBookmarksAsText").
class OGWebBookmark : public OGItem
{
public:
    static inline const QString ExportBookmarksAsTextKey = QStringLiteral("OGExportBookmarksAsText");

    QString entityName() const override { return QStringLiteral("WebBookmark"); }
    QString kindString() const override;
    QString metadataStubType() const override { return QStringLiteral("com.orlenwick.varnoth4.varnothbookmark"); }
    // "txt" when exported as text, else the clipping extension for the URL's scheme.
    QString exportFileType() const override;
    // The pasteboard types a bookmark offers: the URL type, then plain text.
    static QStringList pasteboardTypes();

    QString URLString() const { return value(u"URLString").toString(); }
    void setURLString(const QString& URLString);
    qint64 openedCount() const { return value(u"openedCount").toLongLong(); }
    void setOpenedCount(qint64 count) { setValue(u"openedCount", count); }
    QDateTime lastOpenedDate() const { return value(u"lastOpenedDate").toDateTime(); }
    void setLastOpenedDate(const QDateTime& date) { setValue(u"lastOpenedDate", date); }
    bool trashAfterOpening() const { return value(u"trashAfterOpening").toBool(); }
    void setTrashAfterOpening(bool trash);

    // The pasteboard holds a URL that is not a file URL.
    static bool canInitWithPasteboard(const QMimeData* mimeData);
    static std::shared_ptr<OGWebBookmark>
    insertNewWebBookmarkWithPasteboard(const QMimeData* mimeData, objectstore::ManagedObjectContext* context);

    // Opens the URL in the user's browser; counts the opening (outside the
    // undo stack) and trashes the item when it is marked to be. False when
    // the browser refused.
    bool openInDefaultBrowser();
    // How URLs reach the browser; tests install their own. An empty opener
    // restores the default (xdg-open).
    using URLOpener = std::function<bool(const QUrl& url)>;
    static void setURLOpener(URLOpener opener);

    QString stringValue() const { return URLString(); }
    // The name linked to the URL; none without a name.
    std::optional<AttributedString> attributedStringValue() const;

    std::expected<void, Error> exportToFile(const QString& path) override;
    std::expected<std::optional<ExportData>, Error> exportFilesData(const QString& path) override;
    Error exportWriteError(const QString& path, const Error& failure) const override;

    // Registers the default of the export preference (NO). Done on the first
    // export rather than when an object is made: bookmarks are also made by
    // sync on worker threads, where the shared defaults must not be created.
    static void registerDefaults();

private:
    bool exportsAsText() const;
    std::expected<void, Error> exportToClippingFile(const QString& path) const;
    QMap<quint32, QByteArray> clippingFlavours() const;
    std::expected<void, Error> exportToTextFile(const QString& path) const;
};
