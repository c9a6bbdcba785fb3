#pragma once

#include "platform/core/Error.h"
#include "platform/ipc/InstanceLocation.h"
#include "platform/ipc/InstanceRequest.h"

#include <expected>
#include <optional>

namespace ipc {

// How long a running copy may stay silent before it counts as gone.
inline constexpr int DefaultSilenceTimeoutMs = 2000;

// What came of one attempt to hand a request to the copy at a socket.
struct ForwardOutcome
{
    enum class State {
        Answered,     // the copy answered: `answer` holds it
        NotListening, // no socket, or nobody accepts on it (a copy that ended, or one still starting)
        Closed,       // the copy closed the connection without taking the request (it is ending, or refused us)
        Silent,       // the connection was accepted, but nothing came back in time
    };
    State state = State::NotListening;
    std::optional<InstanceAnswer> answer;
};

// Hands the request to the copy listening at `socketPath` and waits for its
// answer. The copy confirms receipt at once; silence until then for
// `silenceTimeoutMs` counts as gone. After the receipt the answer may take as
// long as the copy needs (it holds files until it has started), and only the
// copy going away ends the wait, with an error: the request may have been
// acted on in part, so the start must not serve it again.
std::expected<ForwardOutcome, Error> forwardToSocket(const QString& socketPath, const InstanceRequest& request,
                                                     int silenceTimeoutMs = DefaultSilenceTimeoutMs);

// The same for the copy serving `dataFolder`: nullopt when nobody answered
// (the caller may serve), an error when the socket's folder is unsafe or the
// copy went away after taking the request.
std::expected<std::optional<InstanceAnswer>, Error>
forwardToRunningInstance(const QString& dataFolder, const InstanceRequest& request,
                         int silenceTimeoutMs = DefaultSilenceTimeoutMs);

} // namespace ipc
