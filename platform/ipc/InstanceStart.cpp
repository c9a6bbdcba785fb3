/*
 * Settles whether a start hands over its arguments or serves the folder itself. Each round first
 * tries the socket, then the lock, and ends with an answer, a server, an error or a short pause
 * before the next. The pause is for a lock that is held while its holder gives no answer yet.
 */
#include "platform/ipc/InstanceStart.h"

#include "platform/ipc/IpcError.h"
#include "platform/ipc/IpcLogging.h"

#include <QElapsedTimer>
#include <QThread>

namespace ipc {

namespace {

Error noAnswer(const InstanceLocation& location)
{
    return IpcError::make(IpcError::NoAnswer,
                          QStringLiteral("Another copy of Varnoth is running with this library but does not answer. "
                                         "Quit it (or end its process) and start again."),
                          location.socketPath());
}

} // namespace

std::expected<InstanceStart, Error> forwardOrServe(const QString& dataFolder, const InstanceRequest& request,
                                                   int silenceTimeoutMs, int startingTimeoutMs)
{
    const auto location = InstanceLocation::forDataFolder(dataFolder);
    if (!location)
        return std::unexpected(location.error());
    // Runs across all rounds, and is looked at only after a round has failed, so the last attempt
    // may overrun the limit.
    QElapsedTimer clock;
    clock.start();
    while (true) {
        const auto outcome = forwardToSocket(location->socketPath(), request, silenceTimeoutMs);
        if (!outcome)
            return std::unexpected(outcome.error());
        if (outcome->answer)
            return InstanceStart{nullptr, outcome->answer};

        auto server = std::make_unique<InstanceServer>();
        const auto listening = server->listen(*location);
        if (listening)
            return InstanceStart{std::move(server), std::nullopt};
        // Only a held lock can resolve itself by waiting; any other failure to listen ends the
        // start at once.
        if (!listening.error().is(IpcError::Domain, IpcError::AlreadyServed))
            return std::unexpected(listening.error());
        // The lock's holder is alive. One that accepted and said nothing is
        // hung; one that does not listen yet is starting, or ending.
        if (outcome->state == ForwardOutcome::State::Silent || clock.elapsed() > startingTimeoutMs)
            return std::unexpected(noAnswer(*location));
        QThread::msleep(50);
    }
}

} // namespace ipc
