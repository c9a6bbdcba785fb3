#pragma once

// A helper program that a test runs many times (to kill it at one moment
// after another) costs a whole start of a sanitizer build each time, which is
// most of a run. Started once with the arguments `serve`, it forks a copy of
// itself for each run instead: every line on its standard input holds the
// arguments of one run (separated by tabs), which a child carries out as a
// fresh start would; the server waits for the child and then prints the line
// "fork-server: ended <status>" (the exit code, -1 for a child that died of a
// signal). The children are separate processes with pids of their own, so
// that a kill, a lock or a crash is the same as in a program started anew.
//
// The holder's main():
//     QCoreApplication application(argc, argv);
//     const auto arguments = forkserver::argumentsOfRun(application.arguments().mid(1));
//     if (!arguments)
//         return 0;  // the server, once standard input ended
//     ... one run with *arguments
//
// The test: ForkServer holder(program); holder.run({"kill-at-run", "3"}).

// Beside this file: the helper programs that include it see no tests/ folder.
#include "ExternalProcess.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace forkserver {

inline constexpr char EndedLine[] = "fork-server: ended ";

// In the server: returns in each child with its arguments, and in the server
// itself once its standard input has ended. The server runs nothing of its
// own before the fork, so that it holds one thread and the child starts as
// clean as a new process.
inline std::optional<QStringList> serve()
{
    char line[4096];
    while (std::fgets(line, sizeof line, stdin)) {
        QString request = QString::fromLocal8Bit(line);
        if (request.endsWith(QLatin1Char('\n')))
            request.chop(1);
        const QStringList arguments = request.isEmpty() ? QStringList() : request.split(QLatin1Char('\t'));
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t server = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
            // A child outlives no server: one the test had to kill (a run
            // that hung) takes its child with it rather than leave it behind.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != server)
                ::_exit(127);
            return arguments;
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child)
            status = -1;
        const int ended = child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::printf("%s%d\n", EndedLine, ended);
        std::fflush(stdout);
    }
    return std::nullopt;
}

// The arguments of the run this process is to make: its own, or with
// `serve` those of each child in turn; nothing in the server at its end.
inline std::optional<QStringList> argumentsOfRun(const QStringList& arguments)
{
    if (arguments.value(0) == QLatin1String("serve"))
        return serve();
    return arguments;
}

} // namespace forkserver

// The test's side: one server, many runs. A run's result is what
// runProcess() would give for a fresh start of the program.
class ForkServer
{
public:
    explicit ForkServer(const QString& program) : m_program(program) {}
    ForkServer(const ForkServer&) = delete;
    ForkServer& operator=(const ForkServer&) = delete;
    ~ForkServer() { stop(); }

    // Starts one run; its lines are then read with readLine() or the whole
    // of it with finish().
    bool request(const QStringList& arguments)
    {
        if (m_process.state() == QProcess::NotRunning) {
            m_process.start(m_program, {QStringLiteral("serve")});
            if (!m_process.waitForStarted(10000))
                return false;
        }
        m_process.write(arguments.join(QLatin1Char('\t')).toLocal8Bit() + '\n');
        return m_process.waitForBytesWritten(10000);
    }

    // The run's next line of output, without its line end; nothing once the
    // run has ended or the time is up.
    std::optional<QByteArray> readLine(int timeoutMs = 60000)
    {
        if (m_ended)
            return std::nullopt;
        const QDeadlineTimer deadline(timeoutMs);
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
                return std::nullopt;
            m_process.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 1000)));
        }
        QByteArray line = m_process.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.startsWith(forkserver::EndedLine)) {
            m_ended = line.mid(int(std::strlen(forkserver::EndedLine))).toInt();
            return std::nullopt;
        }
        return line;
    }

    // Waits for the run to end.
    ProcessResult finish(int timeoutMs = 60000)
    {
        ProcessResult result;
        result.command = m_command;
        result.started = true;
        const QDeadlineTimer deadline(timeoutMs);
        while (!m_ended) {
            const auto line = readLine(int(std::max<qint64>(deadline.remainingTime(), 0)));
            if (line)
                m_out += *line + '\n';
            else if (!m_ended)
                break;
        }
        result.out = m_out;
        result.err = m_process.readAllStandardError();
        result.finished = m_ended.has_value();
        result.exitCode = m_ended.value_or(-1);
        m_out.clear();
        m_ended.reset();
        if (!result.finished)
            stop(); // a run that hangs takes the server with it; the next run starts another
        return result;
    }

    ProcessResult run(const QStringList& arguments, int timeoutMs = 60000)
    {
        m_command = (QStringList{m_program} + arguments).join(QLatin1Char(' ')).left(300);
        if (!request(arguments)) {
            ProcessResult result;
            result.command = m_command;
            result.err = m_process.errorString().toUtf8();
            return result;
        }
        return finish(timeoutMs);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(20000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QString m_program;
    QString m_command;
    QProcess m_process;
    QByteArray m_out;
    std::optional<int> m_ended;
};
