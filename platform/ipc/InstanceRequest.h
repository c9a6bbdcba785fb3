#pragma once

#include <QIODevice>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <expected>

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
    // Whether the start's standard error is a terminal. A start without one
    // (the desktop's or a browser's) has nobody to read what it is told, so
    // the running copy shows its failures instead.
    bool terminal = false;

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

// Whether `argument` begins with one of our own schemes (x-varnoth:,
// x-varnoth-item:, x-varnoth-collection:), in any case: a link, whatever
// else it holds (a web page may send spaces and stray characters).
bool hasOwnScheme(const QString& argument);

// The options whose next word is a text or an address, kept as given.
inline const QStringList ValueOptions = {QStringLiteral("--new-note"), QStringLiteral("--add-url"),
                                         QStringLiteral("--new-bookmark"), QStringLiteral("--new-web-archive")};
// The word after --new-note that stands for the text on standard input.
inline const QString StandardInputWord = QStringLiteral("-");

// The request for a command line (without the program's name). A relative
// path is made absolute against `workingDirectory`, since the running copy
// works elsewhere; options, the word after each of ValueOptions and URLs are
// kept as they are. An argument that begins with one of our own schemes
// (x-varnoth:, x-varnoth-item:, x-varnoth-collection:, in any case) is always
// a URL; one with another scheme ("https://...") is a URL unless a file of
// that name exists; everything after "--" is a path. The token comes from the
// environment's XDG_ACTIVATION_TOKEN, else its DESKTOP_STARTUP_ID.
InstanceRequest requestFromArguments(const QStringList& arguments, const QString& workingDirectory,
                                     const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// Puts the text of `input` in place of the "-" after --new-note. The whole
// request must still fit one instance message; a longer text (or a second
// "-") fails with the reason, and the request is left as it was.
std::expected<void, QString> readStandardInput(InstanceRequest& request, QIODevice& input);

} // namespace ipc
