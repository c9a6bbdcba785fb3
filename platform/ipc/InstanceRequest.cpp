#include "platform/ipc/InstanceRequest.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace ipc {

namespace {

bool looksLikeURL(const QString& argument, const QDir& workingDirectory)
{
    // A scheme of two letters or more: "c:" is no scheme on a system without drive letters either.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(argument).hasMatch() && !QFileInfo::exists(workingDirectory.absoluteFilePath(argument));
}

} // namespace

InstanceRequest requestFromArguments(const QStringList& arguments, const QString& workingDirectory,
                                     const QProcessEnvironment& environment)
{
    InstanceRequest request;
    request.workingDirectory = QDir::cleanPath(QDir(workingDirectory).absolutePath());
    const QDir base(request.workingDirectory);
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
            request.arguments << argument;
        } else if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            request.arguments << argument;
        } else if (!optionsEnded && looksLikeURL(argument, base)) {
            request.arguments << argument;
        } else {
            request.arguments << QDir::cleanPath(base.absoluteFilePath(argument));
        }
    }
    request.activationToken = environment.value(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    if (request.activationToken.isEmpty())
        request.activationToken = environment.value(QStringLiteral("DESKTOP_STARTUP_ID"));
    return request;
}

} // namespace ipc
