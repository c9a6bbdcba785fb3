/*
 * Publishes a service over DNS-SD and converts TXT records between dictionaries and bytes.
 * createServiceRef sends name, port and TXT data; the answer reaches handleRegistered, which
 * stores the name and domain granted and enters the object in gRegistrations, the mutex-guarded
 * table behind registrationWithFullName. Later TXT changes pass through a timer to
 * updateTXTRecord, while setNullRecord acts at once; both need a live service reference to send
 * anything.
 */
#include "BLIP/Network/Bonjour/MYBonjourRegistration.h"

#include "BLIP/Network/Bonjour/MYBonjourService.h"
#include "BLIP/Network/MYUtilities/MYExceptionReporting.h"
#include "BLIP/Network/MYUtilities/MYLogging.h"

#include <QHash>
#include <QMutex>
#include <algorithm>
#include <arpa/inet.h>

namespace {
QMutex gRegistrationsMutex;
QHash<QString, MYBonjourRegistration*> gRegistrations;

QByteArray valueBytes(const QVariant& value)
{
    // Byte arrays pass through untouched, because toString() would decode them as UTF-8 and could
    // alter binary values. Other types use their text form, so the number 42 becomes "42".
    if (value.metaType().id() == QMetaType::QByteArray)
        return value.toByteArray();
    return value.toString().toUtf8();
}
} // namespace

MYBonjourRegistration::MYBonjourRegistration(const QString& serviceType, quint16 port, QObject* parent)
    : MYDNSService(parent), m_type(serviceType), m_port(port)
{
    setContinuous(true);
    m_txtUpdateTimer.setSingleShot(true);
    m_txtUpdateTimer.setInterval(100);
    connect(&m_txtUpdateTimer, &QTimer::timeout, this, &MYBonjourRegistration::updateTXTRecord);
}

MYBonjourRegistration::~MYBonjourRegistration()
{
    // The table holds plain pointers, so the entry must go before the object does.
    forget();
    cancel();
}

QString MYBonjourRegistration::description() const
{
    return QStringLiteral("MYBonjourRegistration['%1'.%2%3]").arg(m_name, m_type, m_domain);
}

QString MYBonjourRegistration::fullName() const
{
    return fullNameOfService(m_name, m_type, m_domain);
}

bool MYBonjourRegistration::isSameAsService(const MYBonjourService& service) const
{
    // m_domain is filled only by a successful registration, so before the first one nothing
    // matches.
    if (m_name.isEmpty() || m_domain.isEmpty())
        return false;
    return fullName() == service.fullName();
}

MYBonjourRegistration* MYBonjourRegistration::registrationWithFullName(const QString& fullName)
{
    QMutexLocker lock(&gRegistrationsMutex);
    return gRegistrations.value(fullName);
}

void MYBonjourRegistration::forget()
{
    QMutexLocker lock(&gRegistrationsMutex);
    // Searches by value, not by fullName(), because setName or a new answer may have changed the
    // name since the entry was made.
    for (auto it = gRegistrations.begin(); it != gRegistrations.end();) {
        if (it.value() == this)
            it = gRegistrations.erase(it);
        else
            ++it;
    }
}

DNSServiceErrorType MYBonjourRegistration::createServiceRef(DNSServiceRef* ref)
{
    const auto txt = dataFromTXTRecordDictionary(m_txtRecord);
    // A dictionary that can't be encoded registers the service without TXT data instead of
    // failing.
    const QByteArray txtData = txt.value_or(QByteArray());
    const QByteArray name = m_name.toUtf8();
    const QByteArray type = m_type.toUtf8();
    const QByteArray domain = m_domain.toUtf8();
    // DNS-SD takes the port in network byte order, and null for name or domain asks for the
    // defaults. With the no-rename flag, a name conflict is reported as an error instead of being
    // solved by a new name.
    return DNSServiceRegister(ref, m_autoRename ? 0 : kDNSServiceFlagsNoAutoRename, kDNSServiceInterfaceIndexAny,
                              m_name.isEmpty() ? nullptr : name.constData(), type.constData(),
                              m_domain.isEmpty() ? nullptr : domain.constData(), nullptr, htons(m_port),
                              uint16_t(txtData.size()), txtData.isEmpty() ? nullptr : txtData.constData(),
                              &MYBonjourRegistration::registerCallback, this);
}

