#pragma once

#include "platform/webarchive/WebArchive.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

// Serves each archive view its own archive. A view registers the archive it
// shows here; the archive's resources are then answered by the web resource
// scheme under an identifier of the view's own, and the view loads the
// scheme URL of the archive's page (pageURLForWebView()).
//
// An archive stays registered until the view shows another one or goes
// away, not only until its page finished loading: the engine still asks for
// images scrolled into view late, for frames filled later and while printing.
class OGWebArchiveLoadDelegate : public QObject
{
    Q_OBJECT

public:
    static OGWebArchiveLoadDelegate* sharedDelegate();

    // Records `archive` for `webView` (nullopt removes it) and answers the
    // URL to load: the scheme URL of the archive's page, or an empty URL
    // when the page has no address the scheme can serve ("about:blank").
    QUrl setWebArchive(const std::optional<WebArchive>& archive, QObject* webView);
    std::optional<WebArchive> webArchiveForWebView(const QObject* webView) const;
    // The identifier the view's archive is served under; empty without one.
    QString archiveIdentifierForWebView(const QObject* webView) const;
    // Whether the view's archive answers `url`: a scheme URL of that archive
    // or an original URL, either naming a resource the archive holds.
    bool webViewArchiveHolds(const QObject* webView, const QUrl& url) const;

    // The resource of `archive` a request for `url` gets: the main resource
    // when its URL is equal, else the first equal subresource, else the same
    // lookup in each subframe archive, depth first; null when none.
    static const WebResource* webResourceForURL(const QUrl& url, const WebArchive& archive);
    // The URL a scheme URL stands for (the page's own address); any other
    // URL as it is.
    static QUrl originalURL(const QUrl& url);

    ~OGWebArchiveLoadDelegate() override;

private:
    OGWebArchiveLoadDelegate() = default;
    void forget(const QObject* webView);

    struct Entry
    {
        WebArchive archive;
        QString identifier;
        QMetaObject::Connection destroyed;
    };
    QHash<const QObject*, Entry> m_entries;
};
