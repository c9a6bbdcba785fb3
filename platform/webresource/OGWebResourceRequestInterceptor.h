#pragma once

#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

// Keeps a view of a stored web archive off the network: a request of the
// web resource scheme passes, an absolute http(s) request the page's archive
// can answer is redirected to the scheme, and every other request is
// blocked. The page's archive is the one its top-level scheme URL names.
class OGWebResourceRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    explicit OGWebResourceRequestInterceptor(QObject* parent = nullptr);

    struct Decision
    {
        enum Action { Pass, Redirect, Block };
        Action action = Block;
        QUrl redirectURL; // for Redirect
    };
    // The decision for a request of `url` made for the page at
    // `firstPartyURL` (and, when that tells nothing, by `initiator`).
    static Decision decide(const QUrl& url, const QUrl& firstPartyURL, const QUrl& initiator = {});

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};
