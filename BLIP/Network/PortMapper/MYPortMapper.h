#pragma once

#include "BLIP/Network/Bonjour/MYDNSService.h"
#include "BLIP/Network/IP/IPAddress.h"

// NAT port mapping through DNS-SD. Avahi offers none, so every mapping ends
// with the DNS-SD error "NAT port mapping unsupported" (-65564) and no public
// address; callers already handle that answer from routers without NAT-PMP.
class MYPortMapper : public MYDNSService
{
    Q_OBJECT
public:
    static constexpr qint32 kUnsupportedError = -65564;

    explicit MYPortMapper(quint16 localPort, QObject* parent = nullptr);
    // Maps no protocol: only learns the public address.
    static MYPortMapper* nullMapping(QObject* parent = nullptr);

    quint16 desiredPublicPort() const { return m_desiredPublicPort; }
    void setDesiredPublicPort(quint16 port) { m_desiredPublicPort = port; }
    bool mapTCP() const { return m_mapTCP; }
    bool mapUDP() const { return m_mapUDP; }
    IPAddressRef publicAddress() const { return m_publicAddress; }
    IPAddressRef localAddress() const { return m_localAddress; }
    bool isMapped() const;
    bool waitTillOpened();
    static IPAddressRef findPublicAddress();

    QString description() const override;

protected:
    DNSServiceErrorType createServiceRef(DNSServiceRef* ref) override;

private:
    quint16 m_localPort = 0;
    quint16 m_desiredPublicPort = 0;
    bool m_mapTCP = true;
    bool m_mapUDP = false;
    IPAddressRef m_publicAddress;
    IPAddressRef m_localAddress;
};
