/*
 * Judges an address by its bits alone, with no lookup: IPv4 and IPv4-mapped addresses go through
 * one table of prefixes, other IPv6 addresses through tests on their first or last bytes.
 */
#include "platform/webarchive/LocalNetworkAddress.h"

namespace {

bool isLocalIPv4(quint32 address)
{
    const auto within = [address](quint32 network, int prefix) {
        const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
        return (address & mask) == network;
    };
    return within(0x00000000, 8)      // 0.0.0.0/8, "this network"
           || within(0x7F000000, 8)   // 127.0.0.0/8, loopback
           || within(0x0A000000, 8)   // 10.0.0.0/8
           || within(0xAC100000, 12)  // 172.16.0.0/12
           || within(0xC0A80000, 16)  // 192.168.0.0/16
           || within(0xA9FE0000, 16)  // 169.254.0.0/16, link-local
           || within(0x64400000, 10); // 100.64.0.0/10, shared address space
}

} // namespace

bool isLocalNetworkAddress(const QHostAddress& address)
{
    if (address.isNull())
        return false;
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return isLocalIPv4(address.toIPv4Address());
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        return isLocalIPv4(v4);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    bool allZero = true;
    for (int i = 0; i < 15; ++i)
        allZero = allZero && bytes[i] == 0;
    if (allZero && (bytes[15] == 0 || bytes[15] == 1)) // :: and ::1
        return true;
    if ((bytes[0] & 0xFE) == 0xFC) // fc00::/7, unique-local
        return true;
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) // fe80::/10, link-local
        return true;
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0xC0) // fec0::/10, site-local
        return true;
    return false;
}
