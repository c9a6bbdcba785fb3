#pragma once

#include "platform/core/Error.h"
#include "platform/webarchive/WebArchive.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>
#include <expected>
#include <optional>

class QWebEngineProfile;
class QWebEngineUrlRequestJob;

// Serves the resources of stored web archives to QtWebEngine, so that an
// archived page shows with its images, style sheets and frames taken from
// the archive and nothing fetched from the network.
//
// A view registers its archive here and loads the scheme URL of the page's
// original URL. A scheme URL keeps the page's origin (scheme, host and port)
// inside its authority, next to the archive's identifier, and the original
// path and query as its own; relative, root-relative and style-sheet URLs in
// the page therefore resolve to scheme URLs of the same archive. Absolute
// http(s) URLs the page names are redirected to the scheme by
// OGWebResourceRequestInterceptor, and every other request is blocked.
//
//   http://example.org:8080/a/page.html?x=1
//   x-varnoth-web-resource://example.org.<archive>.http:8080/a/page.html?x=1
class OGWebResourceURLProtocol : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT

public:
    static inline const QByteArray SchemeName = QByteArrayLiteral("x-varnoth-web-resource");
    // The scheme's own default port: a page captured from this port loses
    // it in its scheme URL, and is served as from its scheme's default port.
    static constexpr int DefaultPort = 65535;

    // Failures of a request, in the domain the URL loading errors use.
    static inline const QString URLErrorDomain = QStringLiteral("NSURLErrorDomain");
    enum ErrorCode { ResourceUnavailableError = -1008 };

    explicit OGWebResourceURLProtocol(QObject* parent = nullptr);
    ~OGWebResourceURLProtocol() override;

    // Registers the scheme with QtWebEngine. QtWebEngine reads its schemes
    // once, when its first profile or view is made, so this must run before
    // any of those: in main() before the application object, or first thing
    // in the plug-in that brings the engine. The first call registers, later
    // ones (from any thread) do nothing.
    static void registerWebResourceProtocol();
    // Whether the scheme has been registered by this process.
    static bool isWebResourceProtocolRegistered();

    // Whether `url` is of the scheme, whatever the letter case of its scheme.
    static bool isWebResourceProtocolURL(const QUrl& url);

    // Makes an archive's resources available under the identifier returned
    // (lower-case letters and digits, valid in a host name) until it is
    // unregistered, indexing them once so that each request is answered
    // without going through them all. Safe from any thread.
    static QString registerArchive(const WebArchive& archive);
    static void unregisterArchive(const QString& archiveIdentifier);
    static std::optional<WebArchive> registeredArchive(const QString& archiveIdentifier);
    // The resource of a registered archive for `url`, as resourceForURL finds
    // it, through the archive's index; none without either.
    static std::optional<WebResource> registeredResource(const QString& archiveIdentifier, const QUrl& url);

    // The scheme URL that serves `url` from the archive; empty for a URL
    // without scheme and for one without host other than a file URL
    // ("about:blank", "data:...").
    static QUrl webResourceURL(const QUrl& url, const QString& archiveIdentifier);

    // What a scheme URL names: the archive and the original URL.
    struct Target
    {
        QString archiveIdentifier;
        QUrl originalURL;
    };
    static std::optional<Target> targetOfWebResourceURL(const QUrl& url);

    // The resource a scheme URL names, as it is served: failure -1008 for
    // a URL that names no registered archive, a resource the archive lacks,
    // or one without data or MIME type.
    struct Reply
    {
        QByteArray data;
        QByteArray contentType; // the MIME type, with "; charset=" when the resource names one
    };
    static std::expected<Reply, Error> replyForURL(const QUrl& url);

    // The resource of `archive` for `url`: as WebArchive::resourceForURL,
    // but the default port written or not and letter case in scheme and host
    // do not matter, since the engine asks in its own canonical spelling.
    static const WebResource* resourceForURL(const WebArchive& archive, const QUrl& url);

    // Serves the scheme on `profile` and installs the request interceptor
    // that sends the page's other requests to the scheme or blocks them.
    // The handler and the interceptor belong to the profile.
    static void installOnProfile(QWebEngineProfile* profile);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // The failure an unanswerable request ends with.
    static Error resourceUnavailableError(const QUrl& url);
};
