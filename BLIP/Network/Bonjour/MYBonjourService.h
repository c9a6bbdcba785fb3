#pragma once

#include "BLIP/Network/Bonjour/MYDNSService.h"

#include <QByteArray>
#include <QMutex>
#include <QSet>
#include <QVariantMap>
#include <memory>

class MYAddressLookup;
class MYBonjourBrowser;
class MYBonjourQuery;

// One service found by a browser. Its host name and port are resolved on first
// use; its TXT record is watched by a continuous query once asked for.
class MYBonjourService : public MYDNSService
{
    Q_OBJECT
public:
    MYBonjourService(MYBonjourBrowser* browser, const QString& name, const QString& type, const QString& domain,
                     quint32 interfaceIndex);
    ~MYBonjourService() override;

    MYBonjourBrowser* browser() const { return m_bonjourBrowser; }
    QString name() const { return m_name; }
    QString fullName() const { return m_fullName; }
    QString type() const { return m_type; }
    QString domain() const { return m_domain; }
    // The single interface, or 0 when seen on several.
    quint32 interfaceIndex() const;
    void addInterfaceIndex(quint32 index) { m_interfaceIndexes.insert(index); }

    // Resolve on first use (blocking, a few seconds at most).
    QString hostname();
    quint16 port();
    // Resolves (again) without waiting: `responded` tells when the answer or
    // an error is in, and hostname(), port() and the TXT record then answer
    // at once. Answers whether the request could be started.
    bool startResolve();

    QVariantMap txtRecord();
    // The record as last heard (from a resolution or the query), without
    // starting the query.
    QVariantMap knownTxtRecord() const { return m_txtRecord; }
    QString txtStringForKey(const QString& key);
    void setTxtData(const QByteArray& data);

    MYAddressLookup* addressLookup();
    // Starts a one-shot query of a record type; the caller owns it.
    std::unique_ptr<MYBonjourQuery> queryForRecord(quint16 recordType);
    void queryDidUpdate(MYBonjourQuery* query);

    void added() {}
    void removed();

    bool isEqual(const MYBonjourService& other) const;
    QString description() const override;

signals:
    void txtRecordChanged();

protected:
    DNSServiceErrorType createServiceRef(DNSServiceRef* ref) override;

private:
    static void resolveCallback(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                const char* fullname, const char* hosttarget, uint16_t port, uint16_t txtLen,
                                const unsigned char* txtRecord, void* context);
    void ensureResolved();

    MYBonjourBrowser* m_bonjourBrowser;
    QString m_name, m_fullName, m_type, m_domain, m_hostname;
    QSet<quint32> m_interfaceIndexes;
    bool m_startedResolve = false;
    quint16 m_port = 0;
    QVariantMap m_txtRecord;
    std::unique_ptr<MYBonjourQuery> m_txtQuery;
    std::unique_ptr<MYAddressLookup> m_addressLookup;
    QMutex m_lock;
};
