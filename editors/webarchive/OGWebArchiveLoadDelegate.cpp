/*
 * Keeps a table from each view to its archive and pairs every entry with a registration at the web
 * resource scheme. setWebArchive() replaces whatever the view had, forget() takes an entry back,
 * and the lookups start from the entry stored for the view. An entry, its registration and its
 * connection to the view's destroyed signal are made and dropped together; code that removes one
 * must remove the other two.
 */
#include "editors/webarchive/OGWebArchiveLoadDelegate.h"

#include "platform/webresource/OGWebResourceURLProtocol.h"

#include <QCoreApplication>

namespace {
OGWebArchiveLoadDelegate* shared = nullptr;
}

OGWebArchiveLoadDelegate* OGWebArchiveLoadDelegate::sharedDelegate()
{
    if (!shared) {
        shared = new OGWebArchiveLoadDelegate;
        if (QCoreApplication::instance())
            shared->setParent(QCoreApplication::instance());
    }
    return shared;
}

OGWebArchiveLoadDelegate::~OGWebArchiveLoadDelegate()
{
    for (auto entry = m_entries.cbegin(); entry != m_entries.cend(); ++entry) {
        disconnect(entry->destroyed);
        OGWebResourceURLProtocol::unregisterArchive(entry->identifier);
    }
    // Without this reset a later sharedDelegate() would return the deleted object instead of
    // making a new one.
    if (shared == this)
        shared = nullptr;
}

void OGWebArchiveLoadDelegate::forget(const QObject* webView)
{
    // Also reached from the view's destroyed signal, so `webView` serves only as a key here and
    // must not be dereferenced.
    const auto entry = m_entries.constFind(webView);
    if (entry == m_entries.constEnd())
        return;
    disconnect(entry->destroyed);
    OGWebResourceURLProtocol::unregisterArchive(entry->identifier);
    m_entries.erase(entry);
}

QUrl OGWebArchiveLoadDelegate::setWebArchive(const std::optional<WebArchive>& archive, QObject* webView)
{
    if (!webView)
        return {};
    // Runs for nullopt too, which is how an archive is removed; on a replacement the old
    // identifier is released before a new one is registered.
    forget(webView);
    if (!archive)
        return {};
    Entry entry{*archive, OGWebResourceURLProtocol::registerArchive(*archive), {}};
    entry.destroyed = connect(webView, &QObject::destroyed, this, [this, webView] { forget(webView); });
    // Built before the insert, because std::move(entry) gives up the identifier.
    const QUrl pageURL = OGWebResourceURLProtocol::webResourceURL(archive->mainResource().url(), entry.identifier);
    m_entries.insert(webView, std::move(entry));
    return pageURL;
}

std::optional<WebArchive> OGWebArchiveLoadDelegate::webArchiveForWebView(const QObject* webView) const
{
    const auto entry = m_entries.constFind(webView);
    if (entry == m_entries.constEnd())
        return std::nullopt;
    return entry->archive;
}

QString OGWebArchiveLoadDelegate::archiveIdentifierForWebView(const QObject* webView) const
{
    // An unknown view yields a default-made Entry, hence an empty identifier.
    return m_entries.value(webView).identifier;
}

bool OGWebArchiveLoadDelegate::webViewArchiveHolds(const QObject* webView, const QUrl& url) const
{
    const QString identifier = archiveIdentifierForWebView(webView);
    if (identifier.isEmpty())
        return false;
    QUrl original = url;
    if (const auto target = OGWebResourceURLProtocol::targetOfWebResourceURL(url)) {
        // A scheme URL under another identifier is refused even if this archive holds the same
        // original address.
        if (target->archiveIdentifier != identifier)
            return false;
        original = target->originalURL;
    }
    return OGWebResourceURLProtocol::registeredResource(identifier, original).has_value();
}

const WebResource* OGWebArchiveLoadDelegate::webResourceForURL(const QUrl& url, const WebArchive& archive)
{
    return OGWebResourceURLProtocol::resourceForURL(archive, url);
}

QUrl OGWebArchiveLoadDelegate::originalURL(const QUrl& url)
{
    if (const auto target = OGWebResourceURLProtocol::targetOfWebResourceURL(url)) {
        QUrl original = target->originalURL;
        // The fragment is read encoded and parsed tolerantly, so "a%20b" stays "a%20b"; decoded
        // mode would turn its percent sign into "%25".
        if (url.hasFragment())
            original.setFragment(url.fragment(QUrl::FullyEncoded), QUrl::TolerantMode);
        return original;
    }
    return url;
}