void MYBonjourRegistration::registerCallback(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode,
                                             const char* name, const char*, const char* domain, void* context)
{
    auto* self = static_cast<MYBonjourRegistration*>(context);
    MYCatchAndReport(QStringLiteral("MYBonjourRegistration callback"),
                     [&] { self->handleRegistered(errorCode, name, domain); });
    self->gotResponse(errorCode);
}

void MYBonjourRegistration::handleRegistered(DNSServiceErrorType errorCode, const char* name, const char* domain)
{
    if (errorCode == kDNSServiceErr_NoError) {
        // The granted name can differ from the requested one after a conflict or when none was
        // given. Both fields must be set before fullName() builds the table key.
        m_name = QString::fromUtf8(name);
        m_domain = QString::fromUtf8(domain);
        MYLOG_TO("DNS", QStringLiteral("Registered %1").arg(description()));
        m_registered = true;
        // The lock ends with this branch, before the signal, so a slot may call
        // registrationWithFullName without blocking on the non-recursive mutex.
        QMutexLocker lock(&gRegistrationsMutex);
        gRegistrations.insert(fullName(), this);
    } else {
        m_registered = false;
        forget();
    }
    emit registrationChanged();
}

void MYBonjourRegistration::setTXTRecord(const QVariantMap& record)
{
    if (record == m_txtRecord)
        return;
    m_txtRecord = record;
    // Starting a running timer begins its 100 ms again: changes at 0, 50 and 90 ms lead to one
    // update at about 190 ms.
    m_txtUpdateTimer.start();
}

void MYBonjourRegistration::setString(const QString& value, const QString& key)
{
    QVariantMap record = m_txtRecord;
    // A null string removes the key, while an empty but non-null one stores an empty value.
    if (value.isNull())
        record.remove(key);
    else
        record.insert(key, value.toUtf8());
    setTXTRecord(record);
}

void MYBonjourRegistration::updateTXTRecord()
{
    // A direct call also takes the place of a pending timed update.
    m_txtUpdateTimer.stop();
    if (!m_registered || !serviceRef())
        return;
    const auto data = dataFromTXTRecordDictionary(m_txtRecord);
    if (!data) {
        Warn(QStringLiteral("Can't convert dictionary to TXT record"));
        return;
    }
    // The null record reference selects the service's own TXT record, and 60 is the time to live
    // in seconds.
    const DNSServiceErrorType error =
        DNSServiceUpdateRecord(serviceRef(), nullptr, 0, uint16_t(data->size()), data->constData(), 60);
    if (error != kDNSServiceErr_NoError)
        Warn(QStringLiteral("%1 failed to update TXT (err=%2)").arg(description()).arg(error));
    else
        MYLOG_TO("DNS", QStringLiteral("%1 updated TXT to %2 bytes").arg(description()).arg(data->size()));
}

void MYBonjourRegistration::setNullRecord(const QByteArray& record)
{
    // Null and empty arrays compare equal, so going from one to the other ends here.
    if (record == m_nullRecord)
        return;
    m_nullRecord = record;
    if (!serviceRef())
        return;
    DNSServiceErrorType error = kDNSServiceErr_NoError;
    // Null withdraws the record, an existing reference is updated in place, and otherwise a record
    // of type 10 (NULL) is added and its reference kept for later calls.
    if (record.isNull()) {
        if (m_nullRecordReg)
            error = DNSServiceRemoveRecord(serviceRef(), m_nullRecordReg, 0);
        m_nullRecordReg = nullptr;
    } else if (m_nullRecordReg) {
        error =
            DNSServiceUpdateRecord(serviceRef(), m_nullRecordReg, 0, uint16_t(record.size()), record.constData(), 0);
    } else {
        error =
            DNSServiceAddRecord(serviceRef(), &m_nullRecordReg, 0, 10, uint16_t(record.size()), record.constData(), 0);
    }
    if (error != kDNSServiceErr_NoError)
        Warn(QStringLiteral("MYBonjourRegistration: Couldn't update NULL record, err=%1").arg(error));
}

