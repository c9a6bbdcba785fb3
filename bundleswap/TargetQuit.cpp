/*
 * Asks the running copy to quit and waits until its process has ended. quit opens a pidfd, finds
 * the socket the process serves, sends it "--quit" and, whatever comes back, passes the pidfd to
 * waitForEnd. There a local event loop runs until the pidfd becomes readable, while a timer brings
 * up the alert and each dismissal starts that timer again. The wait has no overall limit, so quit
 * can block for as long as the process lives.
 */
#include "bundleswap/TargetQuit.h"

#include "bundleswap/SwapLogging.h"
#include "platform/ipc/InstanceClient.h"
#include "platform/ipc/InstanceLocation.h"

#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace bundleswap {

namespace targetquit {

// A pidfd stays with the process it was opened for, even when the number is later given to
// another.
int openProcess(qint64 pid)
{
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
}

// A pidfd becomes readable when its process has ended.
bool hasEnded(int pidDescriptor)
{
    pollfd entry{pidDescriptor, POLLIN, 0};
    // A timeout of 0 asks without waiting. A failed poll gives -1 and counts as not ended.
    return ::poll(&entry, 1, 0) > 0;
}

// Closes its descriptor once, on every way out of quit. Copying is ruled out because two owners
// would close the same number twice. A negative value, from a failed open, is held but not closed.
class Descriptor
{
public:
    explicit Descriptor(int descriptor) : m_descriptor(descriptor) {}
    ~Descriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

} // namespace targetquit

using namespace targetquit;

QuitWaits QuitWaits::fromEnvironment()
{
    QuitWaits waits;
    const QStringList parts = qEnvironmentVariable("BUNDLESWAP_TEST_WAITS_MS").split(QLatin1Char(','));
    // Takes two positive numbers, such as "200,50", for firstMs and againMs. If either is not one,
    // both defaults stay.
    if (parts.size() == 2) {
        bool firstOk = false;
        bool againOk = false;
        const int first = parts.at(0).toInt(&firstOk);
        const int again = parts.at(1).toInt(&againOk);
        // Shorter only: the variable never makes the user wait longer.
        if (firstOk && againOk && first > 0 && again > 0) {
            waits.firstMs = std::min(first, waits.firstMs);
            waits.againMs = std::min(again, waits.againMs);
        }
    }
    return waits;
}

TargetQuit::TargetQuit(SwapAlerts& alerts, QString applicationName, QString iconPath, QuitWaits waits)
    : m_alerts(alerts), m_applicationName(std::move(applicationName)), m_iconPath(std::move(iconPath)), m_waits(waits)
{
}

std::expected<void, QString> TargetQuit::quit(qint64 pid)
{
    // The empty reason sets a missing process number apart from the failures below, which carry a
    // text.
    if (pid <= 0)
        return std::unexpected(QString());
    // Opened before the socket is looked up, so that the checks and the wait that follow watch one
    // and the same process.
    const Descriptor process(openProcess(pid));
    if (process.get() < 0) {
        if (errno == ESRCH) {
            qCInfo(lcBundleSwap) << "process" << pid << "not found: it has quit already";
            return {};
        }
        return std::unexpected(QStringLiteral("The process %1 cannot be watched (%2).")
                                   .arg(pid)
                                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    const std::optional<QString> socket = ipc::InstanceLocation::socketServedByProcess(pid);
    if (!socket) {
        // Having no socket may only mean that the process ended in the meantime, which is the
        // result wanted.
        if (hasEnded(process.get()))
            return {};
        return std::unexpected(
            QStringLiteral("The process %1 is not a running copy of Varnoth, so it was not asked to quit.").arg(pid));
    }
    const auto outcome =
        ipc::forwardToSocket(*socket, ipc::InstanceRequest{{QStringLiteral("--quit")}, {}, QDir::currentPath(), false});
    if (!outcome) {
        // It took the request and went away: it is ending.
        qCInfo(lcBundleSwap).noquote() << "the running copy went away:" << outcome.error().localizedDescription();
    } else if (outcome->answer) {
        qCInfo(lcBundleSwap).noquote() << "the running copy answered" << outcome->answer->exitCode
                                       << outcome->answer->message;
    } else {
        qCInfo(lcBundleSwap) << "the running copy took no request (state" << int(outcome->state) << ")";
    }
    // Whatever it answered (the user may have kept it running), the update
    // goes on once the process has ended.
    waitForEnd(process.get());
    return {};
}

void TargetQuit::waitForEnd(int pidDescriptor)
{
    if (hasEnded(pidDescriptor))
        return;
    QEventLoop loop;
    QSocketNotifier ended(qintptr(pidDescriptor), QSocketNotifier::Read);
    QObject::connect(&ended, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    QTimer deadline;
    // One alert at a time: after it fires, the timer rests until a dismissal starts it again.
    deadline.setSingleShot(true);
    const QString message = QStringLiteral("Please quit ${APPNAME} before continuing with this update.")
                                .replace(QLatin1String("${APPNAME}"), m_applicationName);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        qCInfo(lcBundleSwap).noquote() << m_applicationName << "-" << message;
        // A dismissal that arrives after the wait has ended finds no timer.
        m_alerts.showWaitAlert(m_applicationName, message, QStringLiteral("Continue"), m_iconPath,
                               [timer = QPointer<QTimer>(&deadline), again = m_waits.againMs] {
                                   if (!timer)
                                       return;
                                   qCInfo(lcBundleSwap) << "the alert was dismissed; asking again in" << again << "ms";
                                   timer->start(again);
                               });
    });
    deadline.start(m_waits.firstMs);
    // The notifier may have missed an end between the check and its making.
    if (!hasEnded(pidDescriptor))
        loop.exec();
    deadline.stop();
    // Also reached when no alert was shown, which closeWaitAlert has to allow for.
    m_alerts.closeWaitAlert();
    qCInfo(lcBundleSwap) << "the running copy has ended";
}

} // namespace bundleswap
