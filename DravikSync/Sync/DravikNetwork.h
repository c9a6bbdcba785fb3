#pragma once

#include "DravikSync/DravikSyncExport.h"

#include <QSslConfiguration>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkCookieJar;

// The framework's one network manager and one cookie jar, on the main thread:
// the session cookie of an authorised request goes with the blob URL requests
// that carry no credentials of their own.
class DRAVIKSYNC_EXPORT DravikNetwork
{
public:
    static DravikNetwork& shared();
    // Drops the manager and its cookies; the next use makes new ones (for tests).
    static void resetForTesting();

    QNetworkAccessManager* networkAccessManager();
    QNetworkCookieJar* cookieJar();

    // TLS settings for every request (a private CA, for one); none set leaves
    // the system's defaults.
    void setSslConfiguration(const QSslConfiguration& configuration);
    const std::optional<QSslConfiguration>& sslConfiguration() const { return m_ssl; }

    ~DravikNetwork();

private:
    DravikNetwork() = default;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    std::optional<QSslConfiguration> m_ssl;
};
