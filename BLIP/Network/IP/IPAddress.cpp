/*
 * Builds IPv4 addresses from text, socket structures, raw bytes, sockets and local interfaces, and
 * turns them back into text, bytes or archive fields. The socket-based makers pass through
 * addressWithSockAddr(), which rejects other families. Numbers stay in network byte order
 * throughout, so they are copied byte by byte and converted only for the range test. Methods that
 * need the address call the virtual ipv4(), which may be a DNS lookup in HostAddress, whereas
 * encodedFields() reads the stored field.
 */
#include "BLIP/Network/IP/IPAddress.h"

#include "BLIP/Network/IP/HostAddress.h"
#include "BLIP/Network/MYUtilities/MYAssert.h"

#include <QStringList>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Mask and value, in host order, of the private and special ranges.
const quint32 kPrivateRanges[][2] = {
    {0xFF000000, 0x00000000}, // 0.0.0.0/8
    {0xFF000000, 0x0A000000}, // 10.0.0.0/8
    {0xFF000000, 0x7F000000}, // 127.0.0.0/8
    {0xFFFF0000, 0xA9FE0000}, // 169.254.0.0/16
    {0xFFF00000, 0xAC100000}, // 172.16.0.0/12
    {0xFFFF0000, 0xC0A80000}, // 192.168.0.0/16
};

} // namespace

quint32 IPAddress::IPv4FromDottedQuadString(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return 0;
    quint8 octets[4];
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts[i];
        // Three digits at most also keeps toInt() from overflowing. Leading zeros pass and are
        // read as decimal, so "010" is 10.
        if (part.isEmpty() || part.size() > 3)
            return 0;
        for (QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return 0;
        const int value = part.toInt();
        if (value > 255)
            return 0;
        octets[i] = quint8(value);
    }
    quint32 address;
    std::memcpy(&address, octets, 4);
    return address;
}

std::shared_ptr<IPAddress> IPAddress::addressWithHostname(const QString& hostname, quint16 port)
{
    const quint32 address = IPv4FromDottedQuadString(hostname);
    if (address != 0)
        return std::make_shared<IPAddress>(address, port);
    return HostAddress::create(hostname, port);
}

std::shared_ptr<IPAddress> IPAddress::addressWithSockAddr(const sockaddr* address)
{
    if (!address || address->sa_family != AF_INET)
        return nullptr;
    sockaddr_in in;
    // Copying into a local structure avoids reading through a pointer that may not be aligned for
    // sockaddr_in.
    std::memcpy(&in, address, sizeof in);
    return std::make_shared<IPAddress>(in.sin_addr.s_addr, ntohs(in.sin_port));
}

std::shared_ptr<IPAddress> IPAddress::addressWithSockAddr(const sockaddr* address, quint16 port)
{
    auto result = addressWithSockAddr(address);
    // The given port replaces the one in the socket address; the object has just been made, so
    // nobody else shares it yet.
    if (result)
        result->m_port = port;
    return result;
}

std::shared_ptr<IPAddress> IPAddress::addressWithData(const QByteArray& data)
{
    if (data.size() < qsizetype(sizeof(sockaddr_in)))
        return nullptr;
    sockaddr_in in;
    std::memcpy(&in, data.constData(), sizeof in);
    // The BSD layout starts with a length byte before a one-byte family.
    if (quint8(data[1]) == AF_INET && quint8(data[0]) == 16) {
        // On a little-endian machine with a two-byte family, the leading bytes 16 and 2 read as
        // 528, which the family check would reject. Port and address are at offsets 2 and 4 in
        // both layouts. asData() writes this form, so its output can be read back here.
        in.sin_family = AF_INET;
        std::memcpy(&in.sin_port, data.constData() + 2, 2);
        std::memcpy(&in.sin_addr, data.constData() + 4, 4);
    }
    return addressWithSockAddr(reinterpret_cast<const sockaddr*>(&in));
}

std::shared_ptr<IPAddress> IPAddress::addressOfSocket(int socket)
{
    alignas(sockaddr_storage) char buffer[256];
    socklen_t length = 255;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(buffer), &length) != 0)
        return nullptr;
    return addressWithSockAddr(reinterpret_cast<const sockaddr*>(buffer));
}

std::shared_ptr<IPAddress> IPAddress::localAddressWithPort(quint16 port)
{
    quint32 address = 0;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) == 0) {
        for (ifaddrs* each = interfaces; each; each = each->ifa_next) {
            // An interface can be listed without an address, so the pointer is tested before the
            // family.
            if (!each->ifa_addr || each->ifa_addr->sa_family != AF_INET)
                continue;
            if (!(each->ifa_flags & IFF_UP) || (each->ifa_flags & IFF_LOOPBACK))
                continue;
            address = reinterpret_cast<const sockaddr_in*>(each->ifa_addr)->sin_addr.s_addr;
            break;
        }
        ::freeifaddrs(interfaces);
    }
    return std::make_shared<IPAddress>(address, port);
}

QString IPAddress::ipv4name() const
{
    // Fetched once, because each call may be a DNS lookup and two lookups could differ.
    const quint32 address = ipv4();
    if (address == 0)
        return {};
    quint8 octets[4];
    std::memcpy(octets, &address, 4);
    return QStringLiteral("%1.%2.%3.%4").arg(octets[0]).arg(octets[1]).arg(octets[2]).arg(octets[3]);
}

QByteArray IPAddress::asData() const
{
    QByteArray data(16, '\0');
    data[0] = char(16);
    data[1] = char(AF_INET);
    // Only the port needs converting, as the address is already in network order: 8080 becomes the
    // bytes 1F 90. The last eight bytes stay zero.
    const quint16 port = htons(m_port);
    const quint32 address = ipv4();
    std::memcpy(data.data() + 2, &port, 2);
    std::memcpy(data.data() + 4, &address, 4);
    return data;
}

bool IPAddress::isPrivate() const
{
    const quint32 address = ntohl(ipv4());
    for (const auto& range : kPrivateRanges)
        if ((address & range[0]) == range[1])
            return true;
    return false;
}

bool IPAddress::isSameHost(const IPAddress& other) const
{
    // Ports play no part here; operator== compares them separately.
    return ipv4() == other.ipv4();
}

QString IPAddress::description() const
{
    QString text = hostname();
    if (text.isEmpty())
        text = QStringLiteral("0.0.0.0");
    if (m_port != 0)
        text += QStringLiteral(":%1").arg(m_port);
    return text;
}

QVariantMap IPAddress::encodedFields() const
{
    QVariantMap fields;
    if (m_ipv4 != 0)
        fields.insert(QStringLiteral("ipv4"), qint64(qint32(m_ipv4)));
    if (m_port != 0)
        fields.insert(QStringLiteral("port"), qint64(m_port));
    return fields;
}

std::shared_ptr<IPAddress> IPAddress::decode(const QVariantMap& fields)
{
    // A missing field reads as 0, which matches encodedFields() leaving zero values out.
    const quint16 port = quint16(fields.value(QStringLiteral("port")).toLongLong());
    if (fields.contains(QStringLiteral("host")))
        return std::make_shared<HostAddress>(fields.value(QStringLiteral("host")).toString(),
                                             quint32(fields.value(QStringLiteral("ipv4")).toLongLong()), port);
    return std::make_shared<IPAddress>(quint32(fields.value(QStringLiteral("ipv4")).toLongLong()),
                                       quint16(fields.value(QStringLiteral("port")).toLongLong()));
}
