/*
 * Runs the life of one DNS-SD request: start() obtains a reference from the subclass and opens a
 * connection for it, and cancel() takes both down. Answers arrive through the event loop or, when
 * a caller blocks in waitForReply(), through its own polling loop. Either way the callback ends in
 * gotResponse(), which marks the reply, cancels a request that is not continuous and emits
 * responded(). The reference and the connection are set and cleared together.
 */
#include "BLIP/Network/Bonjour/MYDNSService.h"

#include "BLIP/Network/Bonjour/MYDNSConnection.h"
#include "BLIP/Network/MYUtilities/MYLogging.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <poll.h>

MYDNSService::MYDNSService(QObject* parent) : QObject(parent) {}

MYDNSService::~MYDNSService()
{
    // Virtual calls made here reach the base versions, so the log line names MYDNSService and not
    // the subclass.
    cancel();
}

QString MYDNSService::description() const
{
    return QString::fromUtf8(metaObject()->className());
}

bool MYDNSService::start()
{
    if (m_serviceRef)
        return true;
    m_error = 0;
    m_gotResponse = false;
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType error = createServiceRef(&ref);
    if (error != kDNSServiceErr_NoError || !ref) {
        // Success without a reference counts as a failure too, and gets a non-zero code so that
        // error() shows it.
        m_error = error != kDNSServiceErr_NoError ? error : kDNSServiceErr_Unknown;
        if (ref)
            DNSServiceRefDeallocate(ref);
        MYLOG_TO("DNS", QStringLiteral("Failed to open %1 -- err=%2").arg(description()).arg(m_error));
        return false;
    }
    m_serviceRef = ref;
    m_connection = new MYDNSConnection(ref);
    if (!m_connection->open()) {
        delete m_connection;
        m_connection = nullptr;
        DNSServiceRefDeallocate(m_serviceRef);
        m_serviceRef = nullptr;
        m_error = kDNSServiceErr_Unknown;
        return false;
    }
    MYLOG_TO("DNS", QStringLiteral("Started %1").arg(description()));
    return true;
}

void MYDNSService::gotResponse(DNSServiceErrorType errorCode)
{
    m_gotResponse = true;
    // Cancelling before responded() is emitted lets a slot call start() and get a new request;
    // with the reference still held, start() would return at once.
    if (!m_continuous)
        cancel();
    if (errorCode != kDNSServiceErr_NoError && errorCode != m_error) {
        MYLOG_TO("DNS", QStringLiteral("%1 got error %2").arg(description()).arg(errorCode));
        setError(errorCode);
    }
    emit responded();
}

void MYDNSService::setError(qint32 error)
{
    if (error != 0)
        Warn(QStringLiteral("%1 error := %2").arg(description()).arg(error));
    m_error = error;
}

bool MYDNSService::waitForReply(int timeoutMs)
{
    if (!m_serviceRef && !start())
        return false;
    MYLOG_TO("DNS", QStringLiteral("Waiting for reply to %1...").arg(description()));
    // A callback or a slot may delete this service during the loop; the guard turns null then, and
    // no member may be touched.
    QPointer<MYDNSService> guard(this);
    QDeadlineTimer deadline(timeoutMs);
    while (guard && !m_gotResponse && m_serviceRef && !deadline.hasExpired()) {
        pollfd entry{DNSServiceRefSockFD(m_serviceRef), POLLIN, 0};
        // The lower bound of 1 ms keeps out the -1 that a timer without end reports, which poll()
        // would take as an endless wait. After 1200 of 5000 ms, the next poll gets at most 3800.
        const int ready = ::poll(&entry, 1, int(std::max<qint64>(1, deadline.remainingTime())));
        // A timeout or an interrupted poll goes back to the loop condition, where the deadline
        // decides.
        if (ready <= 0)
            continue;
        if (DNSServiceProcessResult(m_serviceRef) != kDNSServiceErr_NoError)
            break;
    }
    if (!guard)
        return false;
    MYLOG_TO("DNS", QStringLiteral("    ...got reply"));
    // A timeout gives false but leaves the request running, so the reply can still arrive through
    // the event loop.
    return m_gotResponse && m_error == 0;
}

void MYDNSService::cancel()
{
    if (!m_serviceRef)
        return;
    MYLOG_TO("DNS", QStringLiteral("Stopped %1").arg(description()));
    // Callbacks may cancel their own service while its connection is still
    // processing results: let the connection go at the next turn.
    m_connection->close();
    // Without a running application no event loop is left to carry out deleteLater().
    if (!QCoreApplication::instance() || QCoreApplication::closingDown())
        delete m_connection;
    else
        m_connection->deleteLater();
    m_connection = nullptr;
    // Must follow the closing of the connection: this closes the socket that the notifier was
    // watching.
    DNSServiceRefDeallocate(m_serviceRef);
    m_serviceRef = nullptr;
}

void MYDNSService::stop()
{
    cancel();
    // cancel() keeps the error so that it can be read after a failed reply; stop() clears it.
    m_error = 0;
}

QString MYDNSService::fullNameOfService(const QString& name, const QString& type, const QString& domain)
{
    if (type.isEmpty() || domain.isEmpty())
        return {};
    char fullName[kDNSServiceMaxDomainName];
    // An empty name is passed as null, which makes the library build the name from type and domain
    // alone. The temporary byte arrays live until the call has returned.
    if (DNSServiceConstructFullName(fullName, name.isEmpty() ? nullptr : name.toUtf8().constData(),
                                    type.toUtf8().constData(), domain.toUtf8().constData())
        != 0)
        return {};
    return QString::fromUtf8(fullName);
}
