/*
 * Adds to a plain address the time it was last reached or seen and a count of successes.
 * noteSuccess() updates both, noteSeen() only the time, and their results tell whether the change
 * is significant. Times are seconds since the start of 2001, and encodedFields() and decode()
 * carry them and the count along with the base fields.
 */
#include "BLIP/Network/IP/RecentAddress.h"

#include <QDateTime>

namespace {
// Seconds from the Unix epoch to 1 January 2001 UTC.
constexpr double kReferenceDateOffset = 978307200.0;
} // namespace

// Takes the number from ipv4(), so a HostAddress is looked up here once and its name is not kept.
RecentAddress::RecentAddress(const IPAddress& address) : IPAddress(address.ipv4(), address.port()) {}

RecentAddress::RecentAddress(quint32 ipv4, quint16 port, double lastSuccess, quint32 successes)
    : IPAddress(ipv4, port), m_lastSuccess(lastSuccess), m_successes(successes)
{
}

double RecentAddress::now()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset;
}

bool RecentAddress::noteSuccess()
{
    // The count stops at 65535 instead of growing further.
    if (m_successes < 0xFFFF)
        ++m_successes;
    m_lastSuccess = now();
    return true;
}

bool RecentAddress::noteSeen()
{
    const double time = now();
    // 18 hours are 64800 seconds. The stored time moves on at every call, so sightings 10 hours
    // apart (36000 seconds) never count as significant, however long they go on.
    const bool significant = time - m_lastSuccess >= 18 * 60 * 60;
    m_lastSuccess = time;
    return significant;
}

QVariantMap RecentAddress::encodedFields() const
{
    QVariantMap fields = IPAddress::encodedFields();
    fields.insert(QStringLiteral("last"), m_lastSuccess);
    fields.insert(QStringLiteral("succ"), qint64(m_successes));
    return fields;
}

std::shared_ptr<RecentAddress> RecentAddress::decode(const QVariantMap& fields)
{
    return std::make_shared<RecentAddress>(quint32(fields.value(QStringLiteral("ipv4")).toLongLong()),
                                           quint16(fields.value(QStringLiteral("port")).toLongLong()),
                                           fields.value(QStringLiteral("last")).toDouble(),
                                           quint32(fields.value(QStringLiteral("succ")).toLongLong()));
}
