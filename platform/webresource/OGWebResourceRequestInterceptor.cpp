/*
 * Decides for each intercepted request whether it goes on, is redirected into the archive or is
 * blocked. The static decide() does the reasoning from URLs alone, and interceptRequest() applies
 * its answer to the engine's request. Both rest on the archive registry of
 * OGWebResourceURLProtocol, so an archive must be registered before its page's http requests can
 * be answered.
 */
#include "platform/webresource/OGWebResourceRequestInterceptor.h"

#include "platform/webarchive/WebArchiveLogging.h"
#include "platform/webresource/OGWebResourceURLProtocol.h"

#include <QWebEngineUrlRequestInfo>

OGWebResourceRequestInterceptor::OGWebResourceRequestInterceptor(QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent)
{
}

OGWebResourceRequestInterceptor::Decision
OGWebResourceRequestInterceptor::decide(const QUrl& url, const QUrl& firstPartyURL, const QUrl& initiator)
{
    if (OGWebResourceURLProtocol::isWebResourceProtocolURL(url))
        return {Decision::Pass, {}};
    // Data and blob URLs carry their bytes with them and touch no network.
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("data") || scheme == QLatin1String("blob"))
        return {Decision::Pass, {}};
    // Other schemes, such as ftp or ws, end here before an archive is looked up.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {Decision::Block, {}};

    auto target = OGWebResourceURLProtocol::targetOfWebResourceURL(firstPartyURL);
    // The initiator is consulted only when the first-party URL is not a usable scheme URL.
    if (!target)
        target = OGWebResourceURLProtocol::targetOfWebResourceURL(initiator);
    if (!target)
        return {Decision::Block, {}};
    // Only presence matters here; the redirected request passes the first test above and fetches
    // the bytes through the scheme handler.
    if (!OGWebResourceURLProtocol::registeredResource(target->archiveIdentifier, url))
        return {Decision::Block, {}};
    return {Decision::Redirect, OGWebResourceURLProtocol::webResourceURL(url, target->archiveIdentifier)};
}

void OGWebResourceRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    const Decision decision = decide(info.requestUrl(), info.firstPartyUrl(), info.initiator());
    switch (decision.action) {
    case Decision::Pass:
        break;
    case Decision::Redirect:
        info.redirect(decision.redirectURL);
        break;
    case Decision::Block:
        qCDebug(lcWebArchive) << "Blocked while showing an archive:" << info.requestUrl();
        info.block(true);
        break;
    }
}
