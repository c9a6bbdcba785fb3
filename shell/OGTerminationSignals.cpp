/*
 * Carries a termination signal from its handler through a process-wide pipe to the Qt event loop,
 * which runs the quit callback outside signal context. The pipe is made before the handlers are
 * installed, so a handler has a descriptor to write to.
 */
#include "shell/OGTerminationSignals.h"

#include "shell/ShellLogging.h"

#include "foundation/OGLog.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
constexpr int HandledSignals[] = {SIGTERM, SIGINT, SIGHUP};

void handleSignal(int number)
{
    // The interrupted code may be about to read errno, which write() can change.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a request to quit.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

OGTerminationSignals::OGTerminationSignals(std::function<void(int signal)> quit, QObject* parent)
    : QObject(parent), m_quit(std::move(quit))
{
    // Non-blocking, so that the handler cannot hang on a full pipe and readSignal() stops at an
    // empty one.
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        OGLog(lcShell(), QStringLiteral("The signal pipe could not be made: %1"),
              QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &OGTerminationSignals::readSignal);
    struct sigaction action = {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_installed = true;
    // sigaction() stands before &&, so one failure does not skip the remaining signals.
    for (int number : HandledSignals)
        m_installed = ::sigaction(number, &action, nullptr) == 0 && m_installed;
}

OGTerminationSignals::~OGTerminationSignals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : HandledSignals)
        ::sigaction(number, &action, nullptr);
}

void OGTerminationSignals::readSignal()
{
    unsigned char byte = 0;
    int last = 0;
    // Empties the pipe: SIGINT (2) then SIGTERM (15) waiting together give one call, with 15.
    while (::read(signalPipe[0], &byte, 1) == 1)
        last = byte;
    if (last != 0 && m_quit)
        m_quit(last);
}
