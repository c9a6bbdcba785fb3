#include "DravikSync/Sync/DravikNetwork.h"

#include "platform/core/OGException.h"
#include "platform/core/SharedInstance.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QThread>

namespace {
// Its network access manager runs threads: it ends with the other shared
// services, before the application object.
constinit SharedInstance<DravikNetwork> instance;
} // namespace

DravikNetwork& DravikNetwork::shared()
{
    return *instance.get([] { return std::unique_ptr<DravikNetwork>(new DravikNetwork); });
}

void DravikNetwork::resetForTesting()
{
    instance.reset();
}

DravikNetwork::~DravikNetwork() = default;

QNetworkAccessManager* DravikNetwork::networkAccessManager()
{
    if (!m_manager) {
        if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread())
            throw OGException(OGException::InternalInconsistencyException,
                              QStringLiteral("The sync framework's network runs on the main thread"));
        m_manager = std::make_unique<QNetworkAccessManager>();
        m_manager->setCookieJar(new QNetworkCookieJar(m_manager.get()));
        m_manager->setAutoDeleteReplies(false);
    }
    return m_manager.get();
}

void DravikNetwork::setSslConfiguration(const QSslConfiguration& configuration)
{
    m_ssl = configuration;
    // Open connections keep the settings they were made with (a failed
    // handshake included); new settings need new connections.
    if (m_manager)
        m_manager->clearConnectionCache();
}

QNetworkCookieJar* DravikNetwork::cookieJar()
{
    return networkAccessManager()->cookieJar();
}
