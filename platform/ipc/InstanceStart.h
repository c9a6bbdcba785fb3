#pragma once

// One running copy per data folder: a start either hands its arguments to the
// copy already running and exits with its answer, or becomes that copy.
//
//     int main(int argc, char** argv)
//     {
//         QApplication application(argc, argv);
//         const ipc::InstanceRequest request =
//             ipc::requestFromArguments(application.arguments().mid(1), QDir::currentPath());
//         auto start = ipc::forwardOrServe(dataFolder, request);
//         if (!start) {                      // an unsafe socket folder, a copy that does not answer...
//             std::fprintf(stderr, "%s\n", qPrintable(start.error().localizedDescription()));
//             return 1;
//         }
//         if (start->answer) {               // the running copy took the arguments
//             if (!start->answer->message.isEmpty())
//                 std::fprintf(stderr, "%s\n", qPrintable(start->answer->message));
//             return start->answer->exitCode;
//         }
//         // This start serves; its own arguments are its own to handle.
//         start->server->setHandler([&](const ipc::InstanceRequest& later, ipc::InstanceServer::Reply reply) {
//             // open later.arguments (now, or once started), then:
//             reply({0, {}});
//         });
//         return application.exec();
//     }
//
// Call it once the application object exists: the server hands requests to
// its handler through the event loop of the calling thread. Keep the server
// alive until the application is about to end: while the
// lock is held without a listener, later starts wait and then give up.

#include "platform/core/Error.h"
#include "platform/ipc/InstanceClient.h"
#include "platform/ipc/InstanceRequest.h"
#include "platform/ipc/InstanceServer.h"

#include <expected>
#include <memory>
#include <optional>

namespace ipc {

// Exactly one of the two is set.
struct InstanceStart
{
    // This start serves the data folder: set its handler.
    std::unique_ptr<InstanceServer> server;
    // A running copy took the arguments: print the message on standard
    // error and exit with the code.
    std::optional<InstanceAnswer> answer;
};

// Forwards the request to the copy serving `dataFolder`, or serves it when
// nobody does. Starts racing each other end with exactly one server: the
// lock decides who serves, and the others forward to it once it listens,
// waiting up to `startingTimeoutMs` for a copy that holds the lock but does
// not listen yet (or no longer: it is ending). A copy that holds the lock and accepts the connection but
// stays silent for `silenceTimeoutMs` is hung: that is an error, as is an
// unsafe socket folder. A copy that ended (even killed) has released the
// lock, and this start takes its place.
std::expected<InstanceStart, Error> forwardOrServe(const QString& dataFolder, const InstanceRequest& request,
                                                   int silenceTimeoutMs = DefaultSilenceTimeoutMs,
                                                   int startingTimeoutMs = 10000);

} // namespace ipc
