#pragma once

#include "BLIP/Network/TCP/TCPEndpoint.h"
#include "platform/core/Error.h"

#include <QVariantMap>
#include <expected>
#include <memory>

class Clock;
class QSocketNotifier;
class TCPConnection;
class Timer;
class TCPListenerDelegate;
class MYBonjourRegistration;

// Accepts TCP connections on a port (IPv4, and IPv6 when asked), makes a
// connection object of its connection class for each, and advertises itself
// through DNS-SD in the domain "local." when given a service type.
//
// When the process has no descriptor left (EMFILE, ENFILE) the listener
// stops accepting for a while: the waiting connection keeps the socket
// readable, so trying again at once would only spin.
class TCPListener : public TCPEndpoint
{
    Q_OBJECT
public:
    explicit TCPListener(quint16 port = 0, QObject* parent = nullptr);
    ~TCPListener() override;

    TCPListenerDelegate* delegate() const { return m_delegate; }
    void setDelegate(TCPListenerDelegate* delegate) { m_delegate = delegate; }

    quint16 port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }
    bool pickAvailablePort() const { return m_pickAvailablePort; }
    void setPickAvailablePort(bool pick) { m_pickAvailablePort = pick; }
    bool useIPv6() const { return m_useIPv6; }
    void setUseIPv6(bool use) { m_useIPv6 = use; }

    // Binds and listens; the error is of the POSIX domain (EADDRINUSE when the
    // port is taken and no other may be picked).
    std::expected<void, Error> open();
    void close();
    bool isOpen() const { return m_ipv4socket >= 0; }

    // How long accepting pauses once the process ran out of descriptors.
    static constexpr qint64 AcceptRetryDelayMs = 1000;
    // The clock of that pause (the system's unless set before open()).
    void setClock(std::shared_ptr<Clock> clock);
    // Whether accepting waits for descriptors now.
    bool isAcceptingPaused() const;
    // Calls of accept() since the listener was made, for diagnostics.
    quint64 acceptCalls() const { return m_acceptCalls; }

    // Takes an accepted native socket; answers whether it did (else the
    // caller closes it).
    bool acceptConnection(int socket);

    // DNS-SD advertising.
    QString bonjourServiceType() const { return m_bonjourServiceType; }
    void setBonjourServiceType(const QString& type) { m_bonjourServiceType = type; }
    QString bonjourServiceName() const { return m_bonjourServiceName; }
    void setBonjourServiceName(const QString& name);
    quint64 bonjourServiceOptions() const { return m_bonjourServiceOptions; }
    void setBonjourServiceOptions(quint64 options) { m_bonjourServiceOptions = options; }
    QVariantMap bonjourTXTRecord() const { return m_bonjourTXTRecord; }
    void setBonjourTXTRecord(const QVariantMap& record);
    bool bonjourPublished() const { return m_bonjourPublished; }
    qint64 bonjourError() const { return m_bonjourError; }
    MYBonjourRegistration* bonjourService() const { return m_netService.get(); }

    QString description() const override;

protected:
    // Makes the connection object for an accepted socket; BLIP's listener
    // makes BLIP connections.
    virtual std::shared_ptr<TCPConnection> makeConnection(int socket);

private:
    std::expected<int, Error> openSocket(int family);
    std::unexpected<Error> failToOpen(const Error& error);
    void acceptPending(int listeningSocket);
    void pauseAccepting(int error);
    void resumeAccepting();
    void setNotifiersEnabled(bool enabled);
    void startAdvertising();
    void stopAdvertising();
    void updateTXTRecord();
    void registrationChanged();

    TCPListenerDelegate* m_delegate = nullptr;
    quint16 m_port = 0;
    bool m_pickAvailablePort = false;
    bool m_useIPv6 = false;
    int m_ipv4socket = -1;
    int m_ipv6socket = -1;
    QSocketNotifier* m_ipv4notifier = nullptr;
    QSocketNotifier* m_ipv6notifier = nullptr;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<Timer> m_acceptRetryTimer;
    quint64 m_acceptCalls = 0;
    QString m_bonjourServiceType;
    QString m_bonjourServiceName;
    quint64 m_bonjourServiceOptions = 0;
    std::unique_ptr<MYBonjourRegistration> m_netService;
    QVariantMap m_bonjourTXTRecord;
    bool m_bonjourPublished = false;
    qint64 m_bonjourError = 0;
};
