#include "store/OGSleepInhibitor.h"

#include "store/StoreLogging.h"

#include "foundation/OGLog.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
// A call that logind answers at once; a bus that does not answer must not
// hold a sync up for long.
constexpr int callTimeoutMs = 5000;

} // namespace

OGSleepInhibitor::OGSleepInhibitor() : OGSleepInhibitor(QDBusConnection::systemBus()) {}

OGSleepInhibitor::OGSleepInhibitor(const QDBusConnection& bus) : m_bus(bus) {}

OGSleepInhibitor::~OGSleepInhibitor()
{
    release();
}

bool OGSleepInhibitor::take(const QString& why)
{
    if (isHeld())
        return true;
    if (!m_bus.isConnected() || !m_bus.interface() || !m_bus.interface()->isServiceRegistered(login1Service).value())
        return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(login1Service, login1Path, login1Manager, QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QStringLiteral("Varnoth") << why << QStringLiteral("block");
    const QDBusReply<QDBusUnixFileDescriptor> reply = m_bus.call(call, QDBus::Block, callTimeoutMs);
    if (!reply.isValid() || !reply.value().isValid()) {
        OGLog(lcStore(), QStringLiteral("The idle inhibitor could not be taken: %1"), reply.error().message());
        return false;
    }
    // The reply's descriptor closes with the reply; the lock lives in a copy.
    m_descriptor = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    return m_descriptor >= 0;
}

void OGSleepInhibitor::release()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}
