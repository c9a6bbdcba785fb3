/*
 * Keeps a list of IPv4 addresses for a host name current from DNS-SD answers. createServiceRef
 * settles the name, either given or taken from a service, and starts the query; queryCallback then
 * adds or removes one address per answer, moves the expiry time and emits addressesChanged.
 */
#include "BLIP/Network/Bonjour/MYAddressLookup.h"

#include "BLIP/Network/Bonjour/MYBonjourService.h"
#include "BLIP/Network/IP/RecentAddress.h"
#include "BLIP/Network/MYUtilities/MYExceptionReporting.h"
#include "BLIP/Network/MYUtilities/MYLogging.h"

#include <cstring>
#include <netinet/in.h>

MYAddressLookup::MYAddressLookup(const QString& hostname, QObject* parent) : MYDNSService(parent), m_hostname(hostname)
{
    setContinuous(true);
}

MYAddressLookup::MYAddressLookup(MYBonjourService* service) : m_service(service)
{
    setContinuous(true);
    // Only the interface index is copied now; host name and port are read from the service when
    // the query starts.
    m_interfaceIndex = service->interfaceIndex();
}

QString MYAddressLookup::description() const
{
    return QStringLiteral("MYAddressLookup[%1]").arg(m_hostname);
}

double MYAddressLookup::timeToLive() const
{
    // m_expires is a point in time, not a duration: set at 1000 with a TTL of 120, it gives 20 at
    // 1100 and 0 at 1130.
    return std::max(0.0, m_expires - RecentAddress::now());
}

DNSServiceErrorType MYAddressLookup::createServiceRef(DNSServiceRef* ref)
{
    if (m_service) {
        MYLOG_TO("DNS", QStringLiteral("MYAddressLookup requesting hostname of %1 ...").arg(m_service->description()));
        const QString hostname = m_service->hostname();
        // The error is checked after hostname() has been called; a nonzero one is copied to this
        // lookup and no query starts.
        if (m_service->error() != 0) {
            setError(m_service->error());
            return m_service->error();
        }
        m_hostname = hostname;
        m_port = m_service->port();
    }
    if (m_hostname.isEmpty())
        return kDNSServiceErr_BadParam;
    // A restarted lookup must not keep addresses from its previous run.
    m_addresses.clear();
    const QByteArray name = m_hostname.toUtf8();
    return DNSServiceQueryRecord(ref, 0, m_interfaceIndex, name.constData(), kDNSServiceType_A, kDNSServiceClass_IN,
                                 &MYAddressLookup::queryCallback, this);
}

void MYAddressLookup::queryCallback(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType errorCode,
                                    const char*, uint16_t, uint16_t, uint16_t rdlen, const void* rdata, uint32_t ttl,
                                    void* context)
{
    auto* self = static_cast<MYAddressLookup*>(context);
    MYCatchAndReport(QStringLiteral("MYDNSLookup query callback"), [&] {
        if (errorCode != kDNSServiceErr_NoError || rdlen != 4)
            return;
        sockaddr_in in{};
        in.sin_family = AF_INET;
        // The four bytes are already in network order, as sin_addr expects, and memcpy makes no
        // demand on the alignment of rdata.
        std::memcpy(&in.sin_addr, rdata, 4);
        auto address = HostAddress::create(self->m_hostname, reinterpret_cast<const sockaddr*>(&in), self->m_port);
        if (!address)
            return;
        // Only the IPv4 address counts as identity, so a repeated add leaves a single entry and a
        // removal matches whatever the port.
        auto same = [&](const std::shared_ptr<HostAddress>& each) {
            return each->IPAddress::ipv4() == address->IPAddress::ipv4();
        };
        if (flags & kDNSServiceFlagsAdd) {
            MYLOG_TO("DNS",
                     QStringLiteral("%1 got %2 [TTL = %3]").arg(self->description(), address->description()).arg(ttl));
            if (std::none_of(self->m_addresses.begin(), self->m_addresses.end(), same))
                self->m_addresses.append(address);
        } else {
            MYLOG_TO("DNS",
                     QStringLiteral("%1 lost %2 [TTL = %3]").arg(self->description(), address->description()).arg(ttl));
            self->m_addresses.removeIf(same);
        }
        self->m_expires = RecentAddress::now() + ttl;
        emit self->addressesChanged();
    });
    // Outside the lambda, so answers ignored by the early returns are reported too.
    self->gotResponse(errorCode);
}
