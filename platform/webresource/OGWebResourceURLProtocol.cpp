#include "platform/webresource/OGWebResourceURLProtocol.h"

#include "platform/webarchive/WebArchiveLogging.h"
#include "platform/webresource/OGWebResourceRequestInterceptor.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QUuid>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace {

QMutex& registryMutex()
{
    static QMutex mutex;
    return mutex;
}

// A registered archive with its resources indexed by comparison key, so that
// a request costs one hash lookup however many resources the archive holds.
// Made once, when a view registers the archive, and never changed after:
// the index points into the archive it belongs to.
struct IndexedArchive
{
    WebArchive archive;
    // Every resource in the order a lookup meets them: the main resource,
    // the subresources, then each subframe archive the same way, depth first.
    std::vector<const WebResource*> resources;
    // For each key the first resource with it, and for each resource the
    // next one with the same key (-1 at the end).
    QHash<QString, qsizetype> firstWithKey;
    std::vector<qsizetype> nextWithSameKey;

    explicit IndexedArchive(const WebArchive& shown);
    void add(const WebArchive& frame);
    const WebResource* find(const QUrl& url) const;
};

QHash<QString, std::shared_ptr<const IndexedArchive>>& registry()
{
    static QHash<QString, std::shared_ptr<const IndexedArchive>> archives;
    return archives;
}

std::shared_ptr<const IndexedArchive> registeredIndex(const QString& archiveIdentifier)
{
    QMutexLocker locker(&registryMutex());
    return registry().value(archiveIdentifier);
}

QMutex registrationMutex;
bool registered = false;

// IPv6 literals cannot stand inside a host name: their colons and dots
// become characters a host name may hold, behind a marker.
const QString IPv6Marker = QStringLiteral("ipv6-");

QString encodeHost(const QUrl& url)
{
    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.contains(QLatin1Char(':'))) {
        host.replace(QLatin1Char(':'), QLatin1Char('-')).replace(QLatin1Char('.'), QLatin1Char('_'));
        host.prepend(IPv6Marker);
    }
    return host;
}

QString decodeHost(QString host)
{
    if (host.startsWith(IPv6Marker)) {
        host.remove(0, IPv6Marker.size());
        host.replace(QLatin1Char('-'), QLatin1Char(':')).replace(QLatin1Char('_'), QLatin1Char('.'));
    }
    return host;
}

// Both kinds of URL carry the same port, path and query.
void copyPortPathAndQuery(const QUrl& from, QUrl& to)
{
    if (from.port() != -1)
        to.setPort(from.port());
    to.setPath(from.path(QUrl::FullyEncoded), QUrl::TolerantMode);
    if (from.hasQuery())
        to.setQuery(from.query(QUrl::FullyEncoded), QUrl::TolerantMode);
}

int defaultPort(const QString& scheme)
{
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return 80;
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return 443;
    if (scheme == QLatin1String("ftp"))
        return 21;
    return -1;
}

// A spelling of a URL that the engine's canonical form and the form a
// capture stored share.
QString comparisonKey(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    QString path = url.path(QUrl::FullyEncoded);
    if (path.isEmpty() && !url.host().isEmpty())
        path = QStringLiteral("/");
    QString key = scheme + QLatin1String("://") + url.host(QUrl::FullyEncoded).toLower() + QLatin1Char(':')
                  + QString::number(url.port(defaultPort(scheme))) + path;
    if (url.hasQuery())
        key += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    return key;
}

const WebResource* findByKey(const WebArchive& archive, const QString& key)
{
    if (comparisonKey(archive.mainResource().url()) == key)
        return &archive.mainResource();
    for (const WebResource& resource : archive.subresources())
        if (comparisonKey(resource.url()) == key)
            return &resource;
    for (const WebArchive& subframe : archive.subframeArchives())
        if (const WebResource* found = findByKey(subframe, key))
            return found;
    return nullptr;
}

