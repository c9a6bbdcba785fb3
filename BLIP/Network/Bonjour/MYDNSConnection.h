#pragma once

#include <QObject>
#include <QString>
#include <dns_sd.h>

class QSocketNotifier;

// One connection to the DNS-SD daemon: a service reference whose socket is
// watched by the event loop of the thread that opened it; each readable event
// runs the library's result processing, which calls the services' callbacks.
class MYDNSConnection : public QObject
{
    Q_OBJECT
public:
    // Wraps a reference made by a request; does not own it (the service does).
    explicit MYDNSConnection(DNSServiceRef serviceRef);
    ~MYDNSConnection() override;

    bool open();
    void close();
    DNSServiceRef connectionRef() const { return m_connectionRef; }
    // Runs the result processing once; answers whether it succeeded.
    bool processResult();

    QString description() const;

private:
    DNSServiceRef m_connectionRef = nullptr;
    QSocketNotifier* m_socket = nullptr;
};
