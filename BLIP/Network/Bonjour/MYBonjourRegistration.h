#pragma once

#include "BLIP/Network/Bonjour/MYDNSService.h"

#include <QByteArray>
#include <QTimer>
#include <QVariantMap>
#include <optional>

class MYBonjourService;

// Publishes a service (name, type, port, TXT record, optional NULL record)
// through DNS-SD. Continuous: it stays registered until stopped.
class MYBonjourRegistration : public MYDNSService
{
    Q_OBJECT
public:
    MYBonjourRegistration(const QString& serviceType, quint16 port, QObject* parent = nullptr);
    ~MYBonjourRegistration() override;

    // Empty: the system's default name.
    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    QString type() const { return m_type; }
    QString domain() const { return m_domain; }
    quint16 port() const { return m_port; }
    bool autoRename() const { return m_autoRename; }
    void setAutoRename(bool autoRename) { m_autoRename = autoRename; }
    bool registered() const { return m_registered; }
    QString fullName() const;
    bool isSameAsService(const MYBonjourService& service) const;
    // The active registration with that full name, if any.
    static MYBonjourRegistration* registrationWithFullName(const QString& fullName);

    QVariantMap TXTRecord() const { return m_txtRecord; }
    // Bursts of changes make one update, 0.1 seconds after the last.
    void setTXTRecord(const QVariantMap& record);
    void setString(const QString& value, const QString& key);
    void updateTXTRecord();

    QByteArray nullRecord() const { return m_nullRecord; }
    void setNullRecord(const QByteArray& record);

    // Order-independent bytes of a TXT dictionary (keys starting with "("
    // left out); none when a key or value is too long for TXT.
    static std::optional<QByteArray> canonicalFormOfTXTRecordDictionary(const QVariantMap& record);
    // TXT record data (length-prefixed "key=value" strings) and back.
    static std::optional<QByteArray> dataFromTXTRecordDictionary(const QVariantMap& record);
    static QVariantMap TXTRecordDictionaryFromData(const QByteArray& data);

    QString description() const override;

signals:
    void registrationChanged();

protected:
    DNSServiceErrorType createServiceRef(DNSServiceRef* ref) override;

private:
    static void registerCallback(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode, const char* name,
                                 const char* regtype, const char* domain, void* context);
    void handleRegistered(DNSServiceErrorType errorCode, const char* name, const char* domain);
    void forget();

    QString m_name;
    QString m_type;
    QString m_domain;
    quint16 m_port = 0;
    bool m_autoRename = true;
    bool m_registered = false;
    QVariantMap m_txtRecord;
    QByteArray m_nullRecord;
    DNSRecordRef m_nullRecordReg = nullptr;
    QTimer m_txtUpdateTimer;
};