IndexedArchive::IndexedArchive(const WebArchive& shown) : archive(shown)
{
    add(archive);
    nextWithSameKey.assign(resources.size(), -1);
    firstWithKey.reserve(qsizetype(resources.size()));
    // From the back, so that each key ends up with its first resource and
    // each resource points to the one after it.
    for (qsizetype i = qsizetype(resources.size()) - 1; i >= 0; --i) {
        const QString key = comparisonKey(resources[size_t(i)]->url());
        const auto after = firstWithKey.constFind(key);
        if (after != firstWithKey.constEnd())
            nextWithSameKey[size_t(i)] = *after;
        firstWithKey.insert(key, i);
    }
}

void IndexedArchive::add(const WebArchive& frame)
{
    resources.push_back(&frame.mainResource());
    for (const WebResource& resource : frame.subresources())
        resources.push_back(&resource);
    for (const WebArchive& subframe : frame.subframeArchives())
        add(subframe);
}

const WebResource* IndexedArchive::find(const QUrl& url) const
{
    const auto first = firstWithKey.constFind(comparisonKey(url));
    if (first == firstWithKey.constEnd())
        return nullptr;
    // Resources whose URLs differ only in spelling share a key: one spelled
    // exactly as asked wins, as in WebArchive::resourceForURL.
    if (nextWithSameKey[size_t(*first)] >= 0)
        for (qsizetype i = *first; i >= 0; i = nextWithSameKey[size_t(i)])
            if (resources[size_t(i)]->url() == url)
                return resources[size_t(i)];
    return resources[size_t(*first)];
}

} // namespace

OGWebResourceURLProtocol::OGWebResourceURLProtocol(QObject* parent) : QWebEngineUrlSchemeHandler(parent) {}

OGWebResourceURLProtocol::~OGWebResourceURLProtocol() = default;

void OGWebResourceURLProtocol::registerWebResourceProtocol()
{
    QMutexLocker locker(&registrationMutex);
    if (registered)
        return;
    QWebEngineUrlScheme scheme(SchemeName);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::HostAndPort);
    // The engine leaves a default port out of its URLs; the port of the
    // page's origin is kept in full unless it is this one, which no web
    // server is met on.
    scheme.setDefaultPort(DefaultPort);
    // Not secure: a page of a secure scheme would have its http images
    // upgraded to https before the interceptor could map them to the archive.
    // CORS-enabled, so that fonts of the page's own origin load.
    scheme.setFlags(QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
    registered = true;
}

bool OGWebResourceURLProtocol::isWebResourceProtocolRegistered()
{
    QMutexLocker locker(&registrationMutex);
    return registered;
}

bool OGWebResourceURLProtocol::isWebResourceProtocolURL(const QUrl& url)
{
    const QString scheme = url.scheme();
    return !scheme.isEmpty() && scheme.toLower().toLatin1() == SchemeName;
}

QString OGWebResourceURLProtocol::registerArchive(const WebArchive& archive)
{
    const QString identifier = QUuid::createUuid().toString(QUuid::Id128);
    auto indexed = std::make_shared<const IndexedArchive>(archive);
    QMutexLocker locker(&registryMutex());
    registry().insert(identifier, std::move(indexed));
    return identifier;
}

void OGWebResourceURLProtocol::unregisterArchive(const QString& archiveIdentifier)
{
    std::shared_ptr<const IndexedArchive> removed;
    QMutexLocker locker(&registryMutex());
    removed = registry().take(archiveIdentifier);
    locker.unlock();
    // `removed` goes here, outside the lock: an archive can be large.
}

std::optional<WebArchive> OGWebResourceURLProtocol::registeredArchive(const QString& archiveIdentifier)
{
    const auto indexed = registeredIndex(archiveIdentifier);
    if (!indexed)
        return std::nullopt;
    return indexed->archive;
}

