#pragma once

#include <QString>
#include <QVariantMap>
#include <QtGlobal>
#include <memory>

struct sockaddr;

// An IPv4 address and a port; immutable, shared as
// std::shared_ptr<const IPAddress>. The address is kept in network byte order
// (first octet first in memory), 0 meaning "no address"; the port in host
// order, 0 meaning no port. HostAddress and RecentAddress derive from it.
class IPAddress
{
public:
    IPAddress(quint32 ipv4, quint16 port = 0) : m_ipv4(ipv4), m_port(port) {}
    virtual ~IPAddress() = default;

    // A dotted quad giving a non-zero address makes an IPAddress; any other
    // name (including "0.0.0.0") makes a HostAddress, or nothing when empty.
    static std::shared_ptr<IPAddress> addressWithHostname(const QString& hostname, quint16 port);
    // Only IPv4 socket addresses (family AF_INET) make an address.
    static std::shared_ptr<IPAddress> addressWithSockAddr(const sockaddr* address);
    static std::shared_ptr<IPAddress> addressWithSockAddr(const sockaddr* address, quint16 port);
    // Socket address bytes; none when shorter than 16 bytes or not IPv4.
    static std::shared_ptr<IPAddress> addressWithData(const QByteArray& data);
    // The peer of a connected socket; none when it has none or is not IPv4.
    static std::shared_ptr<IPAddress> addressOfSocket(int socket);
    // The first interface that is up, not loopback and has an IPv4 address;
    // address 0 when there is none.
    static std::shared_ptr<IPAddress> localAddressWithPort(quint16 port = 0);

    // Network-order address of exactly four decimal octets 0-255, else 0.
    static quint32 IPv4FromDottedQuadString(const QString& text);

    virtual quint32 ipv4() const { return m_ipv4; }
    quint16 port() const { return m_port; }
    // "a.b.c.d", or empty when the address is 0.
    QString ipv4name() const;
    virtual QString hostname() const { return ipv4name(); }
    // The 16-byte IPv4 socket address.
    QByteArray asData() const;
    bool isPrivate() const;

    virtual bool isSameHost(const IPAddress& other) const;
    bool operator==(const IPAddress& other) const { return isSameHost(other) && m_port == other.m_port; }
    virtual size_t hash() const { return size_t(m_port) ^ size_t(m_ipv4); }
    // hostname (or "0.0.0.0"), then ":port" when the port is not 0.
    virtual QString description() const;

    // Keyed-archive fields: "ipv4" and "port", each only when not 0.
    virtual QVariantMap encodedFields() const;
    static std::shared_ptr<IPAddress> decode(const QVariantMap& fields);

protected:
    quint32 m_ipv4 = 0;
    quint16 m_port = 0;
};

using IPAddressRef = std::shared_ptr<const IPAddress>;
