/*
 * Turns a service announced over DNS-SD into a host name, a port and a TXT record. hostname() and
 * port() block in ensureResolved() on first use, while startResolve() asks without waiting; both
 * requests are answered in resolveCallback, which stores the values and then calls gotResponse().
 * TXT data comes from that callback or from the query that txtRecord() starts, and both ways meet
 * in setTxtData(), which signals real changes only.
 */
#include "BLIP/Network/Bonjour/MYBonjourService.h"

#include "BLIP/Network/Bonjour/MYAddressLookup.h"
#include "BLIP/Network/Bonjour/MYBonjourQuery.h"
#include "BLIP/Network/Bonjour/MYBonjourRegistration.h"
#include "BLIP/Network/MYUtilities/MYExceptionReporting.h"
#include "BLIP/Network/MYUtilities/MYLogging.h"

#include <arpa/inet.h>

MYBonjourService::MYBonjourService(MYBonjourBrowser* browser, const QString& name, const QString& type,
                                   const QString& domain, quint32 interfaceIndex)
    : m_bonjourBrowser(browser), m_name(name), m_type(type), m_domain(domain)
{
    m_fullName = fullNameOfService(name, type, domain);
    m_interfaceIndexes.insert(interfaceIndex);
}

MYBonjourService::~MYBonjourService() = default;

QString MYBonjourService::description() const
{
    return QStringLiteral("MYBonjourService['%1']").arg(m_name);
}

quint32 MYBonjourService::interfaceIndex() const
{
    // Index 0 asks DNS-SD to use any interface when resolving: the set {2} gives 2, while {2, 3}
    // gives 0.
    return m_interfaceIndexes.size() == 1 ? *m_interfaceIndexes.begin() : 0;
}

bool MYBonjourService::isEqual(const MYBonjourService& other) const
{
    // The name alone ignores case. The interface sets must match as well, so adding a new index to
    // one of two equal services makes them differ.
    return m_name.compare(other.m_name, Qt::CaseInsensitive) == 0 && m_type == other.m_type
           && m_domain == other.m_domain && m_interfaceIndexes == other.m_interfaceIndexes;
}

DNSServiceErrorType MYBonjourService::createServiceRef(DNSServiceRef* ref)
{
    const QByteArray name = m_name.toUtf8();
    const QByteArray type = m_type.toUtf8();
    const QByteArray domain = m_domain.toUtf8();
    // The library hands this pointer back as the callback's context, so the request must end
    // before the object does; the base destructor cancels it.
    return DNSServiceResolve(ref, 0, interfaceIndex(), name.constData(), type.constData(), domain.constData(),
                             &MYBonjourService::resolveCallback, this);
}

void MYBonjourService::resolveCallback(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType errorCode,
                                       const char*, const char* hosttarget, uint16_t port, uint16_t txtLen,
                                       const unsigned char* txtRecord, void* context)
{
    auto* self = static_cast<MYBonjourService*>(context);
    MYCatchAndReport(QStringLiteral("MYBonjourResolver query callback"), [&] {
        // This leaves the lambda only: after an error the earlier host name, port and TXT record
        // stay, and gotResponse() below still runs to report it.
        if (errorCode != kDNSServiceErr_NoError)
            return;
        const QString hostname = QString::fromUtf8(hosttarget);
        const quint16 hostPort = ntohs(port);
        if (hostname != self->m_hostname || hostPort != self->m_port) {
            self->m_hostname = hostname;
            self->m_port = hostPort;
        }
        const QByteArray txt(reinterpret_cast<const char*>(txtRecord), txtLen);
        MYLOG_TO("Bonjour", QStringLiteral("%1: hostname=%2, port=%3, txt=%4 bytes")
                                .arg(self->description(), hostname)
                                .arg(hostPort)
                                .arg(txt.size()));
        self->setTxtData(txt);
    });
    // Comes after the values are stored, because it emits responded() and a listener may read them
    // at once.
    self->gotResponse(errorCode);
}

