/*
 * Hands a request to a copy that is already running and blocks until the outcome is known. The
 * socket is found from the data folder, one framed request is written, and a loop then reads
 * bytes, takes out whole frames and decodes them. Losing the copy before its receipt gives a state
 * without an answer, so the caller may serve; losing it afterwards is an error.
 */
#include "platform/ipc/InstanceClient.h"

#include "platform/ipc/InstanceMessage.h"
#include "platform/ipc/IpcError.h"
#include "platform/ipc/IpcLogging.h"

#include <QElapsedTimer>
#include <QLocalSocket>

namespace ipc {

namespace {

Error connectionLost(const QString& socketPath)
{
    return IpcError::make(IpcError::ConnectionLost,
                          QStringLiteral("The running copy of Varnoth took the request but ended before answering."),
                          socketPath);
}

Error badAnswer(const QString& socketPath, const QString& why)
{
    return IpcError::make(IpcError::BadAnswer,
                          QStringLiteral("The running copy of Varnoth answered something unreadable (%1).").arg(why),
                          socketPath);
}

} // namespace

std::expected<ForwardOutcome, Error> forwardToSocket(const QString& socketPath, const InstanceRequest& request,
                                                     int silenceTimeoutMs)
{
    using State = ForwardOutcome::State;
    const QByteArray message = InstanceMessage::encodeRequest(request);
    // An empty encoding means that the payload passed the size limit; this is settled before
    // connecting, so the copy never sees part of a request.
    if (message.isEmpty())
        return std::unexpected(
            IpcError::make(IpcError::RequestTooLarge,
                           QStringLiteral("The arguments are too long to hand to the running copy of Varnoth.")));

    QLocalSocket socket;
    QElapsedTimer clock;
    // Started before connecting, so a connection that takes 300 of 2000 ms leaves 1700 ms for the
    // receipt.
    clock.start();
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(silenceTimeoutMs)) {
        qCDebug(lcIpc).noquote() << "nobody listens at" << socketPath << ":" << socket.errorString();
        return ForwardOutcome{State::NotListening};
    }
    socket.write(message);

    InstanceMessage::FrameReader reader;
    bool received = false;
    while (true) {
        reader.append(socket.readAll());
        // One read can bring the receipt and the answer together, or half a frame. Whole frames
        // are taken until none is left, and a partial one waits in the reader.
        while (true) {
            const auto payload = reader.takePayload();
            if (!payload)
                return std::unexpected(badAnswer(socketPath, payload.error()));
            if (!payload->has_value())
                break;
            const auto reply = InstanceMessage::decodeReply(**payload);
            if (!reply)
                return std::unexpected(badAnswer(socketPath, reply.error()));
            if (reply->answer)
                return ForwardOutcome{State::Answered, reply->answer};
            received = true;
        }
        // Both conditions are needed: an answer sent just before the copy closed may still lie
        // unread in the socket.
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0) {
            if (received)
                return std::unexpected(connectionLost(socketPath));
            qCInfo(lcIpc).noquote() << "the copy at" << socketPath
                                    << "closed the connection without taking the request";
            return ForwardOutcome{State::Closed};
        }
        // Before the receipt the copy has the silence time-out; after it, as
        // long as the connection lasts.
        int wait = 1000;
        if (!received) {
            wait = int(silenceTimeoutMs - clock.elapsed());
            if (wait <= 0) {
                qCInfo(lcIpc).noquote() << "the copy at" << socketPath << "was silent for" << silenceTimeoutMs << "ms";
                return ForwardOutcome{State::Silent};
            }
        }
        // These waits drive the socket without an event loop. Their results can be ignored,
        // because the next round judges by the bytes read, the connection state and the clock.
        if (socket.bytesToWrite() > 0)
            socket.waitForBytesWritten(wait);
        else
            socket.waitForReadyRead(wait);
    }
}

std::expected<std::optional<InstanceAnswer>, Error>
forwardToRunningInstance(const QString& dataFolder, const InstanceRequest& request, int silenceTimeoutMs)
{
    const auto location = InstanceLocation::forDataFolder(dataFolder);
    if (!location)
        return std::unexpected(location.error());
    const auto outcome = forwardToSocket(location->socketPath(), request, silenceTimeoutMs);
    if (!outcome)
        return std::unexpected(outcome.error());
    // The state is dropped here: not listening, closed and silent all become nullopt.
    return outcome->answer;
}

} // namespace ipc