std::optional<WebResource> OGWebResourceURLProtocol::registeredResource(const QString& archiveIdentifier,
                                                                        const QUrl& url)
{
    const auto indexed = registeredIndex(archiveIdentifier);
    const WebResource* resource = indexed ? indexed->find(url) : nullptr;
    if (!resource)
        return std::nullopt;
    return *resource;
}

QUrl OGWebResourceURLProtocol::webResourceURL(const QUrl& url, const QString& archiveIdentifier)
{
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty() || archiveIdentifier.isEmpty() || isWebResourceProtocolURL(url))
        return {};
    // Only URLs with a host, and file URLs, have paths that resolve like a page's.
    if (url.host().isEmpty() && scheme != QLatin1String("file"))
        return {};
    QString host = encodeHost(url);
    host += (host.isEmpty() ? QString() : QStringLiteral(".")) + archiveIdentifier + QLatin1Char('.') + scheme;
    QUrl result;
    result.setScheme(QString::fromLatin1(SchemeName));
    result.setHost(host);
    copyPortPathAndQuery(url, result);
    return result;
}

std::optional<OGWebResourceURLProtocol::Target> OGWebResourceURLProtocol::targetOfWebResourceURL(const QUrl& url)
{
    if (!isWebResourceProtocolURL(url))
        return std::nullopt;
    QStringList labels = url.host(QUrl::FullyEncoded).toLower().split(QLatin1Char('.'));
    if (labels.size() < 2)
        return std::nullopt;
    const QString scheme = labels.takeLast();
    const QString identifier = labels.takeLast();
    if (scheme.isEmpty() || identifier.isEmpty())
        return std::nullopt;
    QUrl original;
    original.setScheme(scheme);
    const QString host = decodeHost(labels.join(QLatin1Char('.')));
    if (!host.isEmpty() || scheme == QLatin1String("file"))
        original.setHost(host);
    copyPortPathAndQuery(url, original);
    return Target{identifier, original};
}

const WebResource* OGWebResourceURLProtocol::resourceForURL(const WebArchive& archive, const QUrl& url)
{
    if (const WebResource* exact = archive.resourceForURL(url))
        return exact;
    return findByKey(archive, comparisonKey(url));
}

Error OGWebResourceURLProtocol::resourceUnavailableError(const QUrl& url)
{
    return Error(URLErrorDomain, ResourceUnavailableError, {{Error::URLKey, url}});
}

std::expected<OGWebResourceURLProtocol::Reply, Error> OGWebResourceURLProtocol::replyForURL(const QUrl& url)
{
    const std::optional<Target> target = targetOfWebResourceURL(url);
    if (!target)
        return std::unexpected(resourceUnavailableError(url));
    const std::optional<WebResource> resource = registeredResource(target->archiveIdentifier, target->originalURL);
    if (!resource || resource->data().isNull() || resource->mimeType().isEmpty())
        return std::unexpected(resourceUnavailableError(url));
    Reply reply{resource->data(), resource->mimeType().toLatin1()};
    if (!resource->textEncodingName().isEmpty())
        reply.contentType += "; charset=" + resource->textEncodingName().toLatin1();
    return reply;
}

void OGWebResourceURLProtocol::installOnProfile(QWebEngineProfile* profile)
{
    if (profile->urlSchemeHandler(SchemeName))
        return;
    profile->installUrlSchemeHandler(SchemeName, new OGWebResourceURLProtocol(profile));
    profile->setUrlRequestInterceptor(new OGWebResourceRequestInterceptor(profile));
}

void OGWebResourceURLProtocol::requestStarted(QWebEngineUrlRequestJob* job)
{
    const std::expected<Reply, Error> reply = replyForURL(job->requestUrl());
    if (!reply) {
        qCDebug(lcWebArchive) << "Not in the archive:" << job->requestUrl() << reply.error().debugDescription();
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The engine reads the buffer after this returns; the job owns it.
    auto* buffer = new QBuffer(job);
    buffer->setData(reply->data);
    buffer->open(QIODevice::ReadOnly);
    job->reply(reply->contentType, buffer);
}
