/*
 * Answers requests for a NAT port mapping with "unsupported", while still working out the local
 * address. Callers use the usual DNS service steps, start and wait, and end up without a public
 * address.
 */
#include "BLIP/Network/PortMapper/MYPortMapper.h"

#include "BLIP/Network/MYUtilities/MYLogging.h"

MYPortMapper::MYPortMapper(quint16 localPort, QObject* parent) : MYDNSService(parent), m_localPort(localPort)
{
    setContinuous(true);
    m_localAddress = IPAddress::localAddressWithPort(localPort);
}

MYPortMapper* MYPortMapper::nullMapping(QObject* parent)
{
    auto* mapper = new MYPortMapper(0, parent);
    mapper->m_mapTCP = false;
    mapper->m_mapUDP = false;
    return mapper;
}

QString MYPortMapper::description() const
{
    return QStringLiteral("MYPortMapper[%1]").arg(m_localPort);
}

bool MYPortMapper::isMapped() const
{
    // Equal addresses mean that no translation lies in between, which does not count as mapped.
    return m_publicAddress && m_localAddress && !(*m_publicAddress == *m_localAddress);
}

DNSServiceErrorType MYPortMapper::createServiceRef(DNSServiceRef*)
{
    // The daemon has no NAT port mapping call; answer as a router without
    // NAT-PMP would.
    m_localAddress = IPAddress::localAddressWithPort(m_localPort);
    // Clears the public address, so that isMapped() is false after each attempt.
    m_publicAddress.reset();
    MYLOG_TO("PortMapper", QStringLiteral("%1: No port-map available").arg(description()));
    return kUnsupportedError;
}

bool MYPortMapper::waitTillOpened()
{
    return start() && waitForReply();
}

IPAddressRef MYPortMapper::findPublicAddress()
{
    MYPortMapper* mapper = nullMapping();
    // The mapper has no parent, so this pointer deletes it on return; the address is handed out as
    // a shared pointer and outlives it.
    std::unique_ptr<MYPortMapper> owner(mapper);
    mapper->setContinuous(false);
    return mapper->waitTillOpened() ? mapper->publicAddress() : nullptr;
}
