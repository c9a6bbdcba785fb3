// A start of a pretend application, for the tests of the running copy.
//
//   instance_probe DATAFOLDER [ARGUMENTS...]
//     Forwards or serves as the application does. Serving, it prints
//     "READY <socket path>", then one line "REQUEST <JSON {args, token, cwd}>"
//     for each request, which it answers with PROBE_ANSWER_CODE (default 0)
//     and PROBE_ANSWER_MESSAGE after PROBE_ANSWER_DELAY_MS (default 0); it
//     exits when its standard input closes. Forwarding, it prints the answer's
//     message on standard error and "FORWARDED" on standard output, and exits
//     with the answer's code. An error: "ERROR <description>", exit 2.
//
//   instance_probe --socket PATH [ARGUMENTS...]
//     Hands the arguments straight to the socket at PATH (as a start under
//     another user would) and prints "ANSWERED <code>", "NOT LISTENING",
//     "CLOSED" or "SILENT".
#include "platform/ipc/InstanceStart.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace {

void printLine(const QByteArray& line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int forwardToSocket(const QString& path, const QStringList& arguments)
{
    const auto outcome = ipc::forwardToSocket(path, ipc::requestFromArguments(arguments, QDir::currentPath()));
    if (!outcome) {
        std::fprintf(stderr, "ERROR %s\n", qPrintable(outcome.error().localizedDescription()));
        return 2;
    }
    using State = ipc::ForwardOutcome::State;
    switch (outcome->state) {
    case State::Answered:
        printLine("ANSWERED " + QByteArray::number(outcome->answer->exitCode));
        break;
    case State::NotListening:
        printLine("NOT LISTENING");
        break;
    case State::Closed:
        printLine("CLOSED");
        break;
    case State::Silent:
        printLine("SILENT");
        break;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    if (arguments.size() >= 2 && arguments.first() == QLatin1String("--socket"))
        return forwardToSocket(arguments.at(1), arguments.mid(2));
    if (arguments.isEmpty()) {
        std::fputs("usage: instance_probe DATAFOLDER [ARGUMENTS...]\n", stderr);
        return 64;
    }

    auto start =
        ipc::forwardOrServe(arguments.first(), ipc::requestFromArguments(arguments.mid(1), QDir::currentPath()));
    if (!start) {
        std::fprintf(stderr, "ERROR %s\n", qPrintable(start.error().localizedDescription()));
        return 2;
    }
    if (start->answer) {
        if (!start->answer->message.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(start->answer->message));
        printLine("FORWARDED");
        return start->answer->exitCode;
    }

    const ipc::InstanceAnswer answer{qEnvironmentVariableIntValue("PROBE_ANSWER_CODE"),
                                     qEnvironmentVariable("PROBE_ANSWER_MESSAGE")};
    const int delay = qEnvironmentVariableIntValue("PROBE_ANSWER_DELAY_MS");
    start->server->setHandler([&](const ipc::InstanceRequest& request, ipc::InstanceServer::Reply reply) {
        const QJsonObject line{{QStringLiteral("args"), QJsonArray::fromStringList(request.arguments)},
                               {QStringLiteral("token"), request.activationToken},
                               {QStringLiteral("cwd"), request.workingDirectory}};
        printLine("REQUEST " + QJsonDocument(line).toJson(QJsonDocument::Compact));
        QTimer::singleShot(delay, [reply, answer] { reply(answer); });
    });

    // Ends with the test that started it, even when the test crashed.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            application.quit();
    });
    printLine("READY " + start->server->socketPath().toUtf8());
    return application.exec();
}
