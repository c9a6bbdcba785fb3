/*
 * Turns a command line into a request that keeps its meaning in a process with another working
 * directory, and puts piped text into it. The words are walked once, left to right, with two flags
 * carrying what earlier words decided: whether the next is a value, and whether options have
 * ended. Standard input is read in a second step, on the finished request, where the "-" after
 * --new-note still stands unchanged.
 */
#include "platform/ipc/InstanceRequest.h"

#include "platform/ipc/InstanceMessage.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace ipc {

namespace {

bool looksLikeURL(const QString& argument, const QDir& workingDirectory)
{
    if (hasOwnScheme(argument))
        return true;
    // A scheme of two letters or more: "c:" is no scheme on a system without drive letters either.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    // The file test resolves against the start's own folder: "notes:today" is a path if such a
    // file lies there, else a URL.
    return scheme.match(argument).hasMatch() && !QFileInfo::exists(workingDirectory.absoluteFilePath(argument));
}

} // namespace

bool hasOwnScheme(const QString& argument)
{
    for (const char* scheme : {"x-varnoth:", "x-varnoth-item:", "x-varnoth-collection:"}) {
        if (argument.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

InstanceRequest requestFromArguments(const QStringList& arguments, const QString& workingDirectory,
                                     const QProcessEnvironment& environment)
{
    InstanceRequest request;
    request.workingDirectory = QDir::cleanPath(QDir(workingDirectory).absolutePath());
    const QDir base(request.workingDirectory);
    bool optionsEnded = false;
    bool valueFollows = false;
    for (const QString& argument : arguments) {
        // Tested before all else, so a value is taken whole even when it looks like an option: in
        // `--new-note -- a.pdf` the "--" is the text, and a.pdf still becomes a path.
        if (valueFollows) {
            valueFollows = false;
            request.arguments << argument;
        } else if (!optionsEnded && ValueOptions.contains(argument)) {
            valueFollows = true;
            request.arguments << argument;
        } else if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
            request.arguments << argument;
        } else if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            request.arguments << argument;
        } else if (!optionsEnded && looksLikeURL(argument, base)) {
            request.arguments << argument;
        } else {
            // From /home/u, "../a.pdf" becomes /home/a.pdf. A "-" that is no option's value also
            // ends here, as /home/u/-.
            request.arguments << QDir::cleanPath(base.absoluteFilePath(argument));
        }
    }
    request.activationToken = environment.value(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    if (request.activationToken.isEmpty())
        request.activationToken = environment.value(QStringLiteral("DESKTOP_STARTUP_ID"));
    return request;
}

std::expected<void, QString> readStandardInput(InstanceRequest& request, QIODevice& input)
{
    qsizetype position = -1;
    for (qsizetype i = 1; i < request.arguments.size(); ++i) {
        if (request.arguments.at(i - 1) != QLatin1String("--new-note") || request.arguments.at(i) != StandardInputWord)
            continue;
        if (position >= 0)
            return std::unexpected(QStringLiteral("Only one --new-note can read standard input."));
        position = i;
    }
    if (position < 0)
        return {};
    const QString tooLong = QStringLiteral("The text on standard input is too long to hand over (at most 64 KiB). "
                                           "Save it in a file and import that: Varnoth FILE.");
    // One byte more than a message holds tells a text that cannot fit.
    QByteArray bytes;
    // A read may return less than asked, hence the loop; asking only for the remainder stops it at
    // 65537 bytes.
    while (bytes.size() <= InstanceMessage::MaximumPayloadSize) {
        const QByteArray chunk = input.read(InstanceMessage::MaximumPayloadSize + 1 - bytes.size());
        if (chunk.isEmpty())
            break; // the end, or an error: what was read is the text
        bytes += chunk;
    }
    if (bytes.size() > InstanceMessage::MaximumPayloadSize)
        return std::unexpected(tooLong);
    // Text within the limit can still be too much, since the other arguments, the token and the
    // folder share the message. Filling a copy leaves the request untouched on failure.
    InstanceRequest filled = request;
    filled.arguments[position] = QString::fromUtf8(bytes);
    if (InstanceMessage::encodeRequest(filled).isEmpty())
        return std::unexpected(tooLong);
    request = std::move(filled);
    return {};
}

} // namespace ipc
