#pragma once

#include "BLIP/Network/Bonjour/MYDNSService.h"
#include "BLIP/Network/IP/HostAddress.h"

#include <QList>

class MYBonjourService;

// The IPv4 addresses of a host name (or of a service's host), as DNS-SD
// answers come and go, each with its time to live. Avahi offers no address
// lookup call, so this queries the A records of the name.
class MYAddressLookup : public MYDNSService
{
    Q_OBJECT
public:
    explicit MYAddressLookup(const QString& hostname, QObject* parent = nullptr);
    explicit MYAddressLookup(MYBonjourService* service);

    QString hostname() const { return m_hostname; }
    quint16 port() const { return m_port; }
    QList<std::shared_ptr<HostAddress>> addresses() const { return m_addresses; }
    // Seconds left, never negative.
    double timeToLive() const;
    QString description() const override;

signals:
    void addressesChanged();

protected:
    DNSServiceErrorType createServiceRef(DNSServiceRef* ref) override;

private:
    static void queryCallback(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType errorCode,
                              const char*, uint16_t, uint16_t, uint16_t rdlen, const void* rdata, uint32_t ttl,
                              void* context);

    MYBonjourService* m_service = nullptr;
    QString m_hostname;
    quint32 m_interfaceIndex = 0;
    QList<std::shared_ptr<HostAddress>> m_addresses;
    quint16 m_port = 0;
    double m_expires = 0;
};
