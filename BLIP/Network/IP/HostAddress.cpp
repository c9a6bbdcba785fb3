/*
 * Represents a host by its name and looks the IPv4 address up again whenever ipv4() is called.
 * Since the base class reaches the address through that virtual method, ipv4name(), asData() and
 * isPrivate() each trigger a blocking lookup here. An address given at creation is kept in the
 * base field, which encodedFields() writes out, but ipv4() does not consult it.
 */
#include "BLIP/Network/IP/HostAddress.h"

#include "BLIP/Network/MYUtilities/MYLogging.h"

#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

HostAddress::HostAddress(QString hostname, quint32 ipv4, quint16 port)
    : IPAddress(ipv4, port), m_hostname(std::move(hostname))
{
}

std::shared_ptr<HostAddress> HostAddress::create(const QString& hostname, quint16 port)
{
    if (hostname.isEmpty())
        return nullptr;
    return std::make_shared<HostAddress>(hostname, 0, port);
}

std::shared_ptr<HostAddress> HostAddress::create(const QString& hostname, const sockaddr* address, quint16 port)
{
    if (hostname.isEmpty())
        return nullptr;
    quint32 ipv4 = 0;
    // Any other family, or no address, leaves 0, and the name alone is kept.
    if (address && address->sa_family == AF_INET)
        ipv4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
    return std::make_shared<HostAddress>(hostname, ipv4, port);
}

quint32 HostAddress::ipv4() const
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* results = nullptr;
    const int status = ::getaddrinfo(m_hostname.toUtf8().constData(), nullptr, &hints, &results);
    if (status != 0 || !results) {
        Log(QStringLiteral("HostAddress: DNS lookup failed for <%1>: %2")
                .arg(m_hostname, QString::fromLocal8Bit(::gai_strerror(status))));
        return 0;
    }
    // Copied out before the list is freed. The value is already in network byte order, as the base
    // class expects.
    const quint32 address = reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(results);
    return address;
}

bool HostAddress::isSameHost(const IPAddress& other) const
{
    const auto* host = dynamic_cast<const HostAddress*>(&other);
    // Compares names without a lookup, so a plain IPAddress never matches, even if this name
    // resolves to its number.
    return host && host->m_hostname.compare(m_hostname, Qt::CaseInsensitive) == 0;
}

size_t HostAddress::hash() const
{
    return qHash(m_hostname) ^ size_t(m_port);
}

QString HostAddress::description() const
{
    QString text = m_hostname;
    const QString quad = ipv4name();
    if (!quad.isEmpty())
        text += QStringLiteral("(%1)").arg(quad);
    if (m_port != 0)
        text += QStringLiteral(":%1").arg(m_port);
    return text;
}

QVariantMap HostAddress::encodedFields() const
{
    QVariantMap fields = IPAddress::encodedFields();
    fields.insert(QStringLiteral("host"), m_hostname);
    return fields;
}
