/*
 * Queries one record of a service by its full name and keeps the latest bytes. createServiceRef
 * starts the DNS-SD query; queryCallback stores an answer only if it differs from the last, then
 * informs the service before emitting recordDataChanged.
 */
#include "BLIP/Network/Bonjour/MYBonjourQuery.h"

#include "BLIP/Network/Bonjour/MYBonjourService.h"
#include "BLIP/Network/MYUtilities/MYExceptionReporting.h"
#include "BLIP/Network/MYUtilities/MYLogging.h"

namespace {
// The index is the DNS record type number, so the order is fixed. description() looks up types to
// 16 here, giving "TXT" for 16, and prints higher ones as digits, such as "33".
const char* const kRecordTypeNames[] = {"0",  "A",    "NS",  "MD",  "MF",    "CNAME", "SOA", "MB", "MG",
                                        "MR", "NULL", "WKS", "PTR", "HINFO", "MINFO", "MX",  "TXT"};
}

MYBonjourQuery::MYBonjourQuery(MYBonjourService* service, quint16 recordType)
    : m_bonjourService(service), m_recordType(recordType)
{
}

QString MYBonjourQuery::description() const
{
    const QString type =
        m_recordType <= 16 ? QString::fromLatin1(kRecordTypeNames[m_recordType]) : QString::number(m_recordType);
    return QStringLiteral("MYBonjourQuery[%1 /%2]").arg(m_bonjourService ? m_bonjourService->name() : QString(), type);
}

DNSServiceErrorType MYBonjourQuery::createServiceRef(DNSServiceRef* ref)
{
    const QString fullName = m_bonjourService ? m_bonjourService->fullName() : QString();
    // A null service also ends here, so the pointer can be used below.
    if (fullName.isEmpty())
        return kDNSServiceErr_NoSuchName;
    const QByteArray name = fullName.toUtf8();
    return DNSServiceQueryRecord(ref, 0, m_bonjourService->interfaceIndex(), name.constData(), m_recordType,
                                 kDNSServiceClass_IN, &MYBonjourQuery::queryCallback, this);
}

void MYBonjourQuery::queryCallback(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType errorCode, const char*,
                                   uint16_t, uint16_t, uint16_t rdlen, const void* rdata, uint32_t, void* context)
{
    auto* self = static_cast<MYBonjourQuery*>(context);
    MYCatchAndReport(QStringLiteral("MYBonjourQuery query callback"), [&] {
        if (errorCode != kDNSServiceErr_NoError)
            return;
        // Makes a copy, since rdata belongs to the DNS-SD library and is valid only during the
        // callback.
        const QByteArray data(static_cast<const char*>(rdata), rdlen);
        // A null array equals an empty one, so an empty first answer counts as no change.
        if (data == self->m_recordData)
            return;
        self->m_recordData = data;
        MYLOG_TO("Bonjour", QStringLiteral("%1 = %2%3")
                                .arg(self->description(), QString::fromLatin1(data.left(16).toHex()),
                                     data.size() > 16 ? QStringLiteral("...") : QString()));
        if (self->m_bonjourService)
            self->m_bonjourService->queryDidUpdate(self);
        emit self->recordDataChanged();
    });
    self->gotResponse(errorCode);
}
