/*
 * Turns DNS-SD browse answers for a service type into a list of services that changes in batches.
 * browseCallback hands good answers to handleBrowse, which drops the echo of our own registration
 * and files the change in m_addServices or m_rmvServices. The first change of a batch schedules
 * updateServices, which applies removals before additions, notifies the services and emits
 * servicesChanged once for each batch that isn't empty.
 */
#include "BLIP/Network/Bonjour/MYBonjourBrowser.h"

#include "BLIP/Network/Bonjour/MYBonjourRegistration.h"
#include "BLIP/Network/Bonjour/MYBonjourService.h"
#include "BLIP/Network/MYUtilities/MYExceptionReporting.h"
#include "BLIP/Network/MYUtilities/MYLogging.h"

#include <QTimer>

MYBonjourBrowser::MYBonjourBrowser(const QString& serviceType, QObject* parent)
    : MYDNSService(parent), m_serviceType(serviceType)
{
    setContinuous(true);
}

MYBonjourBrowser::~MYBonjourBrowser()
{
    // The browse was given this object as its callback context, so it is cancelled while the
    // members still exist.
    cancel();
}

QString MYBonjourBrowser::description() const
{
    return QStringLiteral("MYBonjourBrowser[%1]").arg(m_serviceType);
}

DNSServiceErrorType MYBonjourBrowser::createServiceRef(DNSServiceRef* ref)
{
    const QByteArray type = m_serviceType.toUtf8();
    return DNSServiceBrowse(ref, 0, kDNSServiceInterfaceIndexAny, type.constData(), nullptr,
                            &MYBonjourBrowser::browseCallback, this);
}

void MYBonjourBrowser::browseCallback(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      DNSServiceErrorType errorCode, const char* serviceName, const char* regtype,
                                      const char* replyDomain, void* context)
{
    auto* self = static_cast<MYBonjourBrowser*>(context);
    MYCatchAndReport(QStringLiteral("Bonjour"), [&] {
        if (errorCode != kDNSServiceErr_NoError)
            return;
        self->handleBrowse(flags & kDNSServiceFlagsAdd, QString::fromUtf8(serviceName), QString::fromUtf8(regtype),
                           QString::fromUtf8(replyDomain), interfaceIndex);
    });
    self->gotResponse(errorCode);
}

int MYBonjourBrowser::indexOf(const QList<std::shared_ptr<MYBonjourService>>& list, const MYBonjourService& service)
{
    // Compares with isEqual rather than by pointer, because handleBrowse builds a fresh object for
    // every answer. The result is -1 when there is no match.
    for (int i = 0; i < list.size(); ++i)
        if (list[i]->isEqual(service))
            return i;
    return -1;
}

void MYBonjourBrowser::handleBrowse(bool added, const QString& name, const QString& type, const QString& domain,
                                    quint32 interfaceIndex)
{
    auto service = std::make_shared<MYBonjourService>(this, name, type, domain, interfaceIndex);
    if (m_myRegistration && m_myRegistration->isSameAsService(*service)) {
        MYLOG_TO("Bonjour", QStringLiteral("%1 ignoring echo %2").arg(description(), service->description()));
        return;
    }
    const int known = indexOf(m_services, *service);
    // Using the listed object means that removed() later reaches the instance clients got from
    // services().
    if (known >= 0)
        service = m_services[known];
    QList<std::shared_ptr<MYBonjourService>>& same = added ? m_addServices : m_rmvServices;
    QList<std::shared_ptr<MYBonjourService>>& opposite = added ? m_rmvServices : m_addServices;
    // Opposite changes within a batch cancel out: if a listed service goes and comes back before
    // the update, its entry leaves m_rmvServices and nothing is announced. A repeat of a pending
    // change is dropped.
    const int pending = indexOf(opposite, *service);
    if (pending >= 0)
        opposite.removeAt(pending);
    else if (indexOf(same, *service) < 0)
        same.append(service);
    if (!m_pendingUpdate) {
        m_pendingUpdate = true;
        QTimer::singleShot(0, this, &MYBonjourBrowser::updateServices);
    }
}

void MYBonjourBrowser::updateServices()
{
    // Flag and lists are reset before any notification, so a change arriving during the loops
    // starts a new batch with its own timer.
    m_pendingUpdate = false;
    const auto removals = std::exchange(m_rmvServices, {});
    const auto additions = std::exchange(m_addServices, {});
    for (const auto& service : removals) {
        const int index = indexOf(m_services, *service);
        if (index >= 0)
            m_services.removeAt(index);
        // The local batch still holds a shared_ptr, which keeps the service alive for this call
        // after it has left m_services.
        service->removed();
    }
    if (!removals.isEmpty())
        emit servicesChanged();
    for (const auto& service : additions) {
        if (indexOf(m_services, *service) >= 0)
            continue;
        m_services.append(service);
        service->added();
    }
    if (!additions.isEmpty())
        emit servicesChanged();
}
