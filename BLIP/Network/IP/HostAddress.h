#pragma once

#include "BLIP/Network/IP/IPAddress.h"

// A host name and a port, resolved on demand (on every call to ipv4()).
class HostAddress : public IPAddress
{
public:
    // An empty host name makes nothing.
    static std::shared_ptr<HostAddress> create(const QString& hostname, quint16 port);
    // A host name with a socket address already known.
    static std::shared_ptr<HostAddress> create(const QString& hostname, const sockaddr* address, quint16 port);

    HostAddress(QString hostname, quint32 ipv4, quint16 port);

    QString hostname() const override { return m_hostname; }
    // Resolves the name and answers its first IPv4 address, 0 on failure.
    quint32 ipv4() const override;
    bool isSameHost(const IPAddress& other) const override;
    size_t hash() const override;
    QString description() const override;
    QVariantMap encodedFields() const override;

private:
    QString m_hostname;
};
