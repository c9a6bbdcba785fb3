#pragma once

#include "BLIP/Network/Bonjour/MYDNSService.h"

#include <QList>
#include <memory>

class MYBonjourRegistration;
class MYBonjourService;

// Browses for one service type in the default domains on all interfaces.
// Changes are batched: one removal batch and one addition batch per turn of
// the event loop.
class MYBonjourBrowser : public MYDNSService
{
    Q_OBJECT
public:
    explicit MYBonjourBrowser(const QString& serviceType, QObject* parent = nullptr);
    ~MYBonjourBrowser() override;

    QString serviceType() const { return m_serviceType; }
    bool browsing() const { return isRunning(); }
    QList<std::shared_ptr<MYBonjourService>> services() const { return m_services; }
    // Answers of this registration are ignored (our own echo).
    void setMyRegistration(MYBonjourRegistration* registration) { m_myRegistration = registration; }

    QString description() const override;

signals:
    void servicesChanged();

protected:
    DNSServiceErrorType createServiceRef(DNSServiceRef* ref) override;

private:
    static void browseCallback(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                               DNSServiceErrorType errorCode, const char* serviceName, const char* regtype,
                               const char* replyDomain, void* context);
    void handleBrowse(bool added, const QString& name, const QString& type, const QString& domain,
                      quint32 interfaceIndex);
    void updateServices();
    static int indexOf(const QList<std::shared_ptr<MYBonjourService>>& list, const MYBonjourService& service);

    QString m_serviceType;
    QList<std::shared_ptr<MYBonjourService>> m_services;
    QList<std::shared_ptr<MYBonjourService>> m_addServices;
    QList<std::shared_ptr<MYBonjourService>> m_rmvServices;
    bool m_pendingUpdate = false;
    MYBonjourRegistration* m_myRegistration = nullptr;
};
