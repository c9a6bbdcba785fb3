/*
 * Ties a DNS-SD reference to the Qt event loop. open() puts a notifier on the reference's socket,
 * each readable event goes to processResult(), and the library then calls the service's callback
 * from inside that call. close() drops the notifier and forgets the reference without freeing it,
 * so a closed connection cannot be opened again.
 */
#include "BLIP/Network/Bonjour/MYDNSConnection.h"

#include "BLIP/Network/MYUtilities/MYLogging.h"
#include "BLIP/Network/TCP/TCPSocketHandle.h"

#include <QSocketNotifier>

MYDNSConnection::MYDNSConnection(DNSServiceRef serviceRef) : m_connectionRef(serviceRef)
{
    MYLOG_TO("DNS", QStringLiteral("INIT %1").arg(description()));
}

MYDNSConnection::~MYDNSConnection()
{
    close();
}

QString MYDNSConnection::description() const
{
    return QStringLiteral("MYDNSConnection[conn=%1]").arg(quintptr(m_connectionRef), 0, 16);
}

bool MYDNSConnection::open()
{
    const int fd = m_connectionRef ? DNSServiceRefSockFD(m_connectionRef) : -1;
    if (fd < 0) {
        Warn(QStringLiteral("Failed to connect %1 to runloop").arg(description()));
        // Also clears the reference, so the owner can deallocate it with nothing here still
        // pointing to it.
        close();
        return false;
    }
    m_socket = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_socket, &QSocketNotifier::activated, this, [this] { processResult(); });
    MYLOG_TO("DNS", QStringLiteral("Successfully opened %1").arg(description()));
    return true;
}

void MYDNSConnection::close()
{
    if (m_socket) {
        // The member is cleared before the notifier is disposed of, so a repeated close(), such as
        // the destructor's, finds nothing left to do.
        TCPSocketHandle::dispose(std::exchange(m_socket, nullptr));
        MYLOG_TO("DNS", QStringLiteral("Closed %1").arg(description()));
    }
    // The reference belongs to its service, which deallocates it.
    m_connectionRef = nullptr;
}

bool MYDNSConnection::processResult()
{
    if (!m_connectionRef)
        return false;
    // A callback run in here may cancel its service, which closes this connection. Both members
    // can therefore be null afterwards, which is why m_socket is tested again below.
    const DNSServiceErrorType error = DNSServiceProcessResult(m_connectionRef);
    if (error != kDNSServiceErr_NoError) {
        Warn(QStringLiteral("%1: DNSServiceProcessResult failed, err=%2 !!!").arg(description()).arg(error));
        // A dead daemon connection stays readable; stop watching it.
        if (m_socket)
            m_socket->setEnabled(false);
        return false;
    }
    return true;
}