void MYBonjourService::ensureResolved()
{
    QMutexLocker lock(&m_lock);
    if (m_startedResolve)
        return;
    // Set before the wait, so later calls answer with the stored values at once, even if this
    // attempt fails. startResolve() is the way to ask again.
    m_startedResolve = true;
    // The wait runs callbacks that emit signals. A directly connected slot calling hostname()
    // would lock this non-recursive mutex a second time and deadlock if it were still held.
    lock.unlock();
    waitForReply();
}

bool MYBonjourService::startResolve()
{
    {
        QMutexLocker lock(&m_lock);
        m_startedResolve = true;
    }
    // start() answers true without a new request while a reference is held, so the old one has to
    // go first.
    cancel();
    return start();
}

QString MYBonjourService::hostname()
{
    ensureResolved();
    return m_hostname;
}

quint16 MYBonjourService::port()
{
    ensureResolved();
    return m_port;
}

void MYBonjourService::setTxtData(const QByteArray& data)
{
    const QVariantMap record = MYBonjourRegistration::TXTRecordDictionaryFromData(data);
    // A resolution and the query can deliver the same record; comparing the parsed maps keeps the
    // second from emitting txtRecordChanged() again.
    if (record == m_txtRecord)
        return;
    m_txtRecord = record;
    MYLOG_TO("Bonjour", QStringLiteral("%1 TXT = %2 keys").arg(description()).arg(record.size()));
    emit txtRecordChanged();
}

QVariantMap MYBonjourService::txtRecord()
{
    // The first call starts the query and returns what is known so far, possibly an empty map.
    // Later answers come in through queryDidUpdate().
    if (!m_txtQuery) {
        m_txtQuery = std::make_unique<MYBonjourQuery>(this, quint16(kDNSServiceType_TXT));
        m_txtQuery->setContinuous(true);
        m_txtQuery->start();
    }
    return m_txtRecord;
}

QString MYBonjourService::txtStringForKey(const QString& key)
{
    const QVariant value = txtRecord().value(key);
    if (!value.isValid())
        return {};
    if (value.metaType().id() != QMetaType::QByteArray) {
        Warn(QStringLiteral("TXT dictionary has unexpected value type: %1").arg(value.typeName()));
        return {};
    }
    const QByteArray bytes = value.toByteArray();
    const QString text = QString::fromUtf8(bytes);
    // Bytes that are not valid UTF-8 decode to replacement characters and do not survive the round
    // trip. A lone byte 0xE9 comes back as three bytes, so it is read as Latin-1 instead and gives
    // "é".
    if (text.toUtf8() == bytes)
        return text;
    return QString::fromLatin1(bytes);
}

void MYBonjourService::queryDidUpdate(MYBonjourQuery* query)
{
    // Queries handed out by queryForRecord() may have other record types, so only the service's
    // own TXT query may change the record.
    if (query == m_txtQuery.get())
        setTxtData(query->recordData());
}

std::unique_ptr<MYBonjourQuery> MYBonjourService::queryForRecord(quint16 recordType)
{
    auto query = std::make_unique<MYBonjourQuery>(this, recordType);
    if (!query->start())
        return nullptr;
    return query;
}

MYAddressLookup* MYBonjourService::addressLookup()
{
    // The lookup is made once and stays owned by the service. When its time to live has run down
    // to 0 or less, the same object is restarted, so pointers given out earlier still hold.
    if (!m_addressLookup) {
        m_addressLookup = std::make_unique<MYAddressLookup>(this);
        m_addressLookup->start();
    } else if (m_addressLookup->timeToLive() <= 0) {
        m_addressLookup->stop();
        m_addressLookup->start();
    }
    return m_addressLookup.get();
}

void MYBonjourService::removed()
{
    stop();
    if (m_txtQuery)
        m_txtQuery->stop();
    if (m_addressLookup)
        m_addressLookup->stop();
}
