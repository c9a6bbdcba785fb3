#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace ipc {

// What a later start of the application hands to the running copy.
struct InstanceRequest
{
    // The command line without the program's name: absolute file paths, URLs
    // and options (`--import-pdf [--no-options] FILE`) in their order.
    QStringList arguments;
    // The startup-notification token of the desktop (XDG_ACTIVATION_TOKEN or
    // DESKTOP_STARTUP_ID), with which the running copy may raise its window.
    QString activationToken;
    // Where the start ran. The paths are absolute already; this is for the log.
    QString workingDirectory;

    bool operator==(const InstanceRequest&) const = default;
};

// What the running copy answers: the start prints `message` (when not empty)
// on its standard error and exits with `exitCode` (0 or 1).
struct InstanceAnswer
{
    int exitCode = 0;
    QString message;

    bool operator==(const InstanceAnswer&) const = default;
};

// The request for a command line (without the program's name). A relative
// path is made absolute against `workingDirectory`, since the running copy
// works elsewhere; options and URLs are kept as they are. An argument with a
// scheme ("x-varnoth:...", "https://...") is a URL unless a file of that name
// exists; everything after "--" is a path. The token comes from the
// environment's XDG_ACTIVATION_TOKEN, else its DESKTOP_STARTUP_ID.
InstanceRequest requestFromArguments(const QStringList& arguments, const QString& workingDirectory,
                                     const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

} // namespace ipc