std::optional<QByteArray> MYBonjourRegistration::canonicalFormOfTXTRecordDictionary(const QVariantMap& record)
{
    std::vector<std::pair<QByteArray, QByteArray>> entries;
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (it.key().startsWith(QLatin1Char('(')))
            continue;
        const QByteArray key = it.key().toUtf8();
        // Lengths are written as one byte, so 255 is the limit for the key and, separately, for
        // the value.
        if (key.size() > 255) {
            Warn(QStringLiteral("TXT dictionary key too long: %1").arg(it.key()));
            return std::nullopt;
        }
        const QByteArray value = valueBytes(it.value());
        if (value.size() > 255) {
            Warn(QStringLiteral("TXT dictionary value too long: %1").arg(QString::fromUtf8(value)));
            return std::nullopt;
        }
        entries.emplace_back(key, value);
    }
    // Byte-wise on the common length, then the shorter first: plain
    // lexicographic order of unsigned bytes.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // Where char is signed, bytes from 0x80 up would otherwise sort before ASCII.
        return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                            [](char x, char y) { return quint8(x) < quint8(y); });
    });
    QByteArray out;
    for (const auto& [key, value] : entries) {
        // Keys a and b with values 1 and 2 give eight bytes: 1, 'a', 1, '1', 1, 'b', 1, '2'.
        out.append(char(key.size())).append(key);
        out.append(char(value.size())).append(value);
    }
    return out;
}

std::optional<QByteArray> MYBonjourRegistration::dataFromTXTRecordDictionary(const QVariantMap& record)
{
    QByteArray out;
    for (auto it = record.begin(); it != record.end(); ++it) {
        const QByteArray entry = it.key().toUtf8() + '=' + valueBytes(it.value());
        // The limit covers key, '=' and value together: a 10-byte key leaves 244 bytes for the
        // value. A '=' in the key would make the reader split in the wrong place.
        if (it.key().isEmpty() || it.key().contains(QLatin1Char('=')) || entry.size() > 255)
            return std::nullopt;
        out.append(char(entry.size())).append(entry);
    }
    // Callers pass the size to DNS-SD as a uint16_t, which a larger result would overflow.
    if (out.size() > 65535)
        return std::nullopt;
    return out;
}

QVariantMap MYBonjourRegistration::TXTRecordDictionaryFromData(const QByteArray& data)
{
    QVariantMap record;
    qsizetype pos = 0;
    while (pos < data.size()) {
        // The cast keeps lengths of 128 and more from turning negative where char is signed.
        const int length = quint8(data[pos++]);
        // A string cut short ends the parse; entries read before it are kept.
        if (pos + length > data.size())
            break;
        const QByteArray entry = data.mid(pos, length);
        pos += length;
        const qsizetype equals = entry.indexOf('=');
        // Empty strings and those starting with '=' have no key and are skipped.
        if (equals == 0 || entry.isEmpty())
            continue;
        // A key without '=' gets an empty value. Otherwise the first '=' splits, so "a=b=c" gives
        // key a and value "b=c"; a repeated key keeps its last value.
        if (equals < 0)
            record.insert(QString::fromUtf8(entry), QByteArray());
        else
            record.insert(QString::fromUtf8(entry.left(equals)), entry.mid(equals + 1));
    }
    return record;
}
