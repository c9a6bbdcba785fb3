#pragma once

#include "BLIP/Network/IP/IPAddress.h"

// An address with a record of when it last worked. Unlike its base it changes
// (noteSuccess, noteSeen), so it is held by whoever keeps the record.
class RecentAddress : public IPAddress
{
public:
    explicit RecentAddress(const IPAddress& address);
    RecentAddress(quint32 ipv4, quint16 port, double lastSuccess, quint32 successes);

    // Counts a success (stopping at 65535) and stamps now; answers true.
    bool noteSuccess();
    // Stamps now; answers whether at least 18 hours passed since the last stamp.
    bool noteSeen();

    // Seconds since 1 January 2001 UTC.
    double lastSuccess() const { return m_lastSuccess; }
    quint32 successes() const { return m_successes; }

    QVariantMap encodedFields() const override;
    static std::shared_ptr<RecentAddress> decode(const QVariantMap& fields);

    static double now();

private:
    double m_lastSuccess = 0;
    quint32 m_successes = 0;
};
