/*
 * Lets a service follow the raw bytes of one of its DNS records: the base class runs the query,
 * while this class supplies the request and holds the answer.
 */
#pragma once

#include "BLIP/Network/Bonjour/MYDNSService.h"

#include <QByteArray>

class MYBonjourService;

// A query for one record type (class IN) of a service's full name.
class MYBonjourQuery : public MYDNSService
{
    Q_OBJECT
public:
    MYBonjourQuery(MYBonjourService* service, quint16 recordType);

    quint16 recordType() const { return m_recordType; }
    QByteArray recordData() const { return m_recordData; }
    QString description() const override;

signals:
    void recordDataChanged();

protected:
    DNSServiceErrorType createServiceRef(DNSServiceRef* ref) override;

private:
    static void queryCallback(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType errorCode, const char*,
                              uint16_t, uint16_t, uint16_t rdlen, const void* rdata, uint32_t, void* context);

    // Not owned: this class never deletes it.
    MYBonjourService* m_bonjourService;
    quint16 m_recordType;
    // Unparsed record data, empty until an answer brings some.
    QByteArray m_recordData;
};
