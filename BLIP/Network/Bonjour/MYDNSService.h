#pragma once

#include <QObject>
#include <QString>
#include <dns_sd.h>
#include <memory>

class MYDNSConnection;

// Owns one DNS-SD service reference and runs it on the event loop of the
// starting thread. Subclasses make the request in createServiceRef and call
// gotResponse from their callbacks.
//
// The daemon here is Avahi, whose DNS-SD compatibility library cannot share
// one connection between requests: every service runs on a connection of its
// own.
class MYDNSService : public QObject
{
    Q_OBJECT
public:
    explicit MYDNSService(QObject* parent = nullptr);
    ~MYDNSService() override;

    bool start();
    void cancel();
    void stop();
    // Blocks, processing results, until a response has arrived; answers
    // whether there is no error. Gives up after `timeoutMs`.
    bool waitForReply(int timeoutMs = 5000);

    bool isRunning() const { return m_serviceRef != nullptr; }
    qint32 error() const { return m_error; }
    void setError(qint32 error);
    bool continuous() const { return m_continuous; }
    void setContinuous(bool continuous) { m_continuous = continuous; }
    bool usePrivateConnection() const { return true; }
    bool gotResponse() const { return m_gotResponse; }
    DNSServiceRef serviceRef() const { return m_serviceRef; }

    // The escaped full DNS-SD name; empty when it cannot be built.
    static QString fullNameOfService(const QString& name, const QString& type, const QString& domain);

    virtual QString description() const;

signals:
    void responded();

protected:
    virtual DNSServiceErrorType createServiceRef(DNSServiceRef* ref) = 0;
    // Every callback ends here after handling its answer.
    void gotResponse(DNSServiceErrorType errorCode);

private:
    DNSServiceRef m_serviceRef = nullptr;
    MYDNSConnection* m_connection = nullptr;
    qint32 m_error = 0;
    bool m_continuous = false;
    bool m_gotResponse = false;
};
