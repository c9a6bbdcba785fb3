#pragma once

#include "platform/core/Error.h"

// The errors of the running-copy socket. Each description is a whole sentence
// that a start prints on its standard error before it exits.
namespace ipc::IpcError {

inline const QString Domain = QStringLiteral("VarnothIPCErrorDomain");

enum Code : qint64 {
    // The folder of the socket belongs to another user, is open to others or is not a folder.
    UnsafeFolder = 1,
    // The folder of the socket cannot be made or read, or the socket's path is too long.
    FolderUnavailable = 2,
    // Another copy holds the lock of this data folder: it serves (or is about to).
    AlreadyServed = 3,
    // The lock is ours but the socket cannot be made.
    CannotListen = 4,
    // Another copy holds the lock but answers nothing.
    NoAnswer = 5,
    // The running copy took the arguments and went away before answering.
    ConnectionLost = 6,
    // The running copy answered something this program does not understand.
    BadAnswer = 7,
    // The arguments do not fit in one message.
    RequestTooLarge = 8,
};

Error make(Code code, const QString& description, const QString& path = {});

} // namespace ipc::IpcError
